// The stand-in system's thread pool, on which asynchronous work and its completion run, and the
// hold gate of the control surface (standin_hold / standin_release).
//
// Pool threads are MTA members. They are detached and the pool's state is never destroyed:
// see thread_pool.cpp for why. Every function here may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>

#include "standin/system/core/export.h"
#include "standin/win32.h"

namespace zorbic::standin {

// Runs `task` on a pool thread. The task must not throw (an exception is swallowed).
STANDIN_EXPORT void submit_work(std::function<void()> task);

// Brackets a wait in which the calling thread may block on platform work (an event wait): on a
// pool thread the pool stops counting the thread as running while the scope lasts, and may start
// another thread for queued work, so that work which waits for other work on the pool cannot
// take every thread. Nothing on other threads. Declared on the waiting thread, around the wait
// alone; never throws.
class STANDIN_EXPORT pool_blocking_scope {
  public:
    pool_blocking_scope() noexcept;
    ~pool_blocking_scope();
    pool_blocking_scope(const pool_blocking_scope&) = delete;
    pool_blocking_scope& operator=(const pool_blocking_scope&) = delete;

  private:
    bool counted_;  // whether this thread is a pool thread, counted as blocked by this scope
};

// The hold gate. Work takes a ticket when it starts: 0 when no hold is active, else the id of
// the active hold. When the work ends it parks its completion under the ticket; the park
// succeeds only while that same hold is still active, and standin_release then submits every
// parked completion to the pool. Parked completions don't count as running or queued work.
STANDIN_EXPORT std::uint64_t hold_ticket() noexcept;
// Parks `resume` under `ticket` with a caller-chosen unique `key`; false (nothing parked) when
// that hold is over or `ticket` is 0.
STANDIN_EXPORT bool park_completion(std::uint64_t ticket, std::uint64_t key,
                                    std::function<void()> resume);
// Takes back what `key` parked (to complete it otherwise, e.g. when it is cancelled); an empty
// function when nothing is parked under `key`.
STANDIN_EXPORT std::function<void()> unpark_completion(std::uint64_t key);

// Records the code that a handler returned to the system (standin_handler_results). Called on
// the thread that invoked the handler, right after it returned: a failing handler's error
// information, which the handler made the thread's current one, is taken by the system there,
// so that it doesn't linger on the thread (a pool thread would keep it forever).
STANDIN_EXPORT void record_handler_result(HRESULT code);

}  // namespace zorbic::standin
