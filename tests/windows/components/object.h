// The object model of the Windows test components: reference-counted objects that implement a
// list of the project's own interface declarations (platform/abi), counted while alive, with a
// QueryInterface that answers exactly those interfaces, IUnknown, IInspectable and IAgileObject.
#pragma once

#include <atomic>
#include <type_traits>

#include "platform/abi/base.h"
#include "platform/com_ptr.h"

namespace zorbic::components {

// How many component objects are alive (the factories, which live as long as the library, are
// not counted). Any thread.
std::atomic<long>& live_objects() noexcept;

namespace detail {
template <typename First, typename...>
struct first {
    using type = First;
};
}  // namespace detail

// Implements IUnknown and IInspectable for Derived, which derives from this with the
// interfaces it implements, and names its runtime class with `static constexpr const WCHAR*
// class_name` (null for none). Made with `new`, 1 reference; the last Release deletes it.
template <typename Derived, typename... Interfaces>
class implements : public Interfaces... {
    using primary = typename detail::first<Interfaces...>::type;

  public:
    implements() noexcept { live_objects().fetch_add(1, std::memory_order_relaxed); }
    implements(const implements&) = delete;
    implements& operator=(const implements&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        if (iid == abi::iid_v<IUnknown> || iid == abi::iid_v<IInspectable> ||
            iid == abi::iid_v<IAgileObject>) {
            *object = static_cast<primary*>(this);
        } else {
            (void)((iid == abi::iid_v<Interfaces> &&
                    (*object = static_cast<Interfaces*>(this), true)) ||
                   ...);
        }
        if (*object == nullptr) {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        return references_.fetch_add(1, std::memory_order_relaxed) + 1;
    }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) {
            delete static_cast<Derived*>(this);
        }
        return left;
    }
    HRESULT STDMETHODCALLTYPE GetIids(ULONG* count, IID** iids) override {
        *count = 0;
        *iids = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* name) override {
        *name = nullptr;
        const WCHAR* text = Derived::class_name;
        if (text == nullptr) {
            return E_NOTIMPL;
        }
        UINT32 length = 0;
        while (text[length] != 0) {
            ++length;
        }
        return WindowsCreateString(text, length, name);
    }
    HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* level) override {
        *level = BaseTrust;
        return S_OK;
    }

    // A new reference to the object as interface I.
    template <typename I>
    com_ptr<I> as_interface() noexcept {
        AddRef();
        return com_ptr<I>(static_cast<I*>(static_cast<Derived*>(this)), steal);
    }

  protected:
    virtual ~implements() { live_objects().fetch_sub(1, std::memory_order_relaxed); }

  private:
    std::atomic<ULONG> references_{1};
};

// An activation factory that lives as long as the library: IActivationFactory and the class's
// statics interfaces, agile, not counted among the live objects.
template <typename Derived, typename... Statics>
class factory : public IActivationFactory, public Statics... {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        if (iid == abi::iid_v<IUnknown> || iid == abi::iid_v<IInspectable> ||
            iid == abi::iid_v<IAgileObject> || iid == abi::iid_v<IActivationFactory>) {
            *object = static_cast<IActivationFactory*>(this);
        } else {
            (void)((iid == abi::iid_v<Statics> &&
                    (*object = static_cast<Statics*>(this), true)) ||
                   ...);
        }
        return *object != nullptr ? S_OK : E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetIids(ULONG* count, IID** iids) override {
        *count = 0;
        *iids = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* name) override {
        *name = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* level) override {
        *level = BaseTrust;
        return S_OK;
    }
    // Classes that can't be made with no arguments keep this answer.
    HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable** instance) override {
        *instance = nullptr;
        return E_NOTIMPL;
    }
};

}  // namespace zorbic::components
