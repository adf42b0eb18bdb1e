// The Python functions of the control module `zorbic.standin`, each a thin wrapper over one control
// of the stand-in system (standin/control.h). Python calls them with the interpreter lock held;
// each gives the lock up around its call into the stand-in, whose controls may wait for pool
// threads that need the lock themselves. Their docstrings are in module.cpp.
#pragma once

#include <Python.h>

namespace zorbic::control {

PyObject* set_present(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* reset_present(PyObject* self, PyObject* unused);
PyObject* api_queries(PyObject* self, PyObject* unused);

PyObject* fail_next(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* delay_next(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* reset_injections(PyObject* self, PyObject* unused);

PyObject* fail_activation(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* activation_yields(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* activations(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* set_factory_agile(PyObject* self, PyObject* args, PyObject* kwargs);

PyObject* set_apartment(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* clear_apartment(PyObject* self, PyObject* unused);

PyObject* hold(PyObject* self, PyObject* unused);
PyObject* release(PyObject* self, PyObject* unused);
PyObject* handler_results(PyObject* self, PyObject* unused);
PyObject* wait_idle(PyObject* self, PyObject* args, PyObject* kwargs);

PyObject* fail_task_alloc(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* set_engine_library(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* live_objects(PyObject* self, PyObject* unused);
PyObject* live_strings(PyObject* self, PyObject* unused);
PyObject* last_refusal(PyObject* self, PyObject* unused);

// Undoes every control (the calling thread's apartment and refusal words among them) and
// drains the handler results.
PyObject* reset(PyObject* self, PyObject* unused) noexcept;

// python_backed.cpp
PyObject* python_backed(PyObject* self, PyObject* args, PyObject* kwargs);

}  // namespace zorbic::control
