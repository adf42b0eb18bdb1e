// What the files of the runtime module zorbic._zorbic offer each other: the process-wide types
// (the projected-object base type and Array), the sentinel that create_type demands, and the
// entries of the _C_API record.
//
// Life cycle: the module is single-phase and declares no per-module state; its init function
// creates the process-wide objects once (the init_* functions are idempotent) and they are
// never released, so the record's entries stay valid for the whole process. Everything here
// runs with the interpreter lock held, which is also what serialises the process-wide state.
#pragma once

#include <Python.h>

#include "runtime/array.h"
#include "runtime/runtime_api.h"

namespace zorbic::runtime_module {

// ---- The projected-object base type (object_type.cpp) --------------------------------------

// Creates zorbic._zorbic.Object once per process; false with a Python error set. Lock held.
bool init_object_type() noexcept;
// The base type (entry get_object_type of the record); null before init_object_type
// succeeded. Borrowed. Lock held.
PyTypeObject* object_type() noexcept;

// ---- Type creation and lookup (type_registry.cpp) ------------------------------------------

// Creates the creation-argument sentinel once per process; false with a Python error set.
bool init_type_registry() noexcept;
PyObject* create_type(PyObject* module, PyType_Spec* spec, PyObject* bases,
                      PyObject* creation_arg) noexcept;
PyObject* get_type_by_name(const py::TypeName* name) noexcept;
PyObject* get_type_creation_arg() noexcept;

// ---- Arrays (array_type.cpp) ---------------------------------------------------------------

// Creates zorbic._zorbic.Array once per process; false with a Python error set. Lock held.
bool init_array_type() noexcept;
// The Array type; null before init_array_type succeeded. Borrowed. Lock held.
PyTypeObject* array_type() noexcept;
bool assign_array(PyObject* array, py::Array* holder) noexcept;

}  // namespace zorbic::runtime_module
