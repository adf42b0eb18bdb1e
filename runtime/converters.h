// Converters between Python values and platform values that are not object references:
// booleans, 32-bit integers and enums, doubles, time spans, strings and HResult. One
// py::converter<T> per platform type: `convert(value)` gives a new reference or null with a
// Python error set; `convert_to(obj)` takes a borrowed object and gives the platform value (or
// an owning holder of it), throwing python_exception with a Python error set on failure.
// Everything here runs on the calling thread with the interpreter lock held.
#pragma once

#include <Python.h>

#include <cstdint>
#include <type_traits>

#include "platform/abi/foundation.h"
#include "platform/hstring.h"
#include "runtime/api.h"
#include "runtime/exceptions.h"
#include "runtime/projection.h"

namespace py {

// The value of a failing platform call's HRESULT as the Python struct HResult carries it.
struct HResult {
    HRESULT value;
};

// Instance layout of "zorbic.windows.foundation.HResult".
struct HResultObject {
    PyObject_HEAD
    std::int32_t value;
};

// The common first step of every convert_to: a null object pointer (no object at all) sets
// SystemError "object is null" unless an error is already pending, and throws.
inline void require_object(PyObject* obj) {
    if (obj == nullptr) {
        if (PyErr_Occurred() == nullptr) {
            PyErr_SetString(PyExc_SystemError, "object is null");
        }
        throw python_exception{};
    }
}

template <typename T, typename Enable = void>
struct converter;

template <>
struct converter<bool> {
    static PyObject* convert(bool value) noexcept { return PyBool_FromLong(value ? 1 : 0); }
    static bool convert_to(PyObject* obj) {
        require_object(obj);
        const int truth = PyObject_IsTrue(obj);
        if (truth < 0) {
            throw python_exception{};
        }
        return truth > 0;
    }
};

// A signed 32-bit value the way the interpreter converts a C long on Windows: outside the
// 32-bit range it raises the OverflowError that PyLong_AsLong raises there.
std::int32_t int32_from_python(PyObject* obj);

template <typename E>
struct converter<E, std::enable_if_t<std::is_enum_v<E>>> {
    static_assert(sizeof(E) == 4, "platform enums are 32 bits wide");
    static PyObject* convert(E value) noexcept {
        PyObject* number = PyLong_FromLong(static_cast<long>(value));
        if (number == nullptr) {
            return nullptr;
        }
        PyObject* cls = find_type(projection<E>::python_name);
        if (cls == nullptr) {
            Py_DECREF(number);
            return nullptr;
        }
        PyObject* member = PyObject_CallOneArg(cls, number);
        Py_DECREF(number);
        return member;
    }
    static E convert_to(PyObject* obj) {
        require_object(obj);
        return static_cast<E>(int32_from_python(obj));
    }
};

template <>
struct converter<std::uint32_t> {
    static PyObject* convert(std::uint32_t value) noexcept {
        return PyLong_FromUnsignedLong(value);
    }
    // As the interpreter converts a C unsigned long on Windows, where it is 32 bits wide: an
    // int only, OverflowError when negative or above 4,294,967,295.
    static std::uint32_t convert_to(PyObject* obj);
};

template <>
struct converter<std::uint64_t> {
    static PyObject* convert(std::uint64_t value) noexcept {
        return PyLong_FromUnsignedLongLong(value);
    }
    // An int from 0 to 2**64 - 1 (PyLong_AsUnsignedLongLong).
    static std::uint64_t convert_to(PyObject* obj);
};

template <>
struct converter<double> {
    static PyObject* convert(double value) noexcept { return PyFloat_FromDouble(value); }
    static double convert_to(PyObject* obj) {
        require_object(obj);
        const double value = PyFloat_AsDouble(obj);
        if (value == -1.0 && PyErr_Occurred() != nullptr) {
            throw python_exception{};
        }
        return value;
    }
};

template <>
struct converter<zorbic::abi::TimeSpan> {
    static PyObject* convert(zorbic::abi::TimeSpan value) noexcept;
    static zorbic::abi::TimeSpan convert_to(PyObject* obj);
};

template <>
struct converter<HSTRING> {
    // A new str holding the string's text (borrowed: the caller still owns `value`); a
    // surrogate pair becomes one character.
    static PyObject* convert(HSTRING value) noexcept;
    // The owned platform string; the caller releases it after the platform call.
    static zorbic::hstring convert_to(PyObject* obj);
};

template <>
struct converter<HResult> {
    static PyObject* convert(HResult value) noexcept;
};

}  // namespace py
