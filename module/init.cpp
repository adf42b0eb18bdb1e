// Module initialisation: binds the module to the runtime module's record of entry points,
// checks it, and creates the module with its two types. Single-phase; runs once per process
// with the interpreter lock held. The types live in the module (create_type adds them), so the
// references taken here are all dropped before returning.
#include <Python.h>

#include "module/types.h"
#include "runtime/api.h"
#include "runtime/guards.h"
#include "runtime/runtime_api.h"

namespace {

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_zorbic_windows_media_transcoding",
    "Windows.Media.Transcoding",
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Steps 1-6: the runtime module, its record and the record's checks. False with the error set.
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
        PyErr_Format(PyExc_RuntimeError,
                     "_zorbic._C_API ABI minor version mismatch: expected >= %d, got %d",
                     static_cast<int>(py::runtime_api_minor),
                     static_cast<int>(py::runtime_api->abi_minor));
        return false;
    }
    return true;
}

}  // namespace

PyMODINIT_FUNC PyInit__zorbic_windows_media_transcoding() {
    if (!bind_runtime()) {
        return nullptr;
    }
    py::pyobj_handle module(PyModule_Create2(&module_def, PYTHON_API_VERSION), py::steal);
    if (!module) {
        return nullptr;
    }
    PyObject* creation_arg = py::runtime_api->get_type_creation_arg();
    if (creation_arg == nullptr) {
        return nullptr;
    }
    PyTypeObject* base = py::runtime_api->get_object_type();
    if (base == nullptr) {
        return nullptr;
    }
    // Released in reverse: PrepareTranscodeResult, MediaTranscoder, the bases, then (on
    // failure) the half-built module.
    const py::pyobj_handle bases(PyTuple_Pack(1, base), py::steal);
    if (!bases) {
        return nullptr;
    }
    const py::pyobj_handle media_transcoder(
        py::runtime_api->create_type(module.get(), &transcoding::media_transcoder_spec,
                                     bases.get(), creation_arg),
        py::steal);
    if (!media_transcoder) {
        return nullptr;
    }
    const py::pyobj_handle prepare_transcode_result(
        py::runtime_api->create_type(module.get(), &transcoding::prepare_transcode_result_spec,
                                     bases.get(), creation_arg),
        py::steal);
    if (!prepare_transcode_result) {
        return nullptr;
    }
    return module.release();
}
