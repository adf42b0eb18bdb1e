// The stand-in's thread pool when its tasks wait in the platform for work queued behind them:
// a task blocked in WaitForSingleObject doesn't hold a place among the running threads, so
// however many wait, the work they wait for still gets a thread.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "standin/control.h"
#include "standin/system/core/thread_pool.h"

namespace zorbic::tests {
namespace {

// Far more than the pool runs at a time when it doesn't count the waiting threads.
constexpr int waiting_tasks = 200;

// How long the test lets the pool go idle before it counts a hang; never reached when the pool
// works (the tasks take microseconds), so it decides nothing but how a deadlock is reported.
constexpr double hang_limit_seconds = 120;

TEST(ThreadPool, TasksWaitingForWorkQueuedBehindThemAllFinish) {
    // Every task first waits for the gate, so that all of them hold a thread at once; then each
    // queues the task that sets its own event, and waits for that.
    HANDLE gate = CreateEventW(nullptr, 1, 0, nullptr);
    ASSERT_NE(gate, nullptr);
    std::vector<HANDLE> events(waiting_tasks);
    for (HANDLE& e : events) {
        e = CreateEventW(nullptr, 1, 0, nullptr);
        ASSERT_NE(e, nullptr);
    }
    // Shared with the tasks, which outlive a test that gives up on them.
    auto finished = std::make_shared<std::atomic<int>>(0);
    for (HANDLE e : events) {
        standin::submit_work([gate, e, finished] {
            WaitForSingleObject(gate, INFINITE);
            standin::submit_work([e] { SetEvent(e); });
            if (WaitForSingleObject(e, INFINITE) == WAIT_OBJECT_0) {
                ++*finished;
            }
        });
    }
    SetEvent(gate);
    const bool idle = standin_wait_idle(hang_limit_seconds) != 0;
    ASSERT_TRUE(idle) << finished->load() << " of " << waiting_tasks
                      << " tasks finished; the rest wait for work that got no thread";
    EXPECT_EQ(finished->load(), waiting_tasks);
    for (HANDLE e : events) {
        CloseHandle(e);
    }
    CloseHandle(gate);
}

}  // namespace
}  // namespace zorbic::tests
