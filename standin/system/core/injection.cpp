// The registry of injected failures and delays (see injection.h). Entries for one member are
// consumed in the order they were armed. The registry is a never-destroyed singleton behind
// one mutex, so pool threads may still consult it while the process exits.
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "standin/control.h"
#include "standin/system/core/injection.h"
#include "standin/system/core/strings.h"

namespace zorbic::standin {

std::atomic<long> injections_armed{0};

namespace {

struct pending_failure {
    HRESULT code;
    bool has_message;
    std::u16string message;
    int remaining;
};

struct pending_delay {
    double seconds;
    int remaining;
};

struct pending {
    std::deque<pending_failure> failures;
    std::deque<pending_delay> delays;
};

struct registry {
    std::mutex mutex;
    std::map<std::pair<std::string, std::string>, pending> entries;  // lock held
};

registry& the_registry() {
    static auto* r = new registry;
    return *r;
}

// Takes one use of the front entry of `queue`; lock held.
template <typename Entry>
Entry take_one(std::deque<Entry>& queue) {
    Entry e = queue.front();
    if (--queue.front().remaining == 0) {
        queue.pop_front();
        injections_armed.fetch_sub(1, std::memory_order_relaxed);
    }
    return e;
}

}  // namespace

HRESULT consume_injection(const char* type_name, const char* member) noexcept {
    try {
        registry& r = the_registry();
        double delay = 0;
        bool fail = false;
        pending_failure failure{};
        {
            std::lock_guard lock(r.mutex);
            auto it = r.entries.find({type_name, member});
            if (it == r.entries.end()) {
                return S_OK;
            }
            if (!it->second.delays.empty()) {
                delay = take_one(it->second.delays).seconds;
            }
            if (!it->second.failures.empty()) {
                failure = take_one(it->second.failures);
                fail = true;
            }
            if (it->second.delays.empty() && it->second.failures.empty()) {
                r.entries.erase(it);
            }
        }
        if (delay > 0) {
            std::this_thread::sleep_for(std::chrono::duration<double>(delay));
        }
        if (!fail) {
            return S_OK;
        }
        if (FAILED(failure.code)) {
            if (failure.has_message) {
                HSTRING message = nullptr;
                create_hstring(failure.message, &message);
                RoOriginateLanguageException(failure.code, message, nullptr);
                WindowsDeleteString(message);
            } else {
                SetErrorInfo(0, nullptr);  // no stale information for the caller to pick up
            }
        }
        return failure.code;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace zorbic::standin

void standin_fail_next(const char* type_name, const char* member, HRESULT hr, const WCHAR* message,
                       UINT32 length, int count) {
    using namespace zorbic::standin;
    if (type_name == nullptr || member == nullptr || count <= 0) {
        return;
    }
    registry& r = the_registry();
    std::lock_guard lock(r.mutex);
    pending_failure f{hr, message != nullptr,
                      message != nullptr ? std::u16string(message, length) : std::u16string(),
                      count};
    r.entries[{type_name, member}].failures.push_back(std::move(f));
    injections_armed.fetch_add(1, std::memory_order_relaxed);
}

void standin_delay_next(const char* type_name, const char* member, double seconds, int count) {
    using namespace zorbic::standin;
    if (type_name == nullptr || member == nullptr || count <= 0) {
        return;
    }
    registry& r = the_registry();
    std::lock_guard lock(r.mutex);
    r.entries[{type_name, member}].delays.push_back({seconds > 0 ? seconds : 0, count});
    injections_armed.fetch_add(1, std::memory_order_relaxed);
}

void standin_reset_injections() {
    using namespace zorbic::standin;
    registry& r = the_registry();
    std::lock_guard lock(r.mutex);
    r.entries.clear();
    injections_armed.store(0, std::memory_order_relaxed);
}
