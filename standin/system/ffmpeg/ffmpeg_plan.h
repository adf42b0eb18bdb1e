// A prepared FFmpeg transcode: what prepare decided (which source streams go out, copied or
// re-encoded, at which size, rate and bit rate, through which effects, over which time range,
// into which container) and the two steps of the engine.
//
//   prepare_transcode   (pool thread) inspects a request and makes its plan, or gives the
//                       failure reason, or fails with a Windows code and a restricted
//                       description (trims that make no sense, a destination that can't be
//                       written, a destination that is the source).
//   run_transcode       (pool thread) carries a plan out, reporting progress from 0 to 100.
//
// Life cycle: the plan is made once by prepare and kept, immutable (but for the opened source,
// which the first run takes over), by the PrepareTranscodeResult
// (as the prepared state) for every TranscodeAsync it starts; it holds the source and
// destination streams open until the result goes. Concurrency: runs of one plan write the same
// destination, so they are serialised by the plan's run lock; plans are otherwise read-only and
// may be used from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "standin/system/core/async.h"
#include "standin/system/ffmpeg/ffmpeg_io.h"
#include "standin/system/media/transcode_engine.h"

namespace zorbic::standin::ffmpeg {

// The name under which the engine's own members can be slowed or failed by the control surface
// (standin.delay_next / fail_next): "ReadPacket" is entered before each packet read from the
// source while transcoding.
inline constexpr const char* engine_injection_name = "Zorbic.Standin.FFmpegTranscodeEngine";

// The part of the source a run transcodes (the transcoder's trims), in microseconds from the
// source's start. Built and checked once, by prepare; the run reads it only. Each kind of
// stream is cut by one rule: audio to the sample by the filters (atrim), video by whole frames
// as they are decoded (see the stream worker's trim_video).
struct time_range {
    std::int64_t start_us = 0;
    std::int64_t stop_us = 0;  // 0: to the end

    bool trimmed() const noexcept { return start_us != 0 || stop_us != 0; }
    bool has_stop() const noexcept { return stop_us != 0; }
    // The start and the stop (has_stop) in the time base `base`.
    std::int64_t start_in(AVRational base) const noexcept {
        return av_rescale_q(start_us, AV_TIME_BASE_Q, base);
    }
    std::int64_t stop_in(AVRational base) const noexcept {
        return av_rescale_q(stop_us, AV_TIME_BASE_Q, base);
    }
    // How long the part transcoded of a source of `duration_us` lasts: to the stop, or the end
    // when it comes first. 0 when the duration is unknown and there is no stop.
    std::int64_t length_us(std::int64_t duration_us) const noexcept {
        std::int64_t end = duration_us;
        if (has_stop() && (end == 0 || stop_us < end)) {
            end = stop_us;
        }
        return end > start_us ? end - start_us : 0;
    }
};

struct video_plan {
    int source_index = -1;
    bool copy = false;                 // packets go out as they are
    const AVCodec* encoder = nullptr;  // when re-encoding
    int width = 0;
    int height = 0;
    AVRational frame_rate{0, 1};
    std::int64_t bitrate = 0;  // 0: the encoder's default
    AVPixelFormat pixel_format = AV_PIX_FMT_NONE;
    int scaler_flags = 0;  // SWS_BILINEAR, or SWS_LANCZOS for MrfCrf444
    // The turn (or flip) that the source's display matrix asks for, as filter-graph text in
    // order; applied first, so the upright picture is what is fitted to the frame size.
    std::vector<std::string> rotation;
    std::vector<std::string> effects;  // filter-graph text, in order
};

struct audio_plan {
    int source_index = -1;
    bool copy = false;
    const AVCodec* encoder = nullptr;
    int sample_rate = 0;
    int channels = 0;
    std::int64_t bitrate = 0;
    AVSampleFormat sample_format = AV_SAMPLE_FMT_NONE;
    std::vector<std::string> effects;
};

struct transcode_plan {
    stream_end source;
    stream_end destination;
    const AVOutputFormat* muxer = nullptr;
    std::optional<video_plan> video;
    std::optional<audio_plan> audio;
    time_range range;
    std::int64_t duration_us = 0;  // of the source; 0 when unknown
    mutable std::mutex run_lock;   // held for a whole run
    // The source as the prepare opened and probed it, for the first run to read instead of
    // opening and probing it again; moved out by that run (run lock held), empty after.
    mutable opened_input probed;
};

async_outcome<prepared_transcode> prepare_transcode(const transcode_request& request,
                                                    const async_context& context);

HRESULT run_transcode(const transcode_plan& plan, const progress_context<double>& context);

}  // namespace zorbic::standin::ffmpeg
