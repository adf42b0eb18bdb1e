// The destination of a transcode run: its container, behind the mux lock.
//
// Life cycle (the reading thread makes and ends it; see ffmpeg_pipeline.cpp):
//   1. made: the destination is emptied and a container of the plan's format made on it;
//   2. add_stream for each stream the plan writes, its parameters filled in by the caller;
//      write_header;
//   3. write and finish_stream from any thread that makes packets (a stream's worker, or the
//      reading thread for a copied stream), in the order packet_interleaver gives them: by
//      time, the same whatever order the streams' packets come in;
//   4. write_trailer once every stream has finished: what still waits goes, then the trailer,
//      and the destination is complete.
// The workers write directly instead of through one more queue and thread: the muxer only
// copies into the destination, which is quick next to encoding.
//
// Progress follows the output: the share of the time range transcoded (trim start to trim stop
// or the source's end) that the packets written into the container reach, in whole percents
// from 0 to 99 (100 is the run's to say, once the trailer is written), looked at after each
// packet written, so that what is reported depends on the packets alone. Each time a packet
// passes a whole percent, the container's buffered bytes go into the destination and
// `on_progress` is called, on the thread that wrote the packet, mux lock held. Without a
// duration to go by (measures_progress false) it says nothing.
//
// Concurrency: steps 1, 2 and 4 on the reading thread, with no other thread of the run
// running; write, finish_stream and written hold the mux lock (any thread). Failures throw
// media_failure (the destination's own failure when it has one).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "standin/system/ffmpeg/ffmpeg_interleave.h"
#include "standin/system/ffmpeg/ffmpeg_plan.h"

namespace zorbic::standin::ffmpeg {

class muxer {
  public:
    // `on_progress` (a percent) must not throw.
    muxer(const transcode_plan& plan, std::function<void(double)> on_progress);
    muxer(const muxer&) = delete;
    muxer& operator=(const muxer&) = delete;

    // The container, for setting up encoders and streams before the header (reading thread).
    const AVFormatContext* container() const noexcept { return output_.get(); }

    // A new stream of the container, carrying `type` made from `label` (stream_label of its
    // source stream, for descriptions). Before write_header.
    AVStream* add_stream(AVMediaType type, const std::string& label);
    void write_header();

    bool measures_progress() const noexcept { return span_us_ > 0; }

    // Takes `packet` (its stream_index and timestamps those of its output stream). Mux lock.
    void write(AVPacket* packet);
    // Stream `index` gives nothing more: the packets that waited for its next one go. Mux lock.
    void finish_stream(int index);
    // How many packets of stream `index` were taken (those still waiting for their turn
    // count: the interleaver holds them). Mux lock.
    std::int64_t written(int index);

    void write_trailer();

  private:
    [[noreturn]] void fail_write(int error, const std::string& what);
    // After each packet written (mux lock held).
    void note_progress(std::int64_t written_until_us) noexcept;

    std::unique_ptr<stream_io> writer_;  // outlives output_, which writes through it
    output_holder output_;
    std::mutex lock_;  // the mux lock: held while a packet goes into output_
    std::unique_ptr<packet_interleaver> interleaver_;  // writes into output_ (lock_)
    std::vector<std::string> refusals_;  // per stream: what a refused packet is said to be
    std::vector<std::int64_t> written_;  // per stream (lock_)
    std::function<void(double)> on_progress_;
    std::int64_t span_us_;  // how long the time range transcoded lasts; 0 when unknown
    double percent_ = 0;    // the last percent passed (lock_)
};

}  // namespace zorbic::standin::ffmpeg
