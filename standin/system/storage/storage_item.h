// storage_item<Derived, Primary>: what Windows.Storage.StorageFile and StorageFolder share, the
// IStorageItem members and the stand-in's IStandinStorageItem over one host path; and
// look_up_item_async, the work of their statics' Get...FromPathAsync. Derived (final)
// implements Primary (IStorageFile, IStorageFolder); the object answers Primary, IStorageItem,
// IStandinStorageItem and IAgileObject, in that order, like every agile runtime class here.
//
// An item is immutable: it holds the normal absolute path (host_files.h) and its name, and the
// members only read them. Rename, Delete and GetBasicProperties are not implemented (E_NOTIMPL).
// Each member starts with STANDIN_ENTER under the runtime class's name. Any thread.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/abi/storage.h"
#include "standin/stream_access.h"
#include "standin/system/core/async.h"
#include "standin/system/core/object.h"
#include "standin/system/core/strings.h"
#include "standin/system/storage/host_files.h"

namespace zorbic::standin {

template <typename Derived, typename Primary>
class storage_item
    : public implements<Derived, Primary, abi::IStorageItem, IStandinStorageItem, IAgileObject> {
  public:
    const char* runtime_class_name() const noexcept { return class_name_; }
    const char* query_injection_name() const noexcept { return class_name_; }

    // ---- IStorageItem ------------------------------------------------------------------------
    HRESULT STDMETHODCALLTYPE RenameAsyncOverloadDefaultOptions(
        HSTRING /*desiredName*/, abi::IAsyncAction** operation) override {
        STANDIN_ENTER(class_name_, "RenameAsync");
        return not_implemented(operation);
    }
    HRESULT STDMETHODCALLTYPE RenameAsync(HSTRING /*desiredName*/,
                                          abi::NameCollisionOption /*option*/,
                                          abi::IAsyncAction** operation) override {
        STANDIN_ENTER(class_name_, "RenameAsync");
        return not_implemented(operation);
    }
    HRESULT STDMETHODCALLTYPE
    DeleteAsyncOverloadDefaultOptions(abi::IAsyncAction** operation) override {
        STANDIN_ENTER(class_name_, "DeleteAsync");
        return not_implemented(operation);
    }
    HRESULT STDMETHODCALLTYPE DeleteAsync(abi::StorageDeleteOption /*option*/,
                                          abi::IAsyncAction** operation) override {
        STANDIN_ENTER(class_name_, "DeleteAsync");
        return not_implemented(operation);
    }
    HRESULT STDMETHODCALLTYPE
    GetBasicPropertiesAsync(abi::IAsyncOperation<abi::BasicProperties>** operation) override {
        STANDIN_ENTER(class_name_, "GetBasicPropertiesAsync");
        if (operation == nullptr) {
            return E_POINTER;
        }
        *operation = nullptr;  // no call: naming the operation type must not instantiate it
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_Name(HSTRING* value) override {
        STANDIN_ENTER(class_name_, "get_Name");
        return value == nullptr ? E_POINTER : create_hstring(name_, value);
    }
    HRESULT STDMETHODCALLTYPE get_Path(HSTRING* value) override {
        STANDIN_ENTER(class_name_, "get_Path");
        return value == nullptr ? E_POINTER : create_hstring_utf8(path_, value);
    }

    // ---- IStandinStorageItem -----------------------------------------------------------------
    HRESULT STDMETHODCALLTYPE GetHostPath(const char** path) override {
        STANDIN_ENTER(class_name_, "GetHostPath");
        if (path == nullptr) {
            return E_POINTER;
        }
        *path = path_.c_str();
        return S_OK;
    }

  protected:
    // `class_name` is a static string; `path` a normal absolute path. Throws std::bad_alloc.
    storage_item(const char* class_name, std::string path)
        : class_name_(class_name), path_(std::move(path)), name_(from_utf8(item_name(path_))) {}

    const std::string& path() const noexcept { return path_; }

  private:
    template <typename I>
    static HRESULT not_implemented(I** out) noexcept {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        return E_NOTIMPL;
    }

    const char* const class_name_;
    const std::string path_;
    const std::u16string name_;
};

// GetFileFromPathAsync and GetFolderFromPathAsync: an operation whose work, on the pool, looks up
// `path` and makes the item with `make(normal absolute path)`. A path that is not absolute and
// an item of the other kind (a folder for a file, a file for a folder) fail with E_INVALIDARG, a
// missing item with the host's error as Windows reports it. A file must be a regular file: a
// FIFO, a device or a socket fails with E_ACCESSDENIED, as opening one does (file_stream.cpp),
// and is only looked at, never opened. E_OUTOFMEMORY when the operation can't be made.
template <typename Class, typename Make>
HRESULT look_up_item_async(HSTRING path, bool folder, Make make,
                           abi::IAsyncOperation<Class>** operation) noexcept {
    if (operation == nullptr) {
        return E_POINTER;
    }
    *operation = nullptr;
    try {
        *operation =
            make_async_operation<Class>([given = to_utf8(view(path)), folder,
                                         make](const async_context& /*context*/)
                                            -> async_outcome<decltype(make(std::string()))> {
                std::string normal = normal_absolute_path(given);
                if (normal.empty()) {
                    return async_failure{E_INVALIDARG};
                }
                struct stat st{};
                if (::stat(normal.c_str(), &st) != 0) {
                    return async_failure{hresult_from_errno(errno)};
                }
                if (const bool is_folder = S_ISDIR(st.st_mode); is_folder != folder) {
                    return async_failure{E_INVALIDARG};
                }
                if (!folder && !S_ISREG(st.st_mode)) {
                    return async_failure{E_ACCESSDENIED};
                }
                return make(std::move(normal));
            }).detach();
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace zorbic::standin
