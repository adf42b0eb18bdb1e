// Object conversions: py::wrap turns a platform reference into a Python object, the interface
// converters turn a Python object into an owned reference, and inspectable_from serves the
// casting hooks. All of them run with the interpreter lock held, QueryInterface calls included.
#pragma once

#include <Python.h>

#include <type_traits>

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

template <typename I>
PyObject* fill_instance(PyTypeObject* type, I* reference) {
    PyObject* instance = type->tp_alloc(type, 0);
    if (instance == nullptr) {
        return nullptr;
    }
    reference->AddRef();
    reinterpret_cast<ProjectedObject*>(instance)->obj = reference;
    if constexpr (has_wrap_extension<I>) {
        pyobj_handle owner(instance, steal);
        wrap_extension<I>::attach(instance, reference);
        return owner.release();
    }
    return instance;
}

}  // namespace detail

// A new reference for a platform reference (borrowed): the Python object behind a Python-backed
// platform object, None for null, else a new instance of the type registered for I's
// projection, holding its own reference. Null with a Python error set on failure; throws for a
// failing platform call.
template <typename I>
PyObject* wrap(I* reference) {
    if (reference != nullptr) {
        if (PyObject* backing = detail::backing_object(reference)) {
            return backing;
        }
    }
    if (reference == nullptr) {
        Py_RETURN_NONE;
    }
    PyObject* type = find_type(projection<I>::python_name);
    if (type == nullptr) {
        return nullptr;
    }
    return detail::fill_instance(reinterpret_cast<PyTypeObject*>(type), reference);
}

// As wrap, with the Python type given (a constructor's own type): no IPythonObjectSource test
// and no lookup.
template <typename I>
PyObject* wrap(I* reference, PyTypeObject* type) {
    if (reference == nullptr) {
        Py_RETURN_NONE;
    }
    return detail::fill_instance(type, reference);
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
