// The thread pool and the hold gate.
//
// Life cycle: the pool starts its first thread with the first submitted task and adds a thread
// whenever a task is queued while no thread is idle, so that work that runs long (a hold, a long
// transcode, a handler waiting for the interpreter) never starves other work. Threads that are
// running work are limited to max_running_threads; a thread blocked in a platform wait
// (pool_blocking_scope) does not count as running, and the pool may start another thread in its
// stead, up to max_threads in all: work that waits for other work on the pool (a handler that
// waits for an operation) cannot take every thread. A thread that finishes its task while more
// than max_running_threads are running (blocked threads have come back) ends; otherwise threads
// wait for the next task.
//
// Process exit: pool threads are detached and the pool's state is a heap object that is never
// destroyed; the library is linked with -z nodelete so its code stays mapped. Nothing at exit
// waits for a pool thread, so a worker that is inside a handler when the process exits (a
// handler may be waiting for the interpreter lock while the interpreter finalises) cannot
// deadlock exit, and no worker can touch a destroyed object: exit ends the threads wherever
// they are. Pool threads never keep the process alive.
//
// fork: the child has only the forking thread. The atfork handlers hold every lock of this file
// across the fork, so that none is held by a thread that the child lacks; in the child they make
// the locks and condition variables anew (the parent's threads that waited on them are not
// there, and a condition variable that still counts them would never wake the child's own
// threads) and count only the forking thread, when it is a pool thread, so that the pool starts
// new ones there. Tasks queued at the fork stay queued and run in the child too; tasks that other
// threads were running then belong to the parent.
//
// Concurrency: one mutex guards the queue and the counters; the hold gate and the handler
// results have a mutex each. No function holds two of them. Tasks run with no lock held.
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "standin/control.h"
#include "standin/system/core/apartments.h"
#include "standin/system/core/thread_pool.h"

namespace zorbic::standin {
namespace {

// Threads running work at a time, and threads in all (running, blocked in a wait or idle): the
// latter only bounds what a runaway of waiting work can make, far above what any sound use
// needs.
constexpr int max_running_threads = 64;
constexpr int max_threads = 512;

// Marks the pool's threads: set once, by the worker itself; any thread asks. A thread-specific
// key rather than a thread_local: every thread that waits asks, and with a thread_local of this
// (dlopen'ed) library asked so, the address sanitizer's leak check crashed at exit reading a
// thread's dynamic TLS.
pthread_key_t pool_thread_key() {
    static const pthread_key_t key = [] {
        pthread_key_t made{};
        pthread_key_create(&made, nullptr);
        return made;
    }();
    return key;
}

bool on_pool_thread() noexcept { return pthread_getspecific(pool_thread_key()) != nullptr; }

// Makes `object` anew in place, without ending the old one: for a lock or condition variable in
// a forked child, where the threads that held or waited on the old one don't exist.
template <typename T>
void remake_after_fork(T& object) noexcept {
    new (&object) T();
}

struct pool {
    std::mutex mutex;
    std::condition_variable work_ready;
    std::condition_variable idle;
    std::deque<std::function<void()>> queue;  // lock held
    int threads = 0;                          // lock held
    int idle_threads = 0;                     // lock held
    int blocked_threads = 0;                  // in a pool_blocking_scope; lock held
    long outstanding = 0;                     // queued + running tasks; lock held

    pool() {
        pthread_atfork([] { the_pool().mutex.lock(); }, [] { the_pool().mutex.unlock(); },
                       [] {
                           pool& p = the_pool();
                           remake_after_fork(p.mutex);
                           remake_after_fork(p.work_ready);
                           remake_after_fork(p.idle);
                           // A pool thread that forked goes on with its task in the child.
                           p.threads = on_pool_thread() ? 1 : 0;
                           p.idle_threads = 0;
                           p.blocked_threads = 0;
                           p.outstanding = static_cast<long>(p.queue.size()) + p.threads;
                       });
    }

    static pool& the_pool() {
        static auto* p = new pool;  // never destroyed (see the top of the file)
        return *p;
    }

    // Lock held.
    [[nodiscard]] int running_threads() const { return threads - blocked_threads; }

    void worker() {
        pthread_setspecific(pool_thread_key(), this);
        join_mta_for_thread_lifetime();
        std::unique_lock lock(mutex);
        for (;;) {
            ++idle_threads;
            work_ready.wait(lock, [this] { return !queue.empty(); });
            --idle_threads;
            std::function<void()> task = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            try {
                task();
            } catch (...) {
            }
            task = nullptr;  // captured references go before the task counts as done
            lock.lock();
            if (--outstanding == 0) {
                idle.notify_all();
            }
            if (running_threads() > max_running_threads) {
                --threads;  // a surplus thread, left from waits that have ended
                return;
            }
        }
    }

    // Lock held.
    void start_thread_if_needed(std::unique_lock<std::mutex>& lock) {
        if (idle_threads >= static_cast<int>(queue.size()) ||
            running_threads() >= max_running_threads || threads >= max_threads) {
            return;
        }
        try {
            std::thread([this] { worker(); }).detach();
            ++threads;
        } catch (...) {
            if (threads == 0) {
                // No thread at all: run the work here rather than never.
                std::function<void()> task = std::move(queue.front());
                queue.pop_front();
                lock.unlock();
                try {
                    task();
                } catch (...) {
                }
                task = nullptr;
                lock.lock();
                if (--outstanding == 0) {
                    idle.notify_all();
                }
            }
        }
    }
};

struct hold_gate {
    std::mutex mutex;
    bool holding = false;                                   // lock held
    std::uint64_t hold_id = 0;                              // lock held
    std::map<std::uint64_t, std::function<void()>> parked;  // by key; lock held
};

hold_gate& the_gate() {
    static auto* g = [] {
        auto* gate = new hold_gate;  // never destroyed, as the pool
        pthread_atfork([] { the_gate().mutex.lock(); }, [] { the_gate().mutex.unlock(); },
                       [] { remake_after_fork(the_gate().mutex); });
        return gate;
    }();
    return *g;
}

struct handler_results {
    std::mutex mutex;
    std::deque<HRESULT> codes;  // lock held
};

handler_results& the_results() {
    static auto* r = [] {
        auto* results = new handler_results;  // never destroyed, as the pool
        pthread_atfork([] { the_results().mutex.lock(); }, [] { the_results().mutex.unlock(); },
                       [] { remake_after_fork(the_results().mutex); });
        return results;
    }();
    return *r;
}

}  // namespace

void submit_work(std::function<void()> task) {
    pool& p = pool::the_pool();
    std::unique_lock lock(p.mutex);
    p.queue.push_back(std::move(task));
    ++p.outstanding;
    p.start_thread_if_needed(lock);
    p.work_ready.notify_one();
}

pool_blocking_scope::pool_blocking_scope() noexcept : counted_(on_pool_thread()) {
    if (!counted_) {
        return;
    }
    pool& p = pool::the_pool();
    std::unique_lock lock(p.mutex);
    ++p.blocked_threads;
    p.start_thread_if_needed(lock);
}

pool_blocking_scope::~pool_blocking_scope() {
    if (!counted_) {
        return;
    }
    pool& p = pool::the_pool();
    std::lock_guard lock(p.mutex);
    --p.blocked_threads;
}

std::uint64_t hold_ticket() noexcept {
    hold_gate& g = the_gate();
    std::lock_guard lock(g.mutex);
    return g.holding ? g.hold_id : 0;
}

bool park_completion(std::uint64_t ticket, std::uint64_t key, std::function<void()> resume) {
    hold_gate& g = the_gate();
    std::lock_guard lock(g.mutex);
    if (ticket == 0 || !g.holding || g.hold_id != ticket) {
        return false;
    }
    g.parked.emplace(key, std::move(resume));
    return true;
}

std::function<void()> unpark_completion(std::uint64_t key) {
    hold_gate& g = the_gate();
    std::lock_guard lock(g.mutex);
    auto it = g.parked.find(key);
    if (it == g.parked.end()) {
        return {};
    }
    std::function<void()> resume = std::move(it->second);
    g.parked.erase(it);
    return resume;
}

void record_handler_result(HRESULT code) {
    if (FAILED(code)) {
        SetErrorInfo(0, nullptr);  // the system takes the failure's information
    }
    handler_results& r = the_results();
    std::lock_guard lock(r.mutex);
    r.codes.push_back(code);
}

}  // namespace zorbic::standin

using namespace zorbic::standin;

void standin_hold() {
    hold_gate& g = the_gate();
    std::lock_guard lock(g.mutex);
    if (!g.holding) {
        g.holding = true;
        ++g.hold_id;
    }
}

void standin_release() {
    std::map<std::uint64_t, std::function<void()>> parked;
    {
        hold_gate& g = the_gate();
        std::lock_guard lock(g.mutex);
        g.holding = false;
        parked.swap(g.parked);
    }
    for (auto& [key, resume] : parked) {
        submit_work(std::move(resume));
    }
}

UINT32 standin_handler_results(HRESULT* results, UINT32 capacity) {
    handler_results& r = the_results();
    std::lock_guard lock(r.mutex);
    if (results == nullptr) {
        return 0;
    }
    const auto n = static_cast<UINT32>(std::min<std::size_t>(capacity, r.codes.size()));
    std::copy_n(r.codes.begin(), n, results);
    r.codes.erase(r.codes.begin(), r.codes.begin() + n);
    return n;
}

BOOL standin_wait_idle(double seconds) {
    pool& p = pool::the_pool();
    std::unique_lock lock(p.mutex);
    const auto done = [&p] { return p.outstanding == 0; };
    if (seconds < 0) {
        p.idle.wait(lock, done);
        return 1;
    }
    return p.idle.wait_for(lock, std::chrono::duration<double>(seconds), done) ? 1 : 0;
}
