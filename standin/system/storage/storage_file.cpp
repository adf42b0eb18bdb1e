// Windows.Storage.StorageFile (agile; statics IStorageFileStatics): a file of the host's file
// system, known by its path. The object is immutable: it holds the normal absolute path and
// the texts derived from it, and touches the file only in OpenAsync's work.
//
// GetFileFromPathAsync and OpenAsync return operations whose work runs on the pool: a path that
// is not absolute fails with E_INVALIDARG, a missing file with
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), a folder with E_INVALIDARG, as on Windows. Any
// thread.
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

constexpr const char* class_name = "Windows.Storage.StorageFile";

using abi::IAsyncOperation;
using abi::IRandomAccessStream;

class storage_file final : public storage_item<storage_file, abi::IStorageFile> {
  public:
    explicit storage_file(std::string path)
        : storage_item(class_name, std::move(path)),
          file_type_(from_utf8(file_type(item_name(this->path())))) {}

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
                             [file = path(), accessMode](const async_context& /*context*/)
                                 -> async_outcome<ref<IRandomAccessStream>> {
                                 ref<IRandomAccessStream> stream;
                                 if (const HRESULT hr = open_file_stream(file, accessMode, &stream);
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

  private:
    const std::u16string file_type_;
};

class storage_file_statics final
    : public activation_factory<storage_file_statics, abi::IStorageFileStatics> {
  public:
    using activation_factory::activation_factory;

    HRESULT STDMETHODCALLTYPE
    GetFileFromPathAsync(HSTRING path, IAsyncOperation<abi::StorageFile>** operation) override {
        STANDIN_ENTER(class_name, "GetFileFromPathAsync");
        return look_up_item_async(path, false, make_storage_file, operation);
    }
};

}  // namespace

ref<abi::IStorageFile> make_storage_file(std::string path) {
    return ref<abi::IStorageFile>(new storage_file(std::move(path)), steal);
}

IActivationFactory* make_storage_file_factory(const class_record& record, bool agile) {
    auto* f = new storage_file_statics(record, agile);
    if (agile) {
        f->make_process_wide();
    }
    return f;
}

}  // namespace zorbic::standin
