// ABI of Windows.Media.Core as far as the project uses it: the media source interfaces and the
// statics of the MediaSource class, in the slot order of their metadata. IMediaSource has no
// members; MediaSource's default interface is IMediaSource2, whose members nothing here calls.
#pragma once

#include "platform/abi/base.h"
#include "platform/abi/storage.h"
#include "platform/abi/streams.h"

namespace zorbic::abi {

// Default interfaces of the classes that the first slots of the statics take; never called.
struct IAdaptiveMediaSource;          // Windows.Media.Streaming.Adaptive.AdaptiveMediaSource
struct IMediaStreamSource;            // Windows.Media.Core.MediaStreamSource
struct IMseStreamSource;              // Windows.Media.Core.MseStreamSource
struct IRandomAccessStreamReference;  // Windows.Storage.Streams.IRandomAccessStreamReference
struct IUriRuntimeClass;              // Windows.Foundation.Uri

struct IMediaSource : IInspectable {};

struct IMediaSource2 : IInspectable {};

struct IMediaSourceStatics : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE
    CreateFromAdaptiveMediaSource(IAdaptiveMediaSource* mediaSource, IMediaSource2** result) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateFromMediaStreamSource(IMediaStreamSource* mediaSource,
                                                                  IMediaSource2** result) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateFromMseStreamSource(IMseStreamSource* mediaSource,
                                                                IMediaSource2** result) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateFromIMediaSource(IMediaSource* mediaSource,
                                                             IMediaSource2** result) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateFromStorageFile(IStorageFile* file,
                                                            IMediaSource2** result) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateFromStream(IRandomAccessStream* stream,
                                                       HSTRING contentType,
                                                       IMediaSource2** result) = 0;
};

}  // namespace zorbic::abi

ZORBIC_IID(zorbic::abi::IMediaSource, "E7BFB599-A09D-4C21-BCDF-20AF4F86B3D9");
ZORBIC_IID(zorbic::abi::IMediaSource2, "2EB36CE6-3E43-4EE5-9F6C-8B3A8A3C1E8D");
ZORBIC_IID(zorbic::abi::IMediaSourceStatics, "F77D6FA4-4652-410E-B1D8-E9A5E245A45C");
