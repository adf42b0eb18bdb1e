// Libraries: LoadLibraryExW, GetModuleHandleW, GetProcAddress, FreeLibrary and the DLL
// directories.
//
// A library is a real shared object whose file carries the name Windows gives it
// ("Windows.Media.Transcoding.dll"). A bare name is searched for, in order, in the system's own
// directory (the directory of this library) and in the directories added with AddDllDirectory,
// in the order they were added; never in the current directory, whatever the flags (this host
// has no legacy search order). An absolute path is loaded as it is. The names of the system's
// own modules (combase.dll, kernel32.dll, ...) stand for this library itself: its handle is
// process-wide, never unloaded, and GetProcAddress finds the exported functions in it.
//
// Concurrency: the directory list and the table of loaded modules are behind one mutex; dlopen
// and dlclose run outside it. Any thread.
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "standin/system/core/libraries.h"
#include "standin/system/core/strings.h"

namespace zorbic::standin {
namespace {

constexpr DWORD ERROR_BAD_EXE_FORMAT_CODE = 193;

struct library_state {
    std::mutex mutex;
    struct directory {
        std::uintptr_t cookie;
        std::string path;
    };
    std::vector<directory> directories;  // in the order added; lock held
    std::uintptr_t next_cookie = 1;      // lock held
    struct module {
        std::string file_name;
        int loads = 0;  // LoadLibraryExW calls not yet balanced by FreeLibrary
    };
    std::map<void*, module> loaded;  // by dlopen handle; lock held
};

library_state& state() {
    static auto* s = new library_state;
    return *s;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The file name as Windows completes it: ".dll" when there is no extension, a trailing dot
// meaning "no extension".
std::string with_default_extension(std::string name) {
    const std::size_t slash = name.find_last_of("/\\");
    const std::size_t dot = name.find('.', slash == std::string::npos ? 0 : slash + 1);
    if (dot == std::string::npos) {
        name += ".dll";
    } else if (!name.empty() && name.back() == '.') {
        name.pop_back();
    }
    return name;
}

bool is_system_module(const std::string& file_name) {
    static const char* const names[] = {"combase.dll", "kernel32.dll", "kernelbase.dll",
                                        "ole32.dll", "oleaut32.dll"};
    const std::string l = lower(file_name);
    return std::any_of(std::begin(names), std::end(names), [&l](const char* n) { return l == n; });
}

// The file of the library that contains `address` ("" when none does).
std::string library_path_of(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    return info.dli_fname;
}

std::string self_path() { return library_path_of(reinterpret_cast<const void*>(&state)); }

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The handle of this library, opened once for the life of the process.
void* self_handle() {
    static void* handle = [] {
        const std::string path = self_path();
        return path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    }();
    return handle;
}

std::string system_directory() { return directory_of(self_path()); }

bool is_regular_file(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Records a handle that dlopen gave (one more load of it); returns it.
HMODULE register_library(void* handle, const std::string& file_name) {
    library_state& s = state();
    std::lock_guard lock(s.mutex);
    library_state::module& m = s.loaded[handle];
    m.file_name = file_name;
    ++m.loads;
    return static_cast<HMODULE>(handle);
}

HMODULE open_library(const std::string& path, const std::string& file_name) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        SetLastError(ERROR_BAD_EXE_FORMAT_CODE);
        return nullptr;
    }
    return register_library(handle, file_name);
}

}  // namespace

std::string& library_thread_text() noexcept {
    thread_local std::string text;
    return text;
}

library_load load_library_beside(const void* address, std::string_view path) {
    library_load load;
    std::string file(path);
    if (file.empty() || (file.front() != '/' && file.find('/') != std::string::npos)) {
        load.code = E_INVALIDARG;
        load.reason = "\"" + file + "\" is neither an absolute path nor a file name";
        return load;
    }
    if (file.front() != '/') {
        const std::string directory = directory_of(library_path_of(address));
        if (directory.empty()) {
            load.code = HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
            load.reason = "the directory of the system's libraries is unknown";
            return load;
        }
        file = directory + '/' + file;
    }
    if (!is_regular_file(file)) {
        load.code = HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
        load.reason = file + " does not exist";
        return load;
    }
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        load.code = HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT_CODE);
        load.reason = why != nullptr ? why : file + " can't be loaded";
        return load;
    }
    load.handle = register_library(handle, file.substr(file.find_last_of('/') + 1));
    return load;
}

}  // namespace zorbic::standin

using namespace zorbic::standin;

HMODULE LoadLibraryExW(LPCWSTR fileName, HANDLE reserved, DWORD /*flags*/) {
    if (fileName == nullptr || reserved != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    try {
        std::u16string_view name16(fileName);
        const std::string name = with_default_extension(to_utf8(name16));
        if (name.empty()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        if (is_system_module(name)) {
            return static_cast<HMODULE>(self_handle());
        }
        if (name.front() == '/') {
            if (!is_regular_file(name)) {
                SetLastError(ERROR_MOD_NOT_FOUND);
                return nullptr;
            }
            return open_library(name, name.substr(name.find_last_of('/') + 1));
        }
        if (name.find_first_of("/\\") != std::string::npos) {
            SetLastError(ERROR_INVALID_PARAMETER);  // relative paths are not searched
            return nullptr;
        }
        std::vector<std::string> search{system_directory()};
        {
            library_state& s = state();
            std::lock_guard lock(s.mutex);
            for (const auto& d : s.directories) {
                search.push_back(d.path);
            }
        }
        for (const std::string& dir : search) {
            if (dir.empty()) {
                continue;
            }
            std::string path = dir;
            path += '/';
            path += name;
            if (is_regular_file(path)) {
                return open_library(path, name);
            }
        }
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

HMODULE GetModuleHandleW(LPCWSTR moduleName) {
    try {
        if (moduleName == nullptr) {
            static void* program = dlopen(nullptr, RTLD_NOW);
            return static_cast<HMODULE>(program);
        }
        const std::string name = with_default_extension(to_utf8(std::u16string_view(moduleName)));
        if (is_system_module(name)) {
            return static_cast<HMODULE>(self_handle());
        }
        library_state& s = state();
        std::lock_guard lock(s.mutex);
        const std::string wanted = lower(name);
        for (const auto& [handle, m] : s.loaded) {
            if (lower(m.file_name) == wanted) {
                return static_cast<HMODULE>(handle);
            }
        }
    } catch (...) {
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
    if (module == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (procName == nullptr || reinterpret_cast<std::uintptr_t>(procName) < 0x10000) {
        SetLastError(ERROR_PROC_NOT_FOUND);  // ordinals: this host's libraries have none
        return nullptr;
    }
    void* symbol = dlsym(module, procName);
    if (symbol == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE module) {
    if (module == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (module == self_handle()) {
        return 1;  // the system itself stays
    }
    {
        library_state& s = state();
        std::lock_guard lock(s.mutex);
        auto it = s.loaded.find(module);
        if (it == s.loaded.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        if (--it->second.loads == 0) {
            s.loaded.erase(it);
        }
    }
    dlclose(module);
    return 1;
}

DLL_DIRECTORY_COOKIE AddDllDirectory(PCWSTR newDirectory) {
    if (newDirectory == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    try {
        std::string path = to_utf8(std::u16string_view(newDirectory));
        if (path.empty() || path.front() != '/') {
            SetLastError(ERROR_INVALID_PARAMETER);  // absolute paths only
            return nullptr;
        }
        while (path.size() > 1 && path.back() == '/') {
            path.pop_back();
        }
        library_state& s = state();
        std::lock_guard lock(s.mutex);
        const std::uintptr_t cookie = s.next_cookie++;
        s.directories.push_back({cookie, std::move(path)});
        return reinterpret_cast<DLL_DIRECTORY_COOKIE>(cookie);
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

BOOL RemoveDllDirectory(DLL_DIRECTORY_COOKIE cookie) {
    library_state& s = state();
    std::lock_guard lock(s.mutex);
    const auto key = reinterpret_cast<std::uintptr_t>(cookie);
    auto it = std::find_if(s.directories.begin(), s.directories.end(),
                           [key](const auto& d) { return d.cookie == key; });
    if (it == s.directories.end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    s.directories.erase(it);
    return 1;
}
