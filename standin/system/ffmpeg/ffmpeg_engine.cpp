// The transcode engine on FFmpeg's libraries, installed as the system's engine when the library
// loads. Prepare and transcode are in ffmpeg_prepare.cpp and ffmpeg_pipeline.cpp; this file
// puts them behind the transcode_engine seam and turns the engine's failures into a result
// code with the thread's restricted error description.
//
// The installer runs during the library's static initialisation, so this engine is the one
// every transcoder uses (tests may swap in their own through set_transcode_engine).
//
// Concurrency: the engine has no state of its own; any number of prepares and runs may go on
// at once on pool threads (runs of one prepared result one after the other).
#include <memory>
#include <new>

#include "standin/system/ffmpeg/ffmpeg_plan.h"

namespace zorbic::standin {
namespace {

class ffmpeg_transcode_engine final : public transcode_engine {
  public:
    async_outcome<prepared_transcode> prepare(const transcode_request& request,
                                              const async_context& context) override {
        try {
            return media::prepare_transcode(request, context);
        } catch (const media::media_failure& failure) {
            return async_failure{media::originate(failure.code(), failure.what())};
        } catch (const std::bad_alloc&) {
            return async_failure{E_OUTOFMEMORY};
        }
    }

    HRESULT transcode(const transcode_request& /*request*/, const prepared_transcode& prepared,
                      const progress_context<double>& context) override {
        const auto plan =
            std::static_pointer_cast<const media::transcode_plan>(prepared.engine_state);
        if (!prepared.can_transcode || !plan) {
            return E_ILLEGAL_METHOD_CALL;
        }
        return media::run_transcode(*plan, context);
    }
};

// Installs the engine when the library loads (static initialisation, one thread).
struct installer {
    installer() { set_transcode_engine(std::make_shared<ffmpeg_transcode_engine>()); }
} const install;

}  // namespace
}  // namespace zorbic::standin
