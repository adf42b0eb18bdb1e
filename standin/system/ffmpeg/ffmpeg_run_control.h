// What the components of one transcode run share: its cancellation, its first failure, and the
// way a failure ends every other component.
//
// Every loop of every thread of the run (reading, decoding, draining the filters, encoding,
// flushing) passes check_running() at each item it handles, so that a cancel, or a failure
// elsewhere, ends the run within one item's work whatever the thread is doing: one frame in
// can make minutes of frames out (a frame rate's copies, a resampler's silence), and such a
// loop waits on no queue, so stopping the queues alone would not end it.
//
// Life cycle: made by the run before any of its threads starts, with the hook that stops every
// queue of the run; outlives every thread of the run. A component that fails, or sees the
// cancellation, on a thread of its own hands that to fail(): the first one is kept (first
// failure wins) and the hook stops every queue, so no thread waits on one that has gone; the
// reading thread rethrows it at its next step, and the run ends with it as it would have on one
// thread.
//
// Concurrency: any thread; the failure behind its own lock.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <utility>

#include "standin/system/core/async.h"
#include "standin/system/ffmpeg/ffmpeg_support.h"

namespace zorbic::standin::ffmpeg {

struct cancelled {};  // thrown when the run sees cancellation

// A failure whose restricted description is already the thread's (an injected failure).
class originated_failure : public media_failure {
  public:
    explicit originated_failure(HRESULT code) : media_failure(code, "") {}
};

// Thrown on a worker when its queue was stopped under it, or when it finds that another thread
// failed: the run is ending; the worker just ends.
struct queue_stopped {};

// Passes the result `hr` of one of the engine's injection points (engine_injection_name): an
// injected E_OUTOFMEMORY stands for an allocation of that step that failed, and fails as the
// engine's own would (std::bad_alloc); any other failure as an originated_failure.
inline void fail_if_injected(HRESULT hr) {
    if (hr == E_OUTOFMEMORY) {
        throw std::bad_alloc();
    }
    if (FAILED(hr)) {
        throw originated_failure(hr);
    }
}

class run_control {
  public:
    // `stop_all` stops every queue of the run; it must not throw.
    run_control(const async_context& context, std::function<void()> stop_all)
        : context_(context), stop_all_(std::move(stop_all)) {}

    // Throws cancelled once cancellation was requested.
    void check_cancel() const {
        if (context_.cancellation_requested()) {
            throw cancelled{};
        }
    }

    // Throws cancelled once cancellation was requested, queue_stopped once another thread
    // failed. One or two atomic loads: cheap enough for every frame and packet.
    void check_running() const {
        check_cancel();
        if (failed_.load(std::memory_order_acquire)) {
            throw queue_stopped{};
        }
    }

    // Keeps `failure` if it is the first, and stops every queue.
    void fail(std::exception_ptr failure) noexcept {
        {
            std::lock_guard lock(lock_);
            if (!failure_) {
                failure_ = std::move(failure);
            }
        }
        failed_.store(true, std::memory_order_release);
        stop_all_();
    }

    // Rethrows the first failure, if there was one.
    void rethrow_failure() const {
        std::exception_ptr failure;
        {
            std::lock_guard lock(lock_);
            failure = failure_;
        }
        if (failure) {
            std::rethrow_exception(failure);
        }
    }

  private:
    const async_context& context_;
    std::function<void()> stop_all_;
    mutable std::mutex lock_;
    std::exception_ptr failure_;  // lock_
    std::atomic<bool> failed_{false};  // set once failure_ is
};

}  // namespace zorbic::standin::ffmpeg
