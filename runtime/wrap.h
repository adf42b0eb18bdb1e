// Object conversions: py::wrap turns a platform reference into a Python object, the interface
// converters turn a Python object into an owned reference, and inspectable_from serves the
// casting hooks. All of them run with the interpreter lock held, QueryInterface calls included.
#pragma once

#include <Python.h>

#include <type_traits>
#include <utility>

#include "platform/abi/base.h"
#include "platform/com_ptr.h"
#include "platform/hresult_error.h"
#include "runtime/api.h"
#include "runtime/converters.h"
#include "runtime/guards.h"
#include "runtime/object.h"
#include "runtime/projection.h"

namespace py {

// What wrapping adds for some interfaces after the instance is filled in (the asynchronous
// operations attach their implementation object). Specialise `wrap_extension<I>` with
// `static void attach(PyObject* instance, I* reference)`, which may throw.
template <typename I>
struct wrap_extension;

template <typename I>
concept has_wrap_extension = requires(PyObject* instance, I* reference) {
    wrap_extension<I>::attach(instance, reference);
};

namespace detail {

// The Python object behind a platform object that stands for one, as a new reference; null
// when the object doesn't answer IPythonObjectSource. Throws the platform error of a failing
// GetBackingObject.
PyObject* backing_object(IUnknown* reference);

// A new instance of `type` that takes over `reference` (non-null): the instance owns it from
// then on. When the allocation fails the reference stays with the caller's holder, which
// releases it. Null with a Python error set on failure.
template <typename I>
PyObject* fill_instance(PyTypeObject* type, zorbic::com_ptr<I>&& reference) {
    PyObject* instance = type->tp_alloc(type, 0);
    if (instance == nullptr) {
        return nullptr;
    }
    I* held = reference.detach();
    reinterpret_cast<ProjectedObject*>(instance)->obj = held;
    if constexpr (has_wrap_extension<I>) {
        pyobj_handle owner(instance, steal);
        wrap_extension<I>::attach(instance, held);
        return owner.release();
    }
    return instance;
}

// As above, for a borrowed `reference`: the instance takes a reference of its own.
template <typename I>
PyObject* fill_instance(PyTypeObject* type, I* reference) {
    return fill_instance(type, zorbic::com_ptr<I>(reference, zorbic::borrow));
}

}  // namespace detail

// A new reference for a platform reference, taking over the caller's: the Python object behind
// a Python-backed platform object, None for null, else a new instance of the type registered
// for I's projection, which keeps the reference (no AddRef and Release pair). In every outcome
// but the last the holder releases the reference when the caller's scope ends. Null with a
// Python error set on failure; throws for a failing platform call.
template <typename I>
PyObject* wrap(zorbic::com_ptr<I>&& reference) {
    if (!reference) {
        Py_RETURN_NONE;
    }
    if (PyObject* backing = detail::backing_object(reference.get())) {
        return backing;
    }
    PyObject* type = find_type(projection<I>::python_name);
    if (type == nullptr) {
        return nullptr;
    }
    return detail::fill_instance(reinterpret_cast<PyTypeObject*>(type), std::move(reference));
}

// As wrap above, for a borrowed reference: a new instance takes a reference of its own.
template <typename I>
PyObject* wrap(I* reference) {
    return wrap(zorbic::com_ptr<I>(reference, zorbic::borrow));
}

// As wrap, with the Python type given (a constructor's own type): no IPythonObjectSource test
// and no lookup. Takes over the caller's reference as the form above does.
template <typename I>
PyObject* wrap(zorbic::com_ptr<I>&& reference, PyTypeObject* type) {
    if (!reference) {
        Py_RETURN_NONE;
    }
    return detail::fill_instance(type, std::move(reference));
}

// Whether `obj` has the ProjectedObject layout: its real type derives from the runtime's base
// type. The test is on the type itself, never on `__class__` (which isinstance consults, and
// which any object can make lie), since the answer licenses reading `obj` from its memory.
// Throws python_exception when the base type can't be had.
inline bool is_projected(PyObject* obj) { return PyObject_TypeCheck(obj, object_type()) != 0; }

// The platform object of a projected instance, borrowed.
inline IInspectable* platform_object(PyObject* instance) noexcept {
    return reinterpret_cast<ProjectedObject*>(instance)->obj;
}

// Interface parameters: None gives null; an instance of exactly the projected type gives its
// reference; another projected object is asked for I; anything else is refused. Lock held.
template <typename I>
struct converter<I*, std::enable_if_t<std::is_base_of_v<IUnknown, I>>> {
    static PyObject* convert(I* value) { return wrap(value); }

    static zorbic::com_ptr<I> convert_to(PyObject* obj) {
        if (obj == Py_None) {
            return {};
        }
        require_object(obj);
        PyTypeObject* type = lookup_type(projection<I>::python_name);
        if (Py_TYPE(obj) == type) {
            return zorbic::com_ptr<I>(static_cast<I*>(platform_object(obj)), zorbic::borrow);
        }
        if (!is_projected(obj)) {
            if (PyErr_Occurred() == nullptr) {
                PyErr_SetString(PyExc_TypeError, "convert_to returned null");
            }
            throw python_exception{};
        }
        IInspectable* inner = platform_object(obj);
        if (inner == nullptr) {
            return {};
        }
        return zorbic::as<I>(inner);
    }
};

// The IInspectable of any projected object, for the casting hooks: None and an unfilled
// instance give null; a non-projected object raises TypeError "not a System.Object".
zorbic::com_ptr<IInspectable> inspectable_from(PyObject* obj);

}  // namespace py
