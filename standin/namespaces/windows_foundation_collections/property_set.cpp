// PropertySet and _IPropertySet: the projected members of IMap<String, Object> (insert, lookup,
// has_key, remove, clear, size) through the call protocol of runtime/members.h, and the Python
// mapping protocol over the same platform members:
//
//   ps[key]         Lookup; KeyError for a missing key (the platform's E_BOUNDS)
//   ps[key] = v     Insert, v boxed (runtime/boxing.h)
//   del ps[key]     Remove; KeyError for a missing key
//   key in ps       HasKey
//   len(ps)         Size
//   iter(ps)        the keys, in the set's order, read through First at the time iter() is
//                   called (later changes to the set don't affect that iteration)
//
// The protocol hooks take str keys only (TypeError naming the type otherwise). They are not
// members of their own on the platform, so they make no availability probe: the interface they
// stand on has every member in every version of Windows.
//
// Lock held on entry to every hook; each gives it up around its platform calls only, over keys
// and values already converted and owned, and converts results with it held again.
#include <Python.h>

#include <vector>

#include "platform/abi/collections.h"
#include "platform/com_ptr.h"
#include "platform/hresult_error.h"
#include "platform/hstring.h"
#include "runtime/projections/collections.h"
#include "runtime/pybase.h"
#include "standin/namespaces/windows_foundation_collections/types.h"

namespace collections {
namespace {

using zorbic::com_ptr;
using zorbic::abi::IPropertySet;
using zorbic::abi::IPropertySetIterator;
using zorbic::abi::IPropertySetMap;
using zorbic::abi::IPropertySetPair;

// ---- the mapping protocol ---------------------------------------------------------------

// A key as the platform string; TypeError for anything but a str.
zorbic::hstring key_of(PyObject* key) {
    if (!PyUnicode_Check(key)) {
        PyErr_Format(PyExc_TypeError, "PropertySet keys are str, not '%.200s'",
                     Py_TYPE(key)->tp_name);
        throw py::python_exception{};
    }
    return py::converter<HSTRING>::convert_to(key);
}

// Runs `call(map)` on the instance's IMap<String, Object> with the lock released and returns
// its code. Raises the platform error when the object doesn't answer the interface (or when
// the instance holds no object at all, as E_POINTER).
template <typename Call>
HRESULT call_map(PyObject* self, Call&& call) {
    IInspectable* object = py::platform_object(self);
    if (object == nullptr) {
        zorbic::throw_hresult(E_POINTER);
    }
    const py::release_gil unlocked;
    const com_ptr<IPropertySetMap> map = zorbic::as<IPropertySetMap>(object);
    return call(map.get());
}

// The code of a map call that looked a key up: E_BOUNDS becomes KeyError(key) (false); another
// failure raises the platform error.
bool found(HRESULT hr, PyObject* key) {
    if (hr == E_BOUNDS) {
        PyErr_SetObject(PyExc_KeyError, key);
        return false;
    }
    zorbic::check_hresult(hr);
    return true;
}

Py_ssize_t length(PyObject* self) noexcept {
    return py::entry<Py_ssize_t{-1}>([&] {
        UINT32 size = 0;
        zorbic::check_hresult(
            call_map(self, [&](IPropertySetMap* m) { return m->get_Size(&size); }));
        return static_cast<Py_ssize_t>(size);
    });
}

PyObject* subscript(PyObject* self, PyObject* key) noexcept {
    return py::entry<nullptr>([&]() -> PyObject* {
        const zorbic::hstring name = key_of(key);
        com_ptr<IInspectable> value;
        const HRESULT hr =
            call_map(self, [&](IPropertySetMap* m) { return m->Lookup(name.get(), value.put()); });
        if (!found(hr, key)) {
            return nullptr;
        }
        return py::unbox(value.get());
    });
}

int assign_subscript(PyObject* self, PyObject* key, PyObject* value) noexcept {
    return py::entry<-1>([&] {
        const zorbic::hstring name = key_of(key);
        if (value == nullptr) {
            const HRESULT hr =
                call_map(self, [&](IPropertySetMap* m) { return m->Remove(name.get()); });
            return found(hr, key) ? 0 : -1;
        }
        const com_ptr<IInspectable> boxed = py::box(value);
        boolean replaced = 0;
        zorbic::check_hresult(call_map(self, [&](IPropertySetMap* m) {
            return m->Insert(name.get(), boxed.get(), &replaced);
        }));
        return 0;
    });
}

int contains(PyObject* self, PyObject* key) noexcept {
    return py::entry<-1>([&] {
        const zorbic::hstring name = key_of(key);
        boolean present = 0;
        zorbic::check_hresult(
            call_map(self, [&](IPropertySetMap* m) { return m->HasKey(name.get(), &present); }));
        return present != 0 ? 1 : 0;
    });
}

// The keys as the set's iterator gives them, read with the lock released.
std::vector<zorbic::hstring> keys_of(PyObject* self) {
    IInspectable* object = py::platform_object(self);
    if (object == nullptr) {
        zorbic::throw_hresult(E_POINTER);
    }
    const py::release_gil unlocked;
    const auto iterable = zorbic::as<zorbic::abi::IPropertySetIterable>(object);
    com_ptr<IPropertySetIterator> it;
    zorbic::check_hresult(iterable->First(it.put()));
    std::vector<zorbic::hstring> keys;
    boolean has_current = 0;
    zorbic::check_hresult(it->get_HasCurrent(&has_current));
    while (has_current != 0) {
        com_ptr<IPropertySetPair> pair;
        zorbic::check_hresult(it->get_Current(pair.put()));
        zorbic::hstring key;
        zorbic::check_hresult(pair->get_Key(key.put()));
        keys.push_back(std::move(key));
        zorbic::check_hresult(it->MoveNext(&has_current));
    }
    return keys;
}

PyObject* iterate(PyObject* self) noexcept {
    return py::entry<nullptr>([&]() -> PyObject* {
        const std::vector<zorbic::hstring> keys = keys_of(self);
        py::pyobj_handle list(py::check(PyList_New(static_cast<Py_ssize_t>(keys.size()))),
                              py::steal);
        for (std::size_t i = 0; i < keys.size(); ++i) {
            PyObject* key = py::check(py::converter<HSTRING>::convert(keys[i].get()));
            PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), key);
        }
        return PyObject_GetIter(list.get());
    });
}

// ---- the type specs ---------------------------------------------------------------------

using Map = IPropertySetMap;

PyMethodDef methods[] = {
    {"clear", py::method<IPropertySet, ZORBIC_W("Clear"), &Map::Clear>, METH_VARARGS,
     "clear(): removes every key"},
    {"has_key", py::method<IPropertySet, ZORBIC_W("HasKey"), &Map::HasKey>, METH_VARARGS,
     "has_key(key): whether the set holds key"},
    {"insert", py::method<IPropertySet, ZORBIC_W("Insert"), &Map::Insert>, METH_VARARGS,
     "insert(key, value): stores value (boxed) under key; True when it replaced a value"},
    {"lookup", py::method<IPropertySet, ZORBIC_W("Lookup"), &Map::Lookup>, METH_VARARGS,
     "lookup(key): the value under key, unboxed; OSError (E_BOUNDS) for a missing key"},
    {"remove", py::method<IPropertySet, ZORBIC_W("Remove"), &Map::Remove>, METH_VARARGS,
     "remove(key): removes key; OSError (E_BOUNDS) for a missing key"},
    {"_assign_array_", py::assign_array<IPropertySet>, METH_O | METH_STATIC, nullptr},
    {"_from", py::from<IPropertySet>, METH_O | METH_STATIC, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef properties[] = {
    {"size", py::getter<IPropertySet, ZORBIC_W("Size"), &Map::get_Size>, nullptr,
     "the number of keys", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr const char* doc =
    "A map from str keys to values: None, bool, int, float, str, datetime.timedelta and "
    "projected objects, boxed as the platform's property values and unboxed when read.";

PyType_Slot property_set_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(py::activate_new<IPropertySet>)},
    {Py_tp_dealloc, reinterpret_cast<void*>(py::projected_dealloc)},
    {Py_tp_doc, const_cast<char*>(doc)},
    {Py_tp_methods, methods},
    {Py_tp_getset, properties},
    {Py_tp_iter, reinterpret_cast<void*>(iterate)},
    {Py_mp_length, reinterpret_cast<void*>(length)},
    {Py_mp_subscript, reinterpret_cast<void*>(subscript)},
    {Py_mp_ass_subscript, reinterpret_cast<void*>(assign_subscript)},
    {Py_sq_contains, reinterpret_cast<void*>(contains)},
    {0, nullptr},
};

PyType_Slot interface_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(py::refuse_new<"_IPropertySet">)},
    {Py_tp_dealloc, reinterpret_cast<void*>(py::projected_dealloc)},
    {Py_tp_doc, const_cast<char*>(doc)},
    {Py_tp_methods, methods},
    {Py_tp_getset, properties},
    {Py_tp_iter, reinterpret_cast<void*>(iterate)},
    {Py_mp_length, reinterpret_cast<void*>(length)},
    {Py_mp_subscript, reinterpret_cast<void*>(subscript)},
    {Py_mp_ass_subscript, reinterpret_cast<void*>(assign_subscript)},
    {Py_sq_contains, reinterpret_cast<void*>(contains)},
    {0, nullptr},
};

}  // namespace

PyType_Spec property_set_spec = {
    "zorbic._zorbic_windows_foundation_collections.PropertySet",   sizeof(py::ProjectedObject), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_MAPPING, property_set_slots,
};

PyType_Spec property_set_interface_spec = {
    "zorbic._zorbic_windows_foundation_collections._IPropertySet",
    sizeof(py::ProjectedObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_MAPPING,
    interface_slots,
};

}  // namespace collections
