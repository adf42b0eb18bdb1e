// The engine's side of its filter library (see ffmpeg_filter_library.h): build_filter_graph and
// filter_exists, as ffmpeg_filters.h declares them, forwarding to the library, which is loaded
// beside the engine on the first call. A library that can't be loaded fails that call with the
// loader's code and a description naming the file and the reason; the next call tries again.
//
// Concurrency: any thread; loading happens at most on one thread at a time, under the mutex,
// and the table, once found, is read without it.
#include <atomic>
#include <mutex>
#include <new>
#include <string>

#include "standin/system/core/libraries.h"
#include "standin/system/ffmpeg/ffmpeg_filter_library.h"
#include "standin/system/ffmpeg/ffmpeg_support.h"

namespace zorbic::standin::ffmpeg {
namespace {

std::atomic<const filter_library*> loaded{nullptr};  // set once, for the life of the process
std::mutex loading;                                  // held while loading

// The filter library's table, loading the library on the first call. Throws media_failure
// when it can't be loaded, std::bad_alloc.
const filter_library& filters() {
    if (const filter_library* table = loaded.load(std::memory_order_acquire)) {
        return *table;
    }
    std::lock_guard lock(loading);
    if (const filter_library* table = loaded.load(std::memory_order_relaxed)) {
        return *table;
    }
    library_load library =
        load_library_beside(reinterpret_cast<const void*>(&filters), filter_library_file);
    const filter_library* table = nullptr;
    if (SUCCEEDED(library.code)) {
        const auto entry = reinterpret_cast<filter_library_entry_function>(
            GetProcAddress(library.handle, filter_library_entry));
        if (entry == nullptr || (table = entry(filter_library_version)) == nullptr) {
            library.code = HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
            library.reason = entry == nullptr
                                 ? std::string("it has no entry ") + filter_library_entry
                                 : "it was built for another version of the engine";
        }
    }
    if (FAILED(library.code)) {
        throw media_failure(library.code, std::string("The filter library ") + filter_library_file +
                                              " can't be loaded: " + library.reason);
    }
    loaded.store(table, std::memory_order_release);
    return *table;
}

// What failed, as the engine words it.
std::string failed_step(filter_step step, const std::string& chain) {
    switch (step) {
        case filter_step::source:
            return "the filters can't take the source's frames";
        case filter_step::sink:
            return "the filters can't be ended";
        case filter_step::configure:
            return "the filters \"" + chain + "\" can't be configured";
        case filter_step::parse:
        case filter_step::none:
            break;
    }
    return "the filters \"" + chain + "\" can't be built";
}

}  // namespace

std::unique_ptr<filter_graph> build_filter_graph(bool video, const std::string& source_args,
                                                 const std::string& chain, int audio_frame_size,
                                                 std::string* unfit) {
    const filter_library& library = filters();
    clear_library_error();
    filter_graph* graph = nullptr;
    filter_step failed = filter_step::none;
    const int error =
        library.build(video, source_args.c_str(), chain.c_str(), audio_frame_size, &graph, &failed);
    std::unique_ptr<filter_graph> built(graph);
    if (error < 0 && error != AVERROR(ENOMEM) && unfit != nullptr &&
        (failed == filter_step::source || failed == filter_step::configure)) {
        *unfit = library_text(error);
        return nullptr;
    }
    check_av(error, E_FAIL, failed_step(failed, chain));  // throws when it failed
    return built;
}

bool filter_exists(const char* name) { return filters().exists(name); }

}  // namespace zorbic::standin::ffmpeg
