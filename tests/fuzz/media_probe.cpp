// The harness's own reading of media bytes with FFmpeg's libraries: a demuxer over memory,
// the source's content length from its packets, and a full decode of an output.
#include "tests/fuzz/media_probe.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

namespace zorbic::fuzz {

namespace {

// Bytes in memory read through an AVIOContext; owns the context, the buffer and the format
// context opened over it.
class memory_demuxer {
  public:
    // Borrows the bytes without copying them: `data` must outlive the demuxer, because the probing
    // in open() and each later av_read_frame come back to it through read().
    memory_demuxer(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    // io_ carries `this` as its opaque pointer, so a copy would read through the other object and
    // both would free the same contexts. Deleting the copy also leaves the class without a move.
    memory_demuxer(const memory_demuxer&) = delete;
    memory_demuxer& operator=(const memory_demuxer&) = delete;
    ~memory_demuxer() {
        // The format context goes first, as it still refers to io_. AVFMT_FLAG_CUSTOM_IO makes
        // this call leave io_ alone, hence the separate release below. It does nothing when
        // format_ is null.
        avformat_close_input(&format_);
        if (io_ != nullptr) {
            // Freed through io_->buffer, not through the pointer that open() allocated, because
            // FFmpeg may swap the buffer for another one while it probes.
            av_freep(&io_->buffer);
            avio_context_free(&io_);
        }
    }

    // Opens the bytes and reads the streams' parameters; an empty string on success, else why
    // not.
    std::string open() {
        constexpr int buffer_size = 1 << 15;
        auto* buffer = static_cast<unsigned char*>(av_malloc(buffer_size));
        if (buffer == nullptr) {
            return "out of memory";
        }
        // The 0 makes the context read-only, and `this` comes back as `opaque` in read() and
        // seek(). From here on the context holds the buffer, so open() frees it by hand only when
        // this call fails.
        io_ = avio_alloc_context(buffer, buffer_size, 0, this, &memory_demuxer::read, nullptr,
                                 &memory_demuxer::seek);
        if (io_ == nullptr) {
            av_free(buffer);
            return "out of memory";
        }
        format_ = avformat_alloc_context();
        if (format_ == nullptr) {
            return "out of memory";
        }
        format_->pb = io_;
        format_->flags |= AVFMT_FLAG_CUSTOM_IO;
        // On failure FFmpeg frees the format context and sets format_ to null. The destructor then
        // has only io_ left to release.
        if (const int e = avformat_open_input(&format_, nullptr, nullptr, nullptr); e < 0) {
            return "no format recognised: " + error_text(e);
        }
        if (const int e = avformat_find_stream_info(format_, nullptr); e < 0) {
            return "no stream information: " + error_text(e);
        }
        return {};
    }

    AVFormatContext* format() const { return format_; }

  private:
    static std::string error_text(int e) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(e, text, sizeof text);
        return text;
    }
    // Hands out what is left, up to `wanted`, then AVERROR_EOF; FFmpeg expects that code at the
    // end rather than a count of 0. With 100 bytes, position 90 and 32 wanted, it gives 10 bytes,
    // and the next call gives the end.
    static int read(void* opaque, std::uint8_t* buffer, int wanted) {
        auto* self = static_cast<memory_demuxer*>(opaque);
        // Uses >= because seek() accepts positions past the end; without this test the unsigned
        // subtraction below would wrap to a huge count.
        if (self->position_ >= self->size_) {
            return AVERROR_EOF;
        }
        const std::size_t n =
            std::min(static_cast<std::size_t>(wanted), self->size_ - self->position_);
        std::memcpy(buffer, self->data_ + self->position_, n);
        self->position_ += n;
        return static_cast<int>(n);
    }
    static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
        auto* self = static_cast<memory_demuxer*>(opaque);
        const auto size = static_cast<std::int64_t>(self->size_);
        std::int64_t to = 0;
        // FFmpeg may add the AVSEEK_FORCE bit to the mode, so it is masked off before the mode is
        // compared.
        switch (whence & ~AVSEEK_FORCE) {
            // A question about the total length only: the position must not move.
            case AVSEEK_SIZE:
                return size;
            case SEEK_SET:
                to = offset;
                break;
            case SEEK_CUR:
                to = static_cast<std::int64_t>(self->position_) + offset;
                break;
            case SEEK_END:
                to = size + offset;
                break;
            default:
                return -1;
        }
        // A target before the start is refused with the position unchanged. One past the end is
        // accepted, and the next read reports the end of the data.
        if (to < 0) {
            return -1;
        }
        self->position_ = static_cast<std::size_t>(to);
        return to;
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
    AVIOContext* io_ = nullptr;
    AVFormatContext* format_ = nullptr;
};

// FFmpeg's free functions take the address of a pointer so that they can null it. Here they null
// the deleter's own copy, which is all that unique_ptr needs.
struct packet_deleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct frame_deleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct codec_deleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};

// Takes the values by copy because nth_element reorders them. For an even count it returns the
// upper of the two middle values, so {1, 2, 3, 4} gives 3.
double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

}  // namespace

// Example: 50 packets with a median length of 0.02 s make 1 s, and they still do when one of them
// claims to last 1000 s.
double content_seconds(const std::uint8_t* data, std::size_t size) {
    memory_demuxer demuxer(data, size);
    if (!demuxer.open().empty()) {
        return 0;
    }
    AVFormatContext* format = demuxer.format();
    struct stream_tally {
        std::int64_t packets = 0;
        std::vector<double> lengths;  // seconds, of the packets that give one
        std::vector<double> steps;    // seconds between successive decoding times
        std::int64_t last_dts = AV_NOPTS_VALUE;
    };
    std::vector<stream_tally> tallies(format->nb_streams);
    std::unique_ptr<AVPacket, packet_deleter> packet(av_packet_alloc());
    if (!packet) {
        return 0;
    }
    // Ends on a read error as well as at the end of the data, so the tallies cover what could be
    // demuxed up to that point.
    while (av_read_frame(format, packet.get()) >= 0) {
        const auto index = static_cast<std::size_t>(packet->stream_index);
        // Some demuxers add streams while reading; the tallies were sized after open(), so packets
        // of such late streams are passed over.
        if (index < tallies.size()) {
            stream_tally& t = tallies[index];
            const double unit = av_q2d(format->streams[index]->time_base);
            ++t.packets;
            if (packet->duration > 0) {
                t.lengths.push_back(static_cast<double>(packet->duration) * unit);
            }
            if (packet->dts != AV_NOPTS_VALUE) {
                // Only forward steps count, but last_dts follows a backward jump too, so that the
                // next step is measured from the new place: times 0, 10, 5, 15 give the steps 10
                // and 10.
                if (t.last_dts != AV_NOPTS_VALUE && packet->dts > t.last_dts) {
                    t.steps.push_back(static_cast<double>(packet->dts - t.last_dts) * unit);
                }
                t.last_dts = packet->dts;
            }
        }
        av_packet_unref(packet.get());
    }
    double longest = 0;
    for (const stream_tally& t : tallies) {
        // The steps stand in only when no packet of the stream has a duration. With neither, the
        // median is 0 and the stream adds nothing.
        const double one = median(t.lengths.empty() ? t.steps : t.lengths);
        longest = std::max(longest, static_cast<double>(t.packets) * one);
    }
    return longest;
}

decoded_output decode_output(const std::uint8_t* data, std::size_t size) {
    decoded_output out;
    memory_demuxer demuxer(data, size);
    out.problem = demuxer.open();
    if (!out.problem.empty()) {
        return out;
    }
    out.opened = true;
    AVFormatContext* format = demuxer.format();
    out.streams = static_cast<int>(format->nb_streams);
    struct stream_state {
        std::unique_ptr<AVCodecContext, codec_deleter> codec;
        // The two limits start crossed, so a stream without any timed packet keeps end below first
        // and is left out of the span at the end.
        std::int64_t first = std::numeric_limits<std::int64_t>::max();
        std::int64_t end = std::numeric_limits<std::int64_t>::min();
    };
    std::vector<stream_state> states(format->nb_streams);
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecParameters* parameters = format->streams[i]->codecpar;
        const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
        // A stream without a usable decoder counts as one error and keeps a null codec. Its
        // packets are then not decoded but still count towards the span.
        if (decoder == nullptr) {
            ++out.decode_errors;
            continue;
        }
        states[i].codec.reset(avcodec_alloc_context3(decoder));
        if (!states[i].codec ||
            avcodec_parameters_to_context(states[i].codec.get(), parameters) < 0 ||
            avcodec_open2(states[i].codec.get(), decoder, nullptr) < 0) {
            states[i].codec.reset();
            ++out.decode_errors;
        }
    }
    std::unique_ptr<AVPacket, packet_deleter> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, frame_deleter> frame(av_frame_alloc());
    if (!packet || !frame) {
        // `opened` is already true here; `frames` stays 0, which the harness treats as a failed
        // decode.
        out.problem = "out of memory";
        return out;
    }
    // Takes frames until the decoder asks for more input (EAGAIN) or has been flushed (EOF), as
    // one packet may yield no frame or several. Emptying it after each packet also keeps the next
    // send from being turned away for undelivered output.
    auto drain = [&](AVCodecContext* codec) {
        for (;;) {
            const int e = avcodec_receive_frame(codec, frame.get());
            if (e == AVERROR(EAGAIN) || e == AVERROR_EOF) {
                return;
            }
            if (e < 0) {
                ++out.decode_errors;
                return;
            }
            ++out.frames;
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(format, packet.get()) >= 0) {
        const auto index = static_cast<std::size_t>(packet->stream_index);
        if (index < states.size()) {
            stream_state& s = states[index];
            const std::int64_t start = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            if (start != AV_NOPTS_VALUE) {
                s.first = std::min(s.first, start);
                // A negative duration counts as 0. With a time base of 1/1000, packets at 0 and 40
                // that last 40 each give first 0, end 80 and a span of 0.08 s.
                s.end = std::max(s.end, start + std::max<std::int64_t>(packet->duration, 0));
            }
            if (s.codec) {
                if (avcodec_send_packet(s.codec.get(), packet.get()) < 0) {
                    ++out.decode_errors;
                } else {
                    drain(s.codec.get());
                }
            }
        }
        av_packet_unref(packet.get());
    }
    for (unsigned i = 0; i < states.size(); ++i) {
        stream_state& s = states[i];
        // A null packet tells the decoder that the input is over, which releases the frames it
        // still holds back for reordering; without it they would be missing from the count.
        if (s.codec && avcodec_send_packet(s.codec.get(), nullptr) >= 0) {
            drain(s.codec.get());
        }
        if (s.end > s.first) {
            const double span =
                static_cast<double>(s.end - s.first) * av_q2d(format->streams[i]->time_base);
            out.seconds = std::max(out.seconds, span);
        }
    }
    return out;
}

}  // namespace zorbic::fuzz
