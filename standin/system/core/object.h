// The object model of every stand-in object: implements<Derived, Interfaces...> gives
// QueryInterface (exactly the listed interfaces, IUnknown, and IInspectable when one of them is
// a Windows Runtime interface), atomic AddRef/Release, the IInspectable members, the
// process-wide count of live objects, and an attachable IPythonObjectSource.
//
// Life cycle: an object starts with one reference (the creator's) and deletes itself as
// Derived when the last one goes, on whatever thread releases it; Derived must be final. The
// live count goes up in the constructor and down in the destructor, unless the object was
// taken out of the count (process-wide singletons that live until the process ends).
//
// Derived may add, as members or static functions:
//   const char* runtime_class_name() const     GetRuntimeClassName's answer
//   const char* query_injection_name() const   type name under which QueryInterface for any
//                                              other IID consumes injected failures (runtime
//                                              classes: the class name)
//   bool refuses_interface(REFIID) const       declines a listed interface (a non-agile
//                                              factory declines IAgileObject)
#pragma once

#include <atomic>
#include <cstdint>
#include <tuple>
#include <type_traits>

#include "platform/abi/base.h"
#include "standin/system/core/export.h"
#include "standin/system/core/injection.h"
#include "standin/system/core/strings.h"

namespace zorbic::standin {

// The system's own interface on every stand-in object, through which the control surface
// reaches the object's attachments. Answered by QueryInterface, never documented outward.
struct IStandinObject : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE AttachObjectSource(IUnknown* source) = 0;
};

}  // namespace zorbic::standin

ZORBIC_IID(zorbic::standin::IStandinObject, "5E0C7A3B-8F21-4D6A-9B3E-2C7F1A9D4E60");

namespace zorbic::standin {

// The count of live stand-in objects (standin_live_objects). Any thread.
STANDIN_EXPORT void live_objects_add(long delta) noexcept;

// The IPythonObjectSource attached to one object: QueryInterface for that IID is forwarded to
// it. The slot holds one reference to the source and releases it when replaced or when the
// object dies. Swaps and forwarding take one process-wide mutex (only while a source is
// attached); the forwarded QueryInterface and the releases run outside it. Any thread.
class STANDIN_EXPORT object_source_slot {
  public:
    object_source_slot() noexcept = default;
    object_source_slot(const object_source_slot&) = delete;
    object_source_slot& operator=(const object_source_slot&) = delete;
    ~object_source_slot() {
        if (source_.load(std::memory_order_acquire) != nullptr) {
            attach(nullptr);
        }
    }

    // Attaches `source` (a reference of its own), or detaches with null.
    HRESULT attach(IUnknown* source) noexcept;

    HRESULT query(REFIID iid, void** object) noexcept {
        if (source_.load(std::memory_order_acquire) == nullptr) {
            return E_NOINTERFACE;
        }
        return forward(iid, object);
    }

  private:
    HRESULT forward(REFIID iid, void** object) noexcept;
    std::atomic<IUnknown*> source_{nullptr};
};

namespace detail {

template <typename I, typename... Rest>
struct first_inspectable {
    using type = std::conditional_t<std::is_base_of_v<IInspectable, I>, I,
                                    typename first_inspectable<Rest...>::type>;
};
template <typename I>
struct first_inspectable<I> {
    using type = I;
};

// A Windows Runtime interface of its own (IInspectable itself is not one).
template <typename I>
inline constexpr bool is_runtime_interface_v =
    std::is_base_of_v<IInspectable, I> && !std::is_same_v<IInspectable, I>;

// IUnknown, the system's own interface and the count: what every stand-in object has.
template <typename Derived, typename... Interfaces>
class object_core : public Interfaces..., public IStandinObject {
    static_assert(sizeof...(Interfaces) > 0, "an object implements at least one interface");
    using identity_interface = std::tuple_element_t<0, std::tuple<Interfaces...>>;

  public:
    static constexpr bool is_inspectable = (std::is_base_of_v<IInspectable, Interfaces> || ...);
    // An object that is itself a source answers IPythonObjectSource like any listed interface.
    static constexpr bool implements_object_source =
        (std::is_same_v<abi::IPythonObjectSource, Interfaces> || ...);

    object_core(const object_core&) = delete;
    object_core& operator=(const object_core&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        void* found = nullptr;
        if (iid == abi::iid_v<IUnknown>) {
            found = identity();
        } else if (is_inspectable && iid == abi::iid_v<IInspectable>) {
            found = inspectable();
        } else if (!implements_object_source && iid == abi::iid_v<abi::IPythonObjectSource>) {
            return source_.query(iid, object);
        } else if (iid == abi::iid_v<IStandinObject>) {
            found = static_cast<IStandinObject*>(this);
        } else {
            if constexpr (requires(const Derived& d) { d.query_injection_name(); }) {
                if (iid != abi::iid_v<IAgileObject> && iid != abi::iid_v<IMarshal>) {
                    STANDIN_ENTER(derived().query_injection_name(), "QueryInterface");
                }
            }
            if constexpr (requires(const Derived& d, REFIID i) { d.refuses_interface(i); }) {
                if (derived().refuses_interface(iid)) {
                    return E_NOINTERFACE;
                }
            }
            const auto match = [&](auto* as_interface, const GUID& interface_iid) {
                if (found == nullptr && iid == interface_iid) {
                    found = as_interface;
                }
            };
            (match(static_cast<Interfaces*>(this), abi::iid_v<Interfaces>), ...);
        }
        if (found == nullptr) {
            return E_NOINTERFACE;
        }
        AddRef();
        *object = found;
        return S_OK;
    }

    ULONG STDMETHODCALLTYPE AddRef() override {
        return refs_.fetch_add(1, std::memory_order_relaxed) + 1;
    }

    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG remaining = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (remaining == 0) {
            delete static_cast<Derived*>(this);
        }
        return remaining;
    }

    HRESULT STDMETHODCALLTYPE AttachObjectSource(IUnknown* source) override {
        return source_.attach(source);
    }

  protected:
    object_core() noexcept { live_objects_add(1); }
    ~object_core() {
        if (counted_) {
            live_objects_add(-1);
        }
    }

    // For objects that live until the process ends (cached singletons): they are not leaks.
    void exclude_from_live_count() noexcept {
        if (counted_) {
            counted_ = false;
            live_objects_add(-1);
        }
    }

    // The object's IUnknown identity.
    IUnknown* identity() noexcept {
        return static_cast<IUnknown*>(static_cast<identity_interface*>(this));
    }

    const Derived& derived() const noexcept { return static_cast<const Derived&>(*this); }

  private:
    void* inspectable() noexcept {
        if constexpr (is_inspectable) {
            using I = typename first_inspectable<Interfaces...>::type;
            return static_cast<IInspectable*>(static_cast<I*>(this));
        } else {
            return nullptr;
        }
    }

    std::atomic<ULONG> refs_{1};
    bool counted_ = true;
    object_source_slot source_;
};

// The IInspectable members, for objects with Windows Runtime interfaces.
template <typename Derived, typename... Interfaces>
class inspectable_object : public object_core<Derived, Interfaces...> {
  public:
    HRESULT STDMETHODCALLTYPE GetIids(ULONG* count, IID** iids) override {
        if (count == nullptr || iids == nullptr) {
            return E_INVALIDARG;
        }
        constexpr ULONG n = ((is_runtime_interface_v<Interfaces> ? 1u : 0u) + ... + 0u);
        *count = 0;
        *iids = nullptr;
        if constexpr (n > 0) {
            auto* out = static_cast<IID*>(CoTaskMemAlloc(sizeof(IID) * n));
            if (out == nullptr) {
                return E_OUTOFMEMORY;
            }
            ULONG i = 0;
            const auto add = [&](bool listed, const GUID& iid) {
                if (listed) {
                    out[i++] = iid;
                }
            };
            (add(is_runtime_interface_v<Interfaces>, abi::iid_v<Interfaces>), ...);
            *count = n;
            *iids = out;
        }
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* name) override {
        if (name == nullptr) {
            return E_INVALIDARG;
        }
        *name = nullptr;
        if constexpr (requires(const Derived& d) { d.runtime_class_name(); }) {
            return create_hstring_utf8(this->derived().runtime_class_name(), name);
        }
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* level) override {
        if (level == nullptr) {
            return E_INVALIDARG;
        }
        *level = BaseTrust;
        return S_OK;
    }

  protected:
    inspectable_object() noexcept = default;
};

template <typename Derived, typename... Interfaces>
using implements_base = std::conditional_t<(std::is_base_of_v<IInspectable, Interfaces> || ...),
                                           inspectable_object<Derived, Interfaces...>,
                                           object_core<Derived, Interfaces...>>;

}  // namespace detail

// The base of every stand-in object (see the top of the file).
template <typename Derived, typename... Interfaces>
using implements = detail::implements_base<Derived, Interfaces...>;

}  // namespace zorbic::standin
