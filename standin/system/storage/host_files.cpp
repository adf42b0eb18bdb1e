// Host errors and path rules for the storage stand-ins (see host_files.h).
#include "standin/system/storage/host_files.h"

#include <cerrno>
#include <vector>

namespace zorbic::standin {

// Several errno values share one result, so the original error can't be recovered from it.
// create_file in storage_folder.cpp compares against the EEXIST result to decide whether its
// collision options apply, so that mapping must stay distinct.
HRESULT hresult_from_errno(int error) noexcept {
    switch (error) {
        case 0:
            return S_OK;
        case ENOENT:
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        case ENOTDIR:
            return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
        case ETXTBSY:
            return E_ACCESSDENIED;
        case EEXIST:
        case ENOTEMPTY:
            return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
        case ENOSPC:
        case EDQUOT:
            return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
        case ENAMETOOLONG:
            return HRESULT_FROM_WIN32(206);  // ERROR_FILENAME_EXCED_RANGE
        case ENOMEM:
            return E_OUTOFMEMORY;
        case EBADF:
            return E_HANDLE;
        case EINVAL:
        case EFBIG:
            return E_INVALIDARG;
        default:
            return E_FAIL;
    }
}

// Works on the text alone, keeping a stack of components: "/a/./b//../c/" pushes a and b, pops b,
// pushes c and gives "/a/c". Symbolic links are not resolved.
std::string normal_absolute_path(std::string_view path) {
    if (path.empty() || path.front() != '/') {
        return {};
    }
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // When the path ends in '/', start reaches path.size(); substr then yields an empty part, and
    // end + 1 ends the loop.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const std::string_view part = path.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) {
                parts.pop_back();  // ".." of the root is the root
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string normal;
    for (std::string_view part : parts) {
        normal += '/';
        normal += part;
    }
    return normal.empty() ? std::string("/") : normal;
}

std::string_view item_name(std::string_view normal_path) noexcept {
    // Without this case the root would yield an empty name, as nothing follows its slash.
    if (normal_path == "/") {
        return normal_path;
    }
    const std::size_t slash = normal_path.rfind('/');
    return slash == std::string_view::npos ? normal_path : normal_path.substr(slash + 1);
}

std::string_view file_type(std::string_view name) noexcept {
    const std::size_t dot = name.rfind('.');
    // "a.tar.gz" gives ".gz", ".profile" gives nothing and "a." gives ".". The result is always a
    // suffix of the name, which numbered_name relies on to cut the stem by length.
    if (dot == std::string_view::npos || dot == 0) {
        return {};
    }
    return name.substr(dot);
}

std::string child_path(std::string_view folder, std::string_view name) {
    std::string path(folder);
    // Only the root ends in a separator in normal form, so "/" and "a" give "/a", not "//a".
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    path += name;
    return path;
}

HRESULT check_item_name(std::string_view name) noexcept {
    if (name.empty()) {
        return E_INVALIDARG;
    }
    if (name == "." || name == "..") {
        return HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
    }
    for (const char c : name) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass for control
        // characters.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || c == '/' || c == '\\' || c == '<' || c == '>' || c == ':' || c == '"' ||
            c == '|' || c == '?' || c == '*') {
            return HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
        }
    }
    return S_OK;
}

}  // namespace zorbic::standin
