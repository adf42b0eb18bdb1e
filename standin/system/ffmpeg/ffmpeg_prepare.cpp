// Preparing an FFmpeg transcode (see ffmpeg_plan.h): seven steps, taken in this order, each
// of which may stop the prepare with a refusal (CanTranscode false: the platform's reason, and
// in words why, which the control surface hands out) or a failure of the operation (a code,
// its words originated as the thread's error description):
//
//   1. read_profile      the profile's values: a failing profile member    -> its code
//   2. open_source       not reachable or readable, not media, no audio or video -> Unknown
//   3. match_profile     the profile against the libraries (ffmpeg_profile.h)
//                                                      -> InvalidProfile / CodecNotFound
//   4. choose_streams    a kind the profile asks for is in the source, but no stream of it can
//                        be used: its codec has no decoder                 -> CodecNotFound
//                                 its parameters (size, rate, channels) can't be read -> Unknown
//                        none the profile asks for is in the source        -> InvalidProfile
//   5. plan_streams      an unknown required effect                        -> CodecNotFound
//                        no decoder for a source stream that must be re-encoded -> CodecNotFound
//   6. check_range       the trims: negative, stop not after start, start at or past the end
//                                                                          -> E_INVALIDARG
//   7. open_destination  can't be written -> its code (E_ACCESSDENIED, ...); the source's own
//                        bytes -> E_INVALIDARG (transcoding would destroy the source)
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
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// A source's stream of one kind, as prepare chose it.
struct chosen_stream {
    int index = -1;                      // -1: none that can be used
    const AVCodec* decoder = nullptr;    // null when the libraries have none for it
    const AVStream* unusable = nullptr;  // the source has streams of the kind, none usable:
                                         // the first of them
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
        chosen.unusable = unusable;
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

// What stops a prepare at one of its steps: a refusal (the source or the profile can't be
// transcoded; `reason` and in words why) or, when `code` is a failure, a failure of the
// operation (its words, if any, originated as the thread's error description).
struct stop {
    HRESULT code = S_OK;
    TranscodeFailureReason reason = TranscodeFailureReason::Unknown;
    std::string words;

    async_outcome<prepared_transcode> outcome() const {
        if (FAILED(code)) {
            return async_failure{words.empty() ? code : originate(code, words)};
        }
        prepared_transcode prepared;
        prepared.can_transcode = false;
        prepared.failure_reason = reason;
        prepared.refusal = words;
        return prepared;
    }
};

// A step's verdict: empty to go on to the next.
using verdict = std::optional<stop>;

verdict refusal(TranscodeFailureReason reason, std::string words) {
    return stop{S_OK, reason, std::move(words)};
}

verdict failure(HRESULT code, std::string words = {}) {
    return stop{code, TranscodeFailureReason::Unknown, std::move(words)};
}

// "the libraries have no decoder for the source's audio (stream 0, aac)".
std::string no_decoder(const AVStream* stream) {
    return "the libraries have no decoder for " + stream_label(stream);
}

// One prepare: the request, what the steps found so far and the plan they make. Each step reads
// what the steps before it left. Pool thread, one prepare's own.
class preparation {
  public:
    preparation(const transcode_request& request, const async_context& context)
        : request_(request), context_(context), plan_(std::make_shared<transcode_plan>()) {}

    // The steps, in the order they are taken.
    verdict read_profile() {
        if (const HRESULT hr = ffmpeg::read_profile(request_.profile.get(), &target_); FAILED(hr)) {
            return failure(hr);
        }
        return {};
    }

    verdict open_source() {
        if (!resolve_source(request_, &plan_->source)) {
            return refusal(TranscodeFailureReason::Unknown,
                           "the source can't be opened for reading");
        }
        std::string why;
        if (!open_media(plan_->source, &input_, &why)) {
            return refusal(TranscodeFailureReason::Unknown, std::move(why));
        }
        if (context_.cancellation_requested()) {
            return failure(E_ABORT);
        }
        AVFormatContext* format = input_.format.get();
        video_ = best_video(format);
        audio_ = best_audio(format);
        if (video_.index < 0 && audio_.index < 0 && video_.unusable == nullptr &&
            audio_.unusable == nullptr) {
            return refusal(TranscodeFailureReason::Unknown, "the source has no audio and no video");
        }
        return {};
    }

    verdict match_profile() {
        std::string why;
        if (const auto reason = check_profile(target_, &codecs_, &why);
            reason != TranscodeFailureReason::None) {
            return refusal(reason, std::move(why));
        }
        plan_->muxer = codecs_.muxer;
        return {};
    }

    // A kind the profile asks for that the source has but can't give is refused, not dropped.
    verdict choose_streams() {
        for (const chosen_stream* kind : {&video_, &audio_}) {
            const bool wanted =
                kind == &video_ ? target_.video.has_value() : target_.audio.has_value();
            if (!wanted || kind->unusable == nullptr) {
                continue;
            }
            if (kind->decoder == nullptr) {
                return refusal(TranscodeFailureReason::CodecNotFound, no_decoder(kind->unusable));
            }
            return refusal(TranscodeFailureReason::Unknown,
                           kind == &video_ ? "the frame size of " + stream_label(kind->unusable) +
                                                 " can't be read"
                                           : "the sample rate or channels of " +
                                                 stream_label(kind->unusable) + " can't be read");
        }
        video_out_ = target_.video && video_.index >= 0;
        audio_out_ = target_.audio && audio_.index >= 0;
        if (!video_out_ && !audio_out_) {
            return refusal(TranscodeFailureReason::InvalidProfile,
                           std::string("the profile asks for ") +
                               (target_.video ? "video" : "audio") + " and the source has none");
        }
        return {};
    }

    verdict plan_streams() {
        effect_chains effects;
        std::string why;
        if (!resolve_effects(request_.settings.effects, &effects, &why)) {
            return refusal(TranscodeFailureReason::CodecNotFound, std::move(why));
        }
        AVFormatContext* format = input_.format.get();
        plan_->range = requested_range(request_);
        plan_->duration_us =
            format->duration != AV_NOPTS_VALUE && format->duration > 0 ? format->duration : 0;
        const bool trimmed = plan_->range.trimmed();
        if (video_out_) {
            const AVStream* source = format->streams[video_.index];
            plan_->video = plan_video(request_, *target_.video, codecs_.video_encoder, source,
                                      trimmed, std::move(effects.video));
            if (!plan_->video->copy && video_.decoder == nullptr) {
                return refusal(TranscodeFailureReason::CodecNotFound, no_decoder(source));
            }
        }
        if (audio_out_) {
            const AVStream* source = format->streams[audio_.index];
            plan_->audio = plan_audio(request_, *target_.audio, codecs_.audio_encoder, source,
                                      trimmed, std::move(effects.audio));
            if (!plan_->audio->copy && audio_.decoder == nullptr) {
                return refusal(TranscodeFailureReason::CodecNotFound, no_decoder(source));
            }
        }
        return {};
    }

    verdict check_range() {
        if (std::string problem = range_problem(plan_->range, plan_->duration_us);
            !problem.empty()) {
            return failure(E_INVALIDARG, std::move(problem));
        }
        return {};
    }

    verdict open_destination() {
        try {
            plan_->destination = resolve_destination(request_);
        } catch (const media_failure& error) {
            return failure(error.code(), error.what());
        }
        if (same_bytes(plan_->source, plan_->destination)) {
            return failure(E_INVALIDARG,
                           "the destination is the source: transcoding would destroy it");
        }
        if (context_.cancellation_requested()) {
            return failure(E_ABORT);
        }
        return {};
    }

    // What the steps made, once all of them went on: a transcode that can be run.
    prepared_transcode prepared() {
        plan_->probed = std::move(input_);
        prepared_transcode prepared;
        prepared.can_transcode = true;
        prepared.failure_reason = TranscodeFailureReason::None;
        prepared.engine_state = std::shared_ptr<const transcode_plan>(std::move(plan_));
        return prepared;
    }

  private:
    const transcode_request& request_;
    const async_context& context_;
    std::shared_ptr<transcode_plan> plan_;
    target_profile target_;
    profile_codecs codecs_;
    opened_input input_;  // the source as opened and probed, until the plan takes it
    chosen_stream video_;
    chosen_stream audio_;
    bool video_out_ = false;  // a stream of the kind goes out
    bool audio_out_ = false;
};

}  // namespace

async_outcome<prepared_transcode> prepare_transcode(const transcode_request& request,
                                                    const async_context& context) {
    quiet_library_log();
    preparation preparing(request, context);
    for (verdict (preparation::*step)() :
         {&preparation::read_profile, &preparation::open_source, &preparation::match_profile,
          &preparation::choose_streams, &preparation::plan_streams, &preparation::check_range,
          &preparation::open_destination}) {
        if (const verdict stopped = (preparing.*step)()) {
            return stopped->outcome();
        }
    }
    return preparing.prepared();
}

}  // namespace zorbic::standin::ffmpeg
