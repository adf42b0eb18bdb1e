// Windows.Foundation.Collections.PropertySet (IPropertySet; agile, activatable). For now its
// interface has no members of its own; the map interfaces come with the stand-ins that need
// them. Any thread.
#include "platform/abi/collections.h"
#include "standin/system/activation.h"
#include "standin/system/object.h"
#include "standin/system/runtime_classes.h"

namespace zorbic::standin {
namespace {

constexpr const char* class_name = "Windows.Foundation.Collections.PropertySet";

class property_set final : public implements<property_set, abi::IPropertySet, IAgileObject> {
  public:
    const char* runtime_class_name() const noexcept { return class_name; }
    const char* query_injection_name() const noexcept { return class_name; }
};

class property_set_factory final : public activation_factory<property_set_factory> {
  public:
    using activation_factory::activation_factory;

    HRESULT activate(IInspectable** instance) {
        try {
            *instance = static_cast<abi::IPropertySet*>(new property_set);
            return S_OK;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }
};

}  // namespace

IActivationFactory* make_property_set_factory(const class_record& record, bool agile) {
    auto* f = new property_set_factory(record, agile);
    if (agile) {
        f->make_process_wide();
    }
    return f;
}

}  // namespace zorbic::standin
