// The registry of built-in runtime classes and the base of their activation factories.
//
// Every class name that RoGetActivationFactory or the control surface meets has one
// class_record for the life of the process (never destroyed); a built-in class's record has a
// factory maker. An agile factory (the default) is made once per class and kept until the
// process ends, outside the live-object count; a non-agile one is a new object per call that
// declines IAgileObject.
//
// Concurrency: record fields are atomics or immutable; any thread.
#pragma once

#include <atomic>
#include <string>

#include "platform/abi/base.h"
#include "standin/system/core/object.h"

namespace zorbic::standin {

struct class_record;

// Makes a new factory object (one reference, for the caller). Any thread.
using factory_maker = IActivationFactory* (*)(const class_record& record, bool agile);

enum class activation_yield : int {
    object = 0,        // a real instance
    null_object = 1,   // S_OK with a null instance
    no_interface = 2,  // an object that answers IInspectable only
};

struct class_record {
    class_record(std::string class_name, factory_maker maker)
        : name(std::move(class_name)), make(maker) {}

    const std::string name;
    const factory_maker make;                          // null: not a class of this system
    std::atomic<HRESULT> fail{S_OK};                   // standin_fail_activation
    std::atomic<int> yields{0};                        // activation_yield
    std::atomic<bool> agile{true};                     // standin_set_factory_agile
    std::atomic<UINT64> activations{0};                // RoGetActivationFactory calls
    std::atomic<IActivationFactory*> cached{nullptr};  // the agile factory, once made
};

// An object that stands for an instance lacking the class's default interface.
HRESULT make_inspectable_only(const class_record& record, IInspectable** instance) noexcept;

// The base of an activation factory that also implements the class's static interfaces.
// Derived supplies HRESULT activate(IInspectable**) for an activatable class.
template <typename Derived, typename... Statics>
class activation_factory
    : public implements<Derived, IActivationFactory, Statics..., IAgileObject> {
  public:
    activation_factory(const class_record& record, bool agile) noexcept
        : record_(record), agile_(agile) {}

    HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable** instance) override {
        STANDIN_ENTER(record_.name.c_str(), "ActivateInstance");
        if (instance == nullptr) {
            return E_POINTER;
        }
        *instance = nullptr;
        switch (static_cast<activation_yield>(record_.yields.load(std::memory_order_acquire))) {
            case activation_yield::null_object:
                return S_OK;
            case activation_yield::no_interface:
                return make_inspectable_only(record_, instance);
            case activation_yield::object:
                break;
        }
        if constexpr (requires(Derived & d, IInspectable * *out) { d.activate(out); }) {
            return static_cast<Derived*>(this)->activate(instance);
        } else {
            return E_NOTIMPL;  // a class with statics only
        }
    }

    bool refuses_interface(REFIID iid) const noexcept {
        return !agile_ && iid == abi::iid_v<IAgileObject>;
    }
    const char* runtime_class_name() const noexcept { return record_.name.c_str(); }

    // The factory lives until the process ends: it is not a leak.
    void make_process_wide() noexcept { this->exclude_from_live_count(); }

  protected:
    const class_record& record() const noexcept { return record_; }

  private:
    const class_record& record_;
    const bool agile_;
};

}  // namespace zorbic::standin
