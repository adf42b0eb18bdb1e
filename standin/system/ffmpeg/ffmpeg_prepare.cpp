// Preparing an FFmpeg transcode (see ffmpeg_plan.h): the checks in the order they are made,
// and what each gives.
//
//   1. the profile's values (a failing profile member fails the operation with its code)
//   2. the source: not reachable or readable, not media, no audio or video   -> Unknown
//   3. the profile against the libraries (ffmpeg_profile.h)   -> InvalidProfile/CodecNotFound
//   4. the streams: a kind the profile asks for is in the source, but no stream of it can be
//      used: its codec has no decoder                                      -> CodecNotFound
//                its parameters (size, rate, channels) can't be read       -> Unknown
//      none the profile asks for is in the source                         -> InvalidProfile
//      no decoder for a source stream that must be re-encoded             -> CodecNotFound
//   5. the effects: an unknown required effect                             -> CodecNotFound
//   6. the trims: negative, stop not after start, start at or past the end -> E_INVALIDARG
//   7. the destination: can't be written -> its code (E_ACCESSDENIED, ...); the source's own
//      bytes -> E_INVALIDARG (transcoding would destroy the source)
//
// A stream is copied, not re-encoded, when AlwaysReencode is off, no trim and no effect of its
// kind applies, and the source stream already is what the profile asks for: the same codec,
// frame size, frame rate and 4:2:0 pixels for video; the same codec, sample rate and channels
// for audio; and, where both are known, a bit rate no higher than the profile's. A video stream
// whose display matrix turns or flips the picture is re-encoded upright (the turn applied
// before the picture is fitted to the frame size), never copied.
//
// The video stream is the one the ffmpeg tool takes: the largest picture, the first of those on
// a tie, never an attached picture; the audio stream is the libraries' best (best_audio).
//
// Pool thread; reads the request only. The source is opened and probed here; the plan keeps it
// so, for its first run to read on from there (later runs open it anew).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "standin/system/ffmpeg/ffmpeg_compat.h"
#include "standin/system/ffmpeg/ffmpeg_effects.h"
#include "standin/system/ffmpeg/ffmpeg_plan.h"
#include "standin/system/ffmpeg/ffmpeg_profile.h"

extern "C" {
#include <libavutil/display.h>
#include <libswscale/swscale.h>
}

namespace zorbic::standin::ffmpeg {
namespace {

using abi::TranscodeFailureReason;

constexpr std::int64_t ticks_per_us = 10;  // TimeSpan ticks are 100 ns

prepared_transcode refused(TranscodeFailureReason reason) {
    prepared_transcode prepared;
    prepared.can_transcode = false;
    prepared.failure_reason = reason;
    return prepared;
}

// A source's stream of one kind, as prepare chose it.
struct chosen_stream {
    int index = -1;                    // -1: none that can be used
    const AVCodec* decoder = nullptr;  // null when the libraries have none for it
    bool unusable = false;             // the source has streams of the kind, none usable
};

bool parameters_known(const AVCodecParameters* par) {
    return par->codec_type == AVMEDIA_TYPE_AUDIO
               ? par->sample_rate > 0 && par->ch_layout.nb_channels > 0
               : par->width > 0 && par->height > 0;
}

// Whether `stream` is a picture attached to the source (cover art), which is never transcoded.
bool attached_picture(const AVStream* stream) {
    return (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
}

// The chosen stream `index` (-1: none), or failing that `unusable`, one of the kind whose
// parameters can't be read (null: none).
chosen_stream chosen(AVFormatContext* format, int index, const AVStream* unusable) {
    chosen_stream chosen;
    if (index >= 0) {
        chosen.index = index;
        chosen.decoder = avcodec_find_decoder(format->streams[index]->codecpar->codec_id);
    } else if (unusable != nullptr) {
        chosen.unusable = true;
        chosen.decoder = avcodec_find_decoder(unusable->codecpar->codec_id);
    }
    return chosen;
}

// The source's video stream, as the ffmpeg tool chooses it: the largest picture, the first of
// those on a tie, never an attached picture. A stream whose size is unknown is never chosen;
// when there is no other, it makes the kind unusable.
chosen_stream best_video(AVFormatContext* format) {
    int index = -1;
    std::int64_t largest = 0;
    const AVStream* unusable = nullptr;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || attached_picture(stream)) {
            continue;
        }
        if (!parameters_known(stream->codecpar)) {
            if (unusable == nullptr) {
                unusable = stream;
            }
            continue;
        }
        const std::int64_t area = static_cast<std::int64_t>(stream->codecpar->width) *
                                  static_cast<std::int64_t>(stream->codecpar->height);
        if (area > largest) {
            largest = area;
            index = static_cast<int>(i);
        }
    }
    return chosen(format, index, unusable);
}

// The source's audio stream (no attached pictures). The libraries' choice passes over audio
// whose rate or channels are unknown and streams marked for the impaired; a stream of the
// second sort is taken when there is no other, one of the first makes the kind unusable.
chosen_stream best_audio(AVFormatContext* format) {
    int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index >= 0 && attached_picture(format->streams[index])) {
        return {};
    }
    const AVStream* unusable = nullptr;
    for (unsigned i = 0; index < 0 && i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO || attached_picture(stream)) {
            continue;
        }
        if (parameters_known(stream->codecpar)) {
            index = static_cast<int>(i);
        } else if (unusable == nullptr) {
            unusable = stream;
        }
    }
    return chosen(format, index, unusable);
}

// The stream's display matrix (nine 16.16 and 2.30 fixed-point values); null when it has none.
const std::int32_t* display_matrix(const AVStream* stream) {
    std::size_t size = 0;
    const std::uint8_t* data = stream_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (data == nullptr || size < 9 * sizeof(std::int32_t)) {
        return nullptr;
    }
    return reinterpret_cast<const std::int32_t*>(data);
}

// The filters that show the picture as its display matrix says (as the ffmpeg tool turns it):
// a quarter turn either way (with the flip the matrix may add), a half turn, a flip, or a turn
// by any other angle. Empty for an upright picture. *sideways: the picture's sides swap.
std::vector<std::string> rotation_filters(const AVStream* stream, bool* sideways) {
    *sideways = false;
    const std::int32_t* matrix = display_matrix(stream);
    if (matrix == nullptr) {
        return {};
    }
    // Clockwise, in [0, 360).
    double theta = -std::round(av_display_rotation_get(matrix));
    theta -= 360 * std::floor(theta / 360 + 0.9 / 360);
    if (std::isnan(theta)) {
        return {};
    }
    if (std::fabs(theta - 90) < 1.0) {
        *sideways = true;
        return {matrix[3] > 0 ? "transpose=cclock_flip" : "transpose=clock"};
    }
    if (std::fabs(theta - 270) < 1.0) {
        *sideways = true;
        return {matrix[3] < 0 ? "transpose=clock_flip" : "transpose=cclock"};
    }
    std::vector<std::string> filters;
    if (std::fabs(theta - 180) < 1.0) {
        if (matrix[0] < 0) {
            filters.emplace_back("hflip");
        }
        if (matrix[4] < 0) {
            filters.emplace_back("vflip");
        }
    } else if (std::fabs(theta) > 1.0) {
        char text[64];
        std::snprintf(text, sizeof text, "rotate=%f*PI/180", theta);
        filters.emplace_back(text);
    } else if (matrix[4] < 0) {
        filters.emplace_back("vflip");
    }
    return filters;
}

bool rates_match(AVRational a, AVRational b) {
    if (a.num <= 0 || a.den <= 0 || b.num <= 0 || b.den <= 0) {
        return false;
    }
    return std::abs(av_q2d(a) - av_q2d(b)) <= av_q2d(b) * 0.001;
}

bool bitrate_fits(std::int64_t source, std::int64_t target) {
    return source <= 0 || target <= 0 || source <= target + target / 20;
}

template <typename T>
T preferred(const std::vector<T>& offered, T wanted, T fallback) {
    if (offered.empty()) {
        return wanted != fallback ? wanted : fallback;
    }
    if (std::find(offered.begin(), offered.end(), wanted) != offered.end()) {
        return wanted;
    }
    return offered.front();
}

video_plan plan_video(const transcode_request& request, const video_target& target,
                      const AVCodec* encoder, const AVStream* source, bool trimmed,
                      std::vector<std::string> effects) {
    const AVCodecParameters* par = source->codecpar;
    video_plan plan;
    plan.source_index = source->index;
    plan.encoder = encoder;
    bool sideways = false;
    plan.rotation = rotation_filters(source, &sideways);
    const int shown_width = sideways ? par->height : par->width;
    const int shown_height = sideways ? par->width : par->height;
    plan.width = target.width != 0 ? static_cast<int>(target.width) : std::max(2, shown_width & ~1);
    plan.height =
        target.height != 0 ? static_cast<int>(target.height) : std::max(2, shown_height & ~1);
    AVRational source_rate = source->avg_frame_rate;
    if (source_rate.num <= 0 || source_rate.den <= 0) {
        source_rate = source->r_frame_rate;
    }
    if (source_rate.num <= 0 || source_rate.den <= 0) {
        source_rate = AVRational{30, 1};
    }
    plan.frame_rate = target.frame_rate_numerator != 0
                          ? av_make_q(static_cast<int>(target.frame_rate_numerator),
                                      static_cast<int>(target.frame_rate_denominator))
                          : source_rate;
    plan.bitrate = target.bitrate;
    plan.pixel_format =
        preferred(encoder_pixel_formats(encoder), AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P);
    plan.scaler_flags =
        request.settings.video_processing_algorithm == abi::MediaVideoProcessingAlgorithm::MrfCrf444
            ? SWS_LANCZOS
            : SWS_BILINEAR;
    plan.copy = !request.settings.always_reencode && !trimmed && effects.empty() &&
                plan.rotation.empty() && par->codec_id == encoder->id && par->width == plan.width &&
                par->height == plan.height && rates_match(source_rate, plan.frame_rate) &&
                par->format == plan.pixel_format && bitrate_fits(par->bit_rate, plan.bitrate);
    plan.effects = std::move(effects);
    return plan;
}

audio_plan plan_audio(const transcode_request& request, const audio_target& target,
                      const AVCodec* encoder, const AVStream* source, bool trimmed,
                      std::vector<std::string> effects) {
    const AVCodecParameters* par = source->codecpar;
    audio_plan plan;
    plan.source_index = source->index;
    plan.encoder = encoder;
    const std::vector<int> rates = encoder_sample_rates(encoder);
    int rate = target.sample_rate != 0 ? static_cast<int>(target.sample_rate) : par->sample_rate;
    if (rate <= 0) {
        rate = 48000;
    }
    if (!rates.empty() && std::find(rates.begin(), rates.end(), rate) == rates.end()) {
        // "As the source has it", but the encoder can't: the nearest rate it can.
        rate = *std::min_element(rates.begin(), rates.end(), [rate](int a, int b) {
            return std::abs(a - rate) < std::abs(b - rate);
        });
    }
    plan.sample_rate = rate;
    int channels = target.channel_count != 0 ? static_cast<int>(target.channel_count)
                                             : par->ch_layout.nb_channels;
    if (channels <= 0) {
        channels = 2;
    }
    if (encoder->id == AV_CODEC_ID_MP3) {
        channels = std::min(channels, 2);
    }
    plan.channels = std::min(channels, 8);
    plan.bitrate = target.bitrate;
    if (encoder->id >= AV_CODEC_ID_FIRST_AUDIO && encoder->id < AV_CODEC_ID_ADPCM_IMA_QT) {
        plan.bitrate = 0;  // PCM: the rate follows from the samples
    }
    const std::vector<AVSampleFormat> formats = encoder_sample_formats(encoder);
    plan.sample_format = formats.empty() ? AV_SAMPLE_FMT_FLTP : formats.front();
    plan.copy = !request.settings.always_reencode && !trimmed && effects.empty() &&
                par->codec_id == encoder->id && par->sample_rate == plan.sample_rate &&
                par->ch_layout.nb_channels == plan.channels &&
                bitrate_fits(par->bit_rate, plan.bitrate);
    plan.effects = std::move(effects);
    return plan;
}

// "1.250 s", for a time in microseconds.
std::string us_text(std::int64_t us) { return seconds_text(static_cast<double>(us) / 1e6); }

// The time range the transcoder's trims ask for (range_problem says whether it can be had).
time_range requested_range(const transcode_request& request) {
    time_range range;
    range.start_us = request.settings.trim_start_time.Duration / ticks_per_us;
    range.stop_us = request.settings.trim_stop_time.Duration / ticks_per_us;
    return range;
}

// Why `range` can't be transcoded from a source of `duration_us` (0: unknown), in words; empty
// when it can.
std::string range_problem(const time_range& range, std::int64_t duration_us) {
    if (range.start_us < 0 || range.stop_us < 0) {
        return "a trim time is negative";
    }
    if (range.has_stop() && range.stop_us <= range.start_us) {
        return "the trim stop time (" + us_text(range.stop_us) +
               ") is not after the trim start time (" + us_text(range.start_us) + ")";
    }
    if (duration_us != 0 && range.start_us >= duration_us) {
        return "the trim start time (" + us_text(range.start_us) +
               ") is not before the end of the source (" + us_text(duration_us) + ")";
    }
    return {};
}

}  // namespace

async_outcome<prepared_transcode> prepare_transcode(const transcode_request& request,
                                                    const async_context& context) {
    quiet_library_log();
    target_profile target;
    if (const HRESULT hr = read_profile(request.profile.get(), &target); FAILED(hr)) {
        return async_failure{hr};
    }

    // The source.
    auto plan = std::make_shared<transcode_plan>();
    if (!resolve_source(request, &plan->source)) {
        return refused(TranscodeFailureReason::Unknown);
    }
    opened_input input;
    std::string why;
    if (!open_media(plan->source, &input, &why)) {
        return refused(TranscodeFailureReason::Unknown);
    }
    if (context.cancellation_requested()) {
        return async_failure{E_ABORT};
    }
    AVFormatContext* format = input.format.get();
    const chosen_stream video = best_video(format);
    const chosen_stream audio = best_audio(format);
    const int video_index = video.index;
    const int audio_index = audio.index;
    const AVCodec* video_decoder = video.decoder;
    const AVCodec* audio_decoder = audio.decoder;
    if (video_index < 0 && audio_index < 0 && !video.unusable && !audio.unusable) {
        return refused(TranscodeFailureReason::Unknown);
    }

    // The profile.
    profile_codecs codecs;
    if (const auto reason = check_profile(target, &codecs, &why);
        reason != TranscodeFailureReason::None) {
        return refused(reason);
    }
    plan->muxer = codecs.muxer;
    // A kind the profile asks for that the source has but can't give is refused, not dropped.
    for (const chosen_stream* kind : {&video, &audio}) {
        const bool wanted = kind == &video ? target.video.has_value() : target.audio.has_value();
        if (wanted && kind->unusable) {
            return refused(kind->decoder == nullptr ? TranscodeFailureReason::CodecNotFound
                                                    : TranscodeFailureReason::Unknown);
        }
    }
    const bool video_out = target.video && video_index >= 0;
    const bool audio_out = target.audio && audio_index >= 0;
    if (!video_out && !audio_out) {
        return refused(TranscodeFailureReason::InvalidProfile);
    }

    // Effects and trims.
    effect_chains effects;
    if (!resolve_effects(request.settings.effects, &effects, &why)) {
        return refused(TranscodeFailureReason::CodecNotFound);
    }
    plan->range = requested_range(request);
    plan->duration_us =
        format->duration != AV_NOPTS_VALUE && format->duration > 0 ? format->duration : 0;
    const bool trimmed = plan->range.trimmed();

    // The streams.
    if (video_out) {
        plan->video = plan_video(request, *target.video, codecs.video_encoder,
                                 format->streams[video_index], trimmed, std::move(effects.video));
        if (!plan->video->copy && video_decoder == nullptr) {
            return refused(TranscodeFailureReason::CodecNotFound);
        }
    }
    if (audio_out) {
        plan->audio = plan_audio(request, *target.audio, codecs.audio_encoder,
                                 format->streams[audio_index], trimmed, std::move(effects.audio));
        if (!plan->audio->copy && audio_decoder == nullptr) {
            return refused(TranscodeFailureReason::CodecNotFound);
        }
    }

    if (const std::string problem = range_problem(plan->range, plan->duration_us);
        !problem.empty()) {
        return async_failure{originate(E_INVALIDARG, problem)};
    }

    // The destination.
    try {
        plan->destination = resolve_destination(request);
    } catch (const media_failure& failure) {
        return async_failure{originate(failure.code(), failure.what())};
    }
    if (same_bytes(plan->source, plan->destination)) {
        return async_failure{
            originate(E_INVALIDARG, "the destination is the source: transcoding would destroy it")};
    }
    if (context.cancellation_requested()) {
        return async_failure{E_ABORT};
    }

    plan->probed = std::move(input);
    prepared_transcode prepared;
    prepared.can_transcode = true;
    prepared.failure_reason = TranscodeFailureReason::None;
    prepared.engine_state = std::shared_ptr<const transcode_plan>(std::move(plan));
    return prepared;
}

}  // namespace zorbic::standin::ffmpeg
