// Initialisation of a namespace module: binding to the runtime module and creating the module
// with its types. Lock held; single-phase initialisation, once per process.
#pragma once

#include <Python.h>

#include <initializer_list>

namespace py {

// Whether the calling thread runs in the main interpreter; false with ImportError set, naming
// `module_name`, in any other. The modules built on this runtime keep process-wide state that
// holds Python objects of one interpreter and call handlers in the main one (PyGILState), so
// they load only there. Every init function checks this before it touches anything. Lock held.
bool in_main_interpreter(const char* module_name) noexcept;

// Imports zorbic._zorbic, stores its record in py::runtime_api (whatever the capsule import
// gave) and checks the record's magic and ABI versions; drops the reference to the runtime
// module. False with the Python error set (the import's, the capsule's, or RuntimeError naming
// the bad magic or version).
bool bind_runtime() noexcept;

// Checks the interpreter (in_main_interpreter), binds the runtime, creates the module from `def`
// and creates each type from its spec, in order, through the runtime's create_type (which adds it
// to the module), with the runtime's object type as only base. Returns the module, or null with the
// error set and nothing left behind: the references taken are dropped newest first, the half-built
// module last.
PyObject* create_module(PyModuleDef* def, std::initializer_list<PyType_Spec*> specs) noexcept;

}  // namespace py
