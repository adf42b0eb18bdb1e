// Reading encoding profiles and matching them to the libraries (see ffmpeg_profile.h).
#include "standin/system/ffmpeg/ffmpeg_profile.h"

#include <algorithm>
#include <cctype>

#include "standin/system/core/ref.h"
#include "standin/system/core/strings.h"
#include "standin/system/ffmpeg/ffmpeg_compat.h"

namespace zorbic::standin::ffmpeg {
namespace {

using abi::TranscodeFailureReason;

// Largest values check_profile lets a profile ask for. Zero passes them and leaves the value to
// the source when the stream is planned.
constexpr UINT32 max_frame_side = 16384;
constexpr UINT32 max_channels = 8;
constexpr UINT32 max_sample_rate = 384000;

// The codec and container tables compare exact upper-case names, so "h264" and "H264" must become
// the same text here. The cast to unsigned char matters because toupper is undefined for negative
// char values, which UTF-8 bytes beyond ASCII can be.
std::string upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// The subtype of encoding properties (any of the three kinds), in upper case.
template <typename I>
HRESULT subtype_of(I* properties, std::string* subtype) {
    // The subtype belongs to the interface that container, video and audio properties share, so it
    // is queried for rather than read from I.
    const auto media = ref<I>(properties, borrow).template try_as<abi::IMediaEncodingProperties>();
    if (!media) {
        return E_NOINTERFACE;
    }
    HSTRING text = nullptr;
    if (const HRESULT hr = media->get_Subtype(&text); FAILED(hr)) {
        return hr;
    }
    *subtype = upper(to_utf8(view(text)));
    WindowsDeleteString(text);
    return S_OK;
}

// The getters run as a chain: the first failure skips the rest and is returned, leaving the target
// partly filled. The caller must then drop it, as prepare does by stopping.
HRESULT read_video(abi::IVideoEncodingProperties* video, video_target* target) {
    if (const HRESULT hr = subtype_of(video, &target->subtype); FAILED(hr)) {
        return hr;
    }
    HRESULT hr = video->get_Width(&target->width);
    if (SUCCEEDED(hr)) {
        hr = video->get_Height(&target->height);
    }
    if (SUCCEEDED(hr)) {
        hr = video->get_Bitrate(&target->bitrate);
    }
    ref<abi::IMediaRatio> rate;
    if (SUCCEEDED(hr)) {
        hr = video->get_FrameRate(rate.put());
    }
    // A profile may succeed in giving no ratio at all. The rate fields then stay as they were, and
    // plan_video takes a numerator of 0 as "use the source's rate".
    if (SUCCEEDED(hr) && rate) {
        hr = rate->get_Numerator(&target->frame_rate_numerator);
        if (SUCCEEDED(hr)) {
            hr = rate->get_Denominator(&target->frame_rate_denominator);
        }
    }
    return hr;
}

HRESULT read_audio(abi::IAudioEncodingProperties* audio, audio_target* target) {
    if (const HRESULT hr = subtype_of(audio, &target->subtype); FAILED(hr)) {
        return hr;
    }
    HRESULT hr = audio->get_SampleRate(&target->sample_rate);
    if (SUCCEEDED(hr)) {
        hr = audio->get_ChannelCount(&target->channel_count);
    }
    if (SUCCEEDED(hr)) {
        hr = audio->get_Bitrate(&target->bitrate);
    }
    if (SUCCEEDED(hr)) {
        // The sample size only affects the choice of encoder for PCM; for other subtypes it
        // appears just in the refusal text.
        hr = audio->get_BitsPerSample(&target->bits_per_sample);
    }
    return hr;
}

// Gives null for a container that isn't in the table, and also for a listed one whose muxer the
// libraries were built without. check_profile turns both into InvalidProfile.
const AVOutputFormat* muxer_for(const std::string& container) {
    struct entry {
        const char* subtype;
        const char* muxer;
    };
    static constexpr entry table[] = {
        {"MPEG4", "mp4"}, {"MP3", "mp3"},   {"WAVE", "wav"},
        {"ADTS", "adts"}, {"FLAC", "flac"}, {"AVI", "avi"},
    };
    for (const entry& e : table) {
        if (container == e.subtype) {
            return av_guess_format(e.muxer, nullptr, nullptr);
        }
    }
    return nullptr;
}

// The encoder named first, else any encoder of `id`.
const AVCodec* encoder(const char* name, AVCodecID id) {
    // PCM callers pass no name because the codec id alone settles the format. For the others, a
    // build that lacks the named encoder, say libx264, can still serve H264 through another one;
    // null means there is none for the id.
    const AVCodec* codec = name != nullptr ? avcodec_find_encoder_by_name(name) : nullptr;
    return codec != nullptr ? codec : avcodec_find_encoder(id);
}

const AVCodec* video_encoder_for(const std::string& subtype) {
    if (subtype == "H264") {
        return encoder("libx264", AV_CODEC_ID_H264);
    }
    if (subtype == "HEVC" || subtype == "H265") {
        return encoder("libx265", AV_CODEC_ID_HEVC);
    }
    if (subtype == "VP9") {
        return encoder("libvpx-vp9", AV_CODEC_ID_VP9);
    }
    if (subtype == "MJPG") {
        return encoder("mjpeg", AV_CODEC_ID_MJPEG);
    }
    return nullptr;
}

// Null makes check_profile answer CodecNotFound. The id of the encoder returned here is also what
// plan_audio compares with the source's codec when deciding on a copy.
const AVCodec* audio_encoder_for(const std::string& subtype, UINT32 bits) {
    if (subtype == "AAC") {
        return encoder("aac", AV_CODEC_ID_AAC);
    }
    if (subtype == "MP3") {
        return encoder("libmp3lame", AV_CODEC_ID_MP3);
    }
    if (subtype == "PCM") {
        switch (bits) {
            case 8:
                return encoder(nullptr, AV_CODEC_ID_PCM_U8);
            // A profile that states no sample size gets 16-bit PCM.
            case 0:
            case 16:
                return encoder(nullptr, AV_CODEC_ID_PCM_S16LE);
            case 24:
                return encoder(nullptr, AV_CODEC_ID_PCM_S24LE);
            case 32:
                return encoder(nullptr, AV_CODEC_ID_PCM_S32LE);
            // Other sizes are refused rather than rounded: 24 gives PCM_S24LE, but 20 ends here.
            default:
                return nullptr;
        }
    }
    if (subtype == "FLOAT") {
        return encoder(nullptr, AV_CODEC_ID_PCM_F32LE);
    }
    if (subtype == "FLAC") {
        return encoder("flac", AV_CODEC_ID_FLAC);
    }
    if (subtype == "ALAC") {
        return encoder("alac", AV_CODEC_ID_ALAC);
    }
    if (subtype == "OPUS") {
        return encoder("libopus", AV_CODEC_ID_OPUS);
    }
    return nullptr;
}

// Whether the muxer can hold streams of `id`.
bool muxer_holds(const AVOutputFormat* muxer, AVCodecID id) {
    const int answer = avformat_query_codec(muxer, id, FF_COMPLIANCE_NORMAL);
    // 1 is yes and 0 a firm no; a negative answer means the muxer has no information, and then
    // only its default codecs are accepted.
    if (answer >= 0) {
        return answer == 1;
    }
    return id == muxer->audio_codec || id == muxer->video_codec;  // the muxer can't tell
}

// Copies an array that ends with the sentinel `end`, which is not included. A null array gives an
// empty list, and callers take that as "no restriction known", not as "nothing supported".
template <typename T, typename Get>
std::vector<T> listed(Get get, T end) {
    std::vector<T> values;
    for (const T* p = get(); p != nullptr && *p != end; ++p) {
        values.push_back(*p);
    }
    return values;
}

}  // namespace

std::vector<AVPixelFormat> encoder_pixel_formats(const AVCodec* codec) {
    return listed<AVPixelFormat>([codec] { return supported_pixel_formats(codec); },
                                 AV_PIX_FMT_NONE);
}

// Order is kept because plan_audio takes the first format listed.
std::vector<AVSampleFormat> encoder_sample_formats(const AVCodec* codec) {
    return listed<AVSampleFormat>([codec] { return supported_sample_formats(codec); },
                                  AV_SAMPLE_FMT_NONE);
}

std::vector<int> encoder_sample_rates(const AVCodec* codec) {
    return listed<int>([codec] { return supported_sample_rates(codec); }, 0);
}

// Exceptions, such as a failed string allocation, must not leave a noexcept function, so they are
// turned into a code that prepare can report.
HRESULT read_profile(abi::IMediaEncodingProfile* profile, target_profile* target) noexcept {
    try {
        ref<abi::IContainerEncodingProperties> container;
        ref<abi::IVideoEncodingProperties> video;
        ref<abi::IAudioEncodingProperties> audio;
        HRESULT hr = profile->get_Container(container.put());
        if (SUCCEEDED(hr)) {
            hr = profile->get_Video(video.put());
        }
        if (SUCCEEDED(hr)) {
            hr = profile->get_Audio(audio.put());
        }
        if (SUCCEEDED(hr) && container) {
            hr = subtype_of(container.get(), &target->container);
        }
        if (SUCCEEDED(hr) && video) {
            // Creating the optional is what marks video as wanted: choose_streams tests has_value,
            // so a profile without video properties must leave it empty.
            hr = read_video(video.get(), &target->video.emplace());
        }
        if (SUCCEEDED(hr) && audio) {
            hr = read_audio(audio.get(), &target->audio.emplace());
        }
        return hr;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

// Fills `codecs` as it goes, so its entries are complete only when None is returned; `why` is
// written only on a refusal.
TranscodeFailureReason check_profile(const target_profile& target, profile_codecs* codecs,
                                     std::string* why) {
    auto refuse = [why](TranscodeFailureReason reason, std::string text) {
        *why = std::move(text);
        return reason;
    };
    if (!target.video && !target.audio) {
        return refuse(TranscodeFailureReason::InvalidProfile,
                      "the profile has no audio and no video");
    }
    codecs->muxer = muxer_for(target.container);
    if (codecs->muxer == nullptr) {
        return refuse(TranscodeFailureReason::InvalidProfile,
                      "no container \"" + target.container + "\"");
    }
    if (const auto& v = target.video) {
        codecs->video_encoder = video_encoder_for(v->subtype);
        if (codecs->video_encoder == nullptr) {
            return refuse(TranscodeFailureReason::CodecNotFound,
                          "no encoder for video \"" + v->subtype + "\"");
        }
        // The question is put with the id of the encoder found, so it has to follow the null check
        // above.
        if (!muxer_holds(codecs->muxer, codecs->video_encoder->id)) {
            return refuse(TranscodeFailureReason::InvalidProfile,
                          "the container can't hold video \"" + v->subtype + "\"");
        }
        // Width and height are either both 0 (the source's size) or both set, and even, since
        // 4:2:0 pixels share colour samples between pairs of columns and rows. So 0x0 and 1280x720
        // pass, while 1280x0 and 1279x720 are refused.
        if ((v->width == 0) != (v->height == 0) || v->width > max_frame_side ||
            v->height > max_frame_side || v->width % 2 != 0 || v->height % 2 != 0) {
            return refuse(TranscodeFailureReason::InvalidProfile,
                          "no video of " + std::to_string(v->width) + "x" +
                              std::to_string(v->height) + " pixels can be encoded");
        }
        // With a numerator of 0 the denominator is never used, so 0/0 passes and 30/0 doesn't.
        if (v->frame_rate_numerator != 0 && v->frame_rate_denominator == 0) {
            return refuse(TranscodeFailureReason::InvalidProfile, "the frame rate divides by 0");
        }
    }
    if (const auto& a = target.audio) {
        codecs->audio_encoder = audio_encoder_for(a->subtype, a->bits_per_sample);
        if (codecs->audio_encoder == nullptr) {
            return refuse(TranscodeFailureReason::CodecNotFound,
                          "no encoder for audio \"" + a->subtype + "\" at " +
                              std::to_string(a->bits_per_sample) + " bits per sample");
        }
        if (!muxer_holds(codecs->muxer, codecs->audio_encoder->id)) {
            return refuse(TranscodeFailureReason::InvalidProfile,
                          "the container can't hold audio \"" + a->subtype + "\"");
        }
        // Checked before the rate lookup below, so the rate is known to fit an int when it is cast
        // there.
        if (a->channel_count > max_channels || a->sample_rate > max_sample_rate) {
            return refuse(TranscodeFailureReason::InvalidProfile,
                          "no audio of " + std::to_string(a->channel_count) + " channels at " +
                              std::to_string(a->sample_rate) + " Hz can be encoded");
        }
        // Only a rate the profile names is refused. With 0, plan_audio starts from the source's
        // rate and moves to the nearest one the encoder lists: for MP3, asking for 96000 is
        // refused, but a 96000 Hz source with 0 goes out at 48000.
        const std::vector<int> rates = encoder_sample_rates(codecs->audio_encoder);
        if (a->sample_rate != 0 && !rates.empty() &&
            std::find(rates.begin(), rates.end(), static_cast<int>(a->sample_rate)) ==
                rates.end()) {
            return refuse(TranscodeFailureReason::InvalidProfile,
                          "the audio encoder can't take " + std::to_string(a->sample_rate) + " Hz");
        }
    }
    return TranscodeFailureReason::None;
}

}  // namespace zorbic::standin::ffmpeg
