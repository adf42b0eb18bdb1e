// The script's state, the pool, and the control functions that the tests call through ctypes
// (tests/windows/script.py wraps them). Every control function may be called from any thread.
#include "tests/windows/components/script.h"

#include <atomic>
#include <cstring>
#include <memory>

#include "tests/windows/components/async.h"

namespace zorbic::components {

std::atomic<long>& live_objects() noexcept {
    static std::atomic<long> count{0};
    return count;
}

std::uint32_t next_async_id() noexcept {
    static std::atomic<std::uint32_t> next{1};
    std::uint32_t id = next.fetch_add(1, std::memory_order_relaxed);
    return id != 0 ? id : next.fetch_add(1, std::memory_order_relaxed);
}

script_state& script() noexcept {
    static script_state* state = new script_state;  // never destroyed: see script.h
    return *state;
}

namespace {

wstring key_of(const WCHAR* type, const WCHAR* member) {
    wstring key(type);
    key += L'.';
    key += member;
    return key;
}

void CALLBACK run_work(PTP_CALLBACK_INSTANCE, void* context) {
    std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(context));
    (*work)();
}

}  // namespace

bool submit_now(std::function<void()> work) noexcept {
    try {
        auto* copy = new std::function<void()>(std::move(work));
        if (TrySubmitThreadpoolCallback(run_work, copy, nullptr)) {
            return true;
        }
        delete copy;
    } catch (...) {
    }
    return false;
}

HRESULT enter(const WCHAR* type, const WCHAR* member) noexcept {
    DWORD delay = 0;
    HRESULT result = S_OK;
    try {
        const wstring key = key_of(type, member);
        script_state& s = script();
        std::lock_guard lock(s.mutex);
        ++s.calls[key];
        if (auto found = s.delays.find(key); found != s.delays.end() && !found->second.empty()) {
            delay = found->second.front();
            found->second.pop_front();
        }
        if (auto found = s.failures.find(key);
            found != s.failures.end() && !found->second.empty()) {
            result = found->second.front();
            found->second.pop_front();
        }
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    if (delay != 0) {
        Sleep(delay);
    }
    return result;
}

void record(wstring line) noexcept {
    script_state& s = script();
    std::lock_guard lock(s.mutex);
    try {
        s.log.push_back(std::move(line));
    } catch (...) {
    }
}

bool submit(std::function<void()> work) noexcept {
    script_state& s = script();
    {
        std::lock_guard lock(s.mutex);
        if (s.held) {
            try {
                s.parked.push_back(std::move(work));
                return true;
            } catch (...) {
                return false;
            }
        }
    }
    return submit_now(std::move(work));
}

void operation_started() noexcept {
    script_state& s = script();
    std::lock_guard lock(s.mutex);
    ++s.pending;
}

void operation_delivered() noexcept {
    script_state& s = script();
    std::lock_guard lock(s.mutex);
    --s.pending;
}

void handler_returned(HRESULT result) noexcept {
    script_state& s = script();
    std::lock_guard lock(s.mutex);
    try {
        s.handler_results.push_back(result);
        s.handler_threads.push_back(GetCurrentThreadId());
    } catch (...) {
    }
}

wstring text_of(HSTRING value) {
    UINT32 length = 0;
    const WCHAR* text = WindowsGetStringRawBuffer(value, &length);
    return text != nullptr ? wstring(text, length) : wstring();
}

HRESULT make_string(const wstring& text, HSTRING* out) noexcept {
    return WindowsCreateString(text.data(), static_cast<UINT32>(text.size()), out);
}

}  // namespace zorbic::components

// ---- The control functions -------------------------------------------------------------------

using namespace zorbic::components;

#define CONTROL extern "C" __declspec(dllexport)

namespace {

// Copies `items` into out[capacity]; returns how many there are (more than capacity: call
// again with room for all).
template <typename T>
int copy_out(const std::vector<T>& items, T* out, int capacity) {
    const int count = static_cast<int>(items.size());
    for (int i = 0; i < count && i < capacity; ++i) {
        out[i] = items[i];
    }
    return count;
}

void release_all() {
    std::vector<std::function<void()>> parked;
    {
        script_state& s = script();
        std::lock_guard lock(s.mutex);
        s.held = false;
        parked.swap(s.parked);
    }
    for (auto& work : parked) {
        if (!submit_now(work)) {
            work();  // the pool refused: run it here rather than lose it
        }
    }
}

}  // namespace

// Forgets every scripted failure, delay and answer, the counts, the log and the records;
// releases held work first.
CONTROL void zt_reset() {
    release_all();
    script_state& s = script();
    std::lock_guard lock(s.mutex);
    s.failures.clear();
    s.delays.clear();
    s.calls.clear();
    s.absent.clear();
    s.api_queries = 0;
    s.handler_results.clear();
    s.handler_threads.clear();
    s.log.clear();
    s.can_transcode = true;
    s.failure_reason = 0;
    s.transcode_steps = 4;
    s.step_milliseconds = 0;
    s.transcode_waits_for_progress_handler = false;
}

CONTROL long zt_live_objects() { return live_objects().load(); }

CONTROL void zt_release() { release_all(); }

CONTROL long zt_pending() {
    script_state& s = script();
    std::lock_guard lock(s.mutex);
    return s.pending;
}

// Asynchronous work started from now on waits for zt_release.
CONTROL void zt_hold() {
    script_state& s = script();
    std::lock_guard lock(s.mutex);
    s.held = true;
}


// The next `count` calls of `member` on `type` fail with `code`.
CONTROL void zt_fail_next(const WCHAR* type, const WCHAR* member, HRESULT code, int count) {
    script_state& s = script();
    std::lock_guard lock(s.mutex);
    auto& queue = s.failures[key_of(type, member)];
    queue.assign(static_cast<std::size_t>(count), code);
}

// The next `count` calls of `member` on `type` take `milliseconds` before they answer.
CONTROL void zt_delay_next(const WCHAR* type, const WCHAR* member, DWORD milliseconds,
                           int count) {
    script_state& s = script();
    std::lock_guard lock(s.mutex);
    s.delays[key_of(type, member)].assign(static_cast<std::size_t>(count), milliseconds);
}

CONTROL long zt_calls(const WCHAR* type, const WCHAR* member) {
    script_state& s = script();
    std::lock_guard lock(s.mutex);
    auto found = s.calls.find(key_of(type, member));
    return found == s.calls.end() ? 0 : found->second;
}

// What ApiInformation answers for the member (any arity) from now on.
CONTROL void zt_set_present(const WCHAR* type, const WCHAR* member, BOOL present) {
    script_state& s = script();
    std::lock_guard lock(s.mutex);
    if (present) {
        s.absent.erase(key_of(type, member));
    } else {
        s.absent.insert(key_of(type, member));
    }
}

CONTROL long zt_api_queries() {
    script_state& s = script();
    std::lock_guard lock(s.mutex);
    return s.api_queries;
}

// The codes that handlers returned, in order, and the threads they ran on; drained.
CONTROL int zt_handler_results(HRESULT* out, DWORD* threads, int capacity) {
    script_state& s = script();
    std::lock_guard lock(s.mutex);
    const int count = copy_out(s.handler_results, out, capacity);
    copy_out(s.handler_threads, threads, capacity);
    if (count <= capacity) {
        s.handler_results.clear();
        s.handler_threads.clear();
    }
    return count;
}

// The log, one line per entry ending in '\n', into out[capacity]; returns the length needed.
CONTROL int zt_log(WCHAR* out, int capacity) {
    script_state& s = script();
    std::lock_guard lock(s.mutex);
    wstring all;
    for (const auto& line : s.log) {
        all += line;
        all += L'\n';
    }
    const int length = static_cast<int>(all.size());
    if (length < capacity) {
        std::memcpy(out, all.c_str(), (all.size() + 1) * sizeof(WCHAR));
    }
    return length;
}

// What prepares answer from now on.
CONTROL void zt_set_prepare(BOOL can_transcode, int failure_reason) {
    script_state& s = script();
    std::lock_guard lock(s.mutex);
    s.can_transcode = can_transcode != FALSE;
    s.failure_reason = failure_reason;
}

// How a transcode runs from now on: `steps` progress reports, `milliseconds` before each, and
// first, when `wait_for_progress_handler`, until its progress handler is assigned (10 s at most).
CONTROL void zt_set_transcode(int steps, DWORD milliseconds, BOOL wait_for_progress_handler) {
    script_state& s = script();
    std::lock_guard lock(s.mutex);
    s.transcode_steps = steps;
    s.step_milliseconds = milliseconds;
    s.transcode_waits_for_progress_handler = wait_for_progress_handler != FALSE;
}
