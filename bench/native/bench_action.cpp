/*
 * Runs an asynchronous action whose state is shared by its callers and one pool thread. start()
 * queues run() once; run() reports progress or sleeps, then complete() publishes the final status
 * and hands over the completion handler. put_Completed and complete() settle under mutex_ which of
 * them invokes that handler, so it runs once whichever comes first. Handler pointers are copied or
 * swapped out under the mutex, then invoked or released outside it, so a handler may call back
 * into the action without deadlock.
 */
#include "bench/native/bench_action.h"

#include <thread>
#include <utility>

#include "standin/system/core/thread_pool.h"

namespace bench {

namespace {

using zorbic::abi::iid_v;

// Clears the field before calling Release, so whatever the release sets off can't find the old
// pointer there. A null reference is left alone.
template <typename I>
void release(I*& reference) noexcept {
    if (I* r = std::exchange(reference, nullptr)) {
        r->Release();
    }
}

}  // namespace

// Takes no lock: the last reference is gone, so no other holder can reach the fields.
bench_action::~bench_action() {
    release(completed_);
    release(progress_);
    live_.fetch_sub(1, std::memory_order_relaxed);
}

void bench_action::start() noexcept {
    // The exchange lets just the first caller through, so a progress handler assigned again later
    // doesn't run the work twice.
    if (started_.exchange(true, std::memory_order_acq_rel)) {
        return;
    }
    // Taken before queuing, because the pool thread may finish and release before submit_work
    // returns.
    AddRef();  // the task's
    try {
        zorbic::standin::submit_work([this] {
            run();
            Release();
        });
    } catch (...) {
        // The task never ran, so its reference is returned here; the caller's own reference keeps
        // the action alive through complete().
        Release();
        complete(AsyncStatus::Error);
    }
}

void bench_action::run() noexcept {
    if (kind_ == kind::timed) {
        std::this_thread::sleep_for(delay_);
    } else {
        // The handler gets a reference of its own, so replacing it or clearing it during the loop
        // neither frees it nor redirects the remaining reports. With no handler the action
        // completes at once with 0 accepted.
        progress_handler* handler = nullptr;
        {
            std::lock_guard lock(mutex_);
            handler = progress_;
            if (handler != nullptr) {
                handler->AddRef();
            }
        }
        if (handler != nullptr) {
            std::uint64_t accepted = 0;
            for (std::uint64_t i = 0; i < count_; ++i) {
                // Just S_OK counts, and a failure doesn't stop the loop: with count_ 3 and the
                // second call failing, the handler gets 0.0, 1.0 and 2.0 and accepted ends at 2.
                accepted += handler->Invoke(this, static_cast<double>(i)) == S_OK ? 1 : 0;
            }
            // Stored before complete(), so a completion handler that reads progress_accepted()
            // sees the full total.
            accepted_.store(accepted, std::memory_order_release);
            handler->Release();
        }
    }
    complete(AsyncStatus::Completed);
}

void bench_action::complete(AsyncStatus status) noexcept {
    completed_handler* handler = nullptr;
    {
        // Status and handler change in one locked step. Otherwise put_Completed could read Started
        // and store a handler after this exchange, and that handler would never run.
        std::lock_guard lock(mutex_);
        status_ = status;
        handler = std::exchange(completed_, nullptr);
    }
    into_handler_.store(handler != nullptr, std::memory_order_release);
    completion_ns_.store(steady_ns(), std::memory_order_release);
    if (handler != nullptr) {
        (void)handler->Invoke(this, status);
        handler->Release();
    }
}

HRESULT bench_action::QueryInterface(REFIID iid, void** object) noexcept {
    if (object == nullptr) {
        return E_POINTER;
    }
    // IUnknown is answered with the same base pointer each time, as COM identity comparison
    // requires; the casts matter because each base has its own address within the object.
    if (iid == iid_v<IUnknown> || iid == iid_v<IInspectable> ||
        iid == iid_v<zorbic::abi::IAsyncActionWithProgress<double>>) {
        *object = static_cast<zorbic::abi::IAsyncActionWithProgress<double>*>(this);
    } else if (iid == iid_v<zorbic::abi::IAsyncInfo>) {
        *object = static_cast<zorbic::abi::IAsyncInfo*>(this);
    } else if (iid == iid_v<IAgileObject>) {
        *object = static_cast<IAgileObject*>(this);
    } else if (iid == iid_v<IBenchAction>) {
        *object = static_cast<IBenchAction*>(this);
    } else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

HRESULT bench_action::GetIids(ULONG* count, IID** iids) noexcept {
    if (count == nullptr || iids == nullptr) {
        return E_POINTER;
    }
    *count = 0;
    *iids = nullptr;
    return S_OK;
}

HRESULT bench_action::GetRuntimeClassName(HSTRING* name) noexcept {
    if (name == nullptr) {
        return E_POINTER;
    }
    static constexpr WCHAR text[] = u"Windows.Foundation.IAsyncActionWithProgress`1<Double>";
    return WindowsCreateString(text, static_cast<UINT32>(std::size(text) - 1), name);
}

HRESULT bench_action::GetTrustLevel(TrustLevel* level) noexcept {
    if (level == nullptr) {
        return E_POINTER;
    }
    *level = BaseTrust;
    return S_OK;
}

HRESULT bench_action::put_Progress(progress_handler* handler) noexcept {
    const bool assigned = handler != nullptr;
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            return E_ILLEGAL_METHOD_CALL;
        }
        if (handler != nullptr) {
            handler->AddRef();
        }
        // After the swap the parameter holds the previous handler, which is why it is released
        // below and why `assigned` was noted beforehand.
        std::swap(progress_, handler);
    }
    release(handler);  // the previous one, with no lock held
    if (kind_ == kind::progress && assigned) {
        start();
    }
    return S_OK;
}

HRESULT bench_action::get_Progress(progress_handler** handler) noexcept {
    if (handler == nullptr) {
        return E_POINTER;
    }
    // The reference is added under the lock, so a concurrent put_Progress or Close can't free the
    // handler first.
    std::lock_guard lock(mutex_);
    *handler = progress_;
    if (progress_ != nullptr) {
        progress_->AddRef();
    }
    return S_OK;
}

HRESULT bench_action::put_Completed(completed_handler* handler) noexcept {
    AsyncStatus finished = AsyncStatus::Started;
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            return E_ILLEGAL_METHOD_CALL;
        }
        if (completed_assigned_) {
            return E_ILLEGAL_DELEGATE_ASSIGNMENT;
        }
        // Set even for a null handler, so that assignment also uses up the single one allowed.
        completed_assigned_ = true;
        finished = status_;
        if (finished == AsyncStatus::Started && handler != nullptr) {
            handler->AddRef();
            completed_ = handler;
        }
    }
    if (finished != AsyncStatus::Started && handler != nullptr) {
        (void)handler->Invoke(this, finished);  // already complete: runs here, at once
    }
    return S_OK;
}

HRESULT bench_action::get_Completed(completed_handler** handler) noexcept {
    if (handler == nullptr) {
        return E_POINTER;
    }
    std::lock_guard lock(mutex_);
    *handler = completed_;
    if (completed_ != nullptr) {
        completed_->AddRef();
    }
    return S_OK;
}

HRESULT bench_action::GetResults() noexcept {
    std::lock_guard lock(mutex_);
    if (closed_) {
        return E_ILLEGAL_METHOD_CALL;
    }
    switch (status_) {
        case AsyncStatus::Completed:
            return S_OK;
        case AsyncStatus::Error:
            return E_FAIL;
        default:
            return E_ILLEGAL_METHOD_CALL;
    }
}

HRESULT bench_action::get_Id(UINT32* id) noexcept {
    if (id == nullptr) {
        return E_POINTER;
    }
    *id = 1;
    return S_OK;
}

HRESULT bench_action::get_Status(AsyncStatus* status) noexcept {
    if (status == nullptr) {
        return E_POINTER;
    }
    std::lock_guard lock(mutex_);
    *status = status_;
    return S_OK;
}

HRESULT bench_action::get_ErrorCode(HRESULT* code) noexcept {
    if (code == nullptr) {
        return E_POINTER;
    }
    std::lock_guard lock(mutex_);
    *code = status_ == AsyncStatus::Error ? E_FAIL : S_OK;
    return S_OK;
}

HRESULT bench_action::Cancel() noexcept { return S_OK; }  // the work is short: runs to the end

HRESULT bench_action::Close() noexcept {
    completed_handler* completed = nullptr;
    progress_handler* progress = nullptr;
    {
        std::lock_guard lock(mutex_);
        // Refusing to close before completion means the handlers taken below are no longer needed
        // by complete().
        if (status_ == AsyncStatus::Started) {
            return E_ILLEGAL_STATE_CHANGE;
        }
        closed_ = true;
        completed = std::exchange(completed_, nullptr);
        progress = std::exchange(progress_, nullptr);
    }
    release(completed);
    release(progress);
    return S_OK;
}

}  // namespace bench
