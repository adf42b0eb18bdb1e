// ABI of Windows.Storage.Streams as far as the project uses it: the random-access stream, in the
// slot order of its metadata. The sequential streams it hands out are only named here: nothing
// in the project calls their members.
#pragma once

#include "platform/abi/base.h"
#include "platform/abi/pinterface.h"

namespace zorbic::abi {

struct IInputStream : IInspectable {};
struct IOutputStream : IInspectable {};

struct IRandomAccessStream : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Size(UINT64* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Size(UINT64 value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetInputStreamAt(UINT64 position, IInputStream** stream) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetOutputStreamAt(UINT64 position,
                                                        IOutputStream** stream) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Position(UINT64* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE Seek(UINT64 position) = 0;
    virtual HRESULT STDMETHODCALLTYPE CloneStream(IRandomAccessStream** stream) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CanRead(boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CanWrite(boolean* value) = 0;
};

}  // namespace zorbic::abi

ZORBIC_IID(zorbic::abi::IInputStream, "905A0FE2-BC53-11DF-8C49-001E4FC686DA");
ZORBIC_IID(zorbic::abi::IOutputStream, "905A0FE6-BC53-11DF-8C49-001E4FC686DA");
ZORBIC_IID(zorbic::abi::IRandomAccessStream, "905A0FE1-BC53-11DF-8C49-001E4FC686DA");
// As the result of an operation (IStorageFile.OpenAsync): the interface itself.
ZORBIC_INTERFACE_ARGUMENT(zorbic::abi::IRandomAccessStream,
                          "Windows.Storage.Streams.IRandomAccessStream");
