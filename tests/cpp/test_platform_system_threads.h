// Work on the system's own threads for the tests that run against any Windows Runtime: the
// process's default thread pool on Windows (TrySubmitThreadpoolCallback), a thread of its own
// elsewhere, where the stand-in's pool has no public entry.
#pragma once

#include <functional>
#include <future>
#include <thread>
#include <utility>

#include "platform/abi/win32.h"

namespace zorbic::tests {

// Runs `work` once, on a pool thread; the destructor waits until it has ended. Non-copyable.
class pool_work {
  public:
    explicit pool_work(std::function<void()> work) : work_(std::move(work)) {
#if defined(_WIN32)
        if (TrySubmitThreadpoolCallback(&pool_work::run, this, nullptr) == FALSE) {
            run(nullptr, this);  // no pool to be had: the test still gets its work done
        }
#else
        thread_ = std::thread([this] { run(nullptr, this); });
#endif
    }
    pool_work(const pool_work&) = delete;
    pool_work& operator=(const pool_work&) = delete;
    ~pool_work() {
        ended_.get_future().wait();
#if !defined(_WIN32)
        thread_.join();
#endif
    }

  private:
#if defined(_WIN32)
    static void CALLBACK run(PTP_CALLBACK_INSTANCE /*instance*/, void* self) {
#else
    static void run(void* /*instance*/, void* self) {
#endif
        auto* work = static_cast<pool_work*>(self);
        work->work_();
        work->ended_.set_value();
    }

    std::function<void()> work_;
    std::promise<void> ended_;
#if !defined(_WIN32)
    std::thread thread_;
#endif
};

}  // namespace zorbic::tests
