// The event of the completion wait. Any thread; the handle is the event's own.
#include "platform/wait.h"

namespace zorbic::detail {

wait_event::wait_event()
    : handle_(CreateEventW(nullptr, /*manualReset=*/1, /*initialState=*/0, nullptr)) {
    // Throwing from the constructor means the destructor does not run, so CloseHandle never sees
    // the null handle.
    if (handle_ == nullptr) {
        throw_last_error();
    }
}

wait_event::~wait_event() { CloseHandle(handle_); }

// The event is manual-reset and no member resets it, so once it is set, later waits return at
// once.
void wait_event::set() const noexcept { SetEvent(handle_); }

bool wait_event::wait(std::uint32_t milliseconds) const {
    const DWORD result = WaitForSingleObject(handle_, milliseconds);
    if (result == WAIT_FAILED) {
        throw_last_error();
    }
    return result == WAIT_OBJECT_0;
}

#ifdef _WIN32
int wait_event::wait_or(HANDLE other, std::uint32_t milliseconds) const {
    const HANDLE handles[2] = {handle_, other};
    const DWORD result = WaitForMultipleObjects(2, handles, FALSE, milliseconds);
    if (result == WAIT_FAILED) {
        throw_last_error();
    }
    // When both events are set the lower index is reported, so this event wins over `other`.
    if (result == WAIT_OBJECT_0) {
        return 0;
    }
    return result == WAIT_OBJECT_0 + 1 ? 1 : -1;
}
#endif

}  // namespace zorbic::detail
