// Injected failures and delays. A test arms, through the control surface, a failure or a delay
// for the next calls of one member of one type (the runtime class or generic interface the call
// lands on, and the member's ABI name). Every member of every stand-in object starts with
// STANDIN_ENTER(type, member), which consumes what is pending for that pair: first it sleeps
// for a pending delay, then it returns a pending failure code from the member.
//
// Concurrency: the registry is process-wide behind one mutex; when nothing is armed the entry
// check is one relaxed atomic load and nothing else. Delays sleep outside the lock. Any thread.
#pragma once

#include <atomic>

#include "standin/system/core/export.h"
#include "standin/win32.h"

namespace zorbic::standin {

// How many armed failures and delays are pending, over all members (0: nothing to check).
STANDIN_EXPORT extern std::atomic<long> injections_armed;

// Consumes what is pending for (type_name, member): sleeps for a delay, then returns a failure
// code (after originating its message as the thread's restricted error information, or after
// clearing the thread's error information when the failure has no message). S_OK when no
// failure is pending. Any thread, no lock held by the caller.
STANDIN_EXPORT HRESULT consume_injection(const char* type_name, const char* member) noexcept;

// The entry check of a member. Any thread.
inline HRESULT enter(const char* type_name, const char* member) noexcept {
    if (injections_armed.load(std::memory_order_relaxed) == 0) {
        return S_OK;
    }
    return consume_injection(type_name, member);
}

}  // namespace zorbic::standin

// The first statement of every stand-in member: returns the injected failure code, if any.
// An injected code that is not a failure is consumed and ignored (a member that "succeeds"
// without writing its out-parameters would hand garbage to its caller).
#define STANDIN_ENTER(type_name, member)                                                       \
    do {                                                                                       \
        if (const HRESULT standin_injected_ = ::zorbic::standin::enter((type_name), (member)); \
            FAILED(standin_injected_)) {                                                       \
            return standin_injected_;                                                          \
        }                                                                                      \
    } while (false)
