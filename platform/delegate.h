// delegate_base<Interface, Derived>: the reusable base of the handler objects that the module
// gives to the platform (completion and progress handlers, the completion wait's handler).
//
//   class my_handler final : public delegate_base<IHandler, my_handler> {
//   public:
//       HRESULT STDMETHODCALLTYPE Invoke(...) noexcept override;
//   private:
//       ...   // fields of its own, laid out after the reference count
//   };
//   com_ptr<my_handler> h(new my_handler(...), steal);   // count 1, the maker's
//
// Layout: the vtable pointer, the reference count (std::atomic<uint32_t>, 1 when made), then
// Derived's own fields. QueryInterface answers the handler's own IID, IUnknown and IAgileObject
// with the object itself; IMarshal with a new marshaler object that forwards to the system's
// free-threaded marshaler and keeps the handler alive; every other IID (IInspectable too) with
// null and E_NOINTERFACE. The count is atomic: AddRef, Release and QueryInterface may come from
// any thread, and the last Release (on whichever thread it comes) deletes the Derived object.
// Derived must be final, since the interfaces have no virtual destructor.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

#include "platform/abi/base.h"

namespace zorbic {

namespace detail {
// A new marshaler object for `owner` in *marshal: it answers IMarshal by forwarding every call
// to a free-threaded marshaler of the system (CoCreateFreeThreadedMarshaler), hands any other
// query to `owner`, and holds a reference to `owner` while it lives. On failure *marshal is null
// and the result is E_OUTOFMEMORY, or the failure of the system's marshaler. Any thread.
HRESULT make_free_threaded_marshaler(IUnknown* owner, void** marshal) noexcept;
}  // namespace detail

template <typename Interface, typename Derived>
class delegate_base : public Interface {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) noexcept override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (iid == abi::iid_v<Interface> || iid == abi::iid_v<IUnknown> ||
            iid == abi::iid_v<IAgileObject>) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        if (iid == abi::iid_v<IMarshal>) {
            return detail::make_free_threaded_marshaler(static_cast<Interface*>(this), object);
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

    ULONG STDMETHODCALLTYPE AddRef() noexcept override {
        return references_.fetch_add(1, std::memory_order_relaxed) + 1;
    }

    ULONG STDMETHODCALLTYPE Release() noexcept override {
        static_assert(std::is_final_v<Derived>, "a handler class must be final");
        static_assert(std::is_base_of_v<delegate_base, Derived>);
        const std::uint32_t remaining = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (remaining == 0) {
            delete static_cast<Derived*>(this);
        }
        return remaining;
    }

    delegate_base(const delegate_base&) = delete;
    delegate_base& operator=(const delegate_base&) = delete;

  protected:
    delegate_base() noexcept = default;
    ~delegate_base() = default;

  private:
    std::atomic<std::uint32_t> references_{1};
};

}  // namespace zorbic
