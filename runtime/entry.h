// The skeleton of every entry point that the interpreter calls into: one exception boundary
// (entry) and the admission of a member (admit_method, admit_property, refuse_deletion), in the
// order and with the messages that every projected member shares. A protocol change is made
// here once:
//
//   static probe_cache cache;
//   return entry<nullptr>([&]() -> PyObject* {
//       if (!admit_method(cache, type_name, ZORBIC_W("Cancel"), args, 0)) {
//           return nullptr;
//       }
//       ...
//   });
#pragma once

#include <Python.h>

#include <cstdint>
#include <type_traits>

#include "platform/abi/win32.h"
#include "runtime/exceptions.h"
#include "runtime/probe.h"

namespace py {

// The noexcept entry point's one catch-all: runs `body` (lock held) and returns its result;
// when it throws, translates the exception into the Python error (translate_exception) and
// returns Failure instead (nullptr, -1 or false, as the slot's contract wants).
template <auto Failure, typename Body>
std::invoke_result_t<Body&> entry(Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        translate_exception();
        return Failure;
    }
}

// Lock held. The size of the argument tuple against the arity; false with TypeError ("Invalid
// parameter count") set when it differs, or with the tuple's own error when `args` is none.
inline bool admit_count(PyObject* args, Py_ssize_t arity) noexcept {
    const Py_ssize_t count = PyTuple_Size(args);
    if (count == arity) {
        return true;
    }
    if (count != -1) {
        PyErr_SetString(PyExc_TypeError, "Invalid parameter count");
    }
    return false;
}

// Lock held. Admits a call of a method with `arity` input parameters: the exact size of the
// argument tuple ("Invalid parameter count"), then the availability probe of the platform type
// and name (once per cache). False with the Python error set when refused; a failing probe
// raises the platform error. The names must be static text.
inline bool admit_method(probe_cache& cache, zorbic::wstring_view type_name,
                         zorbic::wstring_view name, PyObject* args, std::uint32_t arity) {
    if (!admit_count(args, static_cast<Py_ssize_t>(arity))) {
        return false;
    }
    if (!method_present(cache, type_name, name, arity)) {
        PyErr_Format(PyExc_AttributeError,
                     "method overload with %zd arg(s) is not available in this version of Windows",
                     static_cast<Py_ssize_t>(arity));
        return false;
    }
    return true;
}

// Lock held. Admits a read or write of a property: its availability probe (once per cache).
// As admit_method otherwise.
inline bool admit_property(probe_cache& cache, zorbic::wstring_view type_name,
                           zorbic::wstring_view name) {
    if (!property_present(cache, type_name, name)) {
        PyErr_SetString(PyExc_AttributeError,
                        "property is not available in this version of Windows");
        return false;
    }
    return true;
}

// Lock held. A setter's first step: false with AttributeError set when `value` is null (a
// deletion, which no projected property allows).
inline bool refuse_deletion(PyObject* value) noexcept {
    if (value == nullptr) {
        PyErr_SetString(PyExc_AttributeError, "can't delete attribute");
        return false;
    }
    return true;
}

// Lock held. The argument tuple of a constructor: no keywords, no arguments. An empty keyword
// dictionary (a call spelled `T(**{})`, or a wrapper forwarding `**kwargs`) gives no keywords,
// as the interpreter's own functions count it. False with TypeError set when refused.
inline bool admit_no_arguments(PyObject* args, PyObject* kwds) noexcept {
    if (kwds != nullptr && (!PyDict_Check(kwds) || PyDict_GET_SIZE(kwds) != 0)) {
        PyErr_SetString(PyExc_TypeError, "keyword arguments not supported");
        return false;
    }
    return admit_count(args, 0);
}

}  // namespace py
