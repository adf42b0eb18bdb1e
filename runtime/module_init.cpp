// Loading a module only in the main interpreter, and binding a namespace module to the runtime
// module: import it, take its record from the capsule (stored whatever it is), check the record's
// magic and ABI versions, and drop the reference to the runtime module (the interpreter keeps it
// imported).
#include "runtime/module_init.h"

#include "runtime/api.h"
#include "runtime/guards.h"
#include "runtime/runtime_api.h"

namespace py {

bool in_main_interpreter(const char* module_name) noexcept {
    if (PyInterpreterState_Get() == PyInterpreterState_Main()) {
        return true;
    }
    PyErr_Format(PyExc_ImportError,
                 "module %s does not support loading in subinterpreters: it loads only in the "
                 "main interpreter",
                 module_name);
    return false;
}

bool bind_runtime() noexcept {
    const py::pyobj_handle runtime(PyImport_ImportModule(py::runtime_module_name), py::steal);
    if (!runtime) {
        return false;
    }
    py::runtime_api =
        static_cast<const py::RuntimeApi*>(PyCapsule_Import(py::runtime_capsule_name, 0));
    if (py::runtime_api == nullptr) {
        return false;
    }
    if (py::runtime_api->magic[0] != py::runtime_api_magic[0] ||
        py::runtime_api->magic[1] != py::runtime_api_magic[1]) {
        PyErr_SetString(PyExc_RuntimeError, "zorbic._zorbic._C_API capsule has invalid data");
        return false;
    }
    if (py::runtime_api->abi_major != py::runtime_api_major) {
        PyErr_Format(PyExc_RuntimeError,
                     "zorbic._zorbic._C_API ABI major version mismatch: expected %d, got %d",
                     static_cast<int>(py::runtime_api_major),
                     static_cast<int>(py::runtime_api->abi_major));
        return false;
    }
    if (py::runtime_api->abi_minor < py::runtime_api_minor) {
        PyErr_Format(
            PyExc_RuntimeError, "_zorbic._C_API ABI minor version mismatch: expected >= %d, got %d",
            static_cast<int>(py::runtime_api_minor), static_cast<int>(py::runtime_api->abi_minor));
        return false;
    }
    return true;
}

PyObject* create_module(PyModuleDef* def, std::initializer_list<PyType_Spec*> specs) noexcept {
    if (!in_main_interpreter(def->m_name) || !bind_runtime()) {
        return nullptr;
    }
    pyobj_handle module(PyModule_Create2(def, PYTHON_API_VERSION), steal);
    if (!module) {
        return nullptr;
    }
    PyObject* creation_arg = runtime_api->get_type_creation_arg();
    if (creation_arg == nullptr) {
        return nullptr;
    }
    PyTypeObject* base = runtime_api->get_object_type();
    if (base == nullptr) {
        return nullptr;
    }
    pyobj_handle bases(PyTuple_Pack(1, base), steal);
    if (!bases) {
        return nullptr;
    }
    // The types' references, dropped newest first, then the bases, then (on failure) the module.
    PyObject* types[8] = {};
    std::size_t created = 0;
    bool ok = specs.size() <= std::size(types);
    if (!ok) {
        PyErr_SetString(PyExc_SystemError, "too many types for one namespace module");
    }
    for (PyType_Spec* spec : specs) {
        if (!ok) {
            break;
        }
        types[created] = runtime_api->create_type(module.get(), spec, bases.get(), creation_arg);
        ok = types[created] != nullptr;
        created += ok ? 1 : 0;
    }
    while (created > 0) {
        Py_DECREF(types[--created]);
    }
    bases = pyobj_handle();
    return ok ? module.release() : nullptr;
}

}  // namespace py
