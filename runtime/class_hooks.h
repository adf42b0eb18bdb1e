// The slots and static members that every projected runtime class has: construction of an
// activatable class, refusal to construct, the shared deallocation, the `_from` cast and the
// `_assign_array_` hook. Written once; a type's table instantiates them for its default
// interface. Lock held in every one, throughout (none of them releases it).
#pragma once

#include <Python.h>

#include <memory>
#include <utility>

#include "platform/abi/base.h"
#include "platform/com_ptr.h"
#include "platform/factory_cache.h"
#include "platform/hresult_error.h"
#include "runtime/api.h"
#include "runtime/com_array.h"
#include "runtime/entry.h"
#include "runtime/exceptions.h"
#include "runtime/literals.h"
#include "runtime/members.h"
#include "runtime/object.h"
#include "runtime/projection.h"
#include "runtime/wrap.h"

namespace py {

namespace detail {

// Py_tp_new's body: no keywords, no arguments; activates an instance through the class's
// factory slot and wraps its interface Self as `type` (None when activation gives no object or
// one that lacks the interface).
template <typename Self>
PyObject* activate(PyTypeObject* type, PyObject* args, PyObject* kwds,
                   zorbic::factory_slot<IActivationFactory>& slot) noexcept {
    return entry<nullptr>([&]() -> PyObject* {
        if (!admit_no_arguments(args, kwds)) {
            return nullptr;
        }
        zorbic::com_ptr<IInspectable> inspectable;
        slot.use([&](IActivationFactory* factory) {
            zorbic::check_hresult(factory->ActivateInstance(inspectable.put()));
        });
        // Not examined: an object that doesn't answer leaves the reference null.
        zorbic::com_ptr<Self> instance = inspectable.template try_as<Self>();
        inspectable = nullptr;
        return wrap(std::move(instance), type);  // the instance keeps this reference
    });
}

}  // namespace detail

// Py_tp_new of an activatable class whose default interface is Self (see detail::activate).
template <typename Self>
PyObject* activate_new(PyTypeObject* type, PyObject* args, PyObject* kwds) noexcept {
    static zorbic::factory_slot<IActivationFactory> slot{projection<Self>::class_name};
    return detail::activate<Self>(type, args, kwds, slot);
}

// Py_tp_new of the activatable class ClassName, whose instances are wrapped as their interface
// Self (a class projected through an interface it implements).
template <typename Self, wide_literal ClassName>
PyObject* activate_new_as(PyTypeObject* type, PyObject* args, PyObject* kwds) noexcept {
    static zorbic::factory_slot<IActivationFactory> slot{ClassName.view()};
    return detail::activate<Self>(type, args, kwds, slot);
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
    return entry<nullptr>([&]() -> PyObject* {
        const zorbic::com_ptr<IInspectable> inspectable = inspectable_from(obj);
        if (!inspectable) {
            Py_RETURN_NONE;
        }
        return wrap(inspectable.template as<Self>());  // the instance keeps this reference
    });
}

// `_assign_array_(obj)`: hands the runtime a new empty holder for arrays of Self; ownership
// passes to the runtime in every case.
template <typename Self>
PyObject* assign_array(PyObject* /*unused*/, PyObject* obj) noexcept {
    return entry<nullptr>([&]() -> PyObject* {
        auto holder = std::make_unique<ComArray<Self>>();
        if (!runtime_api->assign_array(obj, holder.release())) {
            return nullptr;
        }
        Py_RETURN_NONE;
    });
}

}  // namespace py
