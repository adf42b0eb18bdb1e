// zorbic._zorbic_windows_media_core: MediaSource, made by its static factories over a storage
// file or a random-access stream, and the interface type _IMediaSource under which media
// sources cross as parameters (IMediaSource has no members, so neither has the type). Single-
// phase initialisation, once per process, with the interpreter lock held.
#include <Python.h>

#include "runtime/module_init.h"
#include "runtime/projections/media.h"
#include "runtime/projections/storage.h"
#include "runtime/pybase.h"
#include "runtime/static_members.h"

namespace {

using zorbic::abi::IMediaSource;
using zorbic::abi::IMediaSource2;
using zorbic::abi::IMediaSourceStatics;

// Both factories are static, so Python calls them on the type and no instance is needed. Each row
// names three things that must agree: the interface of the resulting object (IMediaSource2), the
// statics interface, and a member that this statics interface declares. The null row ends the
// table; CPython reads rows until it meets it.
PyMethodDef media_source_methods[] = {
    {"create_from_storage_file",
     py::static_method<IMediaSource2, IMediaSourceStatics, ZORBIC_W("CreateFromStorageFile"),
                       &IMediaSourceStatics::CreateFromStorageFile>,
     METH_VARARGS | METH_STATIC, "create_from_storage_file(file) -> MediaSource over the file"},
    {"create_from_stream",
     py::static_method<IMediaSource2, IMediaSourceStatics, ZORBIC_W("CreateFromStream"),
                       &IMediaSourceStatics::CreateFromStream>,
     METH_VARARGS | METH_STATIC,
     "create_from_stream(stream, content_type) -> MediaSource over the stream"},
    {"_assign_array_", py::assign_array<IMediaSource2>, METH_O | METH_STATIC, nullptr},
    {"_from", py::from<IMediaSource2>, METH_O | METH_STATIC, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// Calling MediaSource() goes to refuse_new, which leaves the two factories above as the way to
// make one from Python.
PyType_Slot media_source_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(py::refuse_new<"MediaSource">)},
    {Py_tp_dealloc, reinterpret_cast<void*>(py::projected_dealloc)},
    {Py_tp_methods, media_source_methods},
    {Py_tp_doc, const_cast<char*>("Windows.Media.Core.MediaSource: media to play or transcode, "
                                  "over a file or a stream.")},
    {0, nullptr},
};

// Without Py_TPFLAGS_BASETYPE Python code can't subclass the type. The instance size must stay
// that of ProjectedObject, because projected_dealloc works on that layout.
PyType_Spec media_source_spec = {
    "zorbic._zorbic_windows_media_core.MediaSource",
    sizeof(py::ProjectedObject),
    0,
    Py_TPFLAGS_DEFAULT,
    media_source_slots,
};

// The same two hooks as in MediaSource, but instantiated for IMediaSource instead of
// IMediaSource2, so each type converts to its own interface.
PyMethodDef interface_methods[] = {
    {"_assign_array_", py::assign_array<IMediaSource>, METH_O | METH_STATIC, nullptr},
    {"_from", py::from<IMediaSource>, METH_O | METH_STATIC, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// refuse_new gets the name of this type, so the slots can't simply be shared with MediaSource.
PyType_Slot interface_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(py::refuse_new<"_IMediaSource">)},
    {Py_tp_dealloc, reinterpret_cast<void*>(py::projected_dealloc)},
    {Py_tp_methods, interface_methods},
    {Py_tp_doc, const_cast<char*>("Windows.Media.Core.IMediaSource")},
    {0, nullptr},
};

// The part of the name after the last dot becomes the type's `__name__`, and the part before it
// `__module__`.
PyType_Spec interface_spec = {
    "zorbic._zorbic_windows_media_core._IMediaSource",
    sizeof(py::ProjectedObject),
    0,
    Py_TPFLAGS_DEFAULT,
    interface_slots,
};

// The function table is null because the factories are static methods of MediaSource, not module
// functions. The definition has static storage since the module object keeps pointing to it.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_zorbic_windows_media_core",
    "Windows.Media.Core: media sources.",
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

// The import system finds this function by its name, PyInit_ followed by the module's name, so the
// two change together.
PyMODINIT_FUNC PyInit__zorbic_windows_media_core() {
    // A null result goes back to the import unchanged, with the Python error that create_module
    // left. Both types go through create_module because their instances are projected objects,
    // unlike the plain HResult struct, which its module adds separately.
    return py::create_module(&module_def, {&media_source_spec, &interface_spec});
}
