// Filter graphs on FFmpeg's filter library (see ffmpeg_filters.h): the whole of the filter
// library libzorbic_media_filters.so, reached through the table of ffmpeg_filter_library.h.
#include <memory>
#include <new>

#include "standin/system/ffmpeg/ffmpeg_filter_library.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace zorbic::standin::ffmpeg {
namespace {

// Builds and runs FFmpeg filter graphs behind the function table that the C entry hands out. The
// free function build makes an avfilter_graph and calls its member build, which joins a source and
// a sink to the parsed chain; the caller gets the graph only when that returns 0. From then on
// push and close feed the source, and pull drains the sink.
struct graph_freer {
    void operator()(AVFilterGraph* g) const noexcept { avfilter_graph_free(&g); }
};
struct inout_freer {
    void operator()(AVFilterInOut* io) const noexcept { avfilter_inout_free(&io); }
};
using graph_holder = std::unique_ptr<AVFilterGraph, graph_freer>;
using inout_holder = std::unique_ptr<AVFilterInOut, inout_freer>;

// The overrides use source_ and sink_ without checking them, so they need a build that returned 0.
class avfilter_graph final : public filter_graph {
  public:
    // Builds the graph; returns 0, or the libraries' error code with `failed` set.
    int build(bool video, const char* source_args, const char* chain, int audio_frame_size,
              filter_step& failed) noexcept {
        graph_.reset(avfilter_graph_alloc());
        if (!graph_) {
            return AVERROR(ENOMEM);
        }
        AVFilterGraph* graph = graph_.get();
        int error = avfilter_graph_create_filter(&source_,
                                                 avfilter_get_by_name(video ? "buffer" : "abuffer"),
                                                 "in", source_args, nullptr, graph);
        if (error < 0) {
            failed = filter_step::source;
            return error;
        }
        error = avfilter_graph_create_filter(
            &sink_, avfilter_get_by_name(video ? "buffersink" : "abuffersink"), "out", nullptr,
            nullptr, graph);
        if (error < 0) {
            failed = filter_step::sink;
            return error;
        }
        inout_holder outputs(avfilter_inout_alloc());
        inout_holder inputs(avfilter_inout_alloc());
        // When memory runs out, failed keeps the caller's value; the code alone tells this case.
        if (!outputs || !inputs) {
            return AVERROR(ENOMEM);
        }
        // The names are seen from the chain: the source's output feeds the chain's open input,
        // which the parser calls "in" when it has no label, and the sink's input takes the open
        // output, "out".
        outputs->name = av_strdup("in");
        outputs->filter_ctx = source_;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = sink_;
        // The parser rewrites both list heads to what is still unlinked, so the holders let go
        // first and the remains are freed by hand, ahead of the error check so that both outcomes
        // free them.
        AVFilterInOut* out_list = outputs.release();
        AVFilterInOut* in_list = inputs.release();
        error = avfilter_graph_parse_ptr(graph, chain, &in_list, &out_list, nullptr);
        avfilter_inout_free(&in_list);
        avfilter_inout_free(&out_list);
        if (error < 0) {
            failed = filter_step::parse;
            return error;
        }
        error = avfilter_graph_config(graph, nullptr);
        if (error < 0) {
            failed = filter_step::configure;
            return error;
        }
        // Done once the graph is linked. With 1024, 2500 samples come out as frames of 1024, 1024
        // and 452; zero or less leaves the sizes to the filters.
        if (!video && audio_frame_size > 0) {
            av_buffersink_set_frame_size(sink_, static_cast<unsigned>(audio_frame_size));
        }
        return 0;
    }

    int push(AVFrame* frame) override { return av_buffersrc_add_frame_flags(source_, frame, 0); }
    int close(std::int64_t pts) override { return av_buffersrc_close(source_, pts, 0); }
    int pull(AVFrame* frame) override { return av_buffersink_get_frame(sink_, frame); }
    AVRational output_time_base() const override { return av_buffersink_get_time_base(sink_); }

  private:
    graph_holder graph_;
    AVFilterContext* source_ = nullptr;  // owned by the graph
    AVFilterContext* sink_ = nullptr;    // owned by the graph
};

int build(bool video, const char* source_args, const char* chain, int audio_frame_size,
          filter_graph** graph, filter_step* failed) noexcept {
    *graph = nullptr;
    *failed = filter_step::none;
    std::unique_ptr<avfilter_graph> built(new (std::nothrow) avfilter_graph);
    if (!built) {
        return AVERROR(ENOMEM);
    }
    const int error = built->build(video, source_args, chain, audio_frame_size, *failed);
    // Returning here destroys built and with it the partly made graph, while *graph stays null.
    if (error < 0) {
        return error;
    }
    *graph = built.release();  // the caller's now (a filter_graph, freed through its destructor)
    return 0;
}

bool exists(const char* name) noexcept { return avfilter_get_by_name(name) != nullptr; }

constexpr filter_library table{&build, &exists};

}  // namespace
}  // namespace zorbic::standin::ffmpeg

// The library's entry (filter_library_entry_function). Any thread.
extern "C" __attribute__((visibility("default"))) const zorbic::standin::ffmpeg::filter_library*
zorbic_filter_library(int version) noexcept {
    using namespace zorbic::standin::ffmpeg;
    // For any other number the engine's loader gets null and reports a library built for another
    // version.
    return version == filter_library_version ? &table : nullptr;
}
