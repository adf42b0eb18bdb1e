// The order in which the destination's packets go into the container, whatever order the
// streams' threads make them in.
//
// Each stream's packets come from a thread of their own (a worker, or the reading thread for a
// copied stream), so which stream's packet arrives first depends on timing. The container is
// given them in one order that depends on the packets alone: by decoding time, the lower stream
// index first on a tie, each packet written once every stream that has not finished has a later
// one waiting (or has finished). That is the merge of the streams' own orders, the same for
// every run of the same job. The libraries' own interleaving can't give this: it writes ahead
// once one stream is ten seconds ahead of another in arrival, which depends on how far one
// thread got before the other.
//
// A stream that makes nothing for a long stretch while the other goes on (a source whose
// streams are not interleaved) would hold everything of the other in memory until it makes its
// next packet; past max_buffered_bytes the earliest packet waiting is written anyway, so memory
// stays bounded there, and only there can the order depend on timing.
//
// Concurrency: none of its own; the caller holds the mux lock around every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "standin/system/ffmpeg/ffmpeg_support.h"

namespace zorbic::standin::ffmpeg {

class packet_interleaver {
  public:
    // How many bytes of packets may wait before the earliest is written regardless.
    static constexpr std::size_t max_buffered_bytes = 64 * 1024 * 1024;

    // For the streams of `output` (borrowed; its header written, so its time bases are final).
    // `on_written` (optional; must not throw) is called after each packet written, with
    // written_until_us().
    explicit packet_interleaver(AVFormatContext* output,
                                std::function<void(std::int64_t)> on_written = {});

    // Takes the reference `packet` holds (its stream_index names its stream; its timestamps are
    // in that stream's time base) and writes every packet whose turn has come. The libraries'
    // code, or a negative AVERROR of the container's.
    int add(AVPacket* packet);
    // Stream `index` gives nothing more: packets waiting on it can go.
    int finish_stream(int index);
    // Writes everything still waiting (before the trailer).
    int flush();

    // How far the packets written into the container reach: the latest end (decoding time
    // plus duration) of one written, in microseconds of the destination's time.
    std::int64_t written_until_us() const noexcept { return written_until_us_; }

  private:
    struct waiting {
        packet_holder packet;
        std::int64_t order = 0;  // decoding time, else presentation time, in its stream's base
    };
    struct lane {
        std::deque<waiting> packets;
        std::int64_t last_order = 0;
        bool finished = false;
    };

    // Writes packets in turn while every unfinished stream has one waiting (`all`: regardless).
    int write_ready(bool all);

    AVFormatContext* output_;
    std::function<void(std::int64_t)> on_written_;
    std::vector<lane> lanes_;
    std::size_t buffered_bytes_ = 0;
    std::int64_t written_until_us_ = 0;
};

}  // namespace zorbic::standin::ffmpeg
