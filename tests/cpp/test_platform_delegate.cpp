// The handler base: what QueryInterface answers, the marshaler it hands out, its reference count
// under many threads and its layout; and the IIDs of the generic handler instances.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/abi/foundation.h"
#include "platform/abi/transcoding.h"
#include "platform/com_ptr.h"
#include "platform/delegate.h"

namespace zorbic::tests {
namespace {

using abi::IAsyncActionProgressHandler;
using abi::IAsyncActionWithProgress;
using abi::IAsyncActionWithProgressCompletedHandler;
using abi::IAsyncOperationCompletedHandler;
using abi::make_guid;
using abi::PrepareTranscodeResult;

// Pins the IIDs of three generic handler instances at compile time, then tests delegate_base
// through a small progress handler. The tests share one method: the handler adds to an outside
// counter when it is destroyed, so each can tell when the last reference went, and a helper reads
// the count while the object lives. They cover interface queries, the marshaler's hold on its
// handler, counting from several threads at once, and the place of the count in memory.
static_assert(abi::iid_v<IAsyncOperationCompletedHandler<PrepareTranscodeResult>> ==
              make_guid("A44D7D07-8F74-52EE-9F02-C2B244B4FF2A"));
static_assert(abi::iid_v<IAsyncActionWithProgressCompletedHandler<double>> ==
              make_guid("94D64AC6-4491-53EF-8BE8-36481F3FF1E8"));
static_assert(abi::iid_v<IAsyncActionProgressHandler<double>> ==
              make_guid("44825C7C-0DA9-5691-B2B4-914F231EECED"));

using progress_interface = IAsyncActionProgressHandler<double>;

// A handler with one field of its own, after the count; it records its destruction.
class progress_handler final : public delegate_base<progress_interface, progress_handler> {
  public:
    // The counter is borrowed: it must outlive the handler, because the destructor writes to it.
    // The tests therefore declare it before the pointer that owns the handler.
    explicit progress_handler(std::atomic<int>* destroyed) : destroyed_(destroyed) {}
    ~progress_handler() { destroyed_->fetch_add(1); }

    HRESULT STDMETHODCALLTYPE Invoke(IAsyncActionWithProgress<double>* /*action*/,
                                     double progress) noexcept override {
        last_progress = progress;
        return S_OK;
    }

    // Starts at a value the tests never send, so a later 0.5 can only come from Invoke.
    double last_progress = -1;

  private:
    std::atomic<int>* destroyed_;
};

// The count, read by adding and dropping a reference.
ULONG references(IUnknown* object) {
    // Release returns what is left after the drop, which is the count before AddRef: with 2 held,
    // it goes to 3 and back to 2. The caller must hold a reference, or this Release would be the
    // last one.
    object->AddRef();
    return object->Release();
}

TEST(DelegateBase, QueryInterfaceAnswersItsOwnIdsOnly) {
    std::atomic<int> destroyed{0};
    // The object is made with a count of 1, and steal takes that reference over without adding
    // another, so the counts below start from 1.
    com_ptr<progress_handler> handler(new progress_handler(&destroyed), steal);
    void* self = static_cast<progress_interface*>(handler.get());

    struct query_case {
        const char* name;
        GUID iid;
        HRESULT expected;
        bool gives_self;
    };
    const query_case cases[] = {
        {"own IID", abi::iid_v<progress_interface>, S_OK, true},
        {"IUnknown", abi::iid_v<IUnknown>, S_OK, true},
        {"IAgileObject", abi::iid_v<IAgileObject>, S_OK, true},
        {"IInspectable", abi::iid_v<IInspectable>, E_NOINTERFACE, false},
        {"another handler's IID", abi::iid_v<IAsyncActionWithProgressCompletedHandler<double>>,
         E_NOINTERFACE, false},
        {"IErrorInfo", abi::iid_v<IErrorInfo>, E_NOINTERFACE, false},
    };
    for (const query_case& c : cases) {
        SCOPED_TRACE(c.name);
        void* out = reinterpret_cast<void*>(0x1);  // must be overwritten
        EXPECT_EQ(handler->QueryInterface(c.iid, &out), c.expected);
        if (c.gives_self) {
            EXPECT_EQ(out, self);
            // One reference is the com_ptr's and one was added by the successful query. The
            // Release after it returns the count to 1 for the next case.
            EXPECT_EQ(references(handler.get()), 2u);
            handler->Release();
        } else {
            EXPECT_EQ(out, nullptr);
            // A refused query must clear the output and leave the count alone, or callers would
            // leak a reference they were never given.
            EXPECT_EQ(references(handler.get()), 1u);
        }
    }
    EXPECT_EQ(handler->QueryInterface(abi::iid_v<IUnknown>, nullptr), E_POINTER);
    // Drops the only reference left, so a count of 1 destroyed also shows that no query above
    // leaked one.
    handler = nullptr;
    EXPECT_EQ(destroyed.load(), 1);
}

TEST(DelegateBase, MarshalerForwardsToTheSystemAndKeepsTheHandlerAlive) {
    std::atomic<int> destroyed{0};
    // Held by a plain pointer, so that the test can give up its own reference by hand while the
    // marshaler still has one.
    auto* handler = new progress_handler(&destroyed);

    com_ptr<IMarshal> marshal;
    ASSERT_EQ(handler->QueryInterface(abi::iid_v<IMarshal>, marshal.put_void()), S_OK);
    ASSERT_TRUE(marshal);
    EXPECT_NE(static_cast<void*>(marshal.get()), static_cast<void*>(handler));

    // A tear-off: the handler's identity stays the handler's.
    com_ptr<IUnknown> identity;
    // COM identity is compared through IUnknown, so the separate marshaler object has to pass this
    // query on to the handler.
    ASSERT_EQ(marshal->QueryInterface(abi::iid_v<IUnknown>, identity.put_void()), S_OK);
    EXPECT_EQ(static_cast<void*>(identity.get()), static_cast<progress_interface*>(handler));
    // Must be given up here: it is a reference to the handler, and would keep it alive in the
    // lifetime check below even if the marshaler didn't.
    identity = nullptr;

    // It answers as the system's free-threaded marshaler does.
    com_ptr<IUnknown> system;
    ASSERT_EQ(CoCreateFreeThreadedMarshaler(nullptr, system.put()), S_OK);
    const com_ptr<IMarshal> system_marshal = system.as<IMarshal>();
    CLSID expected{};
    CLSID forwarded{};
    // The same arguments go to the system's marshaler and to the handler's, and the two answers
    // are compared. No particular code, class or size is assumed, so a failure common to both
    // would match too.
    const HRESULT expected_hr = system_marshal->GetUnmarshalClass(
        abi::iid_v<progress_interface>, handler, 0, nullptr, 0, &expected);
    EXPECT_EQ(marshal->GetUnmarshalClass(abi::iid_v<progress_interface>, handler, 0, nullptr, 0,
                                         &forwarded),
              expected_hr);
    EXPECT_EQ(forwarded, expected);
    DWORD expected_size = 0;
    DWORD forwarded_size = 0;
    EXPECT_EQ(marshal->GetMarshalSizeMax(abi::iid_v<progress_interface>, handler, 0, nullptr, 0,
                                         &forwarded_size),
              system_marshal->GetMarshalSizeMax(abi::iid_v<progress_interface>, handler, 0, nullptr,
                                                0, &expected_size));
    EXPECT_EQ(forwarded_size, expected_size);

    handler->Release();  // the marshaler's reference is all that is left
    EXPECT_EQ(destroyed.load(), 0) << "the marshaler didn't keep the handler alive";
    // Uses the handler after the test's own reference is gone, which is valid only because the
    // marshaler still holds it.
    EXPECT_EQ(handler->Invoke(nullptr, 0.5), S_OK);
    EXPECT_EQ(handler->last_progress, 0.5);
    marshal = nullptr;
    EXPECT_EQ(destroyed.load(), 1);
}

TEST(DelegateBase, CountIsAtomicAndTheLastReleaseDestroysOnce) {
    std::atomic<int> destroyed{0};
    auto* handler = new progress_handler(&destroyed);
    constexpr int threads = 8;
    constexpr int rounds = 20000;
    // Starts from 1 because the object already has one reference: 1 plus 7 added makes 8, one for
    // each worker.
    for (int i = 1; i < threads; ++i) {  // one reference per worker, the maker's included
        handler->AddRef();
    }
    std::vector<std::thread> workers;
    std::atomic<bool> go{false};
    for (int i = 0; i < threads; ++i) {
        workers.emplace_back([&] {
            // Holds the workers back until all of them exist, so that their rounds overlap instead
            // of running one after another.
            while (!go.load()) {
                std::this_thread::yield();
            }
            // Each round adds two references, one directly and one through the query, and drops
            // both, for a net change of zero. The worker's own reference keeps the count above
            // zero throughout.
            for (int r = 0; r < rounds; ++r) {
                handler->AddRef();
                void* out = nullptr;
                handler->QueryInterface(abi::iid_v<IAgileObject>, &out);
                handler->Release();
                static_cast<IUnknown*>(out)->Release();
            }
            handler->Release();  // this worker's reference: one of them is the last
        });
    }
    go = true;
    for (std::thread& worker : workers) {
        worker.join();
    }
    // The counter tells the failures apart: 0 would mean a lost decrement or an extra reference, 2
    // a double destruction.
    EXPECT_EQ(destroyed.load(), 1);
}

TEST(DelegateBase, CountFollowsTheVtablePointerAndDerivedFieldsFollowIt) {
    std::atomic<int> destroyed{0};
    com_ptr<progress_handler> handler(new progress_handler(&destroyed), steal);
    // Raises the count from 1 to 3, a value less likely than 1 to turn up by chance in the bytes
    // read below.
    handler->AddRef();
    handler->AddRef();
    std::uint32_t count = 0;
    // Copies the bytes just past the vtable pointer, at offset 8 where pointers have 8 bytes. The
    // count is private to the base, so its place is checked through raw memory.
    std::memcpy(&count, reinterpret_cast<const char*>(handler.get()) + sizeof(void*),
                sizeof(count));
    EXPECT_EQ(count, 3u);
    // At least, not exactly, since alignment may leave a gap: with 8-byte pointers the count ends
    // at offset 12, while a double aligned to 8 starts at 16.
    EXPECT_GE(reinterpret_cast<const char*>(&handler->last_progress),
              reinterpret_cast<const char*>(handler.get()) + sizeof(void*) + sizeof(count));
    // Undoes the two added references, leaving the com_ptr's own to destroy the handler at the end
    // of the scope.
    handler->Release();
    handler->Release();
}

}  // namespace
}  // namespace zorbic::tests
