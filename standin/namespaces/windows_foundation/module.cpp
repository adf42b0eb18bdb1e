// zorbic._zorbic_windows_foundation: HResult and the two asynchronous host types.
#include <Python.h>

#include "runtime/guards.h"
#include "runtime/module_init.h"
#include "standin/namespaces/windows_foundation/types.h"

namespace {

PyMethodDef module_functions[] = {
    {"_raise_canceled", foundation::raise_canceled, METH_NOARGS,
     "_raise_canceled(): raises the error of a canceled operation, as get() does."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_zorbic_windows_foundation",
    "Windows.Foundation",
    0,
    module_functions,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__zorbic_windows_foundation() {
    py::pyobj_handle module(py::create_module(&module_def, {&foundation::async_operation_spec,
                                                            &foundation::async_action_spec}),
                            py::steal);
    if (!module) {
        return nullptr;
    }
    // HResult is a plain struct, not a projected object: it doesn't derive from the runtime's
    // object type (whose instances hold a platform reference).
    const py::pyobj_handle hresult(
        PyType_FromModuleAndSpec(module.get(), &foundation::hresult_spec, nullptr), py::steal);
    if (!hresult ||
        PyModule_AddType(module.get(), reinterpret_cast<PyTypeObject*>(hresult.get())) < 0) {
        return nullptr;
    }
    return module.release();
}
