// bench_action: a minimal IAsyncActionWithProgress<double> for the handler and wake-up
// benchmarks, so that they measure the binding's handler objects and blocking wait rather than
// a stand-in's bookkeeping. It keeps the Windows rules that those paths rely on: the status
// changes before the completion handler runs, a completion handler assigned after completion
// runs at once on the assigning thread, a second assignment fails, GetResults before completion
// fails with E_ILLEGAL_METHOD_CALL.
//
// Life cycle: made with reference count 1 (the maker's). start() runs the work on a thread of the
// stand-in system's pool (where the platform's own operations run and report progress), as a task
// that holds its own reference until the work and the completion are done; the work is
// either `count` progress reports, as fast as the handler takes them, or a sleep of `delay`.
// A progress action starts when its progress handler is assigned; a timed action when it is
// made (async_bench.cpp). Completion records the steady-clock time just before the completion
// handler runs, for the wake-up measurement.
//
// Concurrency: every member may be called from any thread. One mutex guards the state;
// handlers are invoked and released with no lock held. The action never touches Python.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "platform/abi/base.h"
#include "platform/abi/foundation.h"

namespace bench {

using zorbic::abi::AsyncStatus;

// What a benchmark reads back from its action (through QueryInterface on the platform object
// that Python holds). Any thread.
struct IBenchAction : IUnknown {
    // Steady-clock nanoseconds at completion, just before the completion handler ran; 0 before.
    virtual std::int64_t STDMETHODCALLTYPE completion_ns() = 0;
    // Whether a completion handler was already assigned when the action completed.
    virtual bool STDMETHODCALLTYPE completed_into_handler() = 0;
    // How many progress reports the handler accepted (returned S_OK for).
    virtual std::uint64_t STDMETHODCALLTYPE progress_accepted() = 0;
};

}  // namespace bench

ZORBIC_IID(bench::IBenchAction, "6B0C2E55-0F41-4C7B-9D0A-3E58A1B7C4D2");

namespace bench {

// Steady-clock nanoseconds (CLOCK_MONOTONIC, the clock of Python's time.perf_counter_ns here).
inline std::int64_t steady_ns() noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class bench_action final : public zorbic::abi::IAsyncActionWithProgress<double>,
                           public zorbic::abi::IAsyncInfo,
                           public IAgileObject,
                           public IBenchAction {
  public:
    using progress_handler = zorbic::abi::IAsyncActionProgressHandler<double>;
    using completed_handler = zorbic::abi::IAsyncActionWithProgressCompletedHandler<double>;

    enum class kind { progress, timed };

    // `count` progress reports, or (timed) a sleep of `delay` before completing.
    bench_action(kind k, std::uint64_t count, std::chrono::microseconds delay) noexcept
        : kind_(k), count_(count), delay_(delay) {
        live_.fetch_add(1, std::memory_order_relaxed);
    }

    // How many bench actions are alive in the process. Any thread.
    static std::int64_t live() noexcept { return live_.load(std::memory_order_relaxed); }

    // Starts the work on a pool thread (once). Any thread; raises nothing: when the work can't
    // be queued the action completes with Error at once, on the calling thread.
    void start() noexcept;

    // ---- IUnknown / IInspectable ---------------------------------------------------------
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) noexcept override;
    ULONG STDMETHODCALLTYPE AddRef() noexcept override {
        return references_.fetch_add(1, std::memory_order_relaxed) + 1;
    }
    ULONG STDMETHODCALLTYPE Release() noexcept override {
        const std::uint32_t remaining = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (remaining == 0) {
            delete this;
        }
        return remaining;
    }
    HRESULT STDMETHODCALLTYPE GetIids(ULONG* count, IID** iids) noexcept override;
    HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* name) noexcept override;
    HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* level) noexcept override;

    // ---- IAsyncActionWithProgress<double> --------------------------------------------------
    HRESULT STDMETHODCALLTYPE put_Progress(progress_handler* handler) noexcept override;
    HRESULT STDMETHODCALLTYPE get_Progress(progress_handler** handler) noexcept override;
    HRESULT STDMETHODCALLTYPE put_Completed(completed_handler* handler) noexcept override;
    HRESULT STDMETHODCALLTYPE get_Completed(completed_handler** handler) noexcept override;
    HRESULT STDMETHODCALLTYPE GetResults() noexcept override;

    // ---- IAsyncInfo --------------------------------------------------------------------
    HRESULT STDMETHODCALLTYPE get_Id(UINT32* id) noexcept override;
    HRESULT STDMETHODCALLTYPE get_Status(AsyncStatus* status) noexcept override;
    HRESULT STDMETHODCALLTYPE get_ErrorCode(HRESULT* code) noexcept override;
    HRESULT STDMETHODCALLTYPE Cancel() noexcept override;
    HRESULT STDMETHODCALLTYPE Close() noexcept override;

    // ---- IBenchAction ------------------------------------------------------------------
    std::int64_t STDMETHODCALLTYPE completion_ns() noexcept override {
        return completion_ns_.load(std::memory_order_acquire);
    }
    bool STDMETHODCALLTYPE completed_into_handler() noexcept override {
        return into_handler_.load(std::memory_order_acquire);
    }
    std::uint64_t STDMETHODCALLTYPE progress_accepted() noexcept override {
        return accepted_.load(std::memory_order_acquire);
    }

  private:
    ~bench_action();  // only Release deletes

    // The task's body, on a pool thread: the work, then the completion. Holds a reference
    // throughout.
    void run() noexcept;
    // Sets the final status and runs the completion handler, if one is assigned. No lock held.
    void complete(AsyncStatus status) noexcept;

    static inline std::atomic<std::int64_t> live_{0};

    const kind kind_;
    const std::uint64_t count_;
    const std::chrono::microseconds delay_;
    std::atomic<std::uint32_t> references_{1};
    std::atomic<bool> started_{false};
    std::atomic<std::int64_t> completion_ns_{0};
    std::atomic<bool> into_handler_{false};
    std::atomic<std::uint64_t> accepted_{0};

    std::mutex mutex_;
    AsyncStatus status_ = AsyncStatus::Started;  // lock held
    bool completed_assigned_ = false;            // lock held
    bool closed_ = false;                        // lock held
    completed_handler* completed_ = nullptr;     // lock held; owned
    progress_handler* progress_ = nullptr;       // lock held; owned
};

}  // namespace bench
