// The transcoding classes' seam to the media work: the prepare methods refuse null arguments
// with E_POINTER, hand the engine the caller's references and a snapshot of the transcoder's
// settings, the result reports what the engine prepared, and TranscodeAsync runs the engine's
// transcode as an action whose progress reaches the handler. Test engines stand in for the
// real one, so the arguments only need to be references.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "platform/abi/transcoding.h"
#include "standin/system/core/async.h"
#include "standin/system/media/transcode_engine.h"
#include "tests/cpp/system_test_support.h"

namespace zorbic::tests {
namespace {

using abi::IAsyncOperation;
using abi::PrepareTranscodeResult;
using standin::transcode_engine;

using prepare_operation = IAsyncOperation<PrepareTranscodeResult>;
using prepare_done = recording_handler<abi::IAsyncOperationCompletedHandler<PrepareTranscodeResult>,
                                       prepare_operation, abi::AsyncStatus>;
using transcode_action = abi::IAsyncActionWithProgress<double>;
using transcode_done = recording_handler<abi::IAsyncActionWithProgressCompletedHandler<double>,
                                         transcode_action, abi::AsyncStatus>;
using transcode_progress =
    recording_handler<abi::IAsyncActionProgressHandler<double>, transcode_action, double>;

// The transcoder only holds its arguments' references and the test engines call nothing on
// them, so property sets stand in for files, streams, sources and profiles here.
template <typename I>
I* stand_in(const ref<abi::IPropertySet>& object) {
    // Reinterprets the object's IInspectable pointer as an unrelated interface. Only the methods
    // inherited from IInspectable, such as AddRef and Release, are valid on the result; a call to
    // one of I's own methods would land in the wrong vtable slot. No reference is added, so the
    // fixture's ref must stay alive.
    return reinterpret_cast<I*>(static_cast<IInspectable*>(object.get()));
}

// Installs an engine for one test and puts the previous one back afterwards.
struct engine_for_test {
    // The initializer reads the current engine before the body replaces it; the other way round,
    // the test engine would be saved as its own predecessor.
    explicit engine_for_test(std::shared_ptr<transcode_engine> engine)
        : previous(standin::current_transcode_engine()) {
        standin::set_transcode_engine(std::move(engine));
    }
    // Being a destructor, this also runs when a failed ASSERT leaves the test early, so later
    // tests don't inherit the engine.
    ~engine_for_test() { standin::set_transcode_engine(previous); }
    std::shared_ptr<transcode_engine> previous;
};

// Assigns a completion handler, waits for its one call and only then asks for the results, so the
// engine's prepare has finished when this returns. It works whether or not the operation was
// already done when the handler was assigned.
ref<abi::IPrepareTranscodeResult> result_of(const ref<prepare_operation>& op) {
    auto done = ref<prepare_done>(new prepare_done, standin::steal);
    EXPECT_EQ(op->put_Completed(done.get()), S_OK);
    EXPECT_TRUE(done->wait_for_calls(1));
    ref<abi::IPrepareTranscodeResult> result;
    EXPECT_EQ(op->GetResults(result.put()), S_OK);
    return result;
}

class Transcoder : public testing::Test {
  protected:
    void SetUp() override {
        t_ = activate<abi::IMediaTranscoder>(u"Windows.Media.Transcoding.MediaTranscoder");
        ASSERT_TRUE(t_);
        // The same transcoder object seen through its second interface, which has the media source
        // method and the video algorithm setting.
        t2_ = t_.try_as<abi::IMediaTranscoder2>();
        // Three separate objects, so that an engine handed the destination in place of the source
        // would fail the identity checks.
        for (auto* o : {&source_, &destination_, &profile_}) {
            *o = activate<abi::IPropertySet>(u"Windows.Foundation.Collections.PropertySet");
            ASSERT_TRUE(*o);
        }
    }

    // Calls one of the three prepare methods: 0 for files, 1 for streams, 2 for a media source. A
    // false flag passes null for that argument, which lets one loop cover every method and
    // argument.
    HRESULT prepare(int method, bool source, bool destination, bool profile,
                    prepare_operation** op) {
        auto* p = profile ? stand_in<abi::IMediaEncodingProfile>(profile_) : nullptr;
        switch (method) {
            case 0:
                return t_->PrepareFileTranscodeAsync(
                    source ? stand_in<abi::IStorageFile>(source_) : nullptr,
                    destination ? stand_in<abi::IStorageFile>(destination_) : nullptr, p, op);
            case 1:
                return t_->PrepareStreamTranscodeAsync(
                    source ? stand_in<abi::IRandomAccessStream>(source_) : nullptr,
                    destination ? stand_in<abi::IRandomAccessStream>(destination_) : nullptr, p,
                    op);
            default:
                return t2_->PrepareMediaStreamSourceTranscodeAsync(
                    source ? stand_in<abi::IMediaSource>(source_) : nullptr,
                    destination ? stand_in<abi::IRandomAccessStream>(destination_) : nullptr, p,
                    op);
        }
    }

    ref<abi::IMediaTranscoder> t_;
    ref<abi::IMediaTranscoder2> t2_;
    ref<abi::IPropertySet> source_, destination_, profile_;
};

TEST_F(Transcoder, PrepareRefusesANullArgumentWithEPointer) {
    for (int method = 0; method < 3; ++method) {
        for (int missing = 0; missing < 3; ++missing) {
            // Nine combinations run through the same two checks, so the trace says which one
            // failed.
            SCOPED_TRACE(testing::Message() << "method " << method << ", missing " << missing);
            // A non-null start shows that a refused call clears the output instead of leaving it
            // as it was.
            prepare_operation* op = reinterpret_cast<prepare_operation*>(1);
            // Exactly one flag is false each time: missing = 1 gives true, false, true, so only
            // the destination is null.
            EXPECT_EQ(prepare(method, missing != 0, missing != 1, missing != 2, &op), E_POINTER);
            EXPECT_EQ(op, nullptr);
        }
    }
}

// Records what it was asked to prepare and declines.
class recording_engine final : public transcode_engine {
  public:
    standin::async_outcome<standin::prepared_transcode> prepare(
        const standin::transcode_request& request, const standin::async_context&) override {
        // prepare may run on a thread other than the test's, so seen is written under the mutex
        // and the test takes the same mutex to read it.
        std::lock_guard lock(mutex);
        // Copies the whole request, so the settings and references stay readable after the call
        // has returned.
        seen = request;
        standin::prepared_transcode prepared;
        // Declining is an ordinary result, not an error: the operation still completes, and the
        // reason travels in the prepared data.
        prepared.can_transcode = false;
        prepared.failure_reason = abi::TranscodeFailureReason::CodecNotFound;
        return prepared;
    }
    HRESULT transcode(const standin::transcode_request&, const standin::prepared_transcode&,
                      const standin::progress_context<double>&) override {
        // A declined prepare is not meant to be transcoded, so a stray call would show up as a
        // failed action.
        return E_UNEXPECTED;
    }

    std::mutex mutex;
    standin::transcode_request seen;
};

TEST_F(Transcoder, PrepareHandsTheEngineASnapshotOfTheSettings) {
    // The test keeps its own shared pointer to read what the engine recorded; the installed engine
    // is the same object.
    auto engine = std::make_shared<recording_engine>();
    const engine_for_test installed(engine);
    // A TimeSpan counts units of 100 nanoseconds, so this is one second; the later change to two
    // seconds must not show up in the request.
    ASSERT_EQ(t_->put_TrimStartTime({10'000'000}), S_OK);
    ASSERT_EQ(t_->put_HardwareAccelerationEnabled(0), S_OK);
    // The number is arbitrary and must reach the engine unchanged, which shows that the setter and
    // the snapshot don't map or reject it.
    ASSERT_EQ(
        t2_->put_VideoProcessingAlgorithm(static_cast<abi::MediaVideoProcessingAlgorithm>(77)),
        S_OK);
    literal_string effect(u"Contoso.Effects.Echo");
    // The 0 marks the effect as not required, and profile_ serves a second time here, as the
    // effect's configuration, where it really is a property set.
    ASSERT_EQ(t_->AddAudioEffectWithSettings(effect.get(), 0, profile_.get()), S_OK);

    ref<prepare_operation> op;
    ASSERT_EQ(prepare(1, true, true, true, op.put()), S_OK);
    // Changes after the call don't reach the prepared request.
    ASSERT_EQ(t_->put_TrimStartTime({20'000'000}), S_OK);
    // Emptying the transcoder's list after the call tells a copy from a shared list: the request
    // must still hold one effect.
    ASSERT_EQ(t_->ClearEffects(), S_OK);

    // Waiting here also makes sure that prepare has run, so the fields read below are filled in.
    ref<abi::IPrepareTranscodeResult> result = result_of(op);
    ASSERT_TRUE(result);
    // Starts at 1, the opposite of the expected answer, so the 0 has to come from the call.
    boolean can = 1;
    abi::TranscodeFailureReason reason{};
    EXPECT_EQ(result->get_CanTranscode(&can), S_OK);
    EXPECT_EQ(can, 0);
    EXPECT_EQ(result->get_FailureReason(&reason), S_OK);
    EXPECT_EQ(reason, abi::TranscodeFailureReason::CodecNotFound);

    std::lock_guard lock(engine->mutex);
    const standin::transcode_request& seen = engine->seen;
    EXPECT_EQ(seen.kind, standin::transcode_source_kind::stream);
    // stand_in passed this very IInspectable pointer, so the check proves that the caller's own
    // object reached the engine.
    EXPECT_EQ(seen.source.get(), static_cast<IInspectable*>(source_.get()));
    EXPECT_EQ(seen.destination.get(), static_cast<IInspectable*>(destination_.get()));
    EXPECT_EQ(seen.settings.trim_start_time.Duration, 10'000'000);
    EXPECT_FALSE(seen.settings.hardware_acceleration_enabled);
    // Never set in this test, so this checks the default; the hardware flag above was switched off
    // explicitly.
    EXPECT_FALSE(seen.settings.always_reencode);
    EXPECT_EQ(static_cast<int>(seen.settings.video_processing_algorithm), 77);
    ASSERT_EQ(seen.settings.effects.size(), 1u);
    EXPECT_TRUE(seen.settings.effects[0].audio);
    EXPECT_FALSE(seen.settings.effects[0].required);
    EXPECT_EQ(seen.settings.effects[0].activatable_class_id, u"Contoso.Effects.Echo");
    EXPECT_EQ(seen.settings.effects[0].configuration.get(), profile_.get());
}

// Prepares every request; transcodes by reporting 0, 50 and 100 once the test opens the
// gate, so that the test's progress handler is assigned before the first report.
class stepping_engine final : public transcode_engine {
  public:
    // The gate is shared with the test, which opens it from its own thread while transcode waits
    // in pass.
    explicit stepping_engine(std::shared_ptr<gate> g) : gate_(std::move(g)) {}
    standin::async_outcome<standin::prepared_transcode> prepare(
        const standin::transcode_request&, const standin::async_context&) override {
        standin::prepared_transcode prepared;
        prepared.can_transcode = true;
        prepared.failure_reason = abi::TranscodeFailureReason::None;
        return prepared;
    }
    HRESULT transcode(const standin::transcode_request&, const standin::prepared_transcode&,
                      const standin::progress_context<double>& context) override {
        // Without this wait the reports could go out before the test has assigned its handler, and
        // the count of three would depend on timing.
        gate_->pass(context);
        for (double percent : {0.0, 50.0, 100.0}) {
            context.report_progress(percent);
        }
        // Success here is what the test later sees as the status Completed and as S_OK from
        // GetResults.
        return S_OK;
    }

  private:
    std::shared_ptr<gate> gate_;
};

TEST_F(Transcoder, TranscodeAsyncRunsTheEnginesTranscodeAsAnActionWithProgress) {
    auto g = std::make_shared<gate>();
    const engine_for_test installed(std::make_shared<stepping_engine>(g));
    ref<prepare_operation> op;
    ASSERT_EQ(prepare(0, true, true, true, op.put()), S_OK);
    ref<abi::IPrepareTranscodeResult> result = result_of(op);
    ASSERT_TRUE(result);
    boolean can = 0;
    EXPECT_EQ(result->get_CanTranscode(&can), S_OK);
    EXPECT_EQ(can, 1);

    ref<transcode_action> action;
    // The action is already started when it is returned; only the closed gate holds back its
    // reports.
    ASSERT_EQ(result->TranscodeAsync(action.put()), S_OK);
    auto progress = ref<transcode_progress>(new transcode_progress, standin::steal);
    auto done = ref<transcode_done>(new transcode_done, standin::steal);
    // Both handlers go on before the gate opens. Opening it first could lose reports.
    ASSERT_EQ(action->put_Progress(progress.get()), S_OK);
    ASSERT_EQ(action->put_Completed(done.get()), S_OK);
    g->open();
    ASSERT_TRUE(done->wait_for_calls(1));

    // Read after the completion call, by which time all three reports must have reached the
    // handler.
    const std::vector<invocation> reports = progress->seen();
    // An ASSERT, because the lines below index the vector and would run past its end if a report
    // were missing.
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].progress, 0.0);
    EXPECT_EQ(reports[1].progress, 50.0);
    EXPECT_EQ(reports[2].progress, 100.0);
    EXPECT_EQ(done->seen().front().status_seen, abi::AsyncStatus::Completed);
    EXPECT_EQ(action->GetResults(), S_OK);
}

// A test's engine replaces the default one for new prepares; a null engine puts the default back
// (the one every transcoder had before), never leaves none.
TEST_F(Transcoder, ANullEnginePutsTheDefaultOneBack) {
    // Read before the test engine is installed. The other tests put back what they found, so this
    // is the default engine.
    const std::shared_ptr<transcode_engine> default_engine = standin::current_transcode_engine();
    ASSERT_TRUE(default_engine);
    auto engine = std::make_shared<recording_engine>();
    // Its destructor still runs after the null call below and installs the engine saved here,
    // which is the default one again.
    const engine_for_test installed(engine);
    EXPECT_EQ(standin::current_transcode_engine(), engine);
    standin::set_transcode_engine(nullptr);
    // Comparing the raw pointers shows that the same object came back, not a new default engine.
    EXPECT_EQ(standin::current_transcode_engine().get(), default_engine.get());
}

}  // namespace
}  // namespace zorbic::tests
