// zorbic._zorbic_windows_storage_streams: the interface type _IRandomAccessStream, under which
// streams cross as parameters and results, and InMemoryRandomAccessStream. Single-phase
// initialisation, once per process, with the interpreter lock held.
#include <Python.h>

#include "runtime/module_init.h"
#include "standin/namespaces/windows_storage_streams/types.h"

namespace {

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_zorbic_windows_storage_streams",
    "Windows.Storage.Streams: random-access streams over files and memory.",
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__zorbic_windows_storage_streams() {
    return py::create_module(
        &module_def, {&streams::random_access_stream_spec, &streams::in_memory_stream_spec});
}
