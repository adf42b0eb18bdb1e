// Windows.Storage.StorageFolder (agile; statics IStorageFolderStatics): a folder of the host's
// file system, known by its path; immutable, like StorageFile.
//
// CreateFileAsync creates a file in the folder itself and nowhere else. Its work, on the pool:
//   1. the name must be one Windows accepts (check_item_name): a path separator, "." or ".."
//      fail with HRESULT_FROM_WIN32(ERROR_INVALID_NAME) before anything is touched;
//   2. the folder is opened, and every step below is relative to that descriptor, with
//      O_EXCL | O_NOFOLLOW creation, so that neither a race nor a symbolic link in the folder
//      makes it create or truncate a file elsewhere;
//   3. the collision option decides when the name is taken: FailIfExists (the one-argument
//      overload's) fails with HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS); OpenIfExists returns
//      the existing file; ReplaceExisting removes the existing file (or link: never what it
//      points to) and creates a new, empty one; GenerateUniqueName creates "name (2).ext",
//      "name (3).ext", ... A folder that holds the name is never replaced or opened as a file:
//      ERROR_ALREADY_EXISTS. Nor is anything else that is not a regular file (a FIFO, a device,
//      a socket; or, for OpenIfExists, what a link leads to): E_ACCESSDENIED, as opening one
//      is refused (file_stream.cpp); it is only looked at, never opened or removed.
// Any thread.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "standin/system/core/activation.h"
#include "standin/system/core/async.h"
#include "standin/system/core/object.h"
#include "standin/system/core/runtime_classes.h"
#include "standin/system/core/strings.h"
#include "standin/system/storage/host_files.h"
#include "standin/system/storage/storage_item.h"
#include "standin/system/storage/storage_items.h"

namespace zorbic::standin {
namespace {

constexpr const char* class_name = "Windows.Storage.StorageFolder";

using abi::CreationCollisionOption;
using abi::IAsyncOperation;

// How many numbered names GenerateUniqueName tries before giving up.
constexpr int unique_name_attempts = 10000;

// An open descriptor, closed when the holder ends.
class descriptor {
  public:
    explicit descriptor(int fd) noexcept : fd_(fd) {}
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;
    ~descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const noexcept { return fd_; }

  private:
    int fd_;
};

// Creates `name` in the folder `dir` as a new empty file; S_OK or the host's error as Windows
// reports it (ERROR_ALREADY_EXISTS when the name is taken).
HRESULT create_new(int dir, const std::string& name) noexcept {
    const int fd =
        ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        return hresult_from_errno(errno);
    }
    ::close(fd);
    return S_OK;
}

// Whether the entry `name` of the folder `dir` may be removed for ReplaceExisting: S_OK for a
// regular file or a symbolic link (the link goes, never what it leads to) or when nothing is
// there; ERROR_ALREADY_EXISTS for a folder; E_ACCESSDENIED for anything else.
HRESULT replaceable(int dir, const std::string& name) noexcept {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? S_OK : hresult_from_errno(errno);
    }
    if (S_ISDIR(st.st_mode)) {
        return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
    }
    return S_ISREG(st.st_mode) || S_ISLNK(st.st_mode) ? S_OK : E_ACCESSDENIED;
}

// "stem (n).ext" for "stem.ext".
std::string numbered_name(const std::string& name, int n) {
    const std::string_view type = file_type(name);
    std::string numbered = name.substr(0, name.size() - type.size());
    numbered += " (" + std::to_string(n) + ")";
    numbered += type;
    return numbered;
}

// The work of CreateFileAsync (pool thread); returns the name it created or opened.
HRESULT create_file(const std::string& folder, const std::string& name,
                    CreationCollisionOption option, std::string* created) {
    if (const HRESULT hr = check_item_name(name); FAILED(hr)) {
        return hr;
    }
    const descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) {
        return hresult_from_errno(errno);
    }
    HRESULT hr = create_new(dir.get(), name);
    if (hr != HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS)) {
        *created = name;
        return hr;
    }
    struct stat st {};
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
        if (option != CreationCollisionOption::GenerateUniqueName) {
            return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
        }
    }
    switch (option) {
        case CreationCollisionOption::FailIfExists:
            return hr;
        case CreationCollisionOption::OpenIfExists:
            // The existing entry, followed if it is a link: opening creates nothing.
            if (::fstatat(dir.get(), name.c_str(), &st, 0) != 0) {
                return hresult_from_errno(errno);
            }
            if (!S_ISREG(st.st_mode)) {
                return S_ISDIR(st.st_mode) ? HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS)
                                           : E_ACCESSDENIED;
            }
            *created = name;
            return S_OK;
        case CreationCollisionOption::ReplaceExisting:
            // Another thread may take the name again between the two steps: try a few times,
            // looking each time at what is to be removed.
            for (int attempt = 0; attempt < 3 && hr == HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
                 ++attempt) {
                if (const HRESULT refused = replaceable(dir.get(), name); FAILED(refused)) {
                    return refused;
                }
                if (::unlinkat(dir.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
                    return hresult_from_errno(errno);
                }
                hr = create_new(dir.get(), name);
            }
            *created = name;
            return hr;
        case CreationCollisionOption::GenerateUniqueName:
            for (int n = 2; n <= unique_name_attempts; ++n) {
                std::string candidate = numbered_name(name, n);
                hr = create_new(dir.get(), candidate);
                if (hr != HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS)) {
                    *created = std::move(candidate);
                    return hr;
                }
            }
            return hr;
    }
    return E_INVALIDARG;
}

class storage_folder final : public storage_item<storage_folder, abi::IStorageFolder> {
  public:
    explicit storage_folder(std::string path) : storage_item(class_name, std::move(path)) {}

    // ---- IStorageFolder ----------------------------------------------------------------------
    HRESULT STDMETHODCALLTYPE CreateFileAsyncOverloadDefaultOptions(
        HSTRING desiredName, IAsyncOperation<abi::StorageFile>** operation) override {
        STANDIN_ENTER(class_name, "CreateFileAsync");
        return create(desiredName, CreationCollisionOption::FailIfExists, operation);
    }
    HRESULT STDMETHODCALLTYPE
    CreateFileAsync(HSTRING desiredName, CreationCollisionOption options,
                    IAsyncOperation<abi::StorageFile>** operation) override {
        STANDIN_ENTER(class_name, "CreateFileAsync");
        return create(desiredName, options, operation);
    }

  private:
    HRESULT create(HSTRING desired_name, CreationCollisionOption option,
                   IAsyncOperation<abi::StorageFile>** operation) {
        if (operation == nullptr) {
            return E_POINTER;
        }
        *operation = nullptr;
        if (option < CreationCollisionOption::GenerateUniqueName ||
            option > CreationCollisionOption::OpenIfExists) {
            return E_INVALIDARG;
        }
        try {
            // A name with a NUL in it can't reach the host intact: refuse it as invalid.
            const std::u16string_view name16 = view(desired_name);
            std::string name = name16.find(u'\0') == std::u16string_view::npos
                                   ? to_utf8(name16)
                                   : std::string("\x01");
            *operation =
                make_async_operation<abi::StorageFile>(
                    [folder = path(), name = std::move(name), option](
                        const async_context& /*context*/) -> async_outcome<ref<abi::IStorageFile>> {
                        std::string created;
                        if (const HRESULT hr = create_file(folder, name, option, &created);
                            FAILED(hr)) {
                            return async_failure{hr};
                        }
                        return make_storage_file(child_path(folder, created));
                    })
                    .detach();
            return S_OK;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }
};

class storage_folder_statics final
    : public activation_factory<storage_folder_statics, abi::IStorageFolderStatics> {
  public:
    using activation_factory::activation_factory;

    HRESULT STDMETHODCALLTYPE
    GetFolderFromPathAsync(HSTRING path, IAsyncOperation<abi::StorageFolder>** operation) override {
        STANDIN_ENTER(class_name, "GetFolderFromPathAsync");
        return look_up_item_async(
            path, true,
            [](std::string normal) {
                return ref<abi::IStorageFolder>(new storage_folder(std::move(normal)), steal);
            },
            operation);
    }
};

}  // namespace

IActivationFactory* make_storage_folder_factory(const class_record& record, bool agile) {
    auto* f = new storage_folder_statics(record, agile);
    if (agile) {
        f->make_process_wide();
    }
    return f;
}

}  // namespace zorbic::standin
