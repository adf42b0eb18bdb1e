// The completion wait: block the calling thread until an asynchronous operation has finished.
//
//   AsyncStatus status = wait_for_completed(operation, milliseconds);   // 0xFFFFFFFF: no limit
//
// For IAsyncOperation<T> and IAsyncActionWithProgress<P>. It assigns a new completion-wait
// handler to the operation (put_Completed) and blocks until that handler has run or the time
// has passed, then gives the status the handler recorded: Started when the time ran out first.
// Raises the platform error when the event can't be made (HRESULT_FROM_WIN32(GetLastError())) or
// the operation refuses the handler (its code); in both cases the operation is left as it was.
//
// Life cycle and concurrency. The handler owns the event and the recorded status, and the
// waiter holds a reference to the handler only while it waits. After a time-out the handler
// stays assigned to the operation; when the operation later runs it, it touches only its own
// fields, and it is freed (closing its event) when the operation lets it go, on whatever thread
// that happens. Invoke records the status and sets the event: it takes no lock, touches no
// Python state and may run on any thread, also on the waiting thread inside put_Completed.
// wait_for_completed is called with the interpreter lock released, on any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

#include "platform/abi/foundation.h"
#include "platform/com_ptr.h"
#include "platform/delegate.h"
#include "platform/hresult_error.h"

namespace zorbic {

namespace detail {

// An owned manual-reset event, not signalled when made. Any thread.
class wait_event {
  public:
    // Raises HRESULT_FROM_WIN32(GetLastError()) when CreateEventW fails.
    wait_event();
    wait_event(const wait_event&) = delete;
    wait_event& operator=(const wait_event&) = delete;
    ~wait_event();

    void set() const noexcept;
    // Blocks until set or until `milliseconds` have passed (0xFFFFFFFF: no limit); true when
    // set. Raises the platform error when the wait itself fails.
    bool wait(std::uint32_t milliseconds) const;

  private:
    HANDLE handle_;
};

template <typename Async>
struct completed_handler;
template <typename T>
struct completed_handler<abi::IAsyncOperation<T>> {
    using type = abi::IAsyncOperationCompletedHandler<T>;
};
template <typename P>
struct completed_handler<abi::IAsyncActionWithProgress<P>> {
    using type = abi::IAsyncActionWithProgressCompletedHandler<P>;
};
template <typename Async>
using completed_handler_t = typename completed_handler<Async>::type;

// The completion-wait handler of an operation of type Async.
template <typename Async>
class completion_waiter final
    : public delegate_base<completed_handler_t<Async>, completion_waiter<Async>> {
  public:
    completion_waiter() = default;  // raises when the event can't be made

    // Any thread, no lock.
    HRESULT STDMETHODCALLTYPE Invoke(Async* /*operation*/,
                                     abi::AsyncStatus status) noexcept override {
        status_.store(status, std::memory_order_release);
        event_.set();
        return S_OK;
    }

    // The waiting thread, while it holds its reference.
    bool wait(std::uint32_t milliseconds) const { return event_.wait(milliseconds); }
    abi::AsyncStatus status() const noexcept { return status_.load(std::memory_order_acquire); }

  private:
    wait_event event_;
    std::atomic<abi::AsyncStatus> status_{abi::AsyncStatus::Started};
};

// The operation interface of a pointer to it or to an object that implements it.
template <typename T>
abi::IAsyncOperation<T>* async_interface(abi::IAsyncOperation<T>* async) noexcept {
    return async;
}
template <typename P>
abi::IAsyncActionWithProgress<P>* async_interface(
    abi::IAsyncActionWithProgress<P>* async) noexcept {
    return async;
}

}  // namespace detail

// Any thread, without the interpreter lock. Raises the platform error.
template <typename Async>
abi::AsyncStatus wait_for_completed(Async* async, std::uint32_t milliseconds) {
    auto* operation = detail::async_interface(async);
    using waiter_type = detail::completion_waiter<std::remove_pointer_t<decltype(operation)>>;
    com_ptr<waiter_type> waiter(new waiter_type(), steal);
    check_hresult(operation->put_Completed(waiter.get()));
    waiter->wait(milliseconds);
    return waiter->status();
}

}  // namespace zorbic
