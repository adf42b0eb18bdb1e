// Filter graphs: the one place the engine uses FFmpeg's filter library. A graph is built from
// filter-graph text between a source that takes the stream's frames and a sink that gives the
// filtered ones; the engine pushes decoded frames in, closes the source at the stream's end and
// pulls what comes out.
//
// Keeping the filter library behind this small interface lets it be left unloaded by runs that
// filter nothing (stream copies).
//
// Life cycle: a graph is owned by the stream it filters and freed with it. Concurrency: one
// thread at a time per graph; filter_exists and build_filter_graph may run on any thread.
#pragma once

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/rational.h>
}

#include <cstdint>
#include <memory>
#include <string>

namespace zorbic::standin::ffmpeg {

class filter_graph {
  public:
    virtual ~filter_graph() = default;
    // av_buffersrc_add_frame_flags(source, frame, 0): the frame's data is taken (moved from).
    virtual int push(AVFrame* frame) = 0;
    // av_buffersrc_close(source, pts, 0): no more frames; `pts` is where the stream ends.
    virtual int close(std::int64_t pts) = 0;
    // av_buffersink_get_frame(sink, frame): AVERROR(EAGAIN) when nothing is ready yet,
    // AVERROR_EOF once the graph has given everything.
    virtual int pull(AVFrame* frame) = 0;
    // The time base of the frames pull gives.
    virtual AVRational output_time_base() const = 0;
};

// Builds `chain` behind a video ("buffer") or audio ("abuffer") source made with `source_args`;
// when `audio_frame_size` is positive the sink gives audio frames of exactly that many samples
// (the last one excepted). Throws media_failure (E_FAIL, naming what failed and the libraries'
// words) or std::bad_alloc. When `unfit` is given, a graph that can't be made for frames like
// those `source_args` describe (the source refuses them, or their format, rate or channels
// can't be linked to the chain's) gives null with *unfit the libraries' words instead: what
// the frames are like may be to blame rather than the chain.
std::unique_ptr<filter_graph> build_filter_graph(bool video, const std::string& source_args,
                                                 const std::string& chain, int audio_frame_size,
                                                 std::string* unfit = nullptr);

// Whether the libraries have a filter of this name.
bool filter_exists(const char* name);

}  // namespace zorbic::standin::ffmpeg
