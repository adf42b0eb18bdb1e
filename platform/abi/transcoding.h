// ABI of Windows.Media.Transcoding: the transcoder's two interfaces and the result of a prepare
// call, in the slot order of their metadata, with the enums they carry.
#pragma once

#include "platform/abi/base.h"
#include "platform/abi/collections.h"
#include "platform/abi/foundation.h"
#include "platform/abi/media_core.h"
#include "platform/abi/mediaproperties.h"
#include "platform/abi/storage.h"
#include "platform/abi/streams.h"

namespace zorbic::abi {

// Declares the calls that take a media source to a transcoded output in two asynchronous stages. A
// caller sets trimming, effects and other options on the transcoder, then starts a prepare call
// with a source, a destination and an encoding profile. That operation yields an
// IPrepareTranscodeResult, which says whether the job can run and starts it through
// TranscodeAsync. File and stream sources go through IMediaTranscoder, media sources through
// IMediaTranscoder2.
enum class TranscodeFailureReason : std::int32_t {
    None = 0,
    Unknown = 1,
    InvalidProfile = 2,
    CodecNotFound = 3,
};

enum class MediaVideoProcessingAlgorithm : std::int32_t {
    Default = 0,
    MrfCrf444 = 1,
};

struct IPrepareTranscodeResult;
// The tags are never defined here; they serve as type arguments and macro names, while calls go
// through the interface tied to the class.
struct PrepareTranscodeResult;  // runtime class tag
struct MediaTranscoder;         // runtime class tag

}  // namespace zorbic::abi

ZORBIC_IID(zorbic::abi::IPrepareTranscodeResult, "05F25DCE-994F-4A34-9D68-97CCCE1730D6");
// Ties the class to its default interface ahead of the transcoder interfaces, which name it in
// IAsyncOperation<PrepareTranscodeResult>.
ZORBIC_RUNTIME_CLASS(zorbic::abi::PrepareTranscodeResult, zorbic::abi::IPrepareTranscodeResult,
                     "Windows.Media.Transcoding.PrepareTranscodeResult");

namespace zorbic::abi {

struct IPrepareTranscodeResult : IInspectable {
    // A prepare operation can complete successfully and still report false here, so test this
    // before TranscodeAsync and read get_FailureReason when it is false.
    virtual HRESULT STDMETHODCALLTYPE get_CanTranscode(boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_FailureReason(TranscodeFailureReason* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    TranscodeAsync(IAsyncActionWithProgress<double>** operation) = 0;
};

struct IMediaTranscoder : IInspectable {
    // Times count 100-nanosecond ticks: 1.5 seconds is 15,000,000. Here the setter's slot precedes
    // the getter's, unlike get_Size and put_Size of IRandomAccessStream; swapping them would pass
    // a value where a pointer is expected.
    virtual HRESULT STDMETHODCALLTYPE put_TrimStartTime(TimeSpan value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_TrimStartTime(TimeSpan* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_TrimStopTime(TimeSpan value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_TrimStopTime(TimeSpan* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AlwaysReencode(boolean value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AlwaysReencode(boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_HardwareAccelerationEnabled(boolean value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_HardwareAccelerationEnabled(boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddAudioEffect(HSTRING activatableClassId) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddAudioEffectWithSettings(HSTRING activatableClassId,
                                                                 boolean effectRequired,
                                                                 IPropertySet* configuration) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddVideoEffect(HSTRING activatableClassId) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddVideoEffectWithSettings(HSTRING activatableClassId,
                                                                 boolean effectRequired,
                                                                 IPropertySet* configuration) = 0;
    virtual HRESULT STDMETHODCALLTYPE ClearEffects() = 0;
    virtual HRESULT STDMETHODCALLTYPE PrepareFileTranscodeAsync(
        IStorageFile* source, IStorageFile* destination, IMediaEncodingProfile* profile,
        IAsyncOperation<PrepareTranscodeResult>** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE PrepareStreamTranscodeAsync(
        IRandomAccessStream* source, IRandomAccessStream* destination,
        IMediaEncodingProfile* profile, IAsyncOperation<PrepareTranscodeResult>** operation) = 0;
};

// Derives from IInspectable, not from IMediaTranscoder, so its own slots start at 6 again and a
// transcoder pointer must be queried for it, for example with com_ptr's as<IMediaTranscoder2>().
struct IMediaTranscoder2 : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE PrepareMediaStreamSourceTranscodeAsync(
        IMediaSource* source, IRandomAccessStream* destination, IMediaEncodingProfile* profile,
        IAsyncOperation<PrepareTranscodeResult>** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    put_VideoProcessingAlgorithm(MediaVideoProcessingAlgorithm value) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    get_VideoProcessingAlgorithm(MediaVideoProcessingAlgorithm* value) = 0;
};

}  // namespace zorbic::abi

ZORBIC_IID(zorbic::abi::IMediaTranscoder, "190C99D2-A0AA-4D34-86BC-EED1B12C2F5B");
ZORBIC_IID(zorbic::abi::IMediaTranscoder2, "40531D74-35E0-4F04-8574-CA8BC4E5A082");
ZORBIC_RUNTIME_CLASS(zorbic::abi::MediaTranscoder, zorbic::abi::IMediaTranscoder,
                     "Windows.Media.Transcoding.MediaTranscoder");
