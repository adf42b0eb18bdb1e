// Filter graphs on FFmpeg's filter library (see ffmpeg_filters.h).
#include "standin/system/ffmpeg/ffmpeg_filters.h"

#include <new>

#include "standin/system/ffmpeg/ffmpeg_support.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

namespace zorbic::standin::media {
namespace {

struct graph_freer {
    void operator()(AVFilterGraph* g) const noexcept { avfilter_graph_free(&g); }
};
struct inout_freer {
    void operator()(AVFilterInOut* io) const noexcept { avfilter_inout_free(&io); }
};
using graph_holder = std::unique_ptr<AVFilterGraph, graph_freer>;
using inout_holder = std::unique_ptr<AVFilterInOut, inout_freer>;

class avfilter_graph final : public filter_graph {
  public:
    avfilter_graph(bool video, const std::string& source_args, const std::string& chain,
                   int audio_frame_size) {
        graph_.reset(avfilter_graph_alloc());
        if (!graph_) {
            throw std::bad_alloc();
        }
        AVFilterGraph* graph = graph_.get();
        clear_library_error();
        check_av(avfilter_graph_create_filter(&source_,
                                              avfilter_get_by_name(video ? "buffer" : "abuffer"),
                                              "in", source_args.c_str(), nullptr, graph),
                 E_FAIL, "the filters can't take the source's frames");
        check_av(avfilter_graph_create_filter(
                     &sink_, avfilter_get_by_name(video ? "buffersink" : "abuffersink"), "out",
                     nullptr, nullptr, graph),
                 E_FAIL, "the filters can't be ended");
        inout_holder outputs(avfilter_inout_alloc());
        inout_holder inputs(avfilter_inout_alloc());
        if (!outputs || !inputs) {
            throw std::bad_alloc();
        }
        outputs->name = av_strdup("in");
        outputs->filter_ctx = source_;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = sink_;
        AVFilterInOut* out_list = outputs.release();
        AVFilterInOut* in_list = inputs.release();
        const int parsed =
            avfilter_graph_parse_ptr(graph, chain.c_str(), &in_list, &out_list, nullptr);
        avfilter_inout_free(&in_list);
        avfilter_inout_free(&out_list);
        check_av(parsed, E_FAIL, "the filters \"" + chain + "\" can't be built");
        check_av(avfilter_graph_config(graph, nullptr), E_FAIL,
                 "the filters \"" + chain + "\" can't be configured");
        if (!video && audio_frame_size > 0) {
            av_buffersink_set_frame_size(sink_, static_cast<unsigned>(audio_frame_size));
        }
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

}  // namespace

std::unique_ptr<filter_graph> build_filter_graph(bool video, const std::string& source_args,
                                                 const std::string& chain, int audio_frame_size) {
    return std::make_unique<avfilter_graph>(video, source_args, chain, audio_frame_size);
}

bool filter_exists(const char* name) { return avfilter_get_by_name(name) != nullptr; }

}  // namespace zorbic::standin::media
