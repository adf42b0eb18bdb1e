// The type specs of zorbic._zorbic_windows_storage_streams, and the stand-in-only members that
// both stream types share.
#pragma once

#include <Python.h>

namespace streams {

extern PyType_Spec random_access_stream_spec;
extern PyType_Spec in_memory_stream_spec;

// read_all() and write_bytes(data) (stream_bytes.cpp): METH_NOARGS and METH_O.
PyObject* read_all(PyObject* self, PyObject* unused) noexcept;
PyObject* write_bytes(PyObject* self, PyObject* data) noexcept;

}  // namespace streams
