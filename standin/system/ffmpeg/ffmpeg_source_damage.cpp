// What the reading thread mends or refuses of a damaged source (see ffmpeg_source_damage.h).
#include "standin/system/ffmpeg/ffmpeg_source_damage.h"

#include <algorithm>
#include <string>

namespace zorbic::standin::ffmpeg {
namespace {

// Keeps a damaged source's packet times plausible and finds index entries with impossible sizes.
// The constructor copies each stream's time base and declared bounds, so mending never goes back
// to the container. Mending changes state: the shift is shared by the streams, the expected next
// decoding time belongs to one stream, so each packet goes through once, in reading order. The
// index check stands apart and keeps no state.
bool far_from(std::int64_t ts, std::int64_t from, std::int64_t far) {
    return ts > from + far || ts < from - far;
}

}  // namespace

timestamp_mender::timestamp_mender(const AVFormatContext* input)
    : discontinuous_((input->iformat->flags & AVFMT_TS_DISCONT) != 0) {
    streams_.resize(input->nb_streams);
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* st = input->streams[i];
        stream_times& s = streams_[i];
        s.time_base = st->time_base;
        // In a 1/90000 time base, ten seconds become 900000 ticks; a distance of exactly that is
        // still accepted.
        s.far = av_rescale_q(far_jump_us, AV_TIME_BASE_Q, s.time_base);
        // With neither start declared, the start stays 0. The container's values are in
        // microseconds, so they need rescaling, unlike the stream's own.
        if (st->start_time != AV_NOPTS_VALUE) {
            s.start = st->start_time;
        } else if (input->start_time != AV_NOPTS_VALUE) {
            s.start = av_rescale_q(input->start_time, AV_TIME_BASE_Q, s.time_base);
        }
        // The stream's own duration first: a container's may have been made from the damage.
        if (st->duration != AV_NOPTS_VALUE && st->duration > 0) {
            s.end = s.start + st->duration;
        } else if (input->duration != AV_NOPTS_VALUE && input->duration > 0) {
            s.end = s.start + av_rescale_q(input->duration, AV_TIME_BASE_Q, s.time_base);
        }
    }
}

bool timestamp_mender::mend(AVPacket* packet) {
    const auto index = static_cast<std::size_t>(packet->stream_index);
    // A stream that wasn't there at construction has no bounds to judge by, so its packets pass
    // untouched.
    if (packet->stream_index < 0 || index >= streams_.size()) {
        return true;
    }
    stream_times& s = streams_[index];
    bool intact = true;
    if (discontinuous_) {
        // The shift is kept in microseconds because streams with different time bases share it.
        const std::int64_t shift = av_rescale_q(shift_us_, AV_TIME_BASE_Q, s.time_base);
        if (packet->dts != AV_NOPTS_VALUE) {
            packet->dts += shift;
        }
        if (packet->pts != AV_NOPTS_VALUE) {
            packet->pts += shift;
        }
        if (packet->dts != AV_NOPTS_VALUE && s.next_dts_us != AV_NOPTS_VALUE) {
            const std::int64_t jump_us =
                av_rescale_q(packet->dts, s.time_base, AV_TIME_BASE_Q) - s.next_dts_us;
            if (jump_us > far_jump_us || jump_us < -far_jump_us) {
                // The packet already carries the old shift, so only the jump comes off it. If 5 s
                // was expected and 3605 s came, the shift falls by 3600 s and the packet lands on
                // 5 s. A moved packet still counts as intact.
                shift_us_ -= jump_us;
                const std::int64_t jump = av_rescale_q(jump_us, AV_TIME_BASE_Q, s.time_base);
                packet->dts -= jump;
                if (packet->pts != AV_NOPTS_VALUE) {
                    packet->pts -= jump;
                }
            }
        }
    } else if (s.end != AV_NOPTS_VALUE) {
        // At 1/1000 with start 0 and end 60000, times from -10000 to 70000 stay. Each time is
        // judged alone, so one can survive the other.
        for (std::int64_t* ts : {&packet->dts, &packet->pts}) {
            if (*ts != AV_NOPTS_VALUE && (*ts > s.end + s.far || *ts < s.start - s.far)) {
                *ts = AV_NOPTS_VALUE;
                intact = false;
            }
        }
    }
    if (packet->pts != AV_NOPTS_VALUE && packet->dts != AV_NOPTS_VALUE &&
        far_from(packet->pts, packet->dts, s.far)) {
        packet->pts = AV_NOPTS_VALUE;
        intact = false;
    }
    if (packet->dts != AV_NOPTS_VALUE) {
        // Runs after the mending, so the next packet is measured against the corrected time line.
        // A negative duration counts as 0.
        s.next_dts_us = av_rescale_q(packet->dts + std::max<std::int64_t>(packet->duration, 0),
                                     s.time_base, AV_TIME_BASE_Q);
    }
    return intact;
}

std::string impossible_packet_size(const AVFormatContext* input, std::int64_t source_bytes) {
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        AVStream* st = input->streams[i];
        const int entries = avformat_index_get_entries_count(st);
        for (int n = 0; n < entries; ++n) {
            const AVIndexEntry* entry = avformat_index_get_entry(st, n);
            if (entry == nullptr) {
                continue;
            }
            // The index keeps 30 bits of a size: one beyond them reads as negative.
            if (entry->size >= 0 && (source_bytes <= 0 || entry->size <= source_bytes)) {
                continue;
            }
            std::string said = stream_label(st) +
                               " is damaged: the source's index gives its packet " +
                               std::to_string(n + 1) + " ";
            said += entry->size < 0 ? std::string("a size too large to be read")
                                    : std::to_string(entry->size) + " bytes";
            if (source_bytes > 0) {
                said += ", more than the whole source holds (" + std::to_string(source_bytes) +
                        " bytes)";
            }
            return said;
        }
    }
    return {};
}

}  // namespace zorbic::standin::ffmpeg
