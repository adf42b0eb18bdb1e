// The destination of a transcode run (see ffmpeg_muxer.h).
#include "standin/system/ffmpeg/ffmpeg_muxer.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

namespace zorbic::standin::ffmpeg {

// Empties the destination, then builds a container whose bytes go out through writer_. Packets
// pass from write into interleaver_, which puts them into output_ and calls note_progress with the
// time reached. Failures from the header to the trailer end in fail_write, which throws.
// write_header makes interleaver_, so it must succeed before write, finish_stream or write_trailer
// is called.
muxer::muxer(const transcode_plan& plan, std::function<void(double)> on_progress)
    : on_progress_(std::move(on_progress)), span_us_(plan.range.length_us(plan.duration_us)) {
    if (const HRESULT hr = plan.destination.stream->SetSize(0); FAILED(hr)) {
        throw media_failure(hr, "the destination can't be emptied");
    }
    writer_ = std::make_unique<stream_io>(plan.destination.stream, stream_io::direction::write);
    AVFormatContext* out = nullptr;
    check_av(avformat_alloc_output_context2(&out, plan.muxer, nullptr, nullptr), E_FAIL,
             "the container can't be made");
    output_.reset(out);
    out->pb = writer_->context();
    // Marks pb as the caller's own, so libavformat leaves closing it to writer_.
    out->flags |= AVFMT_FLAG_CUSTOM_IO;
}

AVStream* muxer::add_stream(AVMediaType type, const std::string& label) {
    AVStream* stream = avformat_new_stream(output_.get(), nullptr);
    if (stream == nullptr) {
        throw std::bad_alloc();
    }
    // refusals_ and written_ grow together, one entry per stream, so a stream's index finds its
    // entry in both.
    refusals_.push_back("the destination can't take the " + kind_name(type) + " made from " +
                        label);
    written_.push_back(0);
    return stream;
}

void muxer::write_header() {
    clear_library_error();
    if (const int error = avformat_write_header(output_.get(), nullptr); error < 0) {
        fail_write(error, "the container's header can't be written");
    }
    interleaver_ = std::make_unique<packet_interleaver>(
        output_.get(), [this](std::int64_t written_until_us) { note_progress(written_until_us); });
}

void muxer::write(AVPacket* packet) {
    const auto index = static_cast<std::size_t>(packet->stream_index);
    std::lock_guard lock(lock_);
    clear_library_error();
    // at() throws on an unknown index before the packet is handed on, which also covers the
    // unchecked refusals_[index] below.
    ++written_.at(index);
    if (const int error = interleaver_->add(packet); error < 0) {
        fail_write(error, refusals_[index]);
    }
}

void muxer::finish_stream(int index) {
    std::lock_guard lock(lock_);
    clear_library_error();
    if (const int error = interleaver_->finish_stream(index); error < 0) {
        fail_write(error, "the destination can't be written");
    }
}

std::int64_t muxer::written(int index) {
    std::lock_guard lock(lock_);
    return written_.at(static_cast<std::size_t>(index));
}

void muxer::write_trailer() {
    clear_library_error();
    if (const int error = interleaver_->flush(); error < 0) {
        fail_write(error, "the destination can't be written");
    }
    if (const int error = av_write_trailer(output_.get()); error < 0) {
        fail_write(error, "the container's trailer can't be written");
    }
    // Buffered bytes can fail without the calls above returning an error, so both error states are
    // checked; EIO serves when only writer_ recorded one.
    if (FAILED(writer_->failure()) || writer_->context()->error < 0) {
        fail_write(writer_->context()->error < 0 ? writer_->context()->error : AVERROR(EIO),
                   "the destination can't be written");
    }
}

void muxer::note_progress(std::int64_t written_until_us) noexcept {
    if (span_us_ <= 0) {
        return;
    }
    // With a span of 8,000,000 and 2,060,000 written, 25.75 becomes 25; times before the start
    // give 0, times past the end 99.
    const double percent = std::clamp(
        std::floor(static_cast<double>(written_until_us) * 100.0 / static_cast<double>(span_us_)),
        0.0, 99.0);
    // Percents only rise: a jump from 25 to 40 reports 40 alone, and 0 is never reported here.
    if (percent > percent_) {
        percent_ = percent;
        avio_flush(output_->pb);  // what is reported is in the destination
        on_progress_(percent);
    }
}

// The destination's own HRESULT wins over the library's code; the last throw keeps the noreturn
// promise if check_av returns.
void muxer::fail_write(int error, const std::string& what) {
    if (FAILED(writer_->failure())) {
        throw media_failure(writer_->failure(), "writing the destination failed");
    }
    check_av(error, E_FAIL, what);
    throw media_failure(E_FAIL, what);
}

}  // namespace zorbic::standin::ffmpeg
