// Windows.Storage.StorageFile (agile; statics IStorageFileStatics): a file of the host's file
// system, known by its path. The object is immutable: it holds the normal absolute path and
// the texts derived from it, and touches the file only in OpenAsync's work.
//
// GetFileFromPathAsync and OpenAsync return operations whose work runs on the pool: a path that
// is not absolute fails with E_INVALIDARG, a missing file with
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), a folder with E_INVALIDARG, as on Windows. Any
// thread.
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <utility>

#include "standin/stream_access.h"
#include "standin/system/core/activation.h"
#include "standin/system/core/async.h"
#include "standin/system/core/object.h"
#include "standin/system/core/runtime_classes.h"
#include "standin/system/core/strings.h"
#include "standin/system/storage/host_files.h"
#include "standin/system/storage/storage_items.h"

namespace zorbic::standin {
namespace {

constexpr const char* class_name = "Windows.Storage.StorageFile";

using abi::IAsyncAction;
using abi::IAsyncOperation;
using abi::IRandomAccessStream;

template <typename I>
HRESULT not_implemented(I** out) noexcept {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    return E_NOTIMPL;
}

class storage_file final : public implements<storage_file, abi::IStorageFile, abi::IStorageItem,
                                             IStandinStorageItem, IAgileObject> {
  public:
    explicit storage_file(std::string path) : path_(std::move(path)) {
        name_ = from_utf8(item_name(path_));
        file_type_ = from_utf8(file_type(item_name(path_)));
    }

    const char* runtime_class_name() const noexcept { return class_name; }
    const char* query_injection_name() const noexcept { return class_name; }

    // ---- IStorageItem ------------------------------------------------------------------------
    HRESULT STDMETHODCALLTYPE RenameAsyncOverloadDefaultOptions(HSTRING /*desiredName*/,
                                                                IAsyncAction** operation) override {
        STANDIN_ENTER(class_name, "RenameAsync");
        return not_implemented(operation);
    }
    HRESULT STDMETHODCALLTYPE RenameAsync(HSTRING /*desiredName*/,
                                          abi::NameCollisionOption /*option*/,
                                          IAsyncAction** operation) override {
        STANDIN_ENTER(class_name, "RenameAsync");
        return not_implemented(operation);
    }
    HRESULT STDMETHODCALLTYPE DeleteAsyncOverloadDefaultOptions(IAsyncAction** operation) override {
        STANDIN_ENTER(class_name, "DeleteAsync");
        return not_implemented(operation);
    }
    HRESULT STDMETHODCALLTYPE DeleteAsync(abi::StorageDeleteOption /*option*/,
                                          IAsyncAction** operation) override {
        STANDIN_ENTER(class_name, "DeleteAsync");
        return not_implemented(operation);
    }
    HRESULT STDMETHODCALLTYPE
    GetBasicPropertiesAsync(IAsyncOperation<abi::BasicProperties>** operation) override {
        STANDIN_ENTER(class_name, "GetBasicPropertiesAsync");
        if (operation == nullptr) {
            return E_POINTER;
        }
        *operation = nullptr;  // no call: naming the operation type must not instantiate it
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_Name(HSTRING* value) override {
        STANDIN_ENTER(class_name, "get_Name");
        return value == nullptr ? E_POINTER : create_hstring(name_, value);
    }
    HRESULT STDMETHODCALLTYPE get_Path(HSTRING* value) override {
        STANDIN_ENTER(class_name, "get_Path");
        return value == nullptr ? E_POINTER : create_hstring_utf8(path_, value);
    }

    // ---- IStorageFile ------------------------------------------------------------------------
    HRESULT STDMETHODCALLTYPE get_FileType(HSTRING* value) override {
        STANDIN_ENTER(class_name, "get_FileType");
        return value == nullptr ? E_POINTER : create_hstring(file_type_, value);
    }
    HRESULT STDMETHODCALLTYPE get_ContentType(HSTRING* value) override {
        STANDIN_ENTER(class_name, "get_ContentType");
        if (value == nullptr) {
            return E_POINTER;
        }
        *value = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE OpenAsync(abi::FileAccessMode accessMode,
                                        IAsyncOperation<IRandomAccessStream>** operation) override {
        STANDIN_ENTER(class_name, "OpenAsync");
        if (operation == nullptr) {
            return E_POINTER;
        }
        *operation = nullptr;
        if (accessMode != abi::FileAccessMode::Read &&
            accessMode != abi::FileAccessMode::ReadWrite) {
            return E_INVALIDARG;
        }
        try {
            *operation = make_async_operation<IRandomAccessStream>(
                             [path = path_, accessMode](const async_context& /*context*/)
                                 -> async_outcome<ref<IRandomAccessStream>> {
                                 ref<IRandomAccessStream> stream;
                                 if (const HRESULT hr = open_file_stream(path, accessMode, &stream);
                                     FAILED(hr)) {
                                     return async_failure{hr};
                                 }
                                 return stream;
                             })
                             .detach();
            return S_OK;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }

    // ---- IStandinStorageItem -----------------------------------------------------------------
    HRESULT STDMETHODCALLTYPE GetHostPath(const char** path) override {
        STANDIN_ENTER(class_name, "GetHostPath");
        if (path == nullptr) {
            return E_POINTER;
        }
        *path = path_.c_str();
        return S_OK;
    }

  private:
    const std::string path_;
    std::u16string name_;       // immutable after construction
    std::u16string file_type_;  // immutable after construction
};

// The file at `path` (UTF-8 as given), looked up on a pool thread.
async_outcome<ref<abi::IStorageFile>> look_up_file(const std::string& given) {
    std::string path = normal_absolute_path(given);
    if (path.empty()) {
        return async_failure{E_INVALIDARG};
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return async_failure{hresult_from_errno(errno)};
    }
    if (S_ISDIR(st.st_mode)) {
        return async_failure{E_INVALIDARG};
    }
    return make_storage_file(std::move(path));
}

class storage_file_statics final
    : public activation_factory<storage_file_statics, abi::IStorageFileStatics> {
  public:
    using activation_factory::activation_factory;

    HRESULT STDMETHODCALLTYPE
    GetFileFromPathAsync(HSTRING path, IAsyncOperation<abi::StorageFile>** operation) override {
        STANDIN_ENTER(class_name, "GetFileFromPathAsync");
        if (operation == nullptr) {
            return E_POINTER;
        }
        *operation = nullptr;
        try {
            *operation =
                make_async_operation<abi::StorageFile>([given = to_utf8(view(path))](
                                                           const async_context& /*context*/) {
                    return look_up_file(given);
                }).detach();
            return S_OK;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }
};

}  // namespace

ref<abi::IStorageFile> make_storage_file(std::string path) {
    return ref<abi::IStorageFile>::take(new storage_file(std::move(path)));
}

IActivationFactory* make_storage_file_factory(const class_record& record, bool agile) {
    auto* f = new storage_file_statics(record, agile);
    if (agile) {
        f->make_process_wide();
    }
    return f;
}

}  // namespace zorbic::standin
