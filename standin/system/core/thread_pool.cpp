// The thread pool and the hold gate.
//
// Life cycle: the pool starts its first thread with the first submitted task and adds a thread
// whenever a task is queued while no thread is idle (up to max_threads), so that work that
// blocks (a hold, a long transcode, a handler waiting for the interpreter) never starves other
// work. Threads never exit.
//
// Process exit: pool threads are detached and the pool's state is a heap object that is never
// destroyed; the library is linked with -z nodelete so its code stays mapped. Nothing at exit
// waits for a pool thread, so a worker that is inside a handler when the process exits (a
// handler may be waiting for the interpreter lock while the interpreter finalises) cannot
// deadlock exit, and no worker can touch a destroyed object: exit ends the threads wherever
// they are. Pool threads never keep the process alive.
//
// fork: the child has no pool threads; an atfork handler makes the pool start new ones there.
//
// Concurrency: one mutex guards the queue and the counters; the hold gate has its own mutex.
// Tasks run with no lock held.
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "standin/control.h"
#include "standin/system/core/apartments.h"
#include "standin/system/core/thread_pool.h"

namespace zorbic::standin {
namespace {

constexpr int max_threads = 64;

struct pool {
    std::mutex mutex;
    std::condition_variable work_ready;
    std::condition_variable idle;
    std::deque<std::function<void()>> queue;  // lock held
    int threads = 0;                          // lock held
    int idle_threads = 0;                     // lock held
    long outstanding = 0;                     // queued + running tasks; lock held

    pool() {
        pthread_atfork([] { the_pool().mutex.lock(); }, [] { the_pool().mutex.unlock(); },
                       [] {
                           pool& p = the_pool();
                           p.threads = 0;
                           p.idle_threads = 0;
                           p.outstanding = static_cast<long>(p.queue.size());
                           p.mutex.unlock();
                       });
    }

    static pool& the_pool() {
        static auto* p = new pool;  // never destroyed (see the top of the file)
        return *p;
    }

    void worker() {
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
        }
    }

    // Lock held.
    void start_thread_if_needed(std::unique_lock<std::mutex>& lock) {
        if (idle_threads >= static_cast<int>(queue.size()) || threads >= max_threads) {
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
    static auto* g = new hold_gate;
    return *g;
}

struct handler_results {
    std::mutex mutex;
    std::deque<HRESULT> codes;  // lock held
};

handler_results& the_results() {
    static auto* r = new handler_results;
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
