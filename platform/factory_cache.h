// The activation factory cache: one slot per (runtime class, factory interface).
//
//   static factory_slot<IActivationFactory> slot{
//       ZORBIC_W("Windows.Media.Transcoding.MediaTranscoder")};
//   com_ptr<IActivationFactory> factory = slot.get();        // any thread; raises on failure
//   slot.use([](IActivationFactory* f) { ... });              // the same, lent for one call
//
//   com_ptr<I> f = get_activation_factory<I>(class_name);    // uncached: fetched every call
//
// Life cycle and concurrency. A slot starts empty (it is constant-initialised: a function-local
// static slot needs no guard). The first get() or use() that fetches an agile factory (one that
// answers IAgileObject) installs it by compare-and-swap: the first thread wins, the others
// release theirs and use the winner's. From then on get() is one acquire load and an AddRef,
// use() the load alone, with no allocation and no lock. The installed factory is kept until the
// process ends and is never released, not even at exit, when the platform may already be gone.
// A factory that is not agile belongs to the apartment that fetched it, so it is fetched again
// at every get() and use().
//
// Fetching: RoGetActivationFactory over a reference string to the class name. On
// CO_E_NOTINITIALIZED the process takes MTA usage (CoIncrementMTAUsage from combase.dll) and
// asks exactly once more. On any other failure it looks for a component library: for each
// shorter dotted prefix of the class name, longest first, "<prefix>.dll" from the default search
// directories, whose DllGetActivationFactory is asked for the class and QueryInterface'd for
// the interface; the first library that succeeds stays loaded. If none does, the thread's error
// information of the first failure is restored and that failure is raised.
#pragma once

#include <atomic>
#include <cstddef>
#include <utility>

#include "platform/abi/base.h"
#include "platform/com_ptr.h"

namespace zorbic {

namespace detail {
// Fetches the factory of a class (class_name[length] is NUL) for `iid` into *factory, by the
// steps above. Raises the platform error. Any thread.
void fetch_activation_factory(const WCHAR* class_name, UINT32 length, REFIID iid, void** factory);
// Whether `factory` answers IAgileObject. Any thread.
bool is_agile(IUnknown* factory) noexcept;
}  // namespace detail

// The class's factory for I, fetched now and not cached. `class_name` must be followed by a
// NUL (a literal, or a view of one). Any thread; raises the platform error.
template <typename I>
com_ptr<I> get_activation_factory(wstring_view class_name) {
    com_ptr<I> factory;
    detail::fetch_activation_factory(class_name.data(), static_cast<UINT32>(class_name.size()),
                                     abi::iid_v<I>, factory.put_void());
    return factory;
}

template <typename I>
class factory_slot {
  public:
    // `class_name` is a literal, ZORBIC_W("..."), or a view of static text that is followed by
    // a NUL; the slot refers to that text for its whole life.
    template <std::size_t N>
    constexpr explicit factory_slot(const WCHAR (&class_name)[N]) noexcept
        : class_name_(class_name), length_(static_cast<UINT32>(N - 1)) {}
    constexpr explicit factory_slot(wstring_view class_name) noexcept
        : class_name_(class_name.data()), length_(static_cast<UINT32>(class_name.size())) {}

    factory_slot(const factory_slot&) = delete;
    factory_slot& operator=(const factory_slot&) = delete;
    // Trivial on purpose: the installed factory is never released.
    ~factory_slot() = default;

    // A new reference to the class's factory. Any thread, no lock; raises the platform error.
    com_ptr<I> get() {
        return use([](I* factory) { return com_ptr<I>(factory, borrow); });
    }

    // Calls `body(I*)` with the class's factory and returns what it returns. An installed
    // factory is lent for the call (no AddRef and Release: the slot keeps it until the process
    // ends); any other is fetched for the call and released after it. Any thread, no lock;
    // raises the platform error of the fetch and passes on what `body` throws. `body` must not
    // keep the pointer beyond the call without a reference of its own.
    template <typename Body>
    decltype(auto) use(Body&& body) {
        if (I* cached = cached_.load(std::memory_order_acquire); cached != nullptr) [[likely]] {
            return std::forward<Body>(body)(cached);
        }
        const com_ptr<I> fetched = fetch();
        return std::forward<Body>(body)(fetched.get());
    }

  private:
    com_ptr<I> fetch() {
        com_ptr<I> fresh;
        detail::fetch_activation_factory(class_name_, length_, abi::iid_v<I>, fresh.put_void());
        if (!fresh || !detail::is_agile(fresh.get())) {
            return fresh;
        }
        I* expected = nullptr;
        // The slot's reference is taken before publishing, so that a reader who sees the
        // factory can rely on it staying alive.
        fresh->AddRef();
        if (cached_.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel,
                                            std::memory_order_acquire)) {
            return fresh;
        }
        fresh->Release();  // another thread won: use its factory, drop ours
        return com_ptr<I>(expected, borrow);
    }

    const WCHAR* class_name_;
    UINT32 length_;
    std::atomic<I*> cached_{nullptr};
};

}  // namespace zorbic
