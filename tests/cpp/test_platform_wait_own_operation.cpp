// The completion wait over an operation that the test implements itself, so that it runs against
// any Windows Runtime (the stand-in's or the OS's): finished from the system's pool threads,
// finished before the wait, a time-out after which the handler still runs, and a refused
// handler. Handler objects made on delegate_base are invoked and released on pool threads.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/abi/foundation.h"
#include "platform/abi/transcoding.h"
#include "platform/com_ptr.h"
#include "platform/delegate.h"
#include "platform/hresult_error.h"
#include "platform/wait.h"
#include "tests/cpp/platform_test_support.h"
#include "tests/cpp/test_platform_system_threads.h"

namespace zorbic::tests {
namespace {

using abi::AsyncStatus;
using operation_interface = abi::IAsyncOperation<abi::PrepareTranscodeResult>;
using completed_interface = abi::IAsyncOperationCompletedHandler<abi::PrepareTranscodeResult>;

// An operation that the test finishes by calling finish(). Like the platform's operations it
// takes one completion handler: a second assignment is refused, and a handler assigned after
// the end runs during the assignment. The handler runs, and is released, on the thread that
// finishes (or assigns). Any thread; the lock guards the status and the handler.
class test_operation final
    : public counted<plain_inspectable<operation_interface>, test_operation> {
  public:
    // `refusal`: the code put_Completed returns instead of taking a handler (S_OK: none).
    explicit test_operation(HRESULT refusal = S_OK) : refusal_(refusal) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (iid == abi::iid_v<IUnknown> || iid == abi::iid_v<IInspectable> ||
            iid == abi::iid_v<operation_interface> || iid == abi::iid_v<IAgileObject>) {
            *object = static_cast<operation_interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

    HRESULT STDMETHODCALLTYPE put_Completed(completed_interface* handler) override {
        if (refusal_ < 0) {
            return refusal_;
        }
        bool finished = false;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (assigned_) {
                return E_ILLEGAL_DELEGATE_ASSIGNMENT;
            }
            assigned_ = true;
            handler_ = com_ptr<completed_interface>(handler, borrow);
            finished = status_ != AsyncStatus::Started;
        }
        if (finished) {
            run_handler();
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Completed(completed_interface** handler) override {
        const std::lock_guard<std::mutex> lock(mutex_);
        handler_.copy_to(handler);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetResults(abi::IPrepareTranscodeResult** results) override {
        *results = nullptr;
        const std::lock_guard<std::mutex> lock(mutex_);
        return status_ == AsyncStatus::Completed ? S_OK : E_ILLEGAL_METHOD_CALL;
    }

    // Ends the operation with `status` and runs the handler, if one is assigned.
    void finish(AsyncStatus status) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            status_ = status;
        }
        run_handler();
    }
    bool has_handler() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<bool>(handler_);
    }

  private:
    friend counted;
    ~test_operation() = default;

    // Runs the handler once and lets it go, outside the lock.
    void run_handler() {
        com_ptr<completed_interface> handler;
        AsyncStatus status{};
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            handler = std::move(handler_);
            status = status_;
        }
        if (handler) {
            handler->Invoke(this, status);
        }
    }

    const HRESULT refusal_;
    std::mutex mutex_;
    AsyncStatus status_ = AsyncStatus::Started;
    bool assigned_ = false;
    com_ptr<completed_interface> handler_;
};

com_ptr<test_operation> make_operation(HRESULT refusal = S_OK) {
    return com_ptr<test_operation>(new test_operation(refusal), steal);
}

// The count, read by adding and dropping a reference.
ULONG references(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

TEST(CompletionWaitOverOwnOperation, FinishingOnAPoolThreadWakesTheWaiterWithTheStatus) {
    for (const AsyncStatus status :
         {AsyncStatus::Completed, AsyncStatus::Error, AsyncStatus::Canceled}) {
        SCOPED_TRACE(static_cast<int>(status));
        const com_ptr<test_operation> operation = make_operation();
        const pool_work finisher([&] {
            while (!operation->has_handler()) {
                std::this_thread::yield();
            }
            operation->finish(status);
        });
        // A limit far beyond what the wake-up needs: a lost wake-up shows as Started.
        EXPECT_EQ(wait_for_completed(operation.get(), 120000), status);
    }
}

TEST(CompletionWaitOverOwnOperation, FinishedOperationRunsTheHandlerDuringTheAssignment) {
    const com_ptr<test_operation> operation = make_operation();
    operation->finish(AsyncStatus::Error);
    EXPECT_EQ(wait_for_completed(operation.get(), 0), AsyncStatus::Error);
}

TEST(CompletionWaitOverOwnOperation, TimeOutReturnsStartedAndTheHandlerRunsAfterTheWaiterLeft) {
    const com_ptr<test_operation> operation = make_operation();
    EXPECT_EQ(wait_for_completed(operation.get(), 1), AsyncStatus::Started);
    com_ptr<completed_interface> handler;
    ASSERT_EQ(operation->get_Completed(handler.put()), S_OK);
    ASSERT_TRUE(handler) << "the handler didn't stay assigned";
    EXPECT_EQ(references(handler.get()), 2u) << "someone besides the operation kept the handler";
    EXPECT_THROW(wait_for_completed(operation.get(), 0), hresult_illegal_delegate_assignment);

    // Finished on a pool thread after the waiter gave up: the handler signals its own event and
    // the operation lets it go.
    {
        const pool_work finisher([&] { operation->finish(AsyncStatus::Completed); });
    }
    EXPECT_EQ(references(handler.get()), 1u) << "the operation kept its handler";
    EXPECT_EQ(handler.detach()->Release(), 0u);
}

TEST(CompletionWaitOverOwnOperation, RefusedHandlerRaisesTheOperationsCode) {
    const com_ptr<test_operation> operation = make_operation(E_ACCESSDENIED);
    try {
        static_cast<void>(wait_for_completed(operation.get(), INFINITE));
        ADD_FAILURE() << "a refused handler didn't raise";
    } catch (const hresult_access_denied& e) {
        EXPECT_EQ(e.code(), E_ACCESSDENIED);
    }
    EXPECT_FALSE(operation->has_handler());
    static_cast<void>(take_thread_error_info());
}

// A handler on delegate_base, as the module gives to the platform: invoked and released from
// many pool threads at once, it counts every call and is destroyed once, by the last Release.
class counting_handler final
    : public delegate_base<abi::IAsyncActionProgressHandler<double>, counting_handler> {
  public:
    counting_handler(std::atomic<int>* calls, std::atomic<int>* destroyed)
        : calls_(calls), destroyed_(destroyed) {}
    ~counting_handler() { destroyed_->fetch_add(1); }

    HRESULT STDMETHODCALLTYPE Invoke(abi::IAsyncActionWithProgress<double>* /*action*/,
                                     double /*progress*/) noexcept override {
        calls_->fetch_add(1);
        return S_OK;
    }

  private:
    std::atomic<int>* calls_;
    std::atomic<int>* destroyed_;
};

TEST(DelegateBaseOnPoolThreads, InvokedAndReleasedThereIsDestroyedOnce) {
    constexpr int workers = 8;
    constexpr int calls_each = 1000;
    std::atomic<int> calls{0};
    std::atomic<int> destroyed{0};
    auto* handler = new counting_handler(&calls, &destroyed);
    {
        std::vector<std::unique_ptr<pool_work>> work;
        for (int w = 0; w < workers; ++w) {
            handler->AddRef();  // each worker's own reference, released on its pool thread
            work.push_back(std::make_unique<pool_work>([handler] {
                for (int i = 0; i < calls_each; ++i) {
                    handler->Invoke(nullptr, 0.5);
                }
                handler->Release();
            }));
        }
        handler->Release();  // the maker's: the workers' references keep it alive
    }
    EXPECT_EQ(calls.load(), workers * calls_each);
    EXPECT_EQ(destroyed.load(), 1);
}

}  // namespace
}  // namespace zorbic::tests
