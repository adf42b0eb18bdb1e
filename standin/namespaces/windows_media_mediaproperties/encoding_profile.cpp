// MediaEncodingProfile: the type spec and member tables. MediaEncodingProfile() is an empty
// profile; the static factories build the documented ones (create_wav is on the second
// statics interface). Conversions, probes and lock rules come from runtime/members.h and
// runtime/static_members.h.
#include "runtime/projections/media.h"
#include "runtime/pybase.h"
#include "runtime/static_members.h"
#include "standin/namespaces/windows_media_mediaproperties/types.h"

namespace mediaproperties {

namespace {

using zorbic::abi::IMediaEncodingProfile;
using zorbic::abi::IMediaEncodingProfileStatics;
using zorbic::abi::IMediaEncodingProfileStatics2;
using Self = IMediaEncodingProfile;

// Each factory row names the result interface (Self), the statics interface that is asked for, and
// the member to call on it. The member must be declared by that statics interface, which is why
// create_wav alone names IMediaEncodingProfileStatics2. The quality argument also differs:
// create_mp4 takes a VideoEncodingQuality, the other factories an AudioEncodingQuality. The null
// row ends the table.
PyMethodDef methods[] = {
    {"create_m4a",
     py::static_method<Self, IMediaEncodingProfileStatics, ZORBIC_W("CreateM4a"),
                       &IMediaEncodingProfileStatics::CreateM4a>,
     METH_VARARGS | METH_STATIC, "create_m4a(quality: AudioEncodingQuality): AAC in MPEG-4"},
    {"create_mp3",
     py::static_method<Self, IMediaEncodingProfileStatics, ZORBIC_W("CreateMp3"),
                       &IMediaEncodingProfileStatics::CreateMp3>,
     METH_VARARGS | METH_STATIC, "create_mp3(quality: AudioEncodingQuality): MP3"},
    {"create_mp4",
     py::static_method<Self, IMediaEncodingProfileStatics, ZORBIC_W("CreateMp4"),
                       &IMediaEncodingProfileStatics::CreateMp4>,
     METH_VARARGS | METH_STATIC,
     "create_mp4(quality: VideoEncodingQuality): H.264 video and AAC audio in MPEG-4"},
    {"create_wav",
     py::static_method<Self, IMediaEncodingProfileStatics2, ZORBIC_W("CreateWav"),
                       &IMediaEncodingProfileStatics2::CreateWav>,
     METH_VARARGS | METH_STATIC, "create_wav(quality: AudioEncodingQuality): PCM in WAVE"},
    {"_assign_array_", py::assign_array<Self>, METH_O | METH_STATIC, nullptr},
    {"_from", py::from<Self>, METH_O | METH_STATIC, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// All three parts can be read and replaced, so a profile from a factory can be adjusted, or an
// empty one filled in step by step. An audio-only profile, for example, has `audio` and
// `container` set and `video` None. The platform name in each row must match the getter and setter
// beside it, as nothing in the table ties them together.
PyGetSetDef properties[] = {
    {"audio", py::getter<Self, ZORBIC_W("Audio"), &IMediaEncodingProfile::get_Audio>,
     py::setter<Self, ZORBIC_W("Audio"), &IMediaEncodingProfile::put_Audio>,
     "AudioEncodingProperties, or None for no audio", nullptr},
    {"container", py::getter<Self, ZORBIC_W("Container"), &IMediaEncodingProfile::get_Container>,
     py::setter<Self, ZORBIC_W("Container"), &IMediaEncodingProfile::put_Container>,
     "ContainerEncodingProperties", nullptr},
    {"video", py::getter<Self, ZORBIC_W("Video"), &IMediaEncodingProfile::get_Video>,
     py::setter<Self, ZORBIC_W("Video"), &IMediaEncodingProfile::put_Video>,
     "VideoEncodingProperties, or None for no video", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// activate_new makes MediaEncodingProfile() work without a factory, in contrast to types such as
// MediaRatio that use refuse_new. The method and property tables must outlive the type, because
// the descriptors CPython builds from them keep pointers to the rows.
PyType_Slot slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(py::activate_new<Self>)},
    {Py_tp_dealloc, reinterpret_cast<void*>(py::projected_dealloc)},
    {Py_tp_methods, methods},
    {Py_tp_getset, properties},
    {Py_tp_doc, const_cast<char*>("Windows.Media.MediaProperties.MediaEncodingProfile: how to "
                                  "encode, as container, video and audio properties.")},
    {0, nullptr},
};

}  // namespace

// This has external linkage, unlike the tables above, so that module initialisation can reach it
// through types.h. The type is final for Python code, as Py_TPFLAGS_BASETYPE is absent.
PyType_Spec media_encoding_profile_spec = {
    "zorbic._zorbic_windows_media_mediaproperties.MediaEncodingProfile",
    sizeof(py::ProjectedObject),
    0,
    Py_TPFLAGS_DEFAULT,
    slots,
};

}  // namespace mediaproperties
