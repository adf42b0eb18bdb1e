// Asynchronous operations and actions: the generic objects behind IAsyncOperation<T> and
// IAsyncActionWithProgress<P> that every stand-in class returns.
//
//   ref<IAsyncOperation<T>> make_async_operation<T>(work)
//       work: async_outcome<async_result_t<T>>(const async_context&)
//   ref<IAsyncActionWithProgress<P>> make_async_action_with_progress<P>(work)
//       work: HRESULT(const progress_context<P>&)
//
// Life cycle: making the object queues its work on the thread pool; the queued task holds a
// reference, so the object lives until its work has finished and its completion was delivered,
// even when every caller let go. When the work returns, the object completes (Completed, or
// Error with the work's failure code, or Canceled when cancellation was requested meanwhile):
// it sets the status, then invokes the completion handler, if one is assigned, on the pool
// thread, and releases the handler; then it releases the progress handler too, and a progress
// handler assigned later is not kept (none of them can run any more). Work that started while
// standin_hold was active parks its completion until standin_release (or until Cancel, which
// completes it as Canceled). The rules are those of Windows:
//   - the completion handler can be assigned once; a second put_Completed fails with
//     E_ILLEGAL_DELEGATE_ASSIGNMENT. Assigning null counts as the one assignment.
//   - a handler assigned after completion runs at once, on the assigning thread, inside
//     put_Completed.
//   - GetResults before completion or after Cancel fails with E_ILLEGAL_METHOD_CALL, after a
//     failure it returns the failure code.
//   - Cancel requests cancellation of running work (the work sees it through its context) and
//     does nothing after completion, nor once the work has committed to its outcome
//     (async_context::commit): the status then always says what the work did. Work started
//     under standin_hold counts as running until its completion is delivered, so Cancel
//     before then ends it Canceled, committed or not (the hold's contract).
//   - Close while running fails with E_ILLEGAL_STATE_CHANGE; after Close every other member
//     fails with E_ILLEGAL_METHOD_CALL.
//   - ids are unique and never 0; ErrorCode is the failure code after Error, else S_OK.
//   - progress handlers run on the pool thread that runs the work, when it reports progress.
// Every code that a handler returns to the system is recorded (standin_handler_results).
//
// Concurrency: every member may be called from any thread. One mutex per object guards its
// state; handlers are invoked and released with no lock held, so a handler may call back into
// the object.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/abi/foundation.h"
#include "standin/system/core/object.h"
#include "standin/system/core/ref.h"
#include "standin/system/core/thread_pool.h"

namespace zorbic::standin {

using abi::AsyncStatus;

// A new asynchronous id: unique in the process, never 0. Any thread.
STANDIN_EXPORT std::uint32_t next_async_id() noexcept;

// What the work of an operation over T produces: an owning ref for interface results, the
// value itself for scalars.
template <typename T>
using async_result_t = std::conditional_t<std::is_pointer_v<abi::abi_t<T>>,
                                          ref<std::remove_pointer_t<abi::abi_t<T>>>, abi::abi_t<T>>;

// The failure of a piece of work.
struct async_failure {
    HRESULT code;
};

// The result of an operation's work, or its failure.
template <typename R>
class async_outcome {
  public:
    async_outcome(R value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
    async_outcome(async_failure failure)                  // NOLINT(google-explicit-constructor)
        : code_(FAILED(failure.code) ? failure.code : E_FAIL) {}

    HRESULT code() const noexcept { return code_; }
    const R& value() const noexcept { return value_; }

  private:
    HRESULT code_ = S_OK;
    R value_{};
};

// Where an object's work stands with respect to Cancel; one atomic per object, changed only
// by compare-and-swap from `running` (but for the hold's Cancel, see Cancel).
enum class cancel_state : std::uint8_t {
    running,    // Cancel may still request cancellation
    requested,  // Cancel was called: the object ends Canceled
    committed,  // the work committed to its outcome: Cancel has no effect any more
};

// What running work sees of its object. Valid while the work runs; any thread.
class async_context {
  public:
    explicit async_context(std::atomic<cancel_state>& state) noexcept : state_(&state) {}
    async_context(const async_context&) = delete;
    async_context& operator=(const async_context&) = delete;

    bool cancellation_requested() const noexcept {
        return state_->load(std::memory_order_acquire) == cancel_state::requested;
    }

    // For work whose result has effects that a Canceled status would misreport (a file
    // written): called once the work is done, right before it returns its outcome. True when
    // no cancellation was requested first: from then on Cancel has no effect, and the object
    // completes with what the work returns. False when cancellation was requested: the work
    // undoes what it did and returns E_ABORT.
    bool commit() const noexcept {
        cancel_state expected = cancel_state::running;
        return state_->compare_exchange_strong(expected, cancel_state::committed,
                                               std::memory_order_acq_rel) ||
               expected == cancel_state::committed;
    }

  private:
    std::atomic<cancel_state>* state_;
};

template <typename P>
class async_action_with_progress;

// The context of an action's work, which can also report progress: the progress handler runs
// on the calling (pool) thread before report_progress returns.
template <typename P>
class progress_context : public async_context {
  public:
    progress_context(std::atomic<cancel_state>& state,
                     async_action_with_progress<P>& owner) noexcept
        : async_context(state), owner_(&owner) {}

    void report_progress(abi::abi_t<P> value) const;

  private:
    async_action_with_progress<P>* owner_;
};

namespace detail {

// The printable name of an instance of a generic interface, "Name`1<Argument>". Made once.
template <typename T>
const char* generic_instance_name(const char* generic) {
    static const std::string* name = [generic] {
        const auto argument = abi::type_traits<T>::name();
        auto* s = new std::string(generic);
        *s += '<';
        s->append(argument.text, argument.size);
        *s += '>';
        return s;
    }();
    return name->c_str();
}

inline HRESULT code_of(HRESULT code) noexcept { return code; }
template <typename R>
HRESULT code_of(const async_outcome<R>& outcome) noexcept {
    return outcome.code();
}

}  // namespace detail

// The state and the IAsyncInfo / completion members shared by operations and actions.
// Derived supplies generic_name (the injection type name of the generic interface),
// take_on_close() (what Close releases besides the completion handler and the outcome) and
// take_on_final() (what the object lets go of once it is final and its completion handler ran).
template <typename Derived, typename Interface, typename Handler, typename Outcome>
class async_object : public implements<Derived, Interface, abi::IAsyncInfo, IAgileObject> {
  public:
    static constexpr const char* info_name = "Windows.Foundation.IAsyncInfo";

    // ---- IAsyncInfo -------------------------------------------------------------------
    HRESULT STDMETHODCALLTYPE get_Id(UINT32* id) override {
        STANDIN_ENTER(info_name, "get_Id");
        if (id == nullptr) {
            return E_POINTER;
        }
        std::lock_guard lock(mutex_);
        if (closed_) {
            return E_ILLEGAL_METHOD_CALL;
        }
        *id = id_;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE get_Status(AsyncStatus* status) override {
        STANDIN_ENTER(info_name, "get_Status");
        if (status == nullptr) {
            return E_POINTER;
        }
        std::lock_guard lock(mutex_);
        if (closed_) {
            return E_ILLEGAL_METHOD_CALL;
        }
        *status = status_;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE get_ErrorCode(HRESULT* errorCode) override {
        STANDIN_ENTER(info_name, "get_ErrorCode");
        if (errorCode == nullptr) {
            return E_POINTER;
        }
        std::lock_guard lock(mutex_);
        if (closed_) {
            return E_ILLEGAL_METHOD_CALL;
        }
        *errorCode = status_ == AsyncStatus::Error ? error_ : S_OK;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Cancel() override {
        STANDIN_ENTER(info_name, "Cancel");
        std::function<void()> resume;
        {
            std::lock_guard lock(mutex_);
            if (closed_) {
                return E_ILLEGAL_METHOD_CALL;
            }
            if (delivered_) {
                return S_OK;  // finished: nothing to cancel
            }
            if (ticket_ != 0) {
                // Started under a hold: it counts as running until delivered.
                cancel_state_.store(cancel_state::requested, std::memory_order_release);
            } else {
                cancel_state expected = cancel_state::running;
                cancel_state_.compare_exchange_strong(expected, cancel_state::requested,
                                                      std::memory_order_acq_rel);
            }
            if (parked_) {
                resume = unpark_completion(id_);  // empty when release took it first
            }
        }
        if (resume) {
            try {
                submit_work(std::move(resume));
            } catch (...) {
                return E_OUTOFMEMORY;
            }
        }
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Close() override {
        STANDIN_ENTER(info_name, "Close");
        // Released when this returns, with no lock held.
        ref<Handler> handler;
        std::optional<Outcome> outcome;
        [[maybe_unused]] decltype(std::declval<Derived&>().take_on_close()) extra{};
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
            outcome.swap(outcome_);
            extra = self().take_on_close();
        }
        return S_OK;
    }

    // ---- completion (the interface's put_Completed / get_Completed) ----------------------
    HRESULT STDMETHODCALLTYPE put_Completed(Handler* handler) override {
        STANDIN_ENTER(Derived::generic_name, "put_Completed");
        ref<Handler> run_now;
        AsyncStatus status = AsyncStatus::Started;
        {
            std::lock_guard lock(mutex_);
            if (closed_) {
                return E_ILLEGAL_METHOD_CALL;
            }
            if (handler_assigned_) {
                return E_ILLEGAL_DELEGATE_ASSIGNMENT;
            }
            handler_assigned_ = true;
            if (delivered_) {
                run_now = ref<Handler>(handler, borrow);
                status = status_;
            } else {
                completed_ = ref<Handler>(handler, borrow);
            }
        }
        if (run_now) {
            invoke_completed(run_now, status);
        }
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE get_Completed(Handler** handler) override {
        STANDIN_ENTER(Derived::generic_name, "get_Completed");
        if (handler == nullptr) {
            return E_POINTER;
        }
        *handler = nullptr;
        std::lock_guard lock(mutex_);
        if (closed_) {
            return E_ILLEGAL_METHOD_CALL;
        }
        *handler = completed_.copy_out();
        return S_OK;
    }

    const char* runtime_class_name() const noexcept { return Derived::instance_name(); }

  protected:
    async_object() noexcept = default;

    // Called on the pool thread when the work has returned `outcome`: completes the object,
    // or parks the completion while the hold it started under lasts.
    void finish(Outcome outcome) noexcept {
        // A failing work's restricted error information (what it originated on this thread)
        // goes with the failure, to every GetResults that returns the failure code.
        ref<IRestrictedErrorInfo> info;
        if (FAILED(detail::code_of(outcome))) {
            GetRestrictedErrorInfo(info.put());
        }
        std::unique_lock lock(mutex_);
        error_info_ = std::move(info);
        outcome_.emplace(std::move(outcome));
        if (ticket_ != 0 && !cancellation_requested()) {
            try {
                if (park_completion(ticket_, id_,
                                    [keep = ref<Derived>(&self(), borrow)] { keep->deliver(); })) {
                    parked_ = true;
                    return;
                }
            } catch (...) {
                // Can't park: complete now.
            }
        }
        lock.unlock();
        deliver();
    }

    // Sets the final status and runs the completion handler; once. Any thread, no lock held.
    void deliver() noexcept {
        ref<Handler> handler;
        AsyncStatus status = AsyncStatus::Started;
        {
            std::lock_guard lock(mutex_);
            if (delivered_) {
                return;
            }
            delivered_ = true;
            parked_ = false;
            const HRESULT code = outcome_ ? detail::code_of(*outcome_) : E_FAIL;
            if (cancellation_requested()) {
                status_ = AsyncStatus::Canceled;
                outcome_.reset();
            } else if (FAILED(code)) {
                status_ = AsyncStatus::Error;
                error_ = code;
                outcome_.reset();
            } else {
                status_ = AsyncStatus::Completed;
            }
            status = status_;
            handler = std::move(completed_);
        }
        if (handler) {
            invoke_completed(handler, status);
        }
        // Final: nothing reports progress any more, so the object lets go of what it keeps
        // for that (a handler that refers back to this object would otherwise keep both
        // alive for good). Released here, with no lock held.
        [[maybe_unused]] decltype(std::declval<Derived&>().take_on_final()) extra{};
        {
            std::lock_guard lock(mutex_);
            extra = self().take_on_final();
        }
    }

    // Lock held by the caller.
    const std::optional<Outcome>& outcome() const noexcept { return outcome_; }
    // The failure code, with the failing work's error information made the calling thread's.
    HRESULT error_with_info() const noexcept {
        if (error_info_) {
            SetRestrictedErrorInfo(error_info_.get());
        }
        return error_;
    }
    AsyncStatus status() const noexcept { return status_; }
    HRESULT error() const noexcept { return error_; }
    bool closed() const noexcept { return closed_; }
    bool delivered() const noexcept { return delivered_; }

    mutable std::mutex mutex_;
    std::atomic<cancel_state> cancel_state_{cancel_state::running};

  private:
    Derived& self() noexcept { return static_cast<Derived&>(*this); }
    bool cancellation_requested() const noexcept {
        return cancel_state_.load(std::memory_order_acquire) == cancel_state::requested;
    }

    void invoke_completed(ref<Handler>& handler, AsyncStatus status) noexcept {
        const HRESULT code = handler->Invoke(static_cast<Interface*>(&self()), status);
        record_handler_result(code);
        handler.reset();  // the system lets go of the handler once it ran
    }

    const std::uint32_t id_ = next_async_id();
    const std::uint64_t ticket_ = hold_ticket();
    AsyncStatus status_ = AsyncStatus::Started;  // lock held
    HRESULT error_ = S_OK;                       // lock held
    bool closed_ = false;                        // lock held
    bool delivered_ = false;                     // lock held
    bool parked_ = false;                        // lock held
    bool handler_assigned_ = false;              // lock held
    ref<Handler> completed_;                     // lock held
    std::optional<Outcome> outcome_;             // lock held
    ref<IRestrictedErrorInfo> error_info_;       // lock held; of a failed work, or null
};

// ---- IAsyncOperation<T> ------------------------------------------------------------------

template <typename T>
class async_operation final : public async_object<async_operation<T>, abi::IAsyncOperation<T>,
                                                  abi::IAsyncOperationCompletedHandler<T>,
                                                  async_outcome<async_result_t<T>>> {
  public:
    using result_type = async_result_t<T>;
    using work_type = std::function<async_outcome<result_type>(const async_context&)>;
    static constexpr const char* generic_name = "Windows.Foundation.IAsyncOperation`1";

    explicit async_operation(work_type work) : work_(std::move(work)) {}

    static const char* instance_name() { return detail::generic_instance_name<T>(generic_name); }

    HRESULT STDMETHODCALLTYPE GetResults(abi::abi_t<T>* results) override {
        STANDIN_ENTER(generic_name, "GetResults");
        if (results == nullptr) {
            return E_POINTER;
        }
        *results = {};
        std::lock_guard lock(this->mutex_);
        if (this->closed()) {
            return E_ILLEGAL_METHOD_CALL;
        }
        switch (this->status()) {
            case AsyncStatus::Completed:
                if constexpr (std::is_pointer_v<abi::abi_t<T>>) {
                    *results = this->outcome()->value().copy_out();
                } else {
                    *results = this->outcome()->value();
                }
                return S_OK;
            case AsyncStatus::Error:
                return this->error_with_info();
            default:
                return E_ILLEGAL_METHOD_CALL;
        }
    }

    // The pool task. Pool thread.
    void run() noexcept {
        async_outcome<result_type> outcome = async_failure{E_FAIL};
        try {
            const async_context context(this->cancel_state_);
            SetErrorInfo(0, nullptr);  // what the work leaves there is the work's own
            outcome = work_(context);
        } catch (const std::bad_alloc&) {
            outcome = async_failure{E_OUTOFMEMORY};
        } catch (...) {
            outcome = async_failure{E_FAIL};
        }
        work_ = nullptr;  // what the work captured goes now, not with the object
        this->finish(std::move(outcome));
    }

    std::nullptr_t take_on_close() noexcept { return nullptr; }
    std::nullptr_t take_on_final() noexcept { return nullptr; }

  private:
    work_type work_;  // touched by the pool task only
};

template <typename T>
ref<abi::IAsyncOperation<T>> make_async_operation(typename async_operation<T>::work_type work) {
    auto op = ref<async_operation<T>>(new async_operation<T>(std::move(work)), steal);
    submit_work([keep = op] { keep->run(); });
    return ref<abi::IAsyncOperation<T>>(op.detach(), steal);
}

// ---- IAsyncActionWithProgress<P> -------------------------------------------------------------

template <typename P>
class async_action_with_progress final
    : public async_object<async_action_with_progress<P>, abi::IAsyncActionWithProgress<P>,
                          abi::IAsyncActionWithProgressCompletedHandler<P>, HRESULT> {
  public:
    using progress_handler = abi::IAsyncActionProgressHandler<P>;
    using work_type = std::function<HRESULT(const progress_context<P>&)>;
    static constexpr const char* generic_name = "Windows.Foundation.IAsyncActionWithProgress`1";

    explicit async_action_with_progress(work_type work) : work_(std::move(work)) {}

    static const char* instance_name() { return detail::generic_instance_name<P>(generic_name); }

    HRESULT STDMETHODCALLTYPE put_Progress(progress_handler* handler) override {
        STANDIN_ENTER(generic_name, "put_Progress");
        ref<progress_handler> old;  // released with no lock held
        std::lock_guard lock(this->mutex_);
        if (this->closed()) {
            return E_ILLEGAL_METHOD_CALL;
        }
        if (this->delivered()) {
            return S_OK;  // finished: the handler would never run, so it isn't kept
        }
        old = std::exchange(progress_, ref<progress_handler>(handler, borrow));
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE get_Progress(progress_handler** handler) override {
        STANDIN_ENTER(generic_name, "get_Progress");
        if (handler == nullptr) {
            return E_POINTER;
        }
        *handler = nullptr;
        std::lock_guard lock(this->mutex_);
        if (this->closed()) {
            return E_ILLEGAL_METHOD_CALL;
        }
        *handler = progress_.copy_out();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetResults() override {
        STANDIN_ENTER(generic_name, "GetResults");
        std::lock_guard lock(this->mutex_);
        if (this->closed()) {
            return E_ILLEGAL_METHOD_CALL;
        }
        switch (this->status()) {
            case AsyncStatus::Completed:
                return S_OK;
            case AsyncStatus::Error:
                return this->error_with_info();
            default:
                return E_ILLEGAL_METHOD_CALL;
        }
    }

    // The pool task. Pool thread.
    void run() noexcept {
        HRESULT code = E_FAIL;
        try {
            const progress_context<P> context(this->cancel_state_, *this);
            SetErrorInfo(0, nullptr);  // what the work leaves there is the work's own
            code = work_(context);
        } catch (const std::bad_alloc&) {
            code = E_OUTOFMEMORY;
        } catch (...) {
            code = E_FAIL;
        }
        work_ = nullptr;
        this->finish(code);
    }

    // Runs the progress handler, if any, on the calling thread. Any thread, no lock held.
    void report(abi::abi_t<P> value) noexcept {
        ref<progress_handler> handler;
        {
            std::lock_guard lock(this->mutex_);
            if (this->closed() || this->delivered()) {
                return;
            }
            handler = progress_;
        }
        if (handler) {
            record_handler_result(handler->Invoke(this, value));
        }
    }

    // Lock held.
    ref<progress_handler> take_on_close() noexcept { return std::move(progress_); }
    ref<progress_handler> take_on_final() noexcept { return std::move(progress_); }

  private:
    work_type work_;                  // touched by the pool task only
    ref<progress_handler> progress_;  // lock held
};

template <typename P>
void progress_context<P>::report_progress(abi::abi_t<P> value) const {
    owner_->report(value);
}

template <typename P>
ref<abi::IAsyncActionWithProgress<P>> make_async_action_with_progress(
    typename async_action_with_progress<P>::work_type work) {
    auto action = ref<async_action_with_progress<P>>(
        new async_action_with_progress<P>(std::move(work)), steal);
    submit_work([keep = action] { keep->run(); });
    return ref<abi::IAsyncActionWithProgress<P>>(action.detach(), steal);
}

}  // namespace zorbic::standin
