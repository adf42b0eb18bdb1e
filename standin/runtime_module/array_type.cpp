// zorbic._zorbic.Array and the entry assign_array: a Python sequence whose element storage is
// a py::Array holder that the element type hands over.
//
// Life cycle: Array(element_type, n | iterable) allocates the instance, calls the element
// type's static hook element_type._assign_array_(array), which creates an empty holder and
// gives it to the array through assign_array, then sizes the holder (alloc) and, for an
// iterable, stores each item (set_item). The array owns its holder from then on and destroys
// it (through the virtual destructor) when it is deallocated or when assign_array replaces it.
//
// Concurrency and reentrancy: everything runs with the interpreter lock held, which serialises
// all access to an array and its holder. A holder operation can still run Python code (a value
// conversion, or the release of an element that stands for a Python object), and that code
// could reach the same array. So that no holder is ever destroyed underneath its own operation
// or underneath an exported buffer, the array counts operations in progress and exported
// buffers, and assign_array refuses to replace the holder while either count is not zero.
//
// The buffer is read-only: its elements are owned interface references, and writing them from
// Python would corrupt reference counts.
#include <Python.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "runtime/array.h"
#include "runtime/guards.h"
#include "standin/runtime_module/runtime_module.h"

namespace zorbic::runtime_module {
namespace {

PyTypeObject* the_array_type = nullptr;  // process-wide; written once by init_array_type

struct ArrayObject {
    PyObject_HEAD
    // Owned; null only until the element type's hook assigned one during construction.
    py::Array* holder;
    // Owned reference to the element type given to the constructor.
    PyObject* element_type;
    // Holder operations in progress and buffers exported; assign_array refuses while either
    // is not zero.
    Py_ssize_t operations;
    Py_ssize_t exports;
};

ArrayObject* as_array(PyObject* self) { return reinterpret_cast<ArrayObject*>(self); }

// The array's holder, or null with TypeError when there is none yet (the element type's hook
// can reach the array before it has handed over its storage).
py::Array* holder_of(ArrayObject* array) {
    if (array->holder == nullptr) {
        PyErr_SetString(PyExc_TypeError, "Array has no element storage");
    }
    return array->holder;
}

// Counts one holder operation for as long as it lives. Lock held.
class OperationScope {
  public:
    explicit OperationScope(ArrayObject* array) noexcept : array_(array) { ++array_->operations; }
    OperationScope(const OperationScope&) = delete;
    OperationScope& operator=(const OperationScope&) = delete;
    ~OperationScope() { --array_->operations; }

  private:
    ArrayObject* array_;
};

// What a buffer export needs to keep alive until it is released: the shape, the stride and a
// NUL-terminated copy of the holder's format code. Owned by Py_buffer::internal.
struct BufferInfo {
    Py_ssize_t shape;
    Py_ssize_t stride;
    std::string format;
};

// The address handed out for an empty buffer, whose holder reports no element block.
char empty_buffer[1];

Py_ssize_t array_length(PyObject* self) {
    py::Array* holder = holder_of(as_array(self));
    return holder != nullptr ? static_cast<Py_ssize_t>(holder->size()) : -1;
}

// `index` normalised already (non-negative, or left negative to be refused).
PyObject* get_item_at(ArrayObject* array, Py_ssize_t index) {
    py::Array* holder = holder_of(array);
    if (holder == nullptr) {
        return nullptr;
    }
    if (index < 0 || index > static_cast<Py_ssize_t>(std::numeric_limits<std::uint32_t>::max())) {
        PyErr_SetString(PyExc_IndexError, "Invalid array subscript");
        return nullptr;
    }
    OperationScope operation(array);
    return holder->get_item(static_cast<std::uint32_t>(index));
}

// The sequence protocol's item access, used by iteration: the interpreter has already added
// the length to a negative index, so a negative index here is out of range.
PyObject* array_sq_item(PyObject* self, Py_ssize_t index) {
    return get_item_at(as_array(self), index);
}

bool index_from_key(PyObject* key, Py_ssize_t* index) {
    if (!PyIndex_Check(key)) {
        PyErr_Format(PyExc_TypeError, "Array indices must be integers, not %s",
                     Py_TYPE(key)->tp_name);
        return false;
    }
    // Clipped to the Py_ssize_t range: a huge index is simply out of range.
    *index = PyNumber_AsSsize_t(key, nullptr);
    return !(*index == -1 && PyErr_Occurred());
}

PyObject* array_subscript(PyObject* self, PyObject* key) {
    ArrayObject* array = as_array(self);
    Py_ssize_t index = 0;
    if (!index_from_key(key, &index)) {
        return nullptr;
    }
    py::Array* holder = holder_of(array);
    if (holder == nullptr) {
        return nullptr;
    }
    if (index < 0) {
        index += static_cast<Py_ssize_t>(holder->size());
    }
    return get_item_at(array, index);
}

// The holder normalises negative indexes of set_item itself.
int array_ass_subscript(PyObject* self, PyObject* key, PyObject* value) {
    ArrayObject* array = as_array(self);
    if (value == nullptr) {
        PyErr_SetString(PyExc_TypeError, "Array items cannot be deleted");
        return -1;
    }
    Py_ssize_t index = 0;
    if (!index_from_key(key, &index)) {
        return -1;
    }
    py::Array* holder = holder_of(array);
    if (holder == nullptr) {
        return -1;
    }
    OperationScope operation(array);
    return holder->set_item(index, value) ? 0 : -1;
}

// Read-only exports of the element block: one dimension of size() elements of item_size()
// bytes in the holder's format.
int array_getbuffer(PyObject* self, Py_buffer* view, int flags) {
    ArrayObject* array = as_array(self);
    view->obj = nullptr;
    if ((flags & PyBUF_WRITABLE) == PyBUF_WRITABLE) {
        PyErr_SetString(PyExc_BufferError,
                        "zorbic._zorbic.Array buffers are read-only: their elements are "
                        "owned references");
        return -1;
    }
    py::Array* holder = holder_of(array);
    if (holder == nullptr) {
        return -1;
    }
    const auto count = static_cast<Py_ssize_t>(holder->size());
    const auto item_size = static_cast<Py_ssize_t>(holder->item_size());
    std::unique_ptr<BufferInfo> info;
    try {
        info = std::make_unique<BufferInfo>(
            BufferInfo{count, item_size, std::string(holder->format())});
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        return -1;
    }
    void* data = holder->data();
    view->buf = data != nullptr ? data : empty_buffer;
    view->obj = Py_NewRef(self);
    view->len = count * item_size;
    view->readonly = 1;
    view->itemsize = item_size;
    view->format = (flags & PyBUF_FORMAT) == PyBUF_FORMAT ? info->format.data() : nullptr;
    view->ndim = 1;
    view->shape = (flags & PyBUF_ND) == PyBUF_ND ? &info->shape : nullptr;
    view->strides = (flags & PyBUF_STRIDES) == PyBUF_STRIDES ? &info->stride : nullptr;
    view->suboffsets = nullptr;
    view->internal = info.release();  // owned by the view until array_releasebuffer
    ++array->exports;
    return 0;
}

void array_releasebuffer(PyObject* self, Py_buffer* view) {
    const std::unique_ptr<BufferInfo> info(
        static_cast<BufferInfo*>(std::exchange(view->internal, nullptr)));
    --as_array(self)->exports;
}

// Array(element_type, n) or Array(element_type, iterable).
PyObject* array_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    if (kwargs != nullptr && PyDict_GET_SIZE(kwargs) != 0) {
        PyErr_SetString(PyExc_TypeError, "Array() takes no keyword arguments");
        return nullptr;
    }
    PyObject* element_type = nullptr;
    PyObject* contents = nullptr;
    if (!PyArg_UnpackTuple(args, "Array", 2, 2, &element_type, &contents)) {
        return nullptr;
    }
    if (!PyType_Check(element_type)) {
        PyErr_Format(PyExc_TypeError, "Array() argument 1 must be a type, not %s",
                     Py_TYPE(element_type)->tp_name);
        return nullptr;
    }

    // The size, and the items as a sequence, before anything else has happened.
    Py_ssize_t count = 0;
    py::pyobj_handle items;
    if (PyIndex_Check(contents)) {
        count = PyNumber_AsSsize_t(contents, PyExc_OverflowError);
        if (count == -1 && PyErr_Occurred()) {
            return nullptr;
        }
        if (count < 0) {
            PyErr_SetString(PyExc_ValueError, "Array() size must not be negative");
            return nullptr;
        }
    } else {
        // A tuple of its own: Python code run by set_item can't change it under the loop.
        items = py::pyobj_handle(PySequence_Tuple(contents), py::steal);
        if (!items) {
            return nullptr;
        }
        count = PyTuple_GET_SIZE(items.get());
    }
    if (count > static_cast<Py_ssize_t>(std::numeric_limits<std::uint32_t>::max())) {
        PyErr_SetString(PyExc_OverflowError, "Array() size does not fit in 32 bits");
        return nullptr;
    }

    py::pyobj_handle self(type->tp_alloc(type, 0), py::steal);
    if (!self) {
        return nullptr;
    }
    ArrayObject* array = as_array(self.get());
    array->element_type = Py_NewRef(element_type);

    py::pyobj_handle hook(PyObject_GetAttrString(element_type, "_assign_array_"), py::steal);
    if (!hook) {
        if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
            PyErr_Format(PyExc_TypeError,
                         "Array() argument 1 must be a projected type, %s has no _assign_array_",
                         reinterpret_cast<PyTypeObject*>(element_type)->tp_name);
        }
        return nullptr;
    }
    py::pyobj_handle hook_result(PyObject_CallOneArg(hook.get(), self.get()), py::steal);
    if (!hook_result) {
        return nullptr;
    }
    if (array->holder == nullptr) {
        PyErr_Format(PyExc_TypeError, "%s._assign_array_ gave the array no element storage",
                     reinterpret_cast<PyTypeObject*>(element_type)->tp_name);
        return nullptr;
    }
    if (array->exports != 0) {
        PyErr_SetString(PyExc_BufferError, "Array buffer exported before its storage was sized");
        return nullptr;
    }
    {
        OperationScope operation(array);
        if (!array->holder->alloc(static_cast<std::uint32_t>(count))) {
            return nullptr;
        }
        for (Py_ssize_t i = 0; items && i < count; ++i) {
            if (!array->holder->set_item(i, PyTuple_GET_ITEM(items.get(), i))) {
                return nullptr;
            }
        }
    }
    return self.release();
}

int array_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(as_array(self)->element_type);
    return 0;
}

int array_clear(PyObject* self) {
    Py_CLEAR(as_array(self)->element_type);
    return 0;
}

// Lock held, on whatever thread drops the last reference. Destroying the holder releases its
// elements, which may run Python code; nothing can reach this array any more by then.
void array_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    ArrayObject* array = as_array(self);
    std::unique_ptr<py::Array> holder(std::exchange(array->holder, nullptr));
    holder.reset();  // releases the elements
    Py_CLEAR(array->element_type);
    type->tp_free(self);
    Py_DECREF(type);
}

PyMemberDef array_members[] = {
    {"element_type", Py_T_OBJECT_EX, offsetof(ArrayObject, element_type), Py_READONLY,
     "The element type given to the constructor."},
    {nullptr, 0, 0, 0, nullptr},
};

PyType_Slot array_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&array_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&array_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(&array_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(&array_clear)},
    {Py_tp_members, array_members},
    {Py_sq_length, reinterpret_cast<void*>(&array_length)},
    {Py_sq_item, reinterpret_cast<void*>(&array_sq_item)},
    {Py_mp_length, reinterpret_cast<void*>(&array_length)},
    {Py_mp_subscript, reinterpret_cast<void*>(&array_subscript)},
    {Py_mp_ass_subscript, reinterpret_cast<void*>(&array_ass_subscript)},
    {Py_bf_getbuffer, reinterpret_cast<void*>(&array_getbuffer)},
    {Py_bf_releasebuffer, reinterpret_cast<void*>(&array_releasebuffer)},
    {Py_tp_doc,
     const_cast<char*>(
         "Array(element_type, n) -> an array of n null elements (None)\n"
         "Array(element_type, iterable) -> an array of the iterable's items\n\n"
         "A fixed-size array of Windows Runtime elements of element_type, a projected type.\n"
         "It supports len(), indexing (negative indexes too), item assignment, iteration and\n"
         "the read-only buffer protocol over the element block.")},
    {0, nullptr},
};

PyType_Spec array_spec = {
    "zorbic._zorbic.Array",
    static_cast<int>(sizeof(ArrayObject)),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
    array_slots,
};

}  // namespace

bool init_array_type() noexcept {
    if (the_array_type != nullptr) {
        return true;
    }
    the_array_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&array_spec));
    return the_array_type != nullptr;
}

PyTypeObject* array_type() noexcept { return the_array_type; }

// Lock held. Ownership of `holder` passes in every case: it becomes the array's storage, or it
// is destroyed (before the error is set, since its destructor may run Python code).
bool assign_array(PyObject* array_object, py::Array* holder) noexcept {
    std::unique_ptr<py::Array> owned(holder);
    PyObject* error_type = nullptr;
    const char* message = nullptr;
    if (array_object == nullptr || !PyObject_TypeCheck(array_object, the_array_type)) {
        error_type = PyExc_TypeError;
        message = "assign_array: the target is not a zorbic._zorbic.Array";
    } else if (holder == nullptr) {
        error_type = PyExc_TypeError;
        message = "assign_array: no array holder given";
    } else if (as_array(array_object)->exports != 0) {
        error_type = PyExc_BufferError;
        message =
            "assign_array: cannot replace the storage of an Array while its buffer is "
            "exported";
    } else if (as_array(array_object)->operations != 0) {
        error_type = PyExc_RuntimeError;
        message =
            "assign_array: cannot replace the storage of an Array during an operation "
            "on it";
    }
    if (error_type != nullptr) {
        owned.reset();
        PyErr_SetString(error_type, message);
        return false;
    }
    // Install the new holder first, so that Python code run by the old one's destructor finds
    // the array whole.
    std::unique_ptr<py::Array> old(std::exchange(as_array(array_object)->holder, owned.release()));
    return true;
}

}  // namespace zorbic::runtime_module
