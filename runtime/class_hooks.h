// The slots and static members that every projected runtime class has: construction of an
// activatable class, refusal to construct, the shared deallocation, the `_from` cast and the
// `_assign_array_` hook. Written once; a type's table instantiates them for its default
// interface. Lock held in every one, throughout (none of them releases it).
#pragma once

#include <Python.h>

#include <memory>

#include "platform/abi/base.h"
#include "platform/com_ptr.h"
#include "platform/factory_cache.h"
#include "platform/hresult_error.h"
#include "runtime/api.h"
#include "runtime/com_array.h"
#include "runtime/exceptions.h"
#include "runtime/members.h"
#include "runtime/object.h"
#include "runtime/projection.h"
#include "runtime/wrap.h"

namespace py {

// A narrow type name as a template argument.
template <std::size_t N>
struct narrow_literal {
    char text[N]{};
    constexpr narrow_literal(const char (&s)[N]) {  // NOLINT(google-explicit-constructor)
        for (std::size_t i = 0; i < N; ++i) {
            text[i] = s[i];
        }
    }
};

// Py_tp_new of an activatable class: no keywords, no arguments; activates an instance through
// the factory cache and wraps its default interface (None when activation gives no object or
// one that lacks the interface). An empty keyword dictionary (a call spelled `T(**{})`, or a
// wrapper forwarding `**kwargs`) gives no keywords, as the interpreter's own functions count it.
template <typename Self>
PyObject* activate_new(PyTypeObject* type, PyObject* args, PyObject* kwds) noexcept {
    try {
        if (kwds != nullptr && (!PyDict_Check(kwds) || PyDict_GET_SIZE(kwds) != 0)) {
            PyErr_SetString(PyExc_TypeError, "keyword arguments not supported");
            return nullptr;
        }
        if (!detail::check_arity(args, 0)) {
            return nullptr;
        }
        static zorbic::factory_slot<IActivationFactory> slot{projection<Self>::class_name};
        const zorbic::com_ptr<IActivationFactory> factory = slot.get();
        zorbic::com_ptr<IInspectable> inspectable;
        zorbic::check_hresult(factory->ActivateInstance(inspectable.put()));
        zorbic::com_ptr<Self> instance;
        if (inspectable) {
            // Not examined: an object that doesn't answer leaves the reference null.
            (void)inspectable->QueryInterface(zorbic::abi::iid_v<Self>, instance.put_void());
            inspectable = nullptr;
        }
        return wrap(instance.get(), type);
    } catch (...) {
        translate_exception();
        return nullptr;
    }
}

// Py_tp_new of a class that only the platform makes.
template <narrow_literal Name>
PyObject* refuse_new(PyTypeObject* /*type*/, PyObject* /*args*/, PyObject* /*kwds*/) noexcept {
    PyErr_Format(PyExc_TypeError, "cannot create '%s' instances", Name.text);
    return nullptr;
}

// Py_tp_dealloc shared by projected types: releases `obj` (after clearing the field), frees
// the instance through the type's tp_free and drops the instance's reference to its type.
void projected_dealloc(PyObject* self) noexcept;

// `_from(obj)`: any projected object asked for Self; None for None or an unfilled instance.
template <typename Self>
PyObject* from(PyObject* /*unused*/, PyObject* obj) noexcept {
    try {
        const zorbic::com_ptr<IInspectable> inspectable = inspectable_from(obj);
        if (!inspectable) {
            Py_RETURN_NONE;
        }
        zorbic::com_ptr<Self> target;
        zorbic::check_hresult(
            inspectable->QueryInterface(zorbic::abi::iid_v<Self>, target.put_void()));
        return wrap(target.get());
    } catch (...) {
        translate_exception();
        return nullptr;
    }
}

// `_assign_array_(obj)`: hands the runtime a new empty holder for arrays of Self; ownership
// passes to the runtime in every case.
template <typename Self>
PyObject* assign_array(PyObject* /*unused*/, PyObject* obj) noexcept {
    try {
        auto holder = std::make_unique<ComArray<Self>>();
        if (!runtime_api->assign_array(obj, holder.release())) {
            return nullptr;
        }
        Py_RETURN_NONE;
    } catch (...) {
        translate_exception();
        return nullptr;
    }
}

}  // namespace py
