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
//
// A caller that must do something between pieces of the wait (the interpreter's main thread,
// which looks at its signals) waits through a completion_wait instead: made by assigning the
// handler, it waits as many times as the caller likes, and, on Windows, also wakes when an event
// of the caller's is set (wait_or).
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>
#include <utility>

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
#ifdef _WIN32
    // As wait, and also wakes when `other` is set: 0 when this event is set, 1 when `other`
    // is, -1 when the time has passed.
    int wait_or(HANDLE other, std::uint32_t milliseconds) const;
#endif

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
#ifdef _WIN32
    int wait_or(HANDLE other, std::uint32_t milliseconds) const {
        return event_.wait_or(other, milliseconds);
    }
#endif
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

// A completion wait over an operation of type Async (or an object that implements it): the
// new completion-wait handler assigned to it, and the waiter's reference to that handler. Made
// and used on one thread, without the interpreter lock; not copyable.
template <typename Async>
class completion_wait {
    using operation_type =
        std::remove_pointer_t<decltype(detail::async_interface(std::declval<Async*>()))>;
    using waiter_type = detail::completion_waiter<operation_type>;

  public:
    // Assigns the handler. Raises the platform error when the event can't be made or the
    // operation refuses the handler; the operation is left as it was then.
    explicit completion_wait(Async* async) : waiter_(new waiter_type(), steal) {
        check_hresult(detail::async_interface(async)->put_Completed(waiter_.get()));
    }
    completion_wait(const completion_wait&) = delete;
    completion_wait& operator=(const completion_wait&) = delete;

    // Blocks until the handler has run or `milliseconds` have passed (0xFFFFFFFF: no limit);
    // true when it has run.
    bool wait(std::uint32_t milliseconds) const { return waiter_->wait(milliseconds); }
#ifdef _WIN32
    // As wait, and also wakes when `other` is set: 0 when the handler has run, 1 when `other`
    // is set, -1 when the time has passed.
    int wait_or(HANDLE other, std::uint32_t milliseconds) const {
        return waiter_->wait_or(other, milliseconds);
    }
#endif
    // The status the handler recorded: Started until it has run.
    abi::AsyncStatus status() const noexcept { return waiter_->status(); }

  private:
    com_ptr<waiter_type> waiter_;
};

// Any thread, without the interpreter lock. Raises the platform error.
template <typename Async>
abi::AsyncStatus wait_for_completed(Async* async, std::uint32_t milliseconds) {
    const completion_wait<Async> waiting(async);
    waiting.wait(milliseconds);
    return waiting.status();
}

}  // namespace zorbic
