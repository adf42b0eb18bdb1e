// PropertySet and PropertyValue in the stand-in system, as a platform caller (the transcode
// engine) meets them: boxes from the statics answer their own getter and IReference<T>, the
// setting readers of property_set.h find what a script stored, iterators go stale when the set
// changes while views keep their snapshot, and threads filling one set lose nothing.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/abi/collections.h"
#include "platform/abi/property_value.h"
#include "standin/system/core/property_set.h"
#include "tests/cpp/system_test_support.h"

namespace zorbic::tests {
namespace {

using abi::IPropertySetMap;
using abi::IPropertyValue;
using abi::IPropertyValueStatics;
using abi::PropertyType;

// The value has its top bit set, so as a plain literal it is unsigned; hresult_of turns it into
// the signed HRESULT the getters return, at compile time.
constexpr HRESULT TYPE_E_TYPEMISMATCH = hresult_of(0x80028CA0);

// Asks for the activation factory on every call instead of caching it. boxed comes through here
// from worker threads too, so ensure_mta runs on whichever thread is about to activate.
ref<IPropertyValueStatics> statics() {
    ensure_mta();
    literal_string name(u"Windows.Foundation.PropertyValue");
    ref<IPropertyValueStatics> s;
    EXPECT_EQ(RoGetActivationFactory(name.get(), abi::iid_v<IPropertyValueStatics>,
                                     reinterpret_cast<void**>(s.put())),
              S_OK);
    return s;
}

// Activates the class under its set interface, then queries for the map interface, where Insert,
// Remove and GetView are called. Iterating needs a further query, for IPropertySetIterable.
ref<IPropertySetMap> new_set() {
    return activate<abi::IPropertySet>(u"Windows.Foundation.Collections.PropertySet")
        .try_as<IPropertySetMap>();
}

// Stores `value` (a reference the caller hands over) under `key`.
void put(const ref<IPropertySetMap>& map, const char16_t* key, IInspectable* value) {
    literal_string name(key);
    boolean replaced = 0;
    // ASSERT_EQ returns from the enclosing function on failure, so this helper has to return void;
    // the calling test carries on after a failed insert.
    ASSERT_EQ(map->Insert(name.get(), value, &replaced), S_OK);
    // The map holds its own reference once Insert succeeds, so the one handed over is dropped
    // here. Null is a value a set can store, and it has no reference to drop.
    if (value != nullptr) {
        value->Release();
    }
}

// Create is a pointer to one of the Create methods of the statics. It is deduced apart from V, so
// a plain -7 converts to the method's own parameter type at the call. The caller owns the returned
// reference: it must steal it into a ref, pass it to put, or release it.
template <typename Create, typename V>
IInspectable* boxed(Create create, V value) {
    IInspectable* out = nullptr;
    // The inner parentheses are needed because a call binds tighter than .*, and the temporary ref
    // from statics() keeps the factory alive until the whole expression ends.
    EXPECT_EQ(((*statics().get()).*create)(value, &out), S_OK);
    return out;
}

TEST(PropertyValue, ABoxAnswersItsOwnGetterAndIReferenceAndRefusesTheOthers) {
    // steal adopts the reference that boxed returned without adding another, so the ref's
    // destructor balances the creation.
    auto box = ref<IInspectable>(boxed(&IPropertyValueStatics::CreateInt32, -7), standin::steal);
    ref<IPropertyValue> value = box.try_as<IPropertyValue>();
    ASSERT_TRUE(value);
    PropertyType type{};
    ASSERT_EQ(value->get_Type(&type), S_OK);
    EXPECT_EQ(type, PropertyType::Int32);
    INT32 i = 0;
    EXPECT_EQ(value->GetInt32(&i), S_OK);
    EXPECT_EQ(i, -7);
    double d = 1;
    INT64 l = 1;
    EXPECT_EQ(value->GetDouble(&d), TYPE_E_TYPEMISMATCH);  // no conversion between numbers
    EXPECT_EQ(value->GetInt64(&l), TYPE_E_TYPEMISMATCH);
    UINT32 n = 1;
    // Both outputs start with values the call could not leave by accident, so the checks below
    // prove that a refused array getter clears them to 0 and null.
    INT32* array = reinterpret_cast<INT32*>(1);
    EXPECT_EQ(value->GetInt32Array(&n, &array), TYPE_E_TYPEMISMATCH);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(array, nullptr);
    ref<abi::IReference<std::int32_t>> reference = box.try_as<abi::IReference<std::int32_t>>();
    ASSERT_TRUE(reference);
    // Reset so that the -7 below must come from IReference and can't be left over from GetInt32.
    i = 0;
    EXPECT_EQ(reference->get_Value(&i), S_OK);
    EXPECT_EQ(i, -7);
    // The box offers IReference only for its own type: an Int32 box has no IReference<double>,
    // just as GetDouble refused above.
    EXPECT_FALSE(box.try_as<abi::IReference<double>>());
    HSTRING name = nullptr;
    ASSERT_EQ(box->GetRuntimeClassName(&name), S_OK);
    EXPECT_EQ(text_of(name), u"Windows.Foundation.IReference`1<Int32>");
    WindowsDeleteString(name);

    literal_string text(u"soft");
    auto string_box =
        ref<IInspectable>(boxed(&IPropertyValueStatics::CreateString, text.get()), standin::steal);
    HSTRING copy = nullptr;
    // get_Value hands out a string the caller must delete, separate from the literal that text
    // holds in this scope.
    ASSERT_EQ(string_box.try_as<abi::IReference<HSTRING>>()->get_Value(&copy), S_OK);
    EXPECT_EQ(text_of(copy), u"soft");
    WindowsDeleteString(copy);
}

TEST(PropertyValue, EmptyIsNullAndAnInspectableIsItself) {
    ref<IPropertyValueStatics> s = statics();
    // Starts non-null so that the null below must have been written by CreateEmpty, which reports
    // success without making a box.
    IInspectable* empty = reinterpret_cast<IInspectable*>(1);
    ASSERT_EQ(s->CreateEmpty(&empty), S_OK);
    EXPECT_EQ(empty, nullptr);
    auto set = new_set();
    IInspectable* same = nullptr;
    ASSERT_EQ(s->CreateInspectable(set.get(), &same), S_OK);
    // Pointer equality shows that no wrapper is made. The returned pointer carries its own
    // reference, released below, while set keeps the one it had.
    EXPECT_EQ(same, static_cast<IInspectable*>(set.get()));
    same->Release();
}

TEST(PropertySet, TheSettingReadersFindWhatWasStoredAndRefuseOtherTypes) {
    auto map = new_set();
    put(map, u"volume", boxed(&IPropertyValueStatics::CreateDouble, 0.5));
    put(map, u"level", boxed(&IPropertyValueStatics::CreateInt32, 3));
    // 2^63 is one more than the largest INT64, yet as a power of two it is exact in a double. The
    // same entry therefore reads as 9223372036854775808.0 below and is refused by the int64
    // reader.
    put(map, u"huge", boxed(&IPropertyValueStatics::CreateUInt64, UINT64{1} << 63));
    put(map, u"on", boxed(&IPropertyValueStatics::CreateBoolean, boolean{1}));
    literal_string soft(u"soft");
    put(map, u"mode", boxed(&IPropertyValueStatics::CreateString, soft.get()));
    // The key exists but its value is null; the table below expects the same refusal as for a key
    // that was never stored.
    put(map, u"nothing", nullptr);
    // The readers take a raw IPropertySet pointer, so holder keeps that interface referenced for
    // as long as set is used.
    const ref<abi::IPropertySet> holder = map.try_as<abi::IPropertySet>();
    abi::IPropertySet* set = holder.get();

    struct double_case {
        const char16_t* key;
        bool found;
        double value;
    };
    // Any stored number reads as a double, so Int32 3 gives 3.0, while a boolean, a string, a null
    // value and an absent key are refused.
    const double_case doubles[] = {
        {u"volume", true, 0.5}, {u"level", true, 3.0}, {u"huge", true, 9223372036854775808.0},
        {u"on", false, 0},      {u"mode", false, 0},   {u"nothing", false, 0},
        {u"missing", false, 0},
    };
    for (const double_case& c : doubles) {
        // The keys are plain ASCII, so narrowing each char16_t to char loses nothing and a failure
        // names its row.
        SCOPED_TRACE(std::string(c.key, c.key + std::char_traits<char16_t>::length(c.key)));
        // The -1 is a marker: a refused read must return false and also leave the caller's value
        // untouched.
        double out = -1;
        EXPECT_EQ(standin::property_set_double(set, c.key, &out), c.found);
        EXPECT_EQ(out, c.found ? c.value : -1);
    }
    std::int64_t whole = -1;
    EXPECT_TRUE(standin::property_set_int64(set, u"level", &whole));
    EXPECT_EQ(whole, 3);
    EXPECT_FALSE(standin::property_set_int64(set, u"huge", &whole));  // beyond INT64
    // A Double box is refused outright; 0.5 is not rounded or cut to a whole number.
    EXPECT_FALSE(standin::property_set_int64(set, u"volume", &whole));
    bool flag = false;
    EXPECT_TRUE(standin::property_set_bool(set, u"on", &flag));
    EXPECT_TRUE(flag);
    // Only a boolean box answers here; a non-zero Int32 does not count as true.
    EXPECT_FALSE(standin::property_set_bool(set, u"level", &flag));
    std::u16string mode;
    EXPECT_TRUE(standin::property_set_string(set, u"mode", &mode));
    EXPECT_EQ(mode, u"soft");
    EXPECT_FALSE(standin::property_set_string(set, u"volume", &mode));
    // A null set must be refused before the output is touched, since the output pointer is null as
    // well.
    EXPECT_FALSE(standin::property_set_double(nullptr, u"volume", nullptr));
}

TEST(PropertySet, AnIteratorGoesStaleWhenTheSetChangesAndAViewKeepsItsSnapshot) {
    auto map = new_set();
    // Stored as b then a, so that the order a, b found below can't be mistaken for insertion
    // order.
    put(map, u"b", boxed(&IPropertyValueStatics::CreateInt32, 2));
    put(map, u"a", boxed(&IPropertyValueStatics::CreateInt32, 1));
    ref<abi::IPropertySetMapView> view;
    ASSERT_EQ(map->GetView(view.put()), S_OK);
    ref<abi::IPropertySetIterator> it;
    ASSERT_EQ(map.try_as<abi::IPropertySetIterable>()->First(it.put()), S_OK);

    abi::IPropertySetPair* pairs[4] = {};
    UINT32 actual = 0;
    // Asking for four when two are stored still succeeds; actual tells how many slots were filled,
    // and only those may be dereferenced.
    ASSERT_EQ(it->GetMany(4, pairs, &actual), S_OK);
    ASSERT_EQ(actual, 2u);
    std::vector<std::u16string> keys;
    for (UINT32 i = 0; i < actual; ++i) {
        HSTRING key = nullptr;
        ASSERT_EQ(pairs[i]->get_Key(&key), S_OK);
        keys.push_back(text_of(key));
        WindowsDeleteString(key);
        // GetMany gives the caller a reference to each pair, and get_Key a string of its own, so
        // both are let go in every round.
        pairs[i]->Release();
    }
    EXPECT_EQ(keys, (std::vector<std::u16string>{u"a", u"b"}));  // key order

    literal_string a(u"a");
    // This removal is the change that makes the iterator stale. The second one finds no key and
    // reports E_BOUNDS.
    ASSERT_EQ(map->Remove(a.get()), S_OK);
    EXPECT_EQ(map->Remove(a.get()), E_BOUNDS);
    boolean has = 1;
    // GetMany has already taken both entries, so the iterator stands at its end; the changed set
    // must still be reported first, by MoveNext and by get_Current alike.
    EXPECT_EQ(it->MoveNext(&has), E_CHANGED_STATE);
    abi::IPropertySetPair* current = nullptr;
    EXPECT_EQ(it->get_Current(&current), E_CHANGED_STATE);

    UINT32 size = 0;
    ASSERT_EQ(view->get_Size(&size), S_OK);
    // The view was taken before the removal, so it still counts two entries and has the key a,
    // while the map itself is down to one.
    EXPECT_EQ(size, 2u);
    boolean found = 0;
    ASSERT_EQ(view->HasKey(a.get(), &found), S_OK);
    EXPECT_EQ(found, 1);
    ASSERT_EQ(map->get_Size(&size), S_OK);
    EXPECT_EQ(size, 1u);
}

TEST(PropertySet, ThreadsFillingOneSetLoseNothingAndEveryValueIsReleased) {
    // Work left in the pool by earlier tests could still release objects and shift the count, so
    // the baseline is taken only once the pool is idle.
    ASSERT_TRUE(standin_wait_idle(10));
    const INT64 live = standin_live_objects();
    {
        // The inner block ends the set's life before the final count, so the set and the boxes it
        // still holds must be gone by then.
        auto map = new_set();
        constexpr int threads = 8;
        constexpr int per_thread = 500;
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&map, t] {
                for (int i = 0; i < per_thread; ++i) {
                    // The second unit is the thread's letter and the third its counter, so no two
                    // inserts share a key: t = 2, i = 5 gives k, c, 0x105.
                    const std::u16string key{u'k', static_cast<char16_t>(u'a' + t),
                                             static_cast<char16_t>(0x100 + i)};
                    HSTRING name = nullptr;
                    ASSERT_EQ(
                        WindowsCreateString(key.data(), static_cast<UINT32>(key.size()), &name),
                        S_OK);
                    boolean replaced = 0;
                    IInspectable* box = boxed(&IPropertyValueStatics::CreateInt32, i);
                    EXPECT_EQ(map->Insert(name, box, &replaced), S_OK);
                    // Insert took its own reference, so after this the set alone keeps the box
                    // alive, and a removal or the set's end frees it.
                    box->Release();
                    // Odd counters are removed again, so each thread leaves 250 of its 500 entries
                    // and removals mix with the other threads' inserts.
                    if (i % 2 == 1) {
                        EXPECT_EQ(map->Remove(name), S_OK);
                    }
                    WindowsDeleteString(name);
                }
            });
        }
        for (auto& w : workers) {
            w.join();
        }
        UINT32 size = 0;
        ASSERT_EQ(map->get_Size(&size), S_OK);
        // 8 * 500 / 2 = 2000 entries remain. The joins above make sure that no thread is still
        // writing when the size is read.
        EXPECT_EQ(size, static_cast<UINT32>(threads * per_thread / 2));
    }
    EXPECT_EQ(standin_live_objects(), live);
}

}  // namespace
}  // namespace zorbic::tests
