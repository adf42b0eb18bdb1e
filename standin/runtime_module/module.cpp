// The module definition and init function of zorbic._zorbic, and the static record of entry
// points behind its capsule "zorbic._zorbic._C_API".
//
// The record lives for the whole process and is filled at compile time; the capsule only
// points to it (no destructor). The module is single-phase with m_size -1: its state is the
// process-wide objects of the other files, so the interpreter does not run the init function
// a second time for a re-import but reuses the first module's contents. It loads only in the
// main interpreter. Runs with the interpreter lock held.
#include <Python.h>

#include "runtime/guards.h"
#include "runtime/module_init.h"
#include "runtime/runtime_api.h"
#include "standin/runtime_module/runtime_module.h"

namespace zorbic::runtime_module {
namespace {

// Entries 2 to 8 and 11 are not part of this runtime's offer and stay null.
py::RuntimeApi runtime_api_record = {
    .magic = {py::runtime_api_magic[0], py::runtime_api_magic[1]},
    .abi_major = py::runtime_api_major,
    .abi_minor = py::runtime_api_minor,
    .reserved = 0,
    .create_type = &create_type,
    .get_type_by_name = &get_type_by_name,
    .unused_2_to_8 = {},
    .get_type_creation_arg = &get_type_creation_arg,
    .get_object_type = &object_type,
    .unused_11 = nullptr,
    .assign_array = &assign_array,
};

PyModuleDef runtime_module_def = {
    PyModuleDef_HEAD_INIT,
    "zorbic._zorbic",
    "The runtime shared by the projected namespace modules: the base type of all projected\n"
    "objects (Object), arrays of projected elements (Array) and, behind the capsule _C_API,\n"
    "type creation, type lookup by dotted name and array assignment.",
    -1,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

PyObject* create_module() noexcept {
    if (!py::in_main_interpreter(runtime_module_def.m_name) || !init_object_type() ||
        !init_array_type() || !init_type_registry()) {
        return nullptr;
    }
    py::pyobj_handle module(PyModule_Create(&runtime_module_def), py::steal);
    if (!module) {
        return nullptr;
    }
    py::pyobj_handle capsule(PyCapsule_New(&runtime_api_record, py::runtime_capsule_name, nullptr),
                             py::steal);
    if (!capsule ||
        PyModule_AddObjectRef(module.get(), "Object", reinterpret_cast<PyObject*>(object_type())) <
            0 ||
        PyModule_AddObjectRef(module.get(), "Array", reinterpret_cast<PyObject*>(array_type())) <
            0 ||
        PyModule_AddObjectRef(module.get(), "_C_API", capsule.get()) < 0) {
        return nullptr;
    }
    return module.release();
}

}  // namespace
}  // namespace zorbic::runtime_module

PyMODINIT_FUNC PyInit__zorbic() { return zorbic::runtime_module::create_module(); }
