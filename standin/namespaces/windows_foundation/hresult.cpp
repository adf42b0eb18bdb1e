// HResult: the Python struct of a platform result code, a signed 32-bit value. Instances made by
// the binding are filled in directly (no __new__ runs); from Python, HResult(value=0).
#include "standin/namespaces/windows_foundation/types.h"

#include <cstdint>

#include "runtime/pybase.h"

namespace foundation {

namespace {

// The "i" format reads a signed C int, so an argument outside -2147483648..2147483647 raises
// OverflowError before any object exists. A failure code written as unsigned hex is therefore
// refused: 0x80004005 has to be passed as -2147467259.
PyObject* hresult_new(PyTypeObject* type, PyObject* args, PyObject* kwds) noexcept {
    static const char* keywords[] = {"value", nullptr};
    int value = 0;
    if (PyArg_ParseTupleAndKeywords(args, kwds, "|i:HResult", const_cast<char**>(keywords),
                                    &value) == 0) {
        return nullptr;
    }
    // tp_alloc takes a reference to this heap type for the new instance; hresult_dealloc gives it
    // back.
    PyObject* self = type->tp_alloc(type, 0);
    if (self != nullptr) {
        reinterpret_cast<py::HResultObject*>(self)->value = value;
    }
    return self;
}

std::int32_t value_of(PyObject* self) { return reinterpret_cast<py::HResultObject*>(self)->value; }

PyObject* hresult_value(PyObject* self, void* /*closure*/) noexcept {
    return PyLong_FromLong(value_of(self));
}

PyObject* hresult_repr(PyObject* self) noexcept {
    // The cast shows the 32-bit pattern rather than a negative number: -2147467259 is printed from
    // 0x80004005.
    return PyUnicode_FromFormat("HResult(0x%08X)", static_cast<unsigned>(value_of(self)));
}

// Equal codes must hash equally, as hresult_compare makes them equal. CPython reserves -1 as the
// error return of a hash slot, so code -1 hashes as -2; it then collides with code -2, which
// equality still tells apart.
Py_hash_t hresult_hash(PyObject* self) noexcept {
    const Py_hash_t h = value_of(self);
    return h == -1 ? -2 : h;
}

// Codes have equality but no order. For `<` and the like, or for an operand that isn't an HResult,
// NotImplemented lets Python try the other operand: `==` with an int then normally ends as False,
// and `<` as TypeError.
PyObject* hresult_compare(PyObject* self, PyObject* other, int op) noexcept {
    if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(other, Py_TYPE(self))) {
        Py_RETURN_NOTIMPLEMENTED;
    }
    const bool equal = value_of(self) == value_of(other);
    // With codes 5 and 5, `!=` gives (false) == true, so False; with 5 and 6 it gives false ==
    // false, so True.
    return PyBool_FromLong((op == Py_EQ) == equal ? 1 : 0);
}

// The type is read before the memory is freed, and its reference is dropped last, since the
// instance may have held the final one.
void hresult_dealloc(PyObject* self) noexcept {
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

PyGetSetDef hresult_properties[] = {
    {"value", hresult_value, nullptr, "The signed 32-bit result code.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot hresult_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(hresult_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(hresult_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(hresult_repr)},
    {Py_tp_hash, reinterpret_cast<void*>(hresult_hash)},
    {Py_tp_richcompare, reinterpret_cast<void*>(hresult_compare)},
    {Py_tp_getset, hresult_properties},
    {Py_tp_doc, const_cast<char*>("HResult(value=0): a platform result code.")},
    {0, nullptr},
};

}  // namespace

PyType_Spec hresult_spec = {
    "zorbic._zorbic_windows_foundation.HResult",
    sizeof(py::HResultObject),
    0,
    Py_TPFLAGS_DEFAULT,
    hresult_slots,
};

}  // namespace foundation
