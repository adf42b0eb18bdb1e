// The asynchronous operations of the Windows test components: IAsyncOperation<T> and
// IAsyncActionWithProgress<double>, with the rules of Windows (those that standin/system keeps
// too, core/async.h):
//   - the work runs on the system's thread pool (parked while the script holds), and its
//     completion, progress and completion handlers run on that pool's threads;
//   - the completion handler can be assigned once (E_ILLEGAL_DELEGATE_ASSIGNMENT the second
//     time); one assigned after completion runs at once, on the assigning thread;
//   - the status changes before the handler runs; GetResults before completion or after Cancel
//     fails with E_ILLEGAL_METHOD_CALL, after a failure it returns the failure code;
//   - Cancel requests cancellation (a parked operation completes as Canceled at once) and does
//     nothing after completion; Close while running fails with E_ILLEGAL_STATE_CHANGE, after
//     Close every other member fails with E_ILLEGAL_METHOD_CALL;
//   - ids are unique and never 0; ErrorCode is the failure code after Error, else S_OK.
// The pool task holds a reference, so an operation lives until it has delivered its completion.
// Handlers are invoked and released with no lock held.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>

#include "platform/abi/foundation.h"
#include "tests/windows/components/object.h"
#include "tests/windows/components/script.h"

namespace zorbic::components {

using abi::AsyncStatus;
using abi::IAsyncInfo;

std::uint32_t next_async_id() noexcept;

inline constexpr WCHAR info_type[] = L"Windows.Foundation.IAsyncInfo";

// What an operation's work produced: a failure code, or (for operations) a result.
template <typename R>
struct outcome {
    HRESULT code = S_OK;
    com_ptr<R> result;
};

// The state and IAsyncInfo shared by operations and actions. Derived implements Async (the
// typed interface) and names its completion handler type Handler.
template <typename Derived, typename Async, typename Handler, typename R>
class async_base : public implements<Derived, Async, IAsyncInfo> {
  public:
    static constexpr const WCHAR* class_name = nullptr;

    HRESULT STDMETHODCALLTYPE get_Id(UINT32* id) override {
        std::lock_guard lock(mutex_);
        if (closed_) {
            return E_ILLEGAL_METHOD_CALL;
        }
        *id = id_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Status(AsyncStatus* status) override {
        std::lock_guard lock(mutex_);
        if (closed_) {
            return E_ILLEGAL_METHOD_CALL;
        }
        *status = status_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ErrorCode(HRESULT* code) override {
        std::lock_guard lock(mutex_);
        if (closed_) {
            return E_ILLEGAL_METHOD_CALL;
        }
        *code = status_ == AsyncStatus::Error ? outcome_.code : S_OK;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Cancel() override {
        if (const HRESULT hr = enter(info_type, L"Cancel"); FAILED(hr)) {
            return hr;
        }
        bool parked = false;
        {
            std::lock_guard lock(mutex_);
            if (closed_) {
                return E_ILLEGAL_METHOD_CALL;
            }
            if (delivered_) {
                return S_OK;
            }
            cancel_requested_.store(true, std::memory_order_release);
            parked = !started_;
        }
        if (parked) {
            // Never started (held): completes as canceled now, on the pool.
            com_ptr<Derived> keep(static_cast<Derived*>(this), borrow);
            submit_now([keep] { keep->deliver(); });
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        if (const HRESULT hr = enter(info_type, L"Close"); FAILED(hr)) {
            return hr;
        }
        com_ptr<Handler> handler;
        outcome<R> dropped;
        {
            std::lock_guard lock(mutex_);
            if (closed_) {
                return S_OK;
            }
            if (!delivered_) {
                return E_ILLEGAL_STATE_CHANGE;
            }
            closed_ = true;
            handler = std::move(completed_);
            dropped = std::move(outcome_);
        }
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE put_Completed(Handler* handler) override {
        if (const HRESULT hr = enter(Derived::generic_name, L"put_Completed"); FAILED(hr)) {
            return hr;
        }
        com_ptr<Handler> now;
        AsyncStatus status = AsyncStatus::Started;
        {
            std::lock_guard lock(mutex_);
            if (closed_) {
                return E_ILLEGAL_METHOD_CALL;
            }
            if (assigned_) {
                return E_ILLEGAL_DELEGATE_ASSIGNMENT;
            }
            assigned_ = true;
            if (delivered_) {
                now = com_ptr<Handler>(handler, borrow);
                status = status_;
            } else {
                completed_ = com_ptr<Handler>(handler, borrow);
            }
        }
        if (now) {
            invoke(now, status);
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Completed(Handler** handler) override {
        std::lock_guard lock(mutex_);
        if (closed_) {
            return E_ILLEGAL_METHOD_CALL;
        }
        completed_.copy_to(handler);
        return S_OK;
    }

    // Starts `work` (outcome<R>(Derived&)) on the pool. Called once, by the maker.
    template <typename Work>
    void start(Work work) {
        operation_started();
        com_ptr<Derived> keep(static_cast<Derived*>(this), borrow);
        if (!submit([keep, work = std::move(work)]() mutable {
                keep->mark_started();
                outcome<R> result = keep->cancellation_requested() ? outcome<R>{} : work(*keep);
                keep->finish(std::move(result));
            })) {
            finish(outcome<R>{E_OUTOFMEMORY, nullptr});
        }
    }

    bool cancellation_requested() const noexcept {
        return cancel_requested_.load(std::memory_order_acquire);
    }

  protected:
    async_base() noexcept : id_(next_async_id()) {}

    // Lock held by callers: the delivered outcome.
    std::mutex mutex_;
    AsyncStatus status_ = AsyncStatus::Started;
    outcome<R> outcome_;
    bool closed_ = false;
    bool delivered_ = false;

    void invoke(const com_ptr<Handler>& handler, AsyncStatus status) noexcept {
        handler_returned(handler->Invoke(static_cast<Async*>(static_cast<Derived*>(this)), status));
    }

  private:
    void mark_started() noexcept {
        std::lock_guard lock(mutex_);
        started_ = true;
    }
    void finish(outcome<R> result) noexcept {
        {
            std::lock_guard lock(mutex_);
            if (delivered_) {  // canceled before its work ran: the outcome is not kept
                return;
            }
            outcome_ = std::move(result);
        }
        deliver();
    }
    // Sets the final status and runs the completion handler; once.
    void deliver() noexcept {
        com_ptr<Handler> handler;
        AsyncStatus status;
        {
            std::lock_guard lock(mutex_);
            if (delivered_) {
                return;
            }
            delivered_ = true;
            if (cancellation_requested()) {
                status_ = AsyncStatus::Canceled;
                outcome_ = {};
            } else if (FAILED(outcome_.code)) {
                status_ = AsyncStatus::Error;
                outcome_.result = nullptr;
            } else {
                status_ = AsyncStatus::Completed;
            }
            status = status_;
            handler = std::move(completed_);
        }
        if (handler) {
            invoke(handler, status);
        }
        static_cast<Derived*>(this)->on_final();
        operation_delivered();
    }

    const std::uint32_t id_;
    std::atomic<bool> cancel_requested_{false};
    bool started_ = false;
    bool assigned_ = false;
    com_ptr<Handler> completed_;
};

// IAsyncOperation<T>, whose result is an R (the abi form of T is R*).
template <typename T, typename R>
class async_operation final
    : public async_base<async_operation<T, R>, abi::IAsyncOperation<T>,
                        abi::IAsyncOperationCompletedHandler<T>, R> {
  public:
    static constexpr const WCHAR* generic_name = L"Windows.Foundation.IAsyncOperation`1";

    HRESULT STDMETHODCALLTYPE GetResults(R** results) override {
        *results = nullptr;
        std::lock_guard lock(this->mutex_);
        if (this->closed_ || !this->delivered_ || this->status_ == AsyncStatus::Canceled) {
            return E_ILLEGAL_METHOD_CALL;
        }
        if (this->status_ == AsyncStatus::Error) {
            return this->outcome_.code;
        }
        this->outcome_.result.copy_to(results);
        return S_OK;
    }

    void on_final() noexcept {}
};

// IAsyncActionWithProgress<double>: its work reports progress through report().
class async_action final
    : public async_base<async_action, abi::IAsyncActionWithProgress<double>,
                        abi::IAsyncActionWithProgressCompletedHandler<double>, IUnknown> {
  public:
    static constexpr const WCHAR* generic_name = L"Windows.Foundation.IAsyncActionWithProgress`1";
    using progress_handler = abi::IAsyncActionProgressHandler<double>;

    HRESULT STDMETHODCALLTYPE put_Progress(progress_handler* handler) override {
        if (const HRESULT hr = enter(generic_name, L"put_Progress"); FAILED(hr)) {
            return hr;
        }
        com_ptr<progress_handler> old;
        std::lock_guard lock(mutex_);
        if (closed_) {
            return E_ILLEGAL_METHOD_CALL;
        }
        old = std::move(progress_);
        if (!delivered_) {  // a final action reports no progress: nothing is kept
            progress_ = com_ptr<progress_handler>(handler, borrow);
            progress_assigned_.notify_all();
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Progress(progress_handler** handler) override {
        std::lock_guard lock(mutex_);
        if (closed_) {
            return E_ILLEGAL_METHOD_CALL;
        }
        progress_.copy_to(handler);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetResults() override {
        std::lock_guard lock(mutex_);
        if (closed_ || !delivered_ || status_ == AsyncStatus::Canceled) {
            return E_ILLEGAL_METHOD_CALL;
        }
        return status_ == AsyncStatus::Error ? outcome_.code : S_OK;
    }

    // On the work's pool thread: runs the progress handler, if any, with `percent`.
    void report(double percent) noexcept {
        com_ptr<progress_handler> handler;
        {
            std::lock_guard lock(mutex_);
            handler = progress_;
        }
        if (handler) {
            handler_returned(handler->Invoke(this, percent));
        }
    }

    // On the work's pool thread: waits until a progress handler is assigned (or cancellation
    // is requested), at most `milliseconds`.
    void wait_for_progress_handler(DWORD milliseconds) noexcept {
        std::unique_lock lock(mutex_);
        progress_assigned_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] {
            return progress_ || cancellation_requested();
        });
    }

    void on_final() noexcept {
        com_ptr<progress_handler> handler;
        std::lock_guard lock(mutex_);
        handler = std::move(progress_);
    }

  private:
    com_ptr<progress_handler> progress_;
    std::condition_variable progress_assigned_;
};

}  // namespace zorbic::components
