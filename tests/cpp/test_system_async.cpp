// The stand-in system's asynchronous objects: the once-only completion handler, a handler
// assigned after completion, the final status before the handler, GetResults / ErrorCode for
// every outcome, Cancel and Close, progress on pool threads, hold/release, the recorded handler
// results, ids, and how long the objects live.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "standin/system/core/async.h"
#include "tests/cpp/system_test_support.h"

namespace zorbic::tests {
namespace {

using abi::AsyncStatus;
using standin::async_context;
using standin::async_failure;
using standin::async_outcome;
using standin::progress_context;

using operation = abi::IAsyncOperation<std::uint32_t>;
using operation_done =
    recording_handler<abi::IAsyncOperationCompletedHandler<std::uint32_t>, operation, AsyncStatus>;
using action = abi::IAsyncActionWithProgress<double>;
using action_done =
    recording_handler<abi::IAsyncActionWithProgressCompletedHandler<double>, action, AsyncStatus>;
using action_progress = recording_handler<abi::IAsyncActionProgressHandler<double>, action, double>;

// Opens the gate when the test ends, however it ends, so that no work stays blocked.
struct open_at_exit {
    // Shared with the work's lambda, so the gate outlives whichever of the two ends last.
    std::shared_ptr<gate> g;
    ~open_at_exit() { g->open(); }
};

// An operation whose work waits for the gate (or for cancellation), then returns `outcome`.
ref<operation> gated_operation(const std::shared_ptr<gate>& g,
                               async_outcome<std::uint32_t> outcome) {
    // The work captures the pointer and the outcome by value because it can still run after this
    // function has returned. It returns the same outcome whether the gate opened or a Cancel ended
    // the wait, so a Canceled status in a test comes from the object and not from the work.
    return standin::make_async_operation<std::uint32_t>(
        [g, outcome](const async_context& context) -> async_outcome<std::uint32_t> {
            // Passing the context lets a Cancel end the wait. Without it, a canceled operation
            // would stay blocked until its gate opened at the end of the test.
            g->pass(context);
            return outcome;
        });
}

// The work waits for nothing, but the operation may or may not have ended when this returns. Tests
// that need the end call wait_until_finished first; under a hold it stays Started.
ref<operation> immediate_operation(std::uint32_t value) {
    return standin::make_async_operation<std::uint32_t>(
        [value](const async_context&) -> async_outcome<std::uint32_t> { return value; });
}

// The returned reference belongs to the caller. In a chained call such as info_of(x)->Cancel() it
// is a temporary, released at the end of that statement, so no extra reference to the object
// lingers.
ref<abi::IAsyncInfo> info_of(IUnknown* async) {
    ref<abi::IAsyncInfo> info;
    async->QueryInterface(abi::iid_v<abi::IAsyncInfo>, reinterpret_cast<void**>(info.put()));
    return info;
}

// Use it before Close: a closed object refuses get_Status, which fails the expectation here.
AsyncStatus status_of(IUnknown* async) {
    AsyncStatus status{};
    EXPECT_EQ(info_of(async)->get_Status(&status), S_OK);
    return status;
}

// Polls until the object left Started; false after 10 s.
bool wait_until_finished(IUnknown* async) {
    // The steady clock keeps the limit right if the system time is changed meanwhile.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (status_of(async) == AsyncStatus::Started) {
        // The limit is looked at only after a query that still said Started, so an object that
        // ended late but before that query counts as finished.
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Call this on the test's own thread, since it compares with the current thread. The qualifier has
// to be NONE because a thread that is merely in the implicit MTA also reports APTTYPE_MTA.
bool on_pool_thread(const invocation& seen) {
    // Pool threads are explicit MTA members; the test thread is not.
    return seen.thread != std::this_thread::get_id() && seen.apartment == APTTYPE_MTA &&
           seen.qualifier == APTTYPEQUALIFIER_NONE;
}

// Runs once with a handler first and once with null first: assigning null uses up the single
// assignment just as a handler does, so the second handler is refused in both rounds and gets no
// call.
TEST(AsyncObjects, CompletionHandlerCanBeAssignedOnlyOnce) {
    for (const bool first_is_null : {false, true}) {
        SCOPED_TRACE(first_is_null ? "null first" : "handler first");
        auto g = std::make_shared<gate>();
        const open_at_exit opener{g};
        ref<operation> op = gated_operation(g, 7u);
        // The steal tag takes over the reference that new made, so a count of 1 later means that
        // only the test holds the handler.
        auto first = ref<operation_done>(new operation_done, standin::steal);
        auto second = ref<operation_done>(new operation_done, standin::steal);

        EXPECT_EQ(op->put_Completed(first_is_null ? nullptr : first.get()), S_OK);
        EXPECT_EQ(op->put_Completed(second.get()), E_ILLEGAL_DELEGATE_ASSIGNMENT);
        g->open();
        ASSERT_TRUE(wait_until_finished(op.get()));
        // The status turns final before the handler runs, so leaving Started doesn't prove that
        // the call is over. Idleness does, and the counts below need it.
        ASSERT_TRUE(standin_wait_idle(10));

        EXPECT_EQ(first->calls(), first_is_null ? 0 : 1);
        EXPECT_EQ(second->calls(), 0);
        // The system let go of the handler once it ran.
        EXPECT_EQ(first->references(), 1u);
        // Once the operation has ended, get_Completed still succeeds but yields null, because the
        // handler was let go after its call.
        ref<abi::IAsyncOperationCompletedHandler<std::uint32_t>> current;
        EXPECT_EQ(op->get_Completed(current.put()), S_OK);
        EXPECT_FALSE(current);
        // Completion doesn't reopen the assignment.
        EXPECT_EQ(op->put_Completed(second.get()), E_ILLEGAL_DELEGATE_ASSIGNMENT);
        EXPECT_EQ(second->calls(), 0);
    }
}

TEST(AsyncObjects, HandlerAssignedAfterCompletionRunsAtOnceOnTheAssigningThread) {
    ref<operation> op = immediate_operation(5);
    // Without this wait the assignment could come before the end, and the handler would then run
    // on a pool thread instead of here.
    ASSERT_TRUE(wait_until_finished(op.get()));
    auto handler = ref<operation_done>(new operation_done, standin::steal);

    ASSERT_EQ(op->put_Completed(handler.get()), S_OK);

    // It ran inside put_Completed, on this thread, after the status was final.
    ASSERT_EQ(handler->calls(), 1);
    const invocation seen = handler->seen().front();
    EXPECT_EQ(seen.thread, std::this_thread::get_id());
    EXPECT_EQ(seen.status_argument, AsyncStatus::Completed);
    EXPECT_EQ(seen.status_seen, AsyncStatus::Completed);
    EXPECT_EQ(seen.results_seen, S_OK);
    // Back to the test's own reference: the late assignment must not keep the handler after
    // running it.
    EXPECT_EQ(handler->references(), 1u);
}

// Each case runs one gated operation to its end and compares three views of the outcome: what the
// handler saw while it ran, what GetResults and get_ErrorCode say afterwards, and what is left
// after a late Cancel.
TEST(AsyncObjects, StatusResultsAndErrorCodeForEveryOutcome) {
    struct outcome_case {
        const char* name;
        // Holds either a value or an async_failure, which is how one table covers both kinds of
        // work.
        async_outcome<std::uint32_t> work_result;
        bool cancel;
        AsyncStatus status;
        HRESULT results;
        HRESULT error_code;
    };
    const outcome_case cases[] = {
        {"completed", 42u, false, AsyncStatus::Completed, S_OK, S_OK},
        {"failed", async_failure{E_ACCESSDENIED}, false, AsyncStatus::Error, E_ACCESSDENIED,
         E_ACCESSDENIED},
        // The work returns a value after the cancellation: the status is still Canceled.
        {"canceled", 42u, true, AsyncStatus::Canceled, E_ILLEGAL_METHOD_CALL, S_OK},
    };
    for (const outcome_case& c : cases) {
        SCOPED_TRACE(c.name);
        auto g = std::make_shared<gate>();
        const open_at_exit opener{g};
        ref<operation> op = gated_operation(g, c.work_result);
        auto handler = ref<operation_done>(new operation_done, standin::steal);
        ASSERT_EQ(op->put_Completed(handler.get()), S_OK);

        // A start value that no case expects, so the 0 checked below shows that a refused
        // GetResults clears its output instead of leaving it alone.
        std::uint32_t value = 99;
        EXPECT_EQ(op->GetResults(&value), E_ILLEGAL_METHOD_CALL);  // not finished yet
        EXPECT_EQ(value, 0u);
        EXPECT_EQ(status_of(op.get()), AsyncStatus::Started);

        if (c.cancel) {
            // The gate stays closed in this case, so the cancellation alone has to wake the work.
            EXPECT_EQ(info_of(op.get())->Cancel(), S_OK);
        } else {
            g->open();
        }
        // Waits for the call and not just for the final status, because front() below needs a
        // recorded invocation.
        ASSERT_TRUE(handler->wait_for_calls(1));

        const invocation seen = handler->seen().front();
        EXPECT_TRUE(on_pool_thread(seen));
        EXPECT_EQ(seen.status_argument, c.status);
        EXPECT_EQ(seen.status_seen, c.status);  // set before the handler ran
        EXPECT_EQ(seen.results_seen, c.results);

        EXPECT_EQ(op->GetResults(&value), c.results);
        // The completed case goes from 0 to 42. The failed and canceled cases stay at 0, although
        // the canceled work did return 42.
        EXPECT_EQ(value, c.results == S_OK ? 42u : 0u);
        HRESULT code = S_OK;
        EXPECT_EQ(info_of(op.get())->get_ErrorCode(&code), S_OK);
        // For the canceled case GetResults fails while the error code stays S_OK, so the two have
        // to be checked separately.
        EXPECT_EQ(code, c.error_code);

        // Cancel after the end changes nothing.
        EXPECT_EQ(info_of(op.get())->Cancel(), S_OK);
        EXPECT_EQ(status_of(op.get()), c.status);
        EXPECT_EQ(handler->calls(), 1);
    }
}

TEST(AsyncObjects, CloseIsRefusedWhileRunningAndEndsEveryOtherMember) {
    auto g = std::make_shared<gate>();
    const open_at_exit opener{g};
    ref<operation> op = gated_operation(g, 1u);
    ref<abi::IAsyncInfo> info = info_of(op.get());

    EXPECT_EQ(info->Close(), E_ILLEGAL_STATE_CHANGE);
    EXPECT_EQ(status_of(op.get()), AsyncStatus::Started);
    g->open();
    ASSERT_TRUE(wait_until_finished(op.get()));
    // Close is accepted only after the operation left Started, hence the wait above. The refused
    // attempt before it left the operation running.
    ASSERT_EQ(info->Close(), S_OK);

    std::uint32_t value = 0;
    UINT32 id = 0;
    AsyncStatus status{};
    HRESULT code = S_OK;
    ref<abi::IAsyncOperationCompletedHandler<std::uint32_t>> handler;
    struct member {
        const char* name;
        HRESULT result;
    };
    // The calls are made here, while the array is initialized, and a braced list is evaluated from
    // left to right. All of them therefore come after the successful Close and before the loop
    // looks at the results. Cancel is refused here, though it returns S_OK on an object that has
    // ended but isn't closed.
    const member after_close[] = {
        {"get_Id", info->get_Id(&id)},
        {"get_Status", info->get_Status(&status)},
        {"get_ErrorCode", info->get_ErrorCode(&code)},
        {"Cancel", info->Cancel()},
        {"GetResults", op->GetResults(&value)},
        {"put_Completed", op->put_Completed(nullptr)},
        {"get_Completed", op->get_Completed(handler.put())},
    };
    for (const member& m : after_close) {
        EXPECT_EQ(m.result, E_ILLEGAL_METHOD_CALL) << m.name;
    }
    EXPECT_EQ(info->Close(), S_OK);  // closing again is harmless
}

TEST(AsyncObjects, ProgressRunsOnPoolThreadsAndEveryHandlerResultIsRecorded) {
    auto g = std::make_shared<gate>();
    const open_at_exit opener{g};
    // This work returns an HRESULT instead of a value, and reports its progress through the
    // context before it returns.
    ref<action> act = standin::make_async_action_with_progress<double>(
        [g](const progress_context<double>& context) -> HRESULT {
            g->pass(context);
            for (double percent : {0.0, 50.0, 100.0}) {
                context.report_progress(percent);
            }
            return S_OK;
        });
    // The two handlers return different failure codes, so the recorded list shows which handler
    // each entry came from.
    auto progress = ref<action_progress>(new action_progress(E_ABORT), standin::steal);
    auto done = ref<action_done>(new action_done(E_FAIL), standin::steal);
    ASSERT_EQ(act->put_Progress(progress.get()), S_OK);
    ASSERT_EQ(act->put_Completed(done.get()), S_OK);
    // Throws away results left by earlier tests. It has to happen before the gate opens, or it
    // could take entries that this test expects.
    drain_handler_results();

    g->open();
    ASSERT_TRUE(done->wait_for_calls(1));
    // A result can be recorded only after the handler returned, which its call count alone doesn't
    // show.
    ASSERT_TRUE(standin_wait_idle(10));

    const std::vector<invocation> reports = progress->seen();
    // Has to stop the test on a mismatch: the loop below uses the index on expected, which has
    // three elements.
    ASSERT_EQ(reports.size(), 3u);
    const double expected[] = {0.0, 50.0, 100.0};
    for (std::size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].progress, expected[i]);
        EXPECT_TRUE(on_pool_thread(reports[i]));
    }
    EXPECT_EQ(done->seen().front().status_seen, AsyncStatus::Completed);
    EXPECT_EQ(act->GetResults(), S_OK);
    // The order matters too: three E_ABORT from progress, then E_FAIL from completion. The failing
    // handlers changed neither the Completed status nor GetResults.
    EXPECT_EQ(take_handler_results(), (std::vector<HRESULT>{E_ABORT, E_ABORT, E_ABORT, E_FAIL}));
    EXPECT_TRUE(take_handler_results().empty());  // taken results are gone
}

TEST(AsyncObjects, HoldParksCompletionsOfLaterWorkUntilReleaseOrCancel) {
    // Lifts the hold even when a failed ASSERT leaves the test early; otherwise completions in
    // later tests would stay parked. On the normal path it releases a second time.
    struct release_at_end {
        ~release_at_end() { standin_release(); }
    };
    auto g = std::make_shared<gate>();
    const open_at_exit opener{g};
    ref<operation> earlier = gated_operation(g, 1u);  // started before the hold
    // The hold applies to work started from here on. The earlier operation still completes,
    // although its work ends while the hold is on.
    standin_hold();
    const release_at_end guard;
    ref<operation> held = immediate_operation(2);
    ref<operation> canceled = immediate_operation(3);
    auto handler = ref<operation_done>(new operation_done, standin::steal);
    ASSERT_EQ(held->put_Completed(handler.get()), S_OK);

    g->open();
    // Parked completions don't count as running work, so the system gets idle while held is still
    // Started.
    ASSERT_TRUE(standin_wait_idle(10));  // every piece of work has run
    EXPECT_EQ(status_of(earlier.get()), AsyncStatus::Completed);
    EXPECT_EQ(status_of(held.get()), AsyncStatus::Started);
    EXPECT_EQ(handler->calls(), 0);

    // A Cancel ends a parked operation without any release, and it ends as Canceled even though
    // its work has already returned 3.
    EXPECT_EQ(info_of(canceled.get())->Cancel(), S_OK);
    ASSERT_TRUE(wait_until_finished(canceled.get()));
    EXPECT_EQ(status_of(canceled.get()), AsyncStatus::Canceled);

    standin_release();
    ASSERT_TRUE(handler->wait_for_calls(1));
    std::uint32_t value = 0;
    EXPECT_EQ(held->GetResults(&value), S_OK);
    // The value that the work returned before the release was kept while the completion was
    // parked.
    EXPECT_EQ(value, 2u);
}

// Work that committed to its outcome ends with it, whatever Cancel says after; a commit that
// comes after a Cancel fails, and the work ends Canceled.
TEST(AsyncObjects, CancelAfterTheWorkCommittedChangesNothingAndCommitAfterCancelFails) {
    struct commit_case {
        const char* name;
        bool cancel_first;
        AsyncStatus status;
        HRESULT results;
    };
    const commit_case cases[] = {
        {"cancel after commit", false, AsyncStatus::Completed, S_OK},
        {"cancel before commit", true, AsyncStatus::Canceled, E_ILLEGAL_METHOD_CALL},
    };
    for (const commit_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two gates fix the order: the first holds the work before its commit, the second holds it
        // between the commit and the end, so a Cancel can be placed on either side.
        auto before = std::make_shared<gate>();
        auto after = std::make_shared<gate>();
        const open_at_exit open_before{before};
        const open_at_exit open_after{after};
        // -1 means that commit hasn't been reached, 0 that it was refused and 1 that it succeeded.
        // Both flags are shared because the work holds its own copies of the pointers.
        auto committed = std::make_shared<std::atomic<int>>(-1);
        auto cancel_seen = std::make_shared<std::atomic<bool>>(false);
        ref<operation> op = standin::make_async_operation<std::uint32_t>(
            [=](const async_context& context) -> async_outcome<std::uint32_t> {
                before->pass(context);
                const bool kept = context.commit();
                committed->store(kept ? 1 : 0);
                if (!kept) {
                    // This code doesn't reach the caller: the operation ends Canceled and
                    // GetResults returns E_ILLEGAL_METHOD_CALL, not E_ABORT.
                    return async_failure{E_ABORT};
                }
                after->pass(context);  // a Cancel now must not end the wait
                cancel_seen->store(context.cancellation_requested());
                return 7u;
            });
        auto handler = ref<operation_done>(new operation_done, standin::steal);
        ASSERT_EQ(op->put_Completed(handler.get()), S_OK);
        if (c.cancel_first) {
            // The first gate is still closed, so the work can get to its commit only through this
            // Cancel.
            EXPECT_EQ(info_of(op.get())->Cancel(), S_OK);
        } else {
            before->open();
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            // The Cancel below has to come after the commit. Without this wait it could win the
            // race and turn this case into the other one.
            while (committed->load() < 0 && std::chrono::steady_clock::now() < end) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ASSERT_EQ(committed->load(), 1);
            EXPECT_EQ(info_of(op.get())->Cancel(), S_OK);
            // Opened after the Cancel, so that the committed work is still unfinished when the
            // Cancel arrives.
            after->open();
        }
        ASSERT_TRUE(handler->wait_for_calls(1));
        EXPECT_EQ(committed->load(), c.cancel_first ? 0 : 1);
        // False for two reasons: committed work isn't told of the late Cancel, and refused work
        // returns before it stores anything.
        EXPECT_FALSE(cancel_seen->load());
        EXPECT_EQ(handler->seen().front().status_argument, c.status);
        std::uint32_t value = 0;
        EXPECT_EQ(op->GetResults(&value), c.results);
        EXPECT_EQ(value, c.results == S_OK ? 7u : 0u);
    }
}

TEST(AsyncObjects, IdsAreUniqueAndNeverZero) {
    std::set<UINT32> ids;
    // Keeps all 200 operations alive until the comparison, so the test says nothing about an id
    // being used again after its object is gone.
    std::vector<ref<operation>> ops;
    for (int i = 0; i < 200; ++i) {
        ops.push_back(immediate_operation(static_cast<std::uint32_t>(i)));
        UINT32 id = 0;
        ASSERT_EQ(info_of(ops.back().get())->get_Id(&id), S_OK);
        EXPECT_NE(id, 0u);
        ids.insert(id);
    }
    // The set drops duplicates: a single repeated id would leave 199 entries against 200
    // operations.
    EXPECT_EQ(ids.size(), ops.size());
}

TEST(AsyncObjects, AnObjectLivesUntilItsWorkEndedEvenWhenTheCallerLetGo) {
    // Work left from earlier tests could still own objects, and their release later on would upset
    // the counts taken from here.
    ASSERT_TRUE(standin_wait_idle(10));
    const INT64 before = standin_live_objects();
    auto g = std::make_shared<gate>();
    const open_at_exit opener{g};
    auto handler = ref<operation_done>(new operation_done, standin::steal);
    {
        // The test's only reference to the operation ends with this block, while the closed gate
        // keeps the work running.
        ref<operation> op = gated_operation(g, 9u);
        ASSERT_EQ(op->put_Completed(handler.get()), S_OK);
    }
    EXPECT_EQ(standin_live_objects(), before + 2);  // the handler and the running operation
    g->open();
    ASSERT_TRUE(handler->wait_for_calls(1));
    // The handler is called before the operation is let go, so the counts below are steady only
    // once the system is idle.
    ASSERT_TRUE(standin_wait_idle(10));
    // The operation could still hand out its result inside the handler, long after the caller
    // dropped it.
    EXPECT_EQ(handler->seen().front().results_seen, S_OK);
    EXPECT_EQ(handler->references(), 1u);
    EXPECT_EQ(standin_live_objects(), before + 1);  // only the test's handler is left
}

}  // namespace
}  // namespace zorbic::tests
