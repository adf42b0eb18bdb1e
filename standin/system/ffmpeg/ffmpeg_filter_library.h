// The crossing between the engine and its filter library (libzorbic_media_filters.so, made of
// ffmpeg_filters.cpp alone and linked with FFmpeg's filter library): a table of two functions
// that the library's one C entry returns. The engine loads the library beside itself the first
// time it builds a graph or asks for a filter (ffmpeg_filter_loading.cpp), so that runs which
// filter nothing never map libavfilter.
//
// Nothing crosses as an exception: the library's functions return the libraries' error code
// and the step that failed, and the engine words the failure (with the text the libraries
// logged on the calling thread, which the engine's log callback keeps).
//
// Concurrency: the functions may run on any thread, several at once.
#pragma once

#include "standin/system/ffmpeg/ffmpeg_filters.h"

namespace zorbic::standin::ffmpeg {

// Which step of building a graph failed.
enum class filter_step : int {
    none,
    source,     // the source that takes the stream's frames
    sink,       // the sink that gives the filtered ones
    parse,      // the chain's text
    configure,  // linking the graph's formats
};

struct filter_library {
    // Builds a graph as build_filter_graph describes. Returns 0 with `*graph` set (owned by the
    // caller), or the libraries' negative error code (AVERROR(ENOMEM) when memory ran out) with
    // `*failed` saying which step failed.
    int (*build)(bool video, const char* source_args, const char* chain, int audio_frame_size,
                 filter_graph** graph, filter_step* failed) noexcept;
    // Whether the libraries have a filter of this name.
    bool (*exists)(const char* name) noexcept;
};

inline constexpr const char* filter_library_file = "libzorbic_media_filters.so";
inline constexpr const char* filter_library_entry = "zorbic_filter_library";
inline constexpr int filter_library_version = 1;
// The entry: the library's table when it was built for this version of the crossing, else null.
using filter_library_entry_function = const filter_library* (*)(int version) noexcept;

}  // namespace zorbic::standin::ffmpeg
