// Windows.Foundation.Metadata.ApiInformation: its statics answer from the class metadata
// (class_metadata.cpp), overridden by what the control surface set (standin_set_present).
//
// An override is keyed by (type, member, arity); arity -1 stands for every arity (and for a
// property). A method's answer for one arity is the override for that arity, else the
// override for every arity, else the metadata. A method without arity is present when it is
// present with some arity.
//
// Concurrency: the overrides are a never-destroyed map behind one mutex; the query count is an
// atomic. Any thread.
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "platform/abi/foundation.h"
#include "standin/control.h"
#include "standin/system/core/activation.h"
#include "standin/system/core/class_metadata.h"
#include "standin/system/core/runtime_classes.h"
#include "standin/system/core/strings.h"

namespace zorbic::standin {
namespace {

constexpr const char* class_name = "Windows.Foundation.Metadata.ApiInformation";
// The value lies below every real arity, so in the ordered map a member's entry for every arity
// sorts before its entries for single arities. Both range scans rely on that: is_method_present
// starts at every_arity + 1, which is 0, to skip that entry, and standin_set_present starts at
// every_arity to include it.
constexpr int every_arity = -1;

// Counts calls of IsMethodPresent, IsMethodPresentWithArity and IsPropertyPresent; the other
// statics leave it alone. The increment comes before the argument check, so a call with a null
// value pointer counts too. Relaxed order is enough because no other data is published through the
// count.
std::atomic<UINT64> api_queries{0};

using override_key = std::tuple<std::string, std::string, int>;

// The key order (type, member, arity) keeps all entries of one member adjacent, which the scans
// need. The key doesn't say what kind of member it names, so an entry for every arity answers for
// a method, a property and an event of that name alike.
struct overrides {
    std::mutex mutex;
    std::map<override_key, bool> answers;  // lock held
};

// Leaked on purpose, so a thread that still asks while the process tears down its static objects
// finds a live mutex and map.
overrides& the_overrides() {
    static auto* o = new overrides;
    return *o;
}

// Reads the metadata only, so it needs no lock. The arity is ignored for properties, and
// every_arity accepts the first overload with the name. Null means that either the type or the
// member is unknown.
const member_metadata* find_member(std::u16string_view type, std::u16string_view member,
                                   bool property, int arity) {
    const type_metadata* t = find_type_metadata(type);
    if (t == nullptr) {
        return nullptr;
    }
    for (const member_metadata& m : t->members) {
        if (m.is_property == property && equals_ascii(member, m.name) &&
            (property || arity == every_arity || m.arity == arity)) {
            return &m;
        }
    }
    return nullptr;
}

// The answer for one arity of a method; overrides' lock held.
bool method_present(const std::map<override_key, bool>& answers, const std::string& type,
                    const std::string& member, std::u16string_view type16,
                    std::u16string_view member16, int arity) {
    // The narrower entry is looked up first and its value is returned even when false, so an
    // override can also hide a member that the metadata has. With {every: true, 2: false}, arity 2
    // is absent and arity 1 is present.
    if (auto it = answers.find({type, member, arity}); it != answers.end()) {
        return it->second;
    }
    if (auto it = answers.find({type, member, every_arity}); it != answers.end()) {
        return it->second;
    }
    return find_member(type16, member16, false, arity) != nullptr;
}

bool is_method_present(HSTRING type_name, HSTRING method_name, int arity) {
    const std::u16string_view type16 = view(type_name), member16 = view(method_name);
    // Both forms of the names are needed: UTF-8 for the override keys, UTF-16 for the metadata
    // lookups. Building the strings can throw, which the callers turn into E_OUTOFMEMORY.
    const std::string type = to_utf8(type16), member = to_utf8(member16);
    overrides& o = the_overrides();
    // Held until the return, so that all the lookups below see the same set of overrides.
    std::lock_guard lock(o.mutex);
    if (arity != every_arity) {
        return method_present(o.answers, type, member, type16, member16, arity);
    }
    // Only a true entry settles the question here. A false one falls through, because a single
    // arity may have been set to true after it: with {every: false, 2: true} the method is still
    // present, through arity 2.
    if (auto it = o.answers.find({type, member, every_arity});
        it != o.answers.end() && it->second) {
        return true;  // every arity, except the few set otherwise afterwards
    }
    // Some arity: one the metadata has, or one an override names.
    if (const type_metadata* t = find_type_metadata(type16); t != nullptr) {
        // A metadata match alone isn't enough, since an override may hide that overload;
        // method_present decides for each. If the metadata has arities 0 and 1 and only 0 is
        // overridden to false, arity 1 still makes the method present.
        for (const member_metadata& m : t->members) {
            if (!m.is_property && equals_ascii(member16, m.name) &&
                method_present(o.answers, type, member, type16, member16, m.arity)) {
                return true;
            }
        }
    }
    // Finds arities that only an override names, also for a type the metadata lacks. The scan ends
    // at the first key of another type or member.
    for (auto it = o.answers.lower_bound({type, member, every_arity + 1});
         it != o.answers.end() && std::get<0>(it->first) == type &&
         std::get<1>(it->first) == member;
         ++it) {
        if (it->second) {
            return true;
        }
    }
    return false;
}

// Whether the property is present, and its metadata (null when the metadata lacks it).
bool is_property_present(HSTRING type_name, HSTRING property_name,
                         const member_metadata** metadata) {
    const std::u16string_view type16 = view(type_name), member16 = view(property_name);
    *metadata = find_member(type16, member16, true, every_arity);
    overrides& o = the_overrides();
    std::lock_guard lock(o.mutex);
    // Only the entry for every arity applies to a property; one set for a specific arity has no
    // effect here.
    if (auto it = o.answers.find({to_utf8(type16), to_utf8(member16), every_arity});
        it != o.answers.end()) {
        return it->second;
    }
    return *metadata != nullptr;
}

// Absence is a successful answer: the caller gets S_OK with 0, not a failure code.
HRESULT answer(boolean* value, bool present) {
    *value = present ? 1 : 0;
    return S_OK;
}

// There is no activate member, so the inherited ActivateInstance ends in E_NOTIMPL unless the
// record's yields selects another outcome.
class api_information final
    : public activation_factory<api_information, abi::IApiInformationStatics> {
  public:
    using activation_factory::activation_factory;

    HRESULT STDMETHODCALLTYPE IsTypePresent(HSTRING typeName, boolean* value) override {
        STANDIN_ENTER(class_name, "IsTypePresent");
        if (value == nullptr) {
            return E_INVALIDARG;
        }
        const std::u16string_view name = view(typeName);
        // Overrides aren't consulted, so making a member present doesn't make its type present.
        return answer(value,
                      find_type_metadata(name) != nullptr || find_enum_metadata(name) != nullptr);
    }

    HRESULT STDMETHODCALLTYPE IsMethodPresent(HSTRING typeName, HSTRING methodName,
                                              boolean* value) override {
        api_queries.fetch_add(1, std::memory_order_relaxed);
        STANDIN_ENTER(class_name, "IsMethodPresent");
        if (value == nullptr) {
            return E_INVALIDARG;
        }
        // No exception may cross the ABI boundary, and both the strings and the lookup keys
        // allocate.
        try {
            return answer(value, is_method_present(typeName, methodName, every_arity));
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }

    HRESULT STDMETHODCALLTYPE IsMethodPresentWithArity(HSTRING typeName, HSTRING methodName,
                                                       UINT32 inputParameterCount,
                                                       boolean* value) override {
        api_queries.fetch_add(1, std::memory_order_relaxed);
        STANDIN_ENTER(class_name, "IsMethodPresent");
        if (value == nullptr) {
            return E_INVALIDARG;
        }
        // Arities are kept as int, so larger counts must be turned away before the cast.
        // 0xFFFFFFFF would become -1, which is every_arity, and would ask about any overload
        // instead of one.
        if (inputParameterCount > 0x7FFFFFFFu) {
            return answer(value, false);
        }
        try {
            return answer(value, is_method_present(typeName, methodName,
                                                   static_cast<int>(inputParameterCount)));
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }

    HRESULT STDMETHODCALLTYPE IsEventPresent(HSTRING typeName, HSTRING eventName,
                                             boolean* value) override {
        STANDIN_ENTER(class_name, "IsEventPresent");
        if (value == nullptr) {
            return E_INVALIDARG;
        }
        try {
            // The metadata has no events; only an override can make one present.
            const std::string type = to_utf8(view(typeName)), member = to_utf8(view(eventName));
            overrides& o = the_overrides();
            std::lock_guard lock(o.mutex);
            auto it = o.answers.find({type, member, every_arity});
            return answer(value, it != o.answers.end() && it->second);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }

    HRESULT STDMETHODCALLTYPE IsPropertyPresent(HSTRING typeName, HSTRING propertyName,
                                                boolean* value) override {
        api_queries.fetch_add(1, std::memory_order_relaxed);
        STANDIN_ENTER(class_name, "IsPropertyPresent");
        if (value == nullptr) {
            return E_INVALIDARG;
        }
        try {
            const member_metadata* m = nullptr;
            return answer(value, is_property_present(typeName, propertyName, &m));
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }

    HRESULT STDMETHODCALLTYPE IsReadOnlyPropertyPresent(HSTRING typeName, HSTRING propertyName,
                                                        boolean* value) override {
        STANDIN_ENTER(class_name, "IsReadOnlyPropertyPresent");
        if (value == nullptr) {
            return E_INVALIDARG;
        }
        try {
            const member_metadata* m = nullptr;
            const bool present = is_property_present(typeName, propertyName, &m);
            // A property that exists only through an override has no metadata to say whether it is
            // writable, so it answers true both here and in IsWriteablePropertyPresent. With
            // metadata, a present property answers true to exactly one of the two.
            return answer(value, present && (m == nullptr || !m->writable));
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }

    HRESULT STDMETHODCALLTYPE IsWriteablePropertyPresent(HSTRING typeName, HSTRING propertyName,
                                                         boolean* value) override {
        STANDIN_ENTER(class_name, "IsWriteablePropertyPresent");
        if (value == nullptr) {
            return E_INVALIDARG;
        }
        try {
            const member_metadata* m = nullptr;
            const bool present = is_property_present(typeName, propertyName, &m);
            return answer(value, present && (m == nullptr || m->writable));
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }

    HRESULT STDMETHODCALLTYPE IsEnumNamedValuePresent(HSTRING enumTypeName, HSTRING valueName,
                                                      boolean* value) override {
        STANDIN_ENTER(class_name, "IsEnumNamedValuePresent");
        if (value == nullptr) {
            return E_INVALIDARG;
        }
        const enum_metadata* e = find_enum_metadata(view(enumTypeName));
        bool present = false;
        // An unknown enum type and an unknown value name give the same answer: S_OK with 0.
        if (e != nullptr) {
            for (const char* v : e->values) {
                present = present || equals_ascii(view(valueName), v);
            }
        }
        return answer(value, present);
    }

    HRESULT STDMETHODCALLTYPE IsApiContractPresentByMajor(HSTRING contractName, UINT16 majorVersion,
                                                          boolean* value) override {
        STANDIN_ENTER(class_name, "IsApiContractPresent");
        if (value == nullptr) {
            return E_INVALIDARG;
        }
        const contract_metadata* c = find_contract_metadata(view(contractName));
        // A contract includes all its earlier major versions: with highest_major 5, versions 3 and
        // 5 are present and 6 is not.
        return answer(value, c != nullptr && majorVersion <= c->highest_major);
    }

    HRESULT STDMETHODCALLTYPE IsApiContractPresentByMajorAndMinor(HSTRING contractName,
                                                                  UINT16 majorVersion,
                                                                  UINT16 minorVersion,
                                                                  boolean* value) override {
        STANDIN_ENTER(class_name, "IsApiContractPresent");
        if (value == nullptr) {
            return E_INVALIDARG;
        }
        const contract_metadata* c = find_contract_metadata(view(contractName));
        // The minor version matters only at the highest major. With highest_major 5, (4, 7) and
        // (5, 0) are present, while (5, 1) and (6, 0) are not.
        return answer(value,
                      c != nullptr && (majorVersion < c->highest_major ||
                                       (majorVersion == c->highest_major && minorVersion == 0)));
    }
};

}  // namespace

IActivationFactory* make_api_information_factory(const class_record& record, bool agile) {
    auto* f = new api_information(record, agile);
    // Only the agile factory is kept until the process ends, so only it leaves the live-object
    // count. A non-agile one belongs to its caller and stays counted until released.
    if (agile) {
        f->make_process_wide();
    }
    return f;
}

}  // namespace zorbic::standin

using namespace zorbic::standin;

void standin_set_present(const char* type_name, const char* member, int present, int arity) {
    if (type_name == nullptr || member == nullptr) {
        return;
    }
    overrides& o = the_overrides();
    std::lock_guard lock(o.mutex);
    const std::string type = type_name, name = member;
    // The order of calls matters. Setting arity 2 to true and then every arity to false leaves
    // only the second entry, so arity 2 is absent; in the reverse order both entries stay and
    // arity 2 is present.
    if (arity < 0) {
        // Every arity: forget the answers set for single overloads.
        auto it = o.answers.lower_bound({type, name, every_arity});
        while (it != o.answers.end() && std::get<0>(it->first) == type &&
               std::get<1>(it->first) == name) {
            // Erasing invalidates the current iterator, so the loop goes on from the one that
            // erase returns.
            it = o.answers.erase(it);
        }
        // Any negative arity is stored as every_arity, the only negative key the lookups use.
        arity = every_arity;
    }
    // Replaces an earlier answer for the same key, so the last call wins.
    o.answers[{type, name, arity}] = present != 0;
}

void standin_reset_present() {
    overrides& o = the_overrides();
    std::lock_guard lock(o.mutex);
    // From here on the metadata alone answers again; the query count is left as it is.
    o.answers.clear();
}

// To count the queries of one stretch of work, take the difference of two readings.
UINT64 standin_api_queries() { return api_queries.load(std::memory_order_relaxed); }
