// The completion wait, over the stand-in system's generic operation and action objects:
// time-outs, wake-ups with the final status, a handler that runs after its waiter left, and the
// two failures that leave the operation as it was.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/abi/foundation.h"
#include "platform/abi/transcoding.h"
#include "platform/com_ptr.h"
#include "platform/hresult_error.h"
#include "platform/wait.h"
#include "standin/control.h"
#include "standin/system/core/async.h"
#include "tests/cpp/platform_test_support.h"

namespace zorbic::tests {
namespace {

using abi::AsyncStatus;

// How each kind of waited object is made: its work ends with `outcome` (a failure code, or
// success).
struct operation_kind {
    using async = abi::IAsyncOperation<abi::PrepareTranscodeResult>;
    using handler = abi::IAsyncOperationCompletedHandler<abi::PrepareTranscodeResult>;
    static constexpr const char* generic_name = "Windows.Foundation.IAsyncOperation`1";

    static com_ptr<async> make(HRESULT outcome) {
        using result = standin::ref<abi::IPrepareTranscodeResult>;
        auto made = standin::make_async_operation<abi::PrepareTranscodeResult>(
            [outcome](const standin::async_context&) -> standin::async_outcome<result> {
                if (FAILED(outcome)) {
                    return standin::async_failure{outcome};
                }
                return result();
            });
        return com_ptr<async>(made.detach(), steal);
    }
};

struct action_kind {
    using async = abi::IAsyncActionWithProgress<double>;
    using handler = abi::IAsyncActionWithProgressCompletedHandler<double>;
    static constexpr const char* generic_name = "Windows.Foundation.IAsyncActionWithProgress`1";

    static com_ptr<async> make(HRESULT outcome) {
        auto made = standin::make_async_action_with_progress<double>(
            [outcome](const standin::progress_context<double>&) { return outcome; });
        return com_ptr<async>(made.detach(), steal);
    }
};

// The completion handler the object holds now (null when none).
template <typename Kind>
com_ptr<typename Kind::handler> completed_of(typename Kind::async* async) {
    com_ptr<typename Kind::handler> handler;
    EXPECT_EQ(async->get_Completed(handler.put()), S_OK);
    return handler;
}

// The count, read by adding and dropping a reference.
ULONG references(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

std::vector<HRESULT> take_handler_results() {
    std::vector<HRESULT> results(64);
    results.resize(standin_handler_results(results.data(), 64));
    return results;
}

// Each test starts and ends with no work held, no armed injection and no error information on
// the thread, and leaves no stand-in object alive that it made.
template <typename Kind>
class CompletionWait : public testing::Test {
  protected:
    void SetUp() override {
        settle();
        live_before_ = standin_live_objects();
        static_cast<void>(take_handler_results());
    }
    void TearDown() override {
        settle();
        EXPECT_EQ(standin_live_objects(), live_before_) << "stand-in objects leaked";
    }
    static void settle() {
        standin_release();
        standin_reset_injections();
        ASSERT_TRUE(standin_wait_idle(60));
        static_cast<void>(take_thread_error_info());
    }

  private:
    INT64 live_before_ = 0;
};
using kinds = testing::Types<operation_kind, action_kind>;
TYPED_TEST_SUITE(CompletionWait, kinds);

TYPED_TEST(CompletionWait, TimeOutReturnsStartedAndTheHandlerStaysAssigned) {
    standin_hold();
    const auto async = TypeParam::make(S_OK);
    EXPECT_EQ(wait_for_completed(async.get(), 1), AsyncStatus::Started);
    const auto handler = completed_of<TypeParam>(async.get());
    ASSERT_TRUE(handler) << "the handler didn't stay assigned";
    EXPECT_EQ(references(handler.get()), 2u) << "someone besides the operation kept the handler";

    // It is the operation's one completion handler: another one is refused, and it stays.
    EXPECT_THROW(wait_for_completed(async.get(), 0), hresult_illegal_delegate_assignment);
    EXPECT_EQ(completed_of<TypeParam>(async.get()), handler);
}

TYPED_TEST(CompletionWait, HandlerThatRunsAfterTheWaiterLeftIsFreedWhenTheOperationLetsGo) {
    standin_hold();
    const auto async = TypeParam::make(S_OK);
    ASSERT_EQ(wait_for_completed(async.get(), 0), AsyncStatus::Started);
    com_ptr<typename TypeParam::handler> handler = completed_of<TypeParam>(async.get());
    ASSERT_TRUE(handler);

    // The operation completes on a pool thread, after the waiter gave up: the handler
    // signals an event that it owns, not one of the gone waiter, and the operation then
    // releases it.
    standin_release();
    ASSERT_TRUE(standin_wait_idle(60));
    EXPECT_EQ(take_handler_results(), std::vector<HRESULT>{S_OK});
    EXPECT_EQ(references(handler.get()), 1u) << "the operation kept its handler";
    EXPECT_EQ(handler.detach()->Release(), 0u);
}

TYPED_TEST(CompletionWait, FinishingOnAnotherThreadWakesTheWaiterWithTheStatus) {
    struct finish_case {
        HRESULT outcome;
        bool cancel;
        AsyncStatus expected;
    };
    const finish_case cases[] = {
        {S_OK, false, AsyncStatus::Completed},
        {E_ACCESSDENIED, false, AsyncStatus::Error},
        {S_OK, true, AsyncStatus::Canceled},
    };
    for (const finish_case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.expected));
        standin_hold();
        const auto async = TypeParam::make(c.outcome);
        std::thread finisher([&] {
            while (!completed_of<TypeParam>(async.get())) {
                std::this_thread::yield();
            }
            if (c.cancel) {
                EXPECT_EQ(async.template as<abi::IAsyncInfo>()->Cancel(), S_OK);
            } else {
                standin_release();
            }
        });
        // A limit far beyond what the wake-up needs: a lost wake-up shows as Started.
        EXPECT_EQ(wait_for_completed(async.get(), 120000), c.expected);
        finisher.join();
        standin_release();
    }
}

TYPED_TEST(CompletionWait, NoLimitWaitsUntilTheHandlerRan) {
    const auto async = TypeParam::make(S_OK);
    EXPECT_EQ(wait_for_completed(async.get(), INFINITE), AsyncStatus::Completed);
}

TYPED_TEST(CompletionWait, FinishedOperationRunsTheHandlerDuringTheAssignment) {
    const auto async = TypeParam::make(E_INVALIDARG);
    ASSERT_TRUE(standin_wait_idle(60));
    EXPECT_EQ(wait_for_completed(async.get(), 0), AsyncStatus::Error);
}

TYPED_TEST(CompletionWait, RefusedHandlerRaisesThePlatformsErrorAndLeavesTheOperation) {
    standin_hold();
    const auto async = TypeParam::make(S_OK);
    const wstring refusal = ZORBIC_W("The operation refuses the handler.");
    standin_fail_next(TypeParam::generic_name, "put_Completed", E_ACCESSDENIED, refusal.data(),
                      static_cast<UINT32>(refusal.size()), 1);
    try {
        static_cast<void>(wait_for_completed(async.get(), INFINITE));
        ADD_FAILURE() << "a refused handler didn't raise";
    } catch (const hresult_access_denied& e) {
        EXPECT_EQ(e.code(), E_ACCESSDENIED);
        EXPECT_EQ(e.message(), refusal);
    }
    EXPECT_FALSE(completed_of<TypeParam>(async.get()));
    // Its one assignment is still to be had.
    EXPECT_EQ(wait_for_completed(async.get(), 0), AsyncStatus::Started);
}

TYPED_TEST(CompletionWait, FailedEventRaisesTheLastErrorAndLeavesTheOperation) {
    standin_hold();
    const auto async = TypeParam::make(S_OK);
    const HRESULT no_memory = HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY);  // 0x80070008
    standin_fail_next("kernel32", "CreateEventW", no_memory, nullptr, 0, 1);
    try {
        static_cast<void>(wait_for_completed(async.get(), INFINITE));
        ADD_FAILURE() << "a failed CreateEventW didn't raise";
    } catch (const hresult_error& e) {
        EXPECT_EQ(e.code(), no_memory);
    }
    EXPECT_FALSE(completed_of<TypeParam>(async.get()));
    EXPECT_EQ(wait_for_completed(async.get(), 0), AsyncStatus::Started);
}

}  // namespace
}  // namespace zorbic::tests
