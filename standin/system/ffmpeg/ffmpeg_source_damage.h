// What the reading thread mends or refuses of a damaged source before its packets go anywhere:
// timestamps far from where their stream is, and an index that gives a packet a size no packet
// of the source can have.
//
// Far timestamps. One flipped bit of a timestamp can put a packet hours away from its
// neighbours; decoded as it is, the frame rate's copies (or the resampler's silence) fill the
// gap and the output runs for hours. A timestamp is far when it lies more than far_jump_us from
// where it can be:
//   - formats whose timestamps may restart (AVFMT_TS_DISCONT, such as MPEG-TS): a decoding time
//     that jumps that far from where the stream's packets were heading is a discontinuity, as
//     the ffmpeg tool takes it. Every stream's timestamps from there on are moved back by the
//     jump, so the time line goes on where it was (a lone damaged packet jumps there and back,
//     so only it is moved);
//   - other formats: a timestamp that far beyond the stream's declared end (or before its
//     start) is damaged and dropped. A valid long gap (a picture held, silence without
//     packets) lies within the declared duration and stays;
//   - any format: a presentation time that far from the packet's own decoding time is dropped.
// A frame whose time was dropped is placed right after the one before (the video cut; the
// audio is stamped by its samples). A copied stream's packet with a dropped time is left out
// (the destination's container needs one), see mend().
//
// Concurrency: the reading thread alone; one per run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "standin/system/ffmpeg/ffmpeg_support.h"

namespace zorbic::standin::ffmpeg {

class timestamp_mender {
  public:
    // How far a timestamp may lie from where its stream is before it counts as far.
    static constexpr std::int64_t far_jump_us = std::int64_t{10} * 1000 * 1000;

    // For the streams of `input` (borrowed; its stream information read).
    explicit timestamp_mender(const AVFormatContext* input);

    // Mends the timestamps of `packet` (of `input`) in place. False when one of them was
    // dropped as damaged.
    bool mend(AVPacket* packet);

  private:
    struct stream_times {
        AVRational time_base{1, AV_TIME_BASE};
        std::int64_t far = 0;                      // far_jump_us in time_base
        std::int64_t start = 0;                    // declared, in time_base
        std::int64_t end = AV_NOPTS_VALUE;         // declared, in time_base; unknown: none
        std::int64_t next_dts_us = AV_NOPTS_VALUE;  // where its packets were heading
    };

    bool discontinuous_;              // the format's timestamps may restart
    std::int64_t shift_us_ = 0;       // moves every timestamp after a discontinuity
    std::vector<stream_times> streams_;
};

// When the container refused to read a packet for want of memory: why, in words naming the
// stream, when the index of a stream of `input` gives a packet a size no packet of the source
// can have (beyond what the index can hold, or more bytes than the whole source holds,
// `source_bytes`; 0: unknown). The libraries refuse such a size rather than allocate it; the
// read is then damaged data, not an out-of-memory failure. "" when no size is impossible.
// Reading thread.
std::string impossible_packet_size(const AVFormatContext* input, std::int64_t source_bytes);

}  // namespace zorbic::standin::ffmpeg
