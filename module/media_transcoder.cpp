// MediaTranscoder: the type spec and member tables. Each row names the Python member, the
// platform member it probes and the ABI function it calls; the call protocol, the conversions
// and the lock rules come from runtime/members.h.
#include "module/projections.h"
#include "module/types.h"
#include "runtime/pybase.h"

namespace transcoding {

namespace {

using zorbic::abi::IMediaTranscoder;
using zorbic::abi::IMediaTranscoder2;
using Self = IMediaTranscoder;

// The string and the member pointer in a row are separate choices: both audio-effect methods probe
// the platform name AddAudioEffect, and the pointer picks the one-argument or the three-argument
// call. prepare_media_stream_source_transcode_async points into IMediaTranscoder2 while Self stays
// IMediaTranscoder, so the pointer must name the right interface. CPython's method descriptors
// keep pointing at these rows, so the table needs static storage, and its all-null row must stay
// last.
PyMethodDef methods[] = {
    {"add_audio_effect",
     py::method<Self, ZORBIC_W("AddAudioEffect"), &IMediaTranscoder::AddAudioEffect>, METH_VARARGS,
     nullptr},
    {"add_audio_effect_with_settings",
     py::method<Self, ZORBIC_W("AddAudioEffect"), &IMediaTranscoder::AddAudioEffectWithSettings>,
     METH_VARARGS, nullptr},
    {"add_video_effect",
     py::method<Self, ZORBIC_W("AddVideoEffect"), &IMediaTranscoder::AddVideoEffect>, METH_VARARGS,
     nullptr},
    {"add_video_effect_with_settings",
     py::method<Self, ZORBIC_W("AddVideoEffect"), &IMediaTranscoder::AddVideoEffectWithSettings>,
     METH_VARARGS, nullptr},
    {"clear_effects", py::method<Self, ZORBIC_W("ClearEffects"), &IMediaTranscoder::ClearEffects>,
     METH_VARARGS, nullptr},
    {"prepare_file_transcode_async",
     py::method<Self, ZORBIC_W("PrepareFileTranscodeAsync"),
                &IMediaTranscoder::PrepareFileTranscodeAsync>,
     METH_VARARGS, nullptr},
    {"prepare_media_stream_source_transcode_async",
     py::method<Self, ZORBIC_W("PrepareMediaStreamSourceTranscodeAsync"),
                &IMediaTranscoder2::PrepareMediaStreamSourceTranscodeAsync>,
     METH_VARARGS, nullptr},
    {"prepare_stream_transcode_async",
     py::method<Self, ZORBIC_W("PrepareStreamTranscodeAsync"),
                &IMediaTranscoder::PrepareStreamTranscodeAsync>,
     METH_VARARGS, nullptr},
    {"_assign_array_", py::assign_array<Self>, METH_O | METH_STATIC, nullptr},
    {"_from", py::from<Self>, METH_O | METH_STATIC, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// A row holds getter, setter, doc and closure in that order, and its two accessors must name the
// same platform property. `del obj.trim_stop_time` also reaches the setter, with a null value, so
// a setter can't assume it was given one. video_processing_algorithm goes through
// IMediaTranscoder2, the others through IMediaTranscoder.
PyGetSetDef properties[] = {
    {"trim_stop_time",
     py::getter<Self, ZORBIC_W("TrimStopTime"), &IMediaTranscoder::get_TrimStopTime>,
     py::setter<Self, ZORBIC_W("TrimStopTime"), &IMediaTranscoder::put_TrimStopTime>, nullptr,
     nullptr},
    {"trim_start_time",
     py::getter<Self, ZORBIC_W("TrimStartTime"), &IMediaTranscoder::get_TrimStartTime>,
     py::setter<Self, ZORBIC_W("TrimStartTime"), &IMediaTranscoder::put_TrimStartTime>, nullptr,
     nullptr},
    {"hardware_acceleration_enabled",
     py::getter<Self, ZORBIC_W("HardwareAccelerationEnabled"),
                &IMediaTranscoder::get_HardwareAccelerationEnabled>,
     py::setter<Self, ZORBIC_W("HardwareAccelerationEnabled"),
                &IMediaTranscoder::put_HardwareAccelerationEnabled>,
     nullptr, nullptr},
    {"always_reencode",
     py::getter<Self, ZORBIC_W("AlwaysReencode"), &IMediaTranscoder::get_AlwaysReencode>,
     py::setter<Self, ZORBIC_W("AlwaysReencode"), &IMediaTranscoder::put_AlwaysReencode>, nullptr,
     nullptr},
    {"video_processing_algorithm",
     py::getter<Self, ZORBIC_W("VideoProcessingAlgorithm"),
                &IMediaTranscoder2::get_VideoProcessingAlgorithm>,
     py::setter<Self, ZORBIC_W("VideoProcessingAlgorithm"),
                &IMediaTranscoder2::put_VideoProcessingAlgorithm>,
     nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// With no Py_tp_init row, construction happens wholly in tp_new, so excess arguments have to be
// refused there. Each instance of a heap type holds a reference to its type, which the dealloc
// slot has to drop once the object is freed.
PyType_Slot slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(py::activate_new<Self>)},
    {Py_tp_dealloc, reinterpret_cast<void*>(py::projected_dealloc)},
    {Py_tp_methods, methods},
    {Py_tp_getset, properties},
    {0, nullptr},
};

}  // namespace

PyType_Spec media_transcoder_spec = {
    "zorbic._zorbic_windows_media_transcoding.MediaTranscoder",
    sizeof(py::ProjectedObject),
    0,
    0,
    slots,
};

}  // namespace transcoding
