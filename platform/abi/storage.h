// ABI of Windows.Storage as far as the project uses it: storage items, files and folders with
// their statics, and the options their members take. Each interface declares its members in the
// slot order of its metadata, up to the last member that the project calls or implements; the
// members before it that nothing here uses keep their slots with their documented signatures.
#pragma once

#include "platform/abi/base.h"
#include "platform/abi/foundation.h"
#include "platform/abi/pinterface.h"
#include "platform/abi/streams.h"

namespace zorbic::abi {

// Types that the declared slots name but that the project never calls.
struct IAsyncAction;     // Windows.Foundation.IAsyncAction
struct BasicProperties;  // Windows.Storage.FileProperties.BasicProperties (runtime class tag)

enum class CreationCollisionOption : std::int32_t {
    GenerateUniqueName = 0,
    ReplaceExisting = 1,
    FailIfExists = 2,
    OpenIfExists = 3,
};

enum class NameCollisionOption : std::int32_t {
    GenerateUniqueName = 0,
    ReplaceExisting = 1,
    FailIfExists = 2,
};

enum class StorageDeleteOption : std::int32_t {
    Default = 0,
    PermanentDelete = 1,
};

enum class FileAccessMode : std::int32_t {
    Read = 0,
    ReadWrite = 1,
};

struct IStorageItem;
struct IStorageFile;
struct IStorageFolder;
struct StorageFile;    // runtime class tag
struct StorageFolder;  // runtime class tag

}  // namespace zorbic::abi

ZORBIC_IID(zorbic::abi::IStorageItem, "4207A996-CA2F-42F7-BDE8-8B10457A7F30");
ZORBIC_IID(zorbic::abi::IStorageFile, "FA3F6186-4214-428C-A64C-14C9AC7315EA");
ZORBIC_IID(zorbic::abi::IStorageFolder, "72D1CB78-B3EF-4F75-A80B-6FD9DAE2944B");
ZORBIC_RUNTIME_CLASS(zorbic::abi::StorageFile, zorbic::abi::IStorageFile,
                     "Windows.Storage.StorageFile");
ZORBIC_RUNTIME_CLASS(zorbic::abi::StorageFolder, zorbic::abi::IStorageFolder,
                     "Windows.Storage.StorageFolder");

namespace zorbic::abi {

struct IStorageItem : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE
    RenameAsyncOverloadDefaultOptions(HSTRING desiredName, IAsyncAction** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE RenameAsync(HSTRING desiredName, NameCollisionOption option,
                                                  IAsyncAction** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    DeleteAsyncOverloadDefaultOptions(IAsyncAction** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeleteAsync(StorageDeleteOption option,
                                                  IAsyncAction** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    GetBasicPropertiesAsync(IAsyncOperation<BasicProperties>** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Name(HSTRING* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Path(HSTRING* value) = 0;
};

struct IStorageFile : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_FileType(HSTRING* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ContentType(HSTRING* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    OpenAsync(FileAccessMode accessMode, IAsyncOperation<IRandomAccessStream>** operation) = 0;
};

struct IStorageFileStatics : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE
    GetFileFromPathAsync(HSTRING path, IAsyncOperation<StorageFile>** operation) = 0;
};

struct IStorageFolder : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE CreateFileAsyncOverloadDefaultOptions(
        HSTRING desiredName, IAsyncOperation<StorageFile>** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateFileAsync(HSTRING desiredName,
                                                      CreationCollisionOption options,
                                                      IAsyncOperation<StorageFile>** operation) = 0;
};

struct IStorageFolderStatics : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE
    GetFolderFromPathAsync(HSTRING path, IAsyncOperation<StorageFolder>** operation) = 0;
};

}  // namespace zorbic::abi

ZORBIC_IID(zorbic::abi::IStorageFileStatics, "5984C710-DAF2-43C8-8BB4-A4D3EACFD03F");
ZORBIC_IID(zorbic::abi::IStorageFolderStatics, "08F327FF-85D5-48B9-AEE9-28511E339F9C");
