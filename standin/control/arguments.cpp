// Argument conversions of the control module (see arguments.h). Lock held.
#include "standin/control/arguments.h"

#include <climits>
#include <cstdint>
#include <new>

namespace zorbic::control {

bool hresult_argument(PyObject* value, HRESULT* code) {
    if (!PyLong_Check(value)) {
        PyErr_Format(PyExc_TypeError, "hresult must be an int, not %s", Py_TYPE(value)->tp_name);
        return false;
    }
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(value, &overflow);
    // -1 is also a legal argument, so only a pending Python error marks a failed conversion.
    if (number == -1 && PyErr_Occurred()) {
        return false;
    }
    // An int beyond long long comes back as -1 with overflow set and no Python error. As -1 lies
    // within the range, the overflow flag has to be tested too.
    if (overflow != 0 || number < INT32_MIN || number > static_cast<long long>(UINT32_MAX)) {
        PyErr_SetString(PyExc_OverflowError,
                        "hresult must fit in 32 bits, signed or unsigned (-2**31 to 2**32 - 1)");
        return false;
    }
    *code = static_cast<HRESULT>(static_cast<std::uint32_t>(number));
    return true;
}

bool utf16_argument(PyObject* value, std::u16string* text) {
    if (!PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError, "expected a str, not %s", Py_TYPE(value)->tp_name);
        return false;
    }
    const int kind = PyUnicode_KIND(value);
    const void* data = PyUnicode_DATA(value);
    const Py_ssize_t length = PyUnicode_GET_LENGTH(value);
    try {
        text->clear();
        text->reserve(static_cast<std::size_t>(length));
        for (Py_ssize_t i = 0; i < length; ++i) {
            const Py_UCS4 c = PyUnicode_READ(kind, data, i);
            if (c < 0x10000) {
                text->push_back(static_cast<char16_t>(c));
            } else {
                // U+1F600 gives offset 0xF600: the upper ten bits, 0x3D, make 0xD83D and the lower
                // ten, 0x200, make 0xDE00.
                const Py_UCS4 offset = c - 0x10000;
                text->push_back(static_cast<char16_t>(0xD800 + (offset >> 10)));
                text->push_back(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
            }
        }
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        return false;
    }
    // Counts code units after the conversion, since pairs can make the text longer than the str's
    // own length.
    if (text->size() > UINT32_MAX) {
        PyErr_SetString(PyExc_OverflowError, "text too long for a platform string");
        return false;
    }
    return true;
}

bool count_argument(PyObject* value, const char* what, int* count) {
    if (!PyLong_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s must be an int, not %s", what, Py_TYPE(value)->tp_name);
        return false;
    }
    int overflow = 0;
    const long number = PyLong_AsLongAndOverflow(value, &overflow);
    if (number == -1 && PyErr_Occurred()) {
        return false;
    }
    // The overflow flag is looked at before the sign: 10**30 also comes back as -1, with overflow
    // 1, and would otherwise be reported as negative.
    if (overflow < 0 || (overflow == 0 && number < 0)) {
        PyErr_Format(PyExc_ValueError, "%s must not be negative", what);
        return false;
    }
    // Where long has 64 bits, 2**31 converts without overflow and the comparison with INT_MAX
    // refuses it; where long has 32 bits, the overflow flag does.
    if (overflow > 0 || number > INT_MAX) {
        PyErr_Format(PyExc_OverflowError, "%s is too large", what);
        return false;
    }
    *count = static_cast<int>(number);
    return true;
}

}  // namespace zorbic::control
