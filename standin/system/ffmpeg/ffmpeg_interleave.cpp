// The destination's packet order (see ffmpeg_interleave.h).
#include "standin/system/ffmpeg/ffmpeg_interleave.h"

#include <algorithm>
#include <new>
#include <utility>

namespace zorbic::standin::ffmpeg {

// Merges the packets of several streams into one sequence for the muxer. add queues each packet in
// its stream's lane and finish_stream marks a lane as done; both, like flush, then run
// write_ready, which keeps writing the earliest front packet until an empty lane has to be waited
// for. Packets within a lane keep their order of arrival.
packet_interleaver::packet_interleaver(AVFormatContext* output,
                                       std::function<void(std::int64_t)> on_written)
    : output_(output), on_written_(std::move(on_written)), lanes_(output->nb_streams) {}

int packet_interleaver::add(AVPacket* packet) {
    lane& l = lanes_.at(static_cast<std::size_t>(packet->stream_index));
    waiting item;
    item.packet = new_packet();
    // A packet with no time of its own keeps its place right after the one before it.
    item.order = packet->dts != AV_NOPTS_VALUE   ? packet->dts
                 : packet->pts != AV_NOPTS_VALUE ? packet->pts
                                                 : l.last_order;
    // After a packet with dts 100, one with neither time gets 100 too and stays behind it in the
    // queue.
    l.last_order = item.order;
    av_packet_move_ref(item.packet.get(), packet);
    buffered_bytes_ += static_cast<std::size_t>(item.packet->size);
    l.packets.push_back(std::move(item));
    return write_ready(false);
}

int packet_interleaver::finish_stream(int index) {
    lanes_.at(static_cast<std::size_t>(index)).finished = true;
    return write_ready(false);
}

int packet_interleaver::flush() { return write_ready(true); }

int packet_interleaver::write_ready(bool all) {
    for (;;) {
        lane* next = nullptr;
        std::size_t next_index = 0;
        for (std::size_t i = 0; i < lanes_.size(); ++i) {
            lane& l = lanes_[i];
            if (l.packets.empty()) {
                if (!l.finished && !all && buffered_bytes_ <= max_buffered_bytes) {
                    return 0;  // its next packet may come before every one waiting
                }
                continue;
            }
            // Orders are compared across time bases: 10 at 1/100 and 4800 at 1/48000 are both 0.1
            // s. Strictly less keeps the lower index on such a tie.
            if (next == nullptr ||
                av_compare_ts(l.packets.front().order, output_->streams[i]->time_base,
                              next->packets.front().order,
                              output_->streams[next_index]->time_base) < 0) {
                next = &l;
                next_index = i;
            }
        }
        if (next == nullptr) {
            return 0;
        }
        waiting item = std::move(next->packets.front());
        next->packets.pop_front();
        buffered_bytes_ -= static_cast<std::size_t>(item.packet->size);
        // A negative duration counts as 0. At 1/48000, order 48000 with duration 960 ends at
        // 1020000 microseconds.
        const std::int64_t end =
            av_rescale_q(item.order + std::max<std::int64_t>(item.packet->duration, 0),
                         output_->streams[next_index]->time_base, AV_TIME_BASE_Q);
        // The packet has already left its lane, so after an error a later call goes on with the
        // next one.
        if (const int error = av_write_frame(output_, item.packet.get()); error < 0) {
            return error;
        }
        // A long packet written earlier may end after this one, so the mark only moves forward.
        written_until_us_ = std::max(written_until_us_, end);
        if (on_written_) {
            on_written_(written_until_us_);
        }
    }
}

}  // namespace zorbic::standin::ffmpeg
