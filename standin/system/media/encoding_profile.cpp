// Windows.Media.MediaProperties.MediaEncodingProfile (activatable: an empty profile; statics
// IMediaEncodingProfileStatics and IMediaEncodingProfileStatics2; agile).
//
// A profile holds three references, any of them null: its container, video and audio
// properties, set and read back as objects (a profile shares the properties it is given). The
// factories build the profiles Windows describes:
//   CreateMp4(quality)  container MPEG4, video H264 at the quality's frame size and bit rate,
//                       30 fps, audio AAC 48 kHz stereo 192 kbps
//   CreateM4a(quality)  container MPEG4, audio AAC
//   CreateMp3(quality)  container MP3, audio MP3
//   CreateWav(quality)  container WAVE, audio PCM, 16 bits per sample
// The audio-only profiles have no video. An audio quality gives High 48 kHz stereo 192 kbps,
// Medium 44.1 kHz stereo 128 kbps, Low 44.1 kHz mono 96 kbps; Auto (the values come from the
// source when transcoding) leaves rate, channels and bit rate 0, as does a video quality of
// Auto for size and bit rate. A quality outside its enum fails with E_INVALIDARG.
//
// Concurrency: one mutex per profile guards its references; any thread. References are
// released outside the lock.
#include <mutex>
#include <utility>

#include "standin/system/core/activation.h"
#include "standin/system/core/object.h"
#include "standin/system/core/runtime_classes.h"
#include "standin/system/media/encoding_properties.h"

namespace zorbic::standin {
namespace {

constexpr const char* class_name = "Windows.Media.MediaProperties.MediaEncodingProfile";

using abi::AudioEncodingQuality;
using abi::IAudioEncodingProperties;
using abi::IContainerEncodingProperties;
using abi::IMediaEncodingProfile;
using abi::IVideoEncodingProperties;
using abi::VideoEncodingQuality;

class media_encoding_profile final
    : public implements<media_encoding_profile, IMediaEncodingProfile, IAgileObject> {
  public:
    media_encoding_profile(ref<IContainerEncodingProperties> container,
                           ref<IVideoEncodingProperties> video,
                           ref<IAudioEncodingProperties> audio) noexcept
        : container_(std::move(container)), video_(std::move(video)), audio_(std::move(audio)) {}

    const char* runtime_class_name() const noexcept { return class_name; }
    const char* query_injection_name() const noexcept { return class_name; }

    HRESULT STDMETHODCALLTYPE put_Audio(IAudioEncodingProperties* value) override {
        STANDIN_ENTER(class_name, "put_Audio");
        return put(audio_, value);
    }
    HRESULT STDMETHODCALLTYPE get_Audio(IAudioEncodingProperties** value) override {
        STANDIN_ENTER(class_name, "get_Audio");
        return get(audio_, value);
    }
    HRESULT STDMETHODCALLTYPE put_Video(IVideoEncodingProperties* value) override {
        STANDIN_ENTER(class_name, "put_Video");
        return put(video_, value);
    }
    HRESULT STDMETHODCALLTYPE get_Video(IVideoEncodingProperties** value) override {
        STANDIN_ENTER(class_name, "get_Video");
        return get(video_, value);
    }
    HRESULT STDMETHODCALLTYPE put_Container(IContainerEncodingProperties* value) override {
        STANDIN_ENTER(class_name, "put_Container");
        return put(container_, value);
    }
    HRESULT STDMETHODCALLTYPE get_Container(IContainerEncodingProperties** value) override {
        STANDIN_ENTER(class_name, "get_Container");
        return get(container_, value);
    }

  private:
    template <typename I>
    HRESULT put(ref<I>& field, I* value) {
        ref<I> old = ref<I>(value, borrow);  // after the swap: the old value, released unlocked
        {
            std::lock_guard lock(mutex_);
            std::swap(field, old);
        }
        return S_OK;
    }
    template <typename I>
    HRESULT get(const ref<I>& field, I** value) {
        if (value == nullptr) {
            return E_POINTER;
        }
        std::lock_guard lock(mutex_);
        *value = field.copy_out();
        return S_OK;
    }

    std::mutex mutex_;
    ref<IContainerEncodingProperties> container_;  // lock held
    ref<IVideoEncodingProperties> video_;          // lock held
    ref<IAudioEncodingProperties> audio_;          // lock held
};

struct audio_level {
    UINT32 sample_rate;
    UINT32 channel_count;
    UINT32 bitrate;
};

bool audio_level_of(AudioEncodingQuality quality, audio_level* level) noexcept {
    switch (quality) {
        case AudioEncodingQuality::Auto:
            *level = {0, 0, 0};
            return true;
        case AudioEncodingQuality::High:
            *level = {48000, 2, 192000};
            return true;
        case AudioEncodingQuality::Medium:
            *level = {44100, 2, 128000};
            return true;
        case AudioEncodingQuality::Low:
            *level = {44100, 1, 96000};
            return true;
    }
    return false;
}

struct video_level {
    UINT32 width;
    UINT32 height;
    UINT32 bitrate;
};

bool video_level_of(VideoEncodingQuality quality, video_level* level) noexcept {
    switch (quality) {
        case VideoEncodingQuality::Auto:
            *level = {0, 0, 0};
            return true;
        case VideoEncodingQuality::HD1080p:
            *level = {1920, 1080, 15'000'000};
            return true;
        case VideoEncodingQuality::HD720p:
            *level = {1280, 720, 8'000'000};
            return true;
        case VideoEncodingQuality::Wvga:
            *level = {800, 480, 3'000'000};
            return true;
        case VideoEncodingQuality::Ntsc:
            *level = {720, 480, 3'000'000};
            return true;
        case VideoEncodingQuality::Pal:
            *level = {720, 576, 3'000'000};
            return true;
        case VideoEncodingQuality::Vga:
            *level = {640, 480, 2'000'000};
            return true;
        case VideoEncodingQuality::Qvga:
            *level = {320, 240, 500'000};
            return true;
        case VideoEncodingQuality::Uhd2160p:
            *level = {3840, 2160, 40'000'000};
            return true;
        case VideoEncodingQuality::Uhd4320p:
            *level = {7680, 4320, 100'000'000};
            return true;
    }
    return false;
}

HRESULT hand_out(ref<IContainerEncodingProperties> container, ref<IVideoEncodingProperties> video,
                 ref<IAudioEncodingProperties> audio, IMediaEncodingProfile** value) {
    *value = new media_encoding_profile(std::move(container), std::move(video), std::move(audio));
    return S_OK;
}

// An audio-only profile: `container` around `audio_subtype` at the quality's level.
HRESULT audio_profile(AudioEncodingQuality quality, std::u16string_view container,
                      std::u16string_view audio_subtype, IMediaEncodingProfile** value) noexcept {
    if (value == nullptr) {
        return E_POINTER;
    }
    *value = nullptr;
    audio_level level{};
    if (!audio_level_of(quality, &level)) {
        return E_INVALIDARG;
    }
    try {
        const bool pcm = audio_subtype == u"PCM";
        audio_settings audio{audio_subtype, level.sample_rate, level.channel_count, level.bitrate,
                             16};
        if (pcm) {
            audio.bitrate = level.sample_rate * level.channel_count * 16;
        }
        return hand_out(make_container_properties(container), nullptr, make_audio_properties(audio),
                        value);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

class profile_factory final
    : public activation_factory<profile_factory, abi::IMediaEncodingProfileStatics,
                                abi::IMediaEncodingProfileStatics2> {
  public:
    using activation_factory::activation_factory;

    HRESULT activate(IInspectable** instance) noexcept {
        try {
            *instance = new media_encoding_profile(nullptr, nullptr, nullptr);
            return S_OK;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }

    HRESULT STDMETHODCALLTYPE CreateM4a(AudioEncodingQuality quality,
                                        IMediaEncodingProfile** value) override {
        STANDIN_ENTER(class_name, "CreateM4a");
        return audio_profile(quality, u"MPEG4", u"AAC", value);
    }
    HRESULT STDMETHODCALLTYPE CreateMp3(AudioEncodingQuality quality,
                                        IMediaEncodingProfile** value) override {
        STANDIN_ENTER(class_name, "CreateMp3");
        return audio_profile(quality, u"MP3", u"MP3", value);
    }
    HRESULT STDMETHODCALLTYPE CreateWma(AudioEncodingQuality /*quality*/,
                                        IMediaEncodingProfile** value) override {
        STANDIN_ENTER(class_name, "CreateWma");
        if (value == nullptr) {
            return E_POINTER;
        }
        *value = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CreateMp4(VideoEncodingQuality quality,
                                        IMediaEncodingProfile** value) override {
        STANDIN_ENTER(class_name, "CreateMp4");
        if (value == nullptr) {
            return E_POINTER;
        }
        *value = nullptr;
        video_level level{};
        if (!video_level_of(quality, &level)) {
            return E_INVALIDARG;
        }
        try {
            const video_settings video{u"H264", level.width, level.height, level.bitrate, 30, 1};
            const audio_settings audio{u"AAC", 48000, 2, 192000, 16};
            return hand_out(make_container_properties(u"MPEG4"), make_video_properties(video),
                            make_audio_properties(audio), value);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }
    HRESULT STDMETHODCALLTYPE CreateWav(AudioEncodingQuality quality,
                                        IMediaEncodingProfile** value) override {
        STANDIN_ENTER(class_name, "CreateWav");
        return audio_profile(quality, u"WAVE", u"PCM", value);
    }
};

}  // namespace

IActivationFactory* make_media_encoding_profile_factory(const class_record& record, bool agile) {
    auto* f = new profile_factory(record, agile);
    if (agile) {
        f->make_process_wide();
    }
    return f;
}

}  // namespace zorbic::standin
