// The current transcode engine and the placeholder engine installed by default.
#include <mutex>

#include "standin/system/media/transcode_engine.h"

namespace zorbic::standin {
namespace {

// Accepts every request and "transcodes" by reporting progress in steps, stopping early when
// cancellation is requested.
class placeholder_engine final : public transcode_engine {
  public:
    async_outcome<prepared_transcode> prepare(const transcode_request& /*request*/,
                                              const async_context& /*context*/) override {
        prepared_transcode prepared;
        prepared.can_transcode = true;
        prepared.failure_reason = abi::TranscodeFailureReason::None;
        return prepared;
    }

    HRESULT transcode(const transcode_request& /*request*/, const prepared_transcode& prepared,
                      const progress_context<double>& context) override {
        if (!prepared.can_transcode) {
            return E_ILLEGAL_METHOD_CALL;
        }
        for (int percent = 0; percent <= 100; percent += 25) {
            if (context.cancellation_requested()) {
                return E_ABORT;
            }
            context.report_progress(percent);
        }
        return S_OK;
    }
};

struct engine_slot {
    std::mutex mutex;
    std::shared_ptr<transcode_engine> engine = std::make_shared<placeholder_engine>();
};

engine_slot& the_slot() {
    static auto* s = new engine_slot;  // never destroyed: pool threads may use it at exit
    return *s;
}

}  // namespace

std::shared_ptr<transcode_engine> current_transcode_engine() {
    engine_slot& s = the_slot();
    std::lock_guard lock(s.mutex);
    return s.engine;
}

void set_transcode_engine(std::shared_ptr<transcode_engine> engine) {
    engine_slot& s = the_slot();
    std::lock_guard lock(s.mutex);
    s.engine = engine ? std::move(engine) : std::make_shared<placeholder_engine>();
}

}  // namespace zorbic::standin
