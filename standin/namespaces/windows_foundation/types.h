// The types of zorbic._zorbic_windows_foundation.
#pragma once

#include <Python.h>

namespace foundation {

extern PyType_Spec hresult_spec;
extern PyType_Spec async_operation_spec;
extern PyType_Spec async_action_spec;

// Module functions. Lock held.
PyObject* raise_canceled(PyObject* module, PyObject* unused) noexcept;

}  // namespace foundation
