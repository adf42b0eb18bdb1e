// Translation of exceptions into Python errors, and of a Python error inside a platform
// callback into a platform failure. Everything here runs with the interpreter lock held.
#include "runtime/exceptions.h"

#include <exception>
#include <new>
#include <stdexcept>
#include <string>

#include "platform/hresult_error.h"
#include "runtime/winerror_errno.h"

namespace py {

void set_platform_error(int code, const WCHAR* message, Py_ssize_t length) noexcept {
    int byteorder = -1;  // little-endian, no byte-order mark
    PyObject* text = PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(message),
                                           length * static_cast<Py_ssize_t>(sizeof(WCHAR)),
                                           "surrogatepass", &byteorder);
    if (text == nullptr) {
        return;
    }
#if defined(MS_WINDOWS)
    // OSError(0, strerror, filename, winerror): the interpreter maps winerror to errno and
    // picks the subclass from it, and keeps winerror as the attribute.
    PyObject* error = PyObject_CallFunction(PyExc_OSError, "iOOi", 0, text, Py_None, code);
    Py_DECREF(text);
    if (error == nullptr) {
        return;
    }
#else
    // OSError(errno, strerror, filename, winerror): the constructor picks the subclass from
    // errno, as it does on Windows after mapping winerror. Outside Windows it keeps the fourth
    // argument only in `args`, so the attribute is set here.
    PyObject* error = PyObject_CallFunction(PyExc_OSError, "iOOi", errno_from_winerror(code), text,
                                            Py_None, code);
    Py_DECREF(text);
    if (error == nullptr) {
        return;
    }
    PyObject* winerror = PyLong_FromLong(code);
    if (winerror == nullptr || PyObject_SetAttrString(error, "winerror", winerror) < 0) {
        Py_XDECREF(winerror);
        Py_DECREF(error);
        return;
    }
    Py_DECREF(winerror);
#endif
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error)), error);
    Py_DECREF(error);
}

void translate_exception() noexcept {
    if (PyErr_Occurred() != nullptr) {
        return;
    }
    try {
        throw;
    } catch (const zorbic::hresult_error& e) {
        try {
            const std::basic_string<WCHAR> message = e.message();
            set_platform_error(e.code(), message.data(), static_cast<Py_ssize_t>(message.size()));
        } catch (...) {
            PyErr_NoMemory();
        }
    } catch (const std::bad_alloc& e) {
        PyErr_SetString(PyExc_MemoryError, e.what());
    } catch (const std::out_of_range& e) {
        PyErr_SetString(PyExc_IndexError, e.what());
    } catch (const std::invalid_argument& e) {
        PyErr_SetString(PyExc_TypeError, e.what());
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (const python_exception&) {
        // Thrown without an error set: a fault of the thrower, reported rather than lost.
        PyErr_SetString(PyExc_SystemError, "error return without exception set");
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "unknown exception in the Windows Runtime binding");
    }
    if (PyErr_Occurred() == nullptr) {
        PyErr_SetString(PyExc_SystemError, "exception translation set no error");
    }
}

void throw_unraisable() {
    PyErr_WriteUnraisable(nullptr);
    zorbic::throw_hresult(static_cast<HRESULT>(0xA0EE4005u),
                          ZORBIC_W("Unraisable Python exception"));
}

}  // namespace py
