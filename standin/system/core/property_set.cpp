// Windows.Foundation.Collections.PropertySet (agile, activatable): a map from strings to objects.
// It answers IPropertySet, IMap<String, Object> and IIterable<IKeyValuePair<String, Object>>
// (not IObservableMap: nothing here raises MapChanged). Keys compare ordinally, code unit by
// code unit, and the empty string is a key like any other; values are any objects, boxes from
// PropertyValue for scalars, or null. Iteration runs in key order.
//
// Life cycle and ownership: the set owns one reference to each value and releases it when the
// key is removed, overwritten or cleared, or when the set dies. GetView gives an immutable
// snapshot (a map view sharing the entries as they were, each holding its own references).
// First gives an iterator over a snapshot that also remembers the set's version: once the set
// has changed (an insert, remove or clear), the iterator's MoveNext, Current and GetMany fail
// with E_CHANGED_STATE, as Windows's iterators do. Lookup and Remove of a missing key fail with
// E_BOUNDS.
//
// Concurrency: the entries are behind the set's mutex; every member takes it briefly, on any
// thread. References are added under the lock but never released under it: a replaced or
// removed value (whose last Release may run arbitrary code) is released after the unlock.
// Snapshots are immutable and shared without a lock; an iterator's position has a mutex of
// its own.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/abi/collections.h"
#include "platform/abi/property_value.h"
#include "standin/system/core/activation.h"
#include "standin/system/core/object.h"
#include "standin/system/core/property_set.h"
#include "standin/system/core/ref.h"
#include "standin/system/core/runtime_classes.h"
#include "standin/system/core/strings.h"

namespace zorbic::standin {
namespace {

using abi::IPropertySetIterable;
using abi::IPropertySetIterator;
using abi::IPropertySetMap;
using abi::IPropertySetMapView;
using abi::IPropertySetPair;

constexpr const char* class_name = "Windows.Foundation.Collections.PropertySet";
constexpr const char* iterator_name = "Windows.Foundation.Collections.IIterator`1";
constexpr const char* pair_name = "Windows.Foundation.Collections.IKeyValuePair`2";
constexpr const char* view_name = "Windows.Foundation.Collections.IMapView`2";

struct entry {
    std::u16string key;
    ref<IInspectable> value;
};

// The entries at one moment, in key order; never changed once made. Shared by views,
// iterators and pairs without a lock.
using snapshot = std::shared_ptr<const std::vector<entry>>;

const entry* find_in(const std::vector<entry>& entries, std::u16string_view key) noexcept {
    const auto it = std::lower_bound(
        entries.begin(), entries.end(), key,
        [](const entry& e, std::u16string_view k) { return std::u16string_view(e.key) < k; });
    return it != entries.end() && it->key == key ? &*it : nullptr;
}

// One entry of a snapshot, as IKeyValuePair<String, Object>. Immutable; any thread.
class key_value_pair final : public implements<key_value_pair, IPropertySetPair, IAgileObject> {
  public:
    key_value_pair(snapshot entries, std::size_t index) noexcept
        : entries_(std::move(entries)), index_(index) {}

    const char* runtime_class_name() const noexcept {
        return "Windows.Foundation.Collections.IKeyValuePair`2<String, Object>";
    }
    const char* query_injection_name() const noexcept { return pair_name; }

    HRESULT STDMETHODCALLTYPE get_Key(HSTRING* key) override {
        STANDIN_ENTER(pair_name, "get_Key");
        if (key == nullptr) {
            return E_POINTER;
        }
        return create_hstring((*entries_)[index_].key, key);
    }
    HRESULT STDMETHODCALLTYPE get_Value(IInspectable** value) override {
        STANDIN_ENTER(pair_name, "get_Value");
        if (value == nullptr) {
            return E_POINTER;
        }
        *value = (*entries_)[index_].value.copy_out();
        return S_OK;
    }

  private:
    const snapshot entries_;
    const std::size_t index_;
};

// What an iterator over a live set checks before each step: the set's version counter (kept
// alive by `owner`) against the version its snapshot was taken at. Empty for a view's
// iterator, which never goes stale.
struct staleness {
    ref<abi::IPropertySet> owner;
    const std::atomic<std::uint64_t>* version = nullptr;
    std::uint64_t taken_at = 0;

    bool changed() const noexcept {
        return version != nullptr && version->load(std::memory_order_acquire) != taken_at;
    }
};

// IIterator<IKeyValuePair<String, Object>> over a snapshot. The position is behind a mutex of
// its own; any thread.
class pair_iterator final : public implements<pair_iterator, IPropertySetIterator, IAgileObject> {
  public:
    pair_iterator(snapshot entries, staleness check) noexcept
        : entries_(std::move(entries)), check_(std::move(check)) {}

    const char* runtime_class_name() const noexcept {
        return "Windows.Foundation.Collections.IIterator`1<Windows.Foundation.Collections."
               "IKeyValuePair`2<String, Object>>";
    }
    const char* query_injection_name() const noexcept { return iterator_name; }

    HRESULT STDMETHODCALLTYPE get_Current(IPropertySetPair** current) override {
        STANDIN_ENTER(iterator_name, "get_Current");
        if (current == nullptr) {
            return E_POINTER;
        }
        *current = nullptr;
        if (check_.changed()) {
            return E_CHANGED_STATE;
        }
        std::lock_guard lock(mutex_);
        if (position_ >= entries_->size()) {
            return E_BOUNDS;
        }
        return make_pair(position_, current);
    }
    HRESULT STDMETHODCALLTYPE get_HasCurrent(boolean* has_current) override {
        STANDIN_ENTER(iterator_name, "get_HasCurrent");
        if (has_current == nullptr) {
            return E_POINTER;
        }
        std::lock_guard lock(mutex_);
        *has_current = position_ < entries_->size() ? 1 : 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MoveNext(boolean* has_current) override {
        STANDIN_ENTER(iterator_name, "MoveNext");
        if (has_current == nullptr) {
            return E_POINTER;
        }
        *has_current = 0;
        if (check_.changed()) {
            return E_CHANGED_STATE;
        }
        std::lock_guard lock(mutex_);
        if (position_ < entries_->size()) {
            ++position_;
        }
        *has_current = position_ < entries_->size() ? 1 : 0;
        return S_OK;
    }
    // Up to `capacity` pairs from the current one on, each a reference for the caller; the
    // iterator moves past them.
    HRESULT STDMETHODCALLTYPE GetMany(UINT32 capacity, IPropertySetPair** items,
                                      UINT32* actual) override {
        STANDIN_ENTER(iterator_name, "GetMany");
        if (actual == nullptr || (items == nullptr && capacity > 0)) {
            return E_POINTER;
        }
        *actual = 0;
        if (check_.changed()) {
            return E_CHANGED_STATE;
        }
        std::lock_guard lock(mutex_);
        UINT32 n = 0;
        for (; n < capacity && position_ + n < entries_->size(); ++n) {
            if (const HRESULT hr = make_pair(position_ + n, &items[n]); FAILED(hr)) {
                for (UINT32 i = 0; i < n; ++i) {
                    std::exchange(items[i], nullptr)->Release();
                }
                return hr;
            }
        }
        position_ += n;
        *actual = n;
        return S_OK;
    }

  private:
    HRESULT make_pair(std::size_t index, IPropertySetPair** out) noexcept {
        try {
            *out = new key_value_pair(entries_, index);
            return S_OK;
        } catch (...) {
            *out = nullptr;
            return E_OUTOFMEMORY;
        }
    }

    const snapshot entries_;
    const staleness check_;
    std::mutex mutex_;
    std::size_t position_ = 0;  // mutex_ held
};

HRESULT make_iterator(snapshot entries, staleness check, IPropertySetIterator** out) noexcept {
    try {
        *out = new pair_iterator(std::move(entries), std::move(check));
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

// IMapView<String, Object> over a snapshot; immutable, any thread.
class map_view final
    : public implements<map_view, IPropertySetMapView, IPropertySetIterable, IAgileObject> {
  public:
    explicit map_view(snapshot entries) noexcept : entries_(std::move(entries)) {}

    const char* runtime_class_name() const noexcept {
        return "Windows.Foundation.Collections.IMapView`2<String, Object>";
    }
    const char* query_injection_name() const noexcept { return view_name; }

    HRESULT STDMETHODCALLTYPE Lookup(HSTRING key, IInspectable** value) override {
        STANDIN_ENTER(view_name, "Lookup");
        if (value == nullptr) {
            return E_POINTER;
        }
        *value = nullptr;
        const entry* found = find_in(*entries_, view(key));
        if (found == nullptr) {
            return E_BOUNDS;
        }
        *value = found->value.copy_out();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Size(UINT32* size) override {
        STANDIN_ENTER(view_name, "get_Size");
        if (size == nullptr) {
            return E_POINTER;
        }
        *size = static_cast<UINT32>(entries_->size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE HasKey(HSTRING key, boolean* found) override {
        STANDIN_ENTER(view_name, "HasKey");
        if (found == nullptr) {
            return E_POINTER;
        }
        *found = find_in(*entries_, view(key)) != nullptr ? 1 : 0;
        return S_OK;
    }
    // A view this small is not split: both halves are null, as the platform allows.
    HRESULT STDMETHODCALLTYPE Split(IPropertySetMapView** first,
                                    IPropertySetMapView** second) override {
        STANDIN_ENTER(view_name, "Split");
        if (first == nullptr || second == nullptr) {
            return E_POINTER;
        }
        *first = nullptr;
        *second = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE First(IPropertySetIterator** first) override {
        STANDIN_ENTER(view_name, "First");
        if (first == nullptr) {
            return E_POINTER;
        }
        *first = nullptr;
        return make_iterator(entries_, staleness{}, first);
    }

  private:
    const snapshot entries_;
};

class property_set final : public implements<property_set, abi::IPropertySet, IPropertySetMap,
                                             IPropertySetIterable, IAgileObject> {
    using map_type = std::map<std::u16string, ref<IInspectable>, std::less<>>;

  public:
    const char* runtime_class_name() const noexcept { return class_name; }
    const char* query_injection_name() const noexcept { return class_name; }

    HRESULT STDMETHODCALLTYPE Lookup(HSTRING key, IInspectable** value) override {
        STANDIN_ENTER(class_name, "Lookup");
        if (value == nullptr) {
            return E_POINTER;
        }
        *value = nullptr;
        std::lock_guard lock(mutex_);
        const auto it = entries_.find(view(key));
        if (it == entries_.end()) {
            return E_BOUNDS;
        }
        *value = it->second.copy_out();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Size(UINT32* size) override {
        STANDIN_ENTER(class_name, "get_Size");
        if (size == nullptr) {
            return E_POINTER;
        }
        std::lock_guard lock(mutex_);
        *size = static_cast<UINT32>(entries_.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE HasKey(HSTRING key, boolean* found) override {
        STANDIN_ENTER(class_name, "HasKey");
        if (found == nullptr) {
            return E_POINTER;
        }
        std::lock_guard lock(mutex_);
        *found = entries_.find(view(key)) != entries_.end() ? 1 : 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetView(IPropertySetMapView** result) override {
        STANDIN_ENTER(class_name, "GetView");
        if (result == nullptr) {
            return E_POINTER;
        }
        *result = nullptr;
        try {
            *result = new map_view(take_snapshot().first);
            return S_OK;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }
    HRESULT STDMETHODCALLTYPE Insert(HSTRING key, IInspectable* value, boolean* replaced) override {
        STANDIN_ENTER(class_name, "Insert");
        if (replaced == nullptr) {
            return E_POINTER;
        }
        *replaced = 0;
        ref<IInspectable> held = ref<IInspectable>(value, borrow);  // the old value, after the swap
        try {
            std::lock_guard lock(mutex_);
            auto [it, inserted] = entries_.try_emplace(std::u16string(view(key)));
            std::swap(it->second, held);
            version_.fetch_add(1, std::memory_order_release);
            *replaced = inserted ? 0 : 1;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        return S_OK;  // `held` releases the replaced value, unlocked
    }
    HRESULT STDMETHODCALLTYPE Remove(HSTRING key) override {
        STANDIN_ENTER(class_name, "Remove");
        map_type::node_type removed;  // released after the unlock
        {
            std::lock_guard lock(mutex_);
            const auto it = entries_.find(view(key));
            if (it == entries_.end()) {
                return E_BOUNDS;
            }
            removed = entries_.extract(it);
            version_.fetch_add(1, std::memory_order_release);
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clear() override {
        STANDIN_ENTER(class_name, "Clear");
        map_type cleared;  // released after the unlock
        {
            std::lock_guard lock(mutex_);
            cleared.swap(entries_);
            version_.fetch_add(1, std::memory_order_release);
        }
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE First(IPropertySetIterator** first) override {
        STANDIN_ENTER(class_name, "First");
        if (first == nullptr) {
            return E_POINTER;
        }
        *first = nullptr;
        try {
            auto [entries, version] = take_snapshot();
            staleness check{ref<abi::IPropertySet>(this, borrow), &version_, version};
            return make_iterator(std::move(entries), std::move(check), first);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }

  private:
    // The entries as they are now, and the version they are at. Throws std::bad_alloc.
    std::pair<snapshot, std::uint64_t> take_snapshot() {
        auto entries = std::make_shared<std::vector<entry>>();
        std::lock_guard lock(mutex_);
        entries->reserve(entries_.size());
        for (const auto& [key, value] : entries_) {
            entries->push_back(entry{key, value});
        }
        return {std::move(entries), version_.load(std::memory_order_relaxed)};
    }

    std::mutex mutex_;
    map_type entries_;                       // mutex_ held
    std::atomic<std::uint64_t> version_{0};  // changed with mutex_ held; read by iterators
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

// ---- reading settings (property_set.h) --------------------------------------------------

// The box stored under `key`, if the key is present and its value answers IPropertyValue.
ref<abi::IPropertyValue> boxed_setting(abi::IPropertySet* set, std::u16string_view key) noexcept {
    if (set == nullptr) {
        return {};
    }
    ref<IPropertySetMap> map = ref<abi::IPropertySet>(set, borrow).try_as<IPropertySetMap>();
    if (!map) {
        return {};
    }
    HSTRING name = nullptr;
    if (FAILED(create_hstring(key, &name))) {
        return {};
    }
    ref<IInspectable> value;
    const HRESULT hr = map->Lookup(name, value.put());
    WindowsDeleteString(name);
    if (FAILED(hr)) {
        return {};
    }
    return value.try_as<abi::IPropertyValue>();
}

// The box's type, or Empty when it can't say.
abi::PropertyType type_of(const ref<abi::IPropertyValue>& box) noexcept {
    abi::PropertyType type = abi::PropertyType::Empty;
    if (!box || FAILED(box->get_Type(&type))) {
        return abi::PropertyType::Empty;
    }
    return type;
}

// Reads the box with `getter` into a temporary of type T, then stores it converted.
template <typename T, typename Out>
bool read_as(const ref<abi::IPropertyValue>& box, HRESULT (abi::IPropertyValue::*getter)(T*),
             Out* out) noexcept {
    T value{};
    if (FAILED(((*box.get()).*getter)(&value))) {
        return false;
    }
    *out = static_cast<Out>(value);
    return true;
}

}  // namespace

IActivationFactory* make_property_set_factory(const class_record& record, bool agile) {
    auto* f = new property_set_factory(record, agile);
    if (agile) {
        f->make_process_wide();
    }
    return f;
}

bool property_set_double(abi::IPropertySet* set, std::u16string_view key, double* out) noexcept {
    using abi::PropertyType;
    using V = abi::IPropertyValue;
    const ref<V> box = boxed_setting(set, key);
    switch (type_of(box)) {
        case PropertyType::UInt8:
            return read_as(box, &V::GetUInt8, out);
        case PropertyType::Int16:
            return read_as(box, &V::GetInt16, out);
        case PropertyType::UInt16:
            return read_as(box, &V::GetUInt16, out);
        case PropertyType::Int32:
            return read_as(box, &V::GetInt32, out);
        case PropertyType::UInt32:
            return read_as(box, &V::GetUInt32, out);
        case PropertyType::Int64:
            return read_as(box, &V::GetInt64, out);
        case PropertyType::UInt64:
            return read_as(box, &V::GetUInt64, out);
        case PropertyType::Single:
            return read_as(box, &V::GetSingle, out);
        case PropertyType::Double:
            return read_as(box, &V::GetDouble, out);
        default:
            return false;
    }
}

bool property_set_int64(abi::IPropertySet* set, std::u16string_view key,
                        std::int64_t* out) noexcept {
    using abi::PropertyType;
    using V = abi::IPropertyValue;
    const ref<V> box = boxed_setting(set, key);
    switch (type_of(box)) {
        case PropertyType::UInt8:
            return read_as(box, &V::GetUInt8, out);
        case PropertyType::Int16:
            return read_as(box, &V::GetInt16, out);
        case PropertyType::UInt16:
            return read_as(box, &V::GetUInt16, out);
        case PropertyType::Int32:
            return read_as(box, &V::GetInt32, out);
        case PropertyType::UInt32:
            return read_as(box, &V::GetUInt32, out);
        case PropertyType::Int64:
            return read_as(box, &V::GetInt64, out);
        case PropertyType::UInt64: {
            UINT64 value = 0;
            if (FAILED(box->GetUInt64(&value)) || value > static_cast<UINT64>(INT64_MAX)) {
                return false;
            }
            *out = static_cast<std::int64_t>(value);
            return true;
        }
        default:
            return false;
    }
}

bool property_set_bool(abi::IPropertySet* set, std::u16string_view key, bool* out) noexcept {
    const ref<abi::IPropertyValue> box = boxed_setting(set, key);
    boolean value = 0;
    if (type_of(box) != abi::PropertyType::Boolean || FAILED(box->GetBoolean(&value))) {
        return false;
    }
    *out = value != 0;
    return true;
}

bool property_set_string(abi::IPropertySet* set, std::u16string_view key,
                         std::u16string* out) noexcept {
    const ref<abi::IPropertyValue> box = boxed_setting(set, key);
    HSTRING value = nullptr;
    if (type_of(box) != abi::PropertyType::String || FAILED(box->GetString(&value))) {
        return false;
    }
    bool copied = false;
    try {
        out->assign(view(value));
        copied = true;
    } catch (...) {
    }
    WindowsDeleteString(value);
    return copied;
}

}  // namespace zorbic::standin
