// Event objects and waiting: CreateEventW, SetEvent, ResetEvent, WaitForSingleObject,
// CloseHandle.
//
// A HANDLE is a key into the process's handle table, which owns the event through a shared
// pointer; a wait holds its own share, so closing a handle that another thread is waiting on
// leaves that wait intact (as a kernel object outlives its handles while in use). An unknown
// handle fails with ERROR_INVALID_HANDLE.
//
// Concurrency: the table has one mutex, each event its own mutex and condition variable.
// Waits run with only the event's mutex held (released while blocked). Any thread; a pool thread
// that blocks in a wait counts as blocked for the pool (pool_blocking_scope), which may then
// start another thread.
//
// fork: the table's mutex is held across the fork; in the child it and every event's mutex and
// condition variable are made anew, since the threads that held or waited on them are not there.
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "standin/system/core/injection.h"
#include "standin/system/core/thread_pool.h"

namespace zorbic::standin {
namespace {

struct event {
    event(bool manual, bool initial) : manual_reset(manual), signaled(initial) {}
    std::mutex mutex;
    std::condition_variable changed;
    const bool manual_reset;
    bool signaled;  // lock held
};

struct handle_table {
    std::mutex mutex;
    std::map<std::uintptr_t, std::shared_ptr<event>> events;  // lock held
    std::uintptr_t next = 0x1000;                             // lock held
};

void remake_after_fork(handle_table& t) noexcept {
    new (&t.mutex) std::mutex();
    for (auto& [key, e] : t.events) {
        new (&e->mutex) std::mutex();
        new (&e->changed) std::condition_variable();
    }
}

handle_table& table() {
    static auto* t = [] {
        auto* created = new handle_table;  // never destroyed: pool threads may wait at exit
        pthread_atfork([] { table().mutex.lock(); }, [] { table().mutex.unlock(); },
                       [] { remake_after_fork(table()); });
        return created;
    }();
    return *t;
}

std::shared_ptr<event> find(HANDLE handle) {
    handle_table& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.events.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == t.events.end() ? nullptr : it->second;
}

}  // namespace
}  // namespace zorbic::standin

using namespace zorbic::standin;

// Named events are not shared here: a name is ignored. Fails (null, the code's Win32 error as
// the last error) when the control surface injected a failure for ("kernel32", "CreateEventW").
HANDLE CreateEventW(SECURITY_ATTRIBUTES* /*attributes*/, BOOL manualReset, BOOL initialState,
                    LPCWSTR /*name*/) {
    if (const HRESULT hr = enter("kernel32", "CreateEventW"); FAILED(hr)) {
        SetLastError(static_cast<DWORD>(hr) & 0xFFFFu);
        return nullptr;
    }
    try {
        auto e = std::make_shared<event>(manualReset != 0, initialState != 0);
        handle_table& t = table();
        std::lock_guard lock(t.mutex);
        const std::uintptr_t key = t.next;
        t.next += 4;
        t.events.emplace(key, std::move(e));
        SetLastError(ERROR_SUCCESS);
        return reinterpret_cast<HANDLE>(key);
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

BOOL SetEvent(HANDLE handle) {
    const std::shared_ptr<event> e = find(handle);
    if (!e) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    {
        std::lock_guard lock(e->mutex);
        e->signaled = true;
    }
    if (e->manual_reset) {
        e->changed.notify_all();
    } else {
        e->changed.notify_one();
    }
    return 1;
}

BOOL ResetEvent(HANDLE handle) {
    const std::shared_ptr<event> e = find(handle);
    if (!e) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    std::lock_guard lock(e->mutex);
    e->signaled = false;
    return 1;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    const std::shared_ptr<event> e = find(handle);
    if (!e) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    const auto ready = [&e] { return e->signaled; };
    const auto take = [&e] {
        if (!e->manual_reset) {
            e->signaled = false;  // an auto-reset event releases one waiter
        }
        return WAIT_OBJECT_0;
    };
    {
        std::lock_guard lock(e->mutex);
        if (ready()) {
            return take();
        }
        if (milliseconds == 0) {
            return WAIT_TIMEOUT;
        }
    }
    // This wait blocks: the pool is told before the event's lock is taken again.
    const pool_blocking_scope blocking;
    std::unique_lock lock(e->mutex);
    if (milliseconds == INFINITE) {
        e->changed.wait(lock, ready);
    } else if (!e->changed.wait_for(lock, std::chrono::milliseconds(milliseconds), ready)) {
        return WAIT_TIMEOUT;
    }
    return take();
}

BOOL CloseHandle(HANDLE handle) {
    std::shared_ptr<event> closed;  // destroyed with no lock held
    handle_table& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.events.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == t.events.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    closed = std::move(it->second);
    t.events.erase(it);
    return 1;
}
