// PrepareTranscodeResult: the type spec and member tables. Instances come only from the
// platform (and the casting and array hooks); Python can't construct one.
#include "module/projections.h"
#include "module/types.h"
#include "runtime/pybase.h"

namespace transcoding {

namespace {

using zorbic::abi::IPrepareTranscodeResult;
using Self = IPrepareTranscodeResult;

// METH_O | METH_STATIC lets the two hooks be called on the type itself, their one argument passed
// directly and not in a tuple.
PyMethodDef methods[] = {
    {"transcode_async",
     py::method<Self, ZORBIC_W("TranscodeAsync"), &IPrepareTranscodeResult::TranscodeAsync>,
     METH_VARARGS, nullptr},
    {"_assign_array_", py::assign_array<Self>, METH_O | METH_STATIC, nullptr},
    {"_from", py::from<Self>, METH_O | METH_STATIC, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// A null setter makes a property read-only: assigning to it raises AttributeError.
PyGetSetDef properties[] = {
    {"can_transcode",
     py::getter<Self, ZORBIC_W("CanTranscode"), &IPrepareTranscodeResult::get_CanTranscode>,
     nullptr, nullptr, nullptr},
    {"failure_reason",
     py::getter<Self, ZORBIC_W("FailureReason"), &IPrepareTranscodeResult::get_FailureReason>,
     nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Py_tp_new has to be filled although construction is refused: a heap type without it inherits
// object's, and Python could then make an instance whose platform reference was never set.
PyType_Slot slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(py::refuse_new<"PrepareTranscodeResult">)},
    {Py_tp_dealloc, reinterpret_cast<void*>(py::projected_dealloc)},
    {Py_tp_methods, methods},
    {Py_tp_getset, properties},
    {0, nullptr},
};

}  // namespace

// The size must match the struct that projected_dealloc works on, so a field for this type alone
// would need its own struct and deallocator.
PyType_Spec prepare_transcode_result_spec = {
    "zorbic._zorbic_windows_media_transcoding.PrepareTranscodeResult",
    sizeof(py::ProjectedObject),
    0,
    0,
    slots,
};

}  // namespace transcoding
