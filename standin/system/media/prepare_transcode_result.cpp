// Windows.Media.Transcoding.PrepareTranscodeResult. Immutable once made; TranscodeAsync starts
// a new action that runs the engine's transcode on the pool. Any thread.
#include <utility>

#include "standin/system/core/async.h"
#include "standin/system/core/object.h"
#include "standin/system/media/prepare_transcode_result.h"

namespace zorbic::standin {
namespace {

// Pairs a request with what an engine prepared for it, answers the getters from that outcome, and
// gives both back to the same engine on each TranscodeAsync. The fields never change after
// construction, so the getters take no lock and several runs can share them.
constexpr const char* class_name = "Windows.Media.Transcoding.PrepareTranscodeResult";

class prepare_transcode_result final
    : public implements<prepare_transcode_result, abi::IPrepareTranscodeResult, IAgileObject> {
  public:
    prepare_transcode_result(std::shared_ptr<const transcode_request> request,
                             prepared_transcode prepared, std::shared_ptr<transcode_engine> engine)
        : request_(std::move(request)),
          prepared_(std::make_shared<const prepared_transcode>(std::move(prepared))),
          engine_(std::move(engine)) {}

    const char* runtime_class_name() const noexcept { return class_name; }
    const char* query_injection_name() const noexcept { return class_name; }

    // A refused prepare is still a successful call here: it returns S_OK with `value` set to 0.
    HRESULT STDMETHODCALLTYPE get_CanTranscode(boolean* value) override {
        STANDIN_ENTER(class_name, "get_CanTranscode");
        if (value == nullptr) {
            return E_POINTER;
        }
        *value = prepared_->can_transcode ? 1 : 0;
        return S_OK;
    }

    // Stays Unknown, the default in prepared_transcode, unless the engine set another reason.
    HRESULT STDMETHODCALLTYPE get_FailureReason(abi::TranscodeFailureReason* value) override {
        STANDIN_ENTER(class_name, "get_FailureReason");
        if (value == nullptr) {
            return E_POINTER;
        }
        *value = prepared_->failure_reason;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE
    TranscodeAsync(abi::IAsyncActionWithProgress<double>** operation) override {
        STANDIN_ENTER(class_name, "TranscodeAsync");
        if (operation == nullptr) {
            return E_POINTER;
        }
        *operation = nullptr;
        try {
            // The work captures copies of the three shared pointers, not `this`, so a run can
            // outlast the last reference to this result. It also keeps its engine when
            // set_transcode_engine installs another.
            auto action = make_async_action_with_progress<double>(
                [request = request_, prepared = prepared_,
                 engine = engine_](const progress_context<double>& context) {
                    return engine->transcode(*request, *prepared, context);
                });
            *operation = action.detach();
            // S_OK says only that the action was made; the transcode's own code becomes the
            // action's outcome.
            return S_OK;
        } catch (...) {
            // No exception may cross the ABI. `*operation` is still null here, as it is set only
            // once the action exists.
            return E_OUTOFMEMORY;
        }
    }

  private:
    const std::shared_ptr<const transcode_request> request_;
    const std::shared_ptr<const prepared_transcode> prepared_;
    const std::shared_ptr<transcode_engine> engine_;
};

}  // namespace

ref<abi::IPrepareTranscodeResult> make_prepare_transcode_result(
    std::shared_ptr<const transcode_request> request, prepared_transcode prepared,
    std::shared_ptr<transcode_engine> engine) {
    // `steal` takes over the reference the new object starts with; adding another would leak the
    // object.
    return ref<abi::IPrepareTranscodeResult>(
        new prepare_transcode_result(std::move(request), std::move(prepared), std::move(engine)),
        steal);
}

}  // namespace zorbic::standin
