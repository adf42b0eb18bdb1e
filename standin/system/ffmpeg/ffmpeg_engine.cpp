// The transcode engine on FFmpeg's libraries, the one entry of the engine library
// (libzorbic_media_engine.so) that combase loads on the first prepare. Prepare and transcode are
// in ffmpeg_prepare.cpp and ffmpeg_pipeline.cpp; this file puts them behind the
// transcode_engine seam and turns the engine's failures into a result code with the thread's
// restricted error description.
//
// Concurrency: the engine has no state of its own; any number of prepares and runs may go on
// at once on pool threads (runs of one prepared result one after the other).
#include <memory>
#include <new>
#include <type_traits>

#include "standin/system/ffmpeg/ffmpeg_determinism.h"
#include "standin/system/ffmpeg/ffmpeg_plan.h"

namespace zorbic::standin {
namespace {

class ffmpeg_transcode_engine final : public transcode_engine {
  public:
    async_outcome<prepared_transcode> prepare(const transcode_request& request,
                                              const async_context& context) override {
        try {
            return ffmpeg::prepare_transcode(request, context);
        } catch (const ffmpeg::media_failure& failure) {
            return async_failure{originate(failure.code(), failure.what())};
        } catch (const std::bad_alloc&) {
            return async_failure{E_OUTOFMEMORY};
        }
    }

    HRESULT transcode(const transcode_request& /*request*/, const prepared_transcode& prepared,
                      const progress_context<double>& context) override {
        const auto plan =
            std::static_pointer_cast<const ffmpeg::transcode_plan>(prepared.engine_state);
        if (!prepared.can_transcode || !plan) {
            return E_ILLEGAL_METHOD_CALL;
        }
        return ffmpeg::run_transcode(*plan, context);
    }
};

}  // namespace
}  // namespace zorbic::standin

// The library's entry (transcode_engine_entry_function): the process's engine, made on the first
// call and never destroyed (pool threads may use it until the process ends). Any thread.
extern "C" __attribute__((visibility("default"))) zorbic::standin::transcode_engine*
zorbic_transcode_engine(int version) noexcept {
    using namespace zorbic::standin;
    static_assert(std::is_nothrow_default_constructible_v<ffmpeg_transcode_engine>);
    if (version != transcode_engine_version) {
        return nullptr;
    }
    static auto* engine = [] {
        ffmpeg::make_allocations_repeatable();  // before any codec allocates
        return new (std::nothrow) ffmpeg_transcode_engine;
    }();
    return engine;
}
