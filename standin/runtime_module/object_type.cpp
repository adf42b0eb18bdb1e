// zorbic._zorbic.Object: the common base type of every projected object. Its instances have
// the ProjectedObject layout: the object head and `obj`, one owned reference to the platform
// object's default interface.
//
// The type is a heap type created once per process and never released. Python cannot create
// instances of it (it has no tp_new); projected types derived from it bring their own
// constructors or none. It is immutable, as the projected types made on it are (create_type).
// Derived types inherit its allocation (PyType_GenericAlloc, not garbage-collected) and its
// free function (PyObject_Free). Deallocation runs with the
// interpreter lock held, on whatever thread drops the last Python reference; releasing `obj`
// there is allowed because platform references may be released on any thread.
#include <Python.h>

#include <utility>

#include "runtime/object.h"
#include "standin/runtime_module/runtime_module.h"

namespace zorbic::runtime_module {
namespace {

PyTypeObject* the_object_type = nullptr;  // process-wide; written once by init_object_type

// Lock held. Releases the platform reference, frees the instance, then drops the reference
// that every heap-type instance holds to its type (for derived types too: the interpreter
// leaves that to the first heap-type dealloc in the chain, which is this one).
void object_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    auto* projected = reinterpret_cast<py::ProjectedObject*>(self);
    if (IInspectable* obj = std::exchange(projected->obj, nullptr)) {
        obj->Release();
    }
    type->tp_free(self);
    Py_DECREF(type);
}

PyType_Slot object_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&object_dealloc)},
    {Py_tp_alloc, reinterpret_cast<void*>(&PyType_GenericAlloc)},
    {Py_tp_free, reinterpret_cast<void*>(&PyObject_Free)},
    {Py_tp_doc, const_cast<char*>("The common base type of all projected Windows Runtime "
                                  "objects.")},
    {0, nullptr},
};

PyType_Spec object_spec = {
    "zorbic._zorbic.Object",
    static_cast<int>(sizeof(py::ProjectedObject)),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION |
        Py_TPFLAGS_IMMUTABLETYPE,
    object_slots,
};

}  // namespace

bool init_object_type() noexcept {
    if (the_object_type != nullptr) {
        return true;
    }
    the_object_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&object_spec));
    return the_object_type != nullptr;
}

PyTypeObject* object_type() noexcept { return the_object_type; }

}  // namespace zorbic::runtime_module
