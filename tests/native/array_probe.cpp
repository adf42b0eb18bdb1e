// _array_probe: a test-only extension that gives zorbic._zorbic.Array a simple element holder,
// so that the Array type can be tested without a projected namespace module. The holder keeps
// 32-bit integers (buffer format "i"): its get_item and set_item convert to and from Python
// ints and raise the errors that the projected holders raise for bad indexes. It refuses to
// allocate more than `alloc_limit` elements (MemoryError), so that allocation failure can be
// tested without exhausting memory, and it counts its live instances.
//
// Everything runs with the interpreter lock held (the holder's callers hold it).
#include <Python.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "runtime/array.h"
#include "runtime/runtime_api.h"

namespace {

constexpr std::uint32_t alloc_limit = 1U << 20;
Py_ssize_t live_holders = 0;  // lock held
const py::RuntimeApi* runtime = nullptr;

class Int32Holder final : public py::Array {
  public:
    Int32Holder() { ++live_holders; }
    ~Int32Holder() override { --live_holders; }

    bool alloc(std::uint32_t n) override {
        if (n > alloc_limit) {
            PyErr_SetString(PyExc_MemoryError, "bad allocation");
            return false;
        }
        try {
            std::vector<std::int32_t>(n).swap(items_);
        } catch (const std::bad_alloc&) {
            PyErr_NoMemory();
            return false;
        }
        return true;
    }
    zorbic::wstring_view type_name() override { return u"Probe.Int32"; }
    std::string_view format() override { return "i"; }
    std::uint32_t size() override { return static_cast<std::uint32_t>(items_.size()); }
    std::size_t item_size() override { return sizeof(std::int32_t); }
    void* data() override { return items_.empty() ? nullptr : items_.data(); }
    PyObject* get_item(std::uint32_t index) override {
        if (index >= items_.size()) {
            PyErr_SetString(PyExc_IndexError, "Invalid array subscript");
            return nullptr;
        }
        return PyLong_FromLong(items_[index]);
    }
    bool set_item(std::int64_t index, PyObject* value) override {
        const auto count = static_cast<std::int64_t>(items_.size());
        if (index < 0) {
            index += count;
        }
        if (index < 0 || index >= count) {
            PyErr_SetString(PyExc_IndexError, "index out of range");
            return false;
        }
        int overflow = 0;
        const long long number = PyLong_AsLongLongAndOverflow(value, &overflow);
        if (number == -1 && PyErr_Occurred()) {
            return false;
        }
        if (overflow != 0 || number < std::numeric_limits<std::int32_t>::min() ||
            number > std::numeric_limits<std::int32_t>::max()) {
            PyErr_SetString(PyExc_OverflowError, "value does not fit in 32 bits");
            return false;
        }
        items_[static_cast<std::size_t>(index)] = static_cast<std::int32_t>(number);
        return true;
    }

  private:
    std::vector<std::int32_t> items_;
};

// assign(array): the element type's _assign_array_ hook; hands a new holder to the runtime.
PyObject* assign(PyObject*, PyObject* array) {
    std::unique_ptr<Int32Holder> holder;
    try {
        holder = std::make_unique<Int32Holder>();
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
    if (!runtime->assign_array(array, holder.release())) {  // ownership passes in every case
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject* count_live_holders(PyObject*, PyObject*) { return PyLong_FromSsize_t(live_holders); }

PyMethodDef probe_methods[] = {
    {"assign", &assign, METH_O,
     "assign(array): give `array` a new, empty Int32 holder through the runtime's "
     "assign_array (the _assign_array_ hook of an element type)."},
    {"live_holders", &count_live_holders, METH_NOARGS,
     "live_holders() -> how many Int32 holders exist."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef probe_module = {
    PyModuleDef_HEAD_INIT,
    "_array_probe",
    "Test-only element holder for zorbic._zorbic.Array (32-bit integers).",
    -1,
    probe_methods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__array_probe() {
    runtime = static_cast<const py::RuntimeApi*>(PyCapsule_Import(py::runtime_capsule_name, 0));
    if (runtime == nullptr) {
        return nullptr;
    }
    return PyModule_Create(&probe_module);
}
