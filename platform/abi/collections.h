// ABI of Windows.Foundation.Collections as far as the project uses it: the generic map, map
// view, iterable, iterator and key-value pair interfaces (their IIDs by the Windows Runtime's
// pinterface rule), and IPropertySet, the interface of PropertySet, which has no members of its
// own: a property set is used through IMap<String, Object> and iterated through
// IIterable<IKeyValuePair<String, Object>>.
//
// Type arguments follow pinterface.h: IMap<HSTRING, IInspectable> is the map from strings to
// objects, whose members take and give HSTRING keys and IInspectable* values.
#pragma once

#include "platform/abi/base.h"
#include "platform/abi/pinterface.h"

namespace zorbic::abi {

template <typename T>
struct IIterator : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Current(abi_t<T>* current) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_HasCurrent(boolean* hasCurrent) = 0;
    virtual HRESULT STDMETHODCALLTYPE MoveNext(boolean* hasCurrent) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMany(UINT32 capacity, abi_t<T>* items, UINT32* actual) = 0;
};

template <typename T>
struct IIterable : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE First(IIterator<T>** first) = 0;
};

template <typename K, typename V>
struct IKeyValuePair : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Key(abi_t<K>* key) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Value(abi_t<V>* value) = 0;
};

template <typename K, typename V>
struct IMapView : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE Lookup(abi_t<K> key, abi_t<V>* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Size(UINT32* size) = 0;
    virtual HRESULT STDMETHODCALLTYPE HasKey(abi_t<K> key, boolean* found) = 0;
    virtual HRESULT STDMETHODCALLTYPE Split(IMapView<K, V>** first, IMapView<K, V>** second) = 0;
};

template <typename K, typename V>
struct IMap : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE Lookup(abi_t<K> key, abi_t<V>* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Size(UINT32* size) = 0;
    virtual HRESULT STDMETHODCALLTYPE HasKey(abi_t<K> key, boolean* found) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetView(IMapView<K, V>** view) = 0;
    virtual HRESULT STDMETHODCALLTYPE Insert(abi_t<K> key, abi_t<V> value, boolean* replaced) = 0;
    virtual HRESULT STDMETHODCALLTYPE Remove(abi_t<K> key) = 0;
    virtual HRESULT STDMETHODCALLTYPE Clear() = 0;
};

struct IPropertySet : IInspectable {};

// The generic interfaces' own IIDs, from which the instances' IIDs derive.
namespace generic {
inline constexpr GUID IIterator = make_guid("6A79E863-4300-459A-9966-CBB660963EE1");
inline constexpr GUID IIterable = make_guid("FAA585EA-6214-4217-AFDA-7F46DE5869B3");
inline constexpr GUID IKeyValuePair = make_guid("02B51929-C1C4-4A7E-8940-0312B5C18500");
inline constexpr GUID IMapView = make_guid("E480CE40-A338-4ADA-ADCF-272272E48CB9");
inline constexpr GUID IMap = make_guid("3C2925FE-8519-45C1-AA79-197B6718C1C1");
}  // namespace generic

template <typename T>
inline constexpr GUID iid_v<IIterator<T>> =
    pinterface_iid(pinterface_signature<T>(generic::IIterator));
template <typename T>
inline constexpr GUID iid_v<IIterable<T>> =
    pinterface_iid(pinterface_signature<T>(generic::IIterable));
template <typename K, typename V>
inline constexpr GUID iid_v<IKeyValuePair<K, V>> =
    pinterface_iid(pinterface_signature<K, V>(generic::IKeyValuePair));
template <typename K, typename V>
inline constexpr GUID iid_v<IMapView<K, V>> =
    pinterface_iid(pinterface_signature<K, V>(generic::IMapView));
template <typename K, typename V>
inline constexpr GUID iid_v<IMap<K, V>> = pinterface_iid(pinterface_signature<K, V>(generic::IMap));

// A key-value pair as a type argument (of IIterable and IIterator): its ABI form is a pair
// pointer, its signature that of the pair's instance.
template <typename K, typename V>
struct type_traits<IKeyValuePair<K, V>> {
    using abi = IKeyValuePair<K, V>*;
    static constexpr signature sig() { return pinterface_signature<K, V>(generic::IKeyValuePair); }
    static constexpr signature name() {
        signature s("IKeyValuePair<");
        s.append(type_traits<K>::name()).append(", ").append(type_traits<V>::name()).append(">");
        return s;
    }
};

// The instances a property set answers.
using IPropertySetMap = IMap<HSTRING, IInspectable>;
using IPropertySetMapView = IMapView<HSTRING, IInspectable>;
using IPropertySetPair = IKeyValuePair<HSTRING, IInspectable>;
using IPropertySetIterable = IIterable<IPropertySetPair>;
using IPropertySetIterator = IIterator<IPropertySetPair>;

}  // namespace zorbic::abi

ZORBIC_IID(zorbic::abi::IPropertySet, "8A43ED9F-F4E6-4421-ACF9-1DAB2986820C");
