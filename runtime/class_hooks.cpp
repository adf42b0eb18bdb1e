/*
 * Tears down a projected instance; its type reference goes last because `tp_free` is reached
 * through the type.
 */
#include "runtime/class_hooks.h"

namespace py {

void projected_dealloc(PyObject* self) noexcept {
    PyTypeObject* type = Py_TYPE(self);
    auto* projected = reinterpret_cast<ProjectedObject*>(self);
    if (IInspectable* obj = projected->obj) {
        projected->obj = nullptr;
        obj->Release();
    }
    type->tp_free(self);
    Py_DECREF(type);
}

}  // namespace py
