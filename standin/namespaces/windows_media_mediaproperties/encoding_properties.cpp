// VideoEncodingProperties, AudioEncodingProperties, ContainerEncodingProperties (each
// creatable: empty properties) and MediaRatio: the type specs and member tables. `type` and
// `subtype` are members of IMediaEncodingProperties, which the call protocol asks each object
// for. Conversions, probes and lock rules come from runtime/members.h.
#include "runtime/projections/media.h"
#include "runtime/pybase.h"
#include "standin/namespaces/windows_media_mediaproperties/types.h"

namespace mediaproperties {

namespace {

using zorbic::abi::IAudioEncodingProperties;
using zorbic::abi::IContainerEncodingProperties;
using zorbic::abi::IMediaEncodingProperties;
using zorbic::abi::IMediaRatio;
using zorbic::abi::IVideoEncodingProperties;

// The `type` and `subtype` rows of a properties type whose default interface is Self.
template <typename Self>
constexpr PyGetSetDef type_row() {
    // The getter takes two interfaces: Self, the default one of the host type, and through the
    // member pointer IMediaEncodingProperties, which declares get_Type. The null setter makes the
    // attribute read-only, so assigning to it raises AttributeError.
    return {"type", py::getter<Self, ZORBIC_W("Type"), &IMediaEncodingProperties::get_Type>,
            nullptr, "\"Video\", \"Audio\" or \"Container\"", nullptr};
}
// Returned by value and constexpr, like type_row, so the row can stand directly inside the static
// property tables below.
template <typename Self>
constexpr PyGetSetDef subtype_row() {
    // Unlike `type`, the subtype can be assigned: the kind of properties is fixed by the class,
    // the format within it is not.
    return {"subtype",
            py::getter<Self, ZORBIC_W("Subtype"), &IMediaEncodingProperties::get_Subtype>,
            py::setter<Self, ZORBIC_W("Subtype"), &IMediaEncodingProperties::put_Subtype>,
            "the format: \"H264\", \"AAC\", \"MPEG4\", ...", nullptr};
}

// A variable template: each Self gets its own table with static storage, which the type's method
// descriptors can go on pointing to. The types need separate tables because both hooks are
// instantiated for the interface they convert to. These are static methods, called on the type
// without an instance.
template <typename Self>
PyMethodDef hooks[] = {
    {"_assign_array_", py::assign_array<Self>, METH_O | METH_STATIC, nullptr},
    {"_from", py::from<Self>, METH_O | METH_STATIC, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// ---- VideoEncodingProperties -----------------------------------------------------------------
using Video = IVideoEncodingProperties;

// `frame_rate` and `pixel_aspect_ratio` have no setter, and MediaRatio can't be created from
// Python. To change a rate, read the ratio and assign to its parts: for 29.97 frames per second,
// set `frame_rate.numerator` to 30000 and `frame_rate.denominator` to 1001. The two shared rows
// are instantiated for Video so that their getters start from this type's default interface.
PyGetSetDef video_properties[] = {
    {"bitrate", py::getter<Video, ZORBIC_W("Bitrate"), &Video::get_Bitrate>,
     py::setter<Video, ZORBIC_W("Bitrate"), &Video::put_Bitrate>, "bits per second", nullptr},
    {"frame_rate", py::getter<Video, ZORBIC_W("FrameRate"), &Video::get_FrameRate>, nullptr,
     "frames per second, a MediaRatio that belongs to these properties", nullptr},
    {"height", py::getter<Video, ZORBIC_W("Height"), &Video::get_Height>,
     py::setter<Video, ZORBIC_W("Height"), &Video::put_Height>, nullptr, nullptr},
    {"pixel_aspect_ratio",
     py::getter<Video, ZORBIC_W("PixelAspectRatio"), &Video::get_PixelAspectRatio>, nullptr,
     nullptr, nullptr},
    subtype_row<Video>(),
    type_row<Video>(),
    {"width", py::getter<Video, ZORBIC_W("Width"), &Video::get_Width>,
     py::setter<Video, ZORBIC_W("Width"), &Video::put_Width>, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// activate_new gives an empty object for the caller to fill in. The methods slot holds just the
// conversion hooks, since the platform members of this type are properties.
PyType_Slot video_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(py::activate_new<Video>)},
    {Py_tp_dealloc, reinterpret_cast<void*>(py::projected_dealloc)},
    {Py_tp_methods, hooks<Video>},
    {Py_tp_getset, video_properties},
    {Py_tp_doc, const_cast<char*>("Windows.Media.MediaProperties.VideoEncodingProperties")},
    {0, nullptr},
};

// ---- AudioEncodingProperties -----------------------------------------------------------------
using Audio = IAudioEncodingProperties;

// Each row reads or writes one platform member, and nothing here works out one value from the
// others. For uncompressed sound at 44100 Hz with 2 channels and 16 bits per sample, the matching
// bitrate is 44100 * 2 * 16 = 1411200, which the caller has to set along with the rest.
PyGetSetDef audio_properties[] = {
    {"bitrate", py::getter<Audio, ZORBIC_W("Bitrate"), &Audio::get_Bitrate>,
     py::setter<Audio, ZORBIC_W("Bitrate"), &Audio::put_Bitrate>, "bits per second", nullptr},
    {"bits_per_sample", py::getter<Audio, ZORBIC_W("BitsPerSample"), &Audio::get_BitsPerSample>,
     py::setter<Audio, ZORBIC_W("BitsPerSample"), &Audio::put_BitsPerSample>, nullptr, nullptr},
    {"channel_count", py::getter<Audio, ZORBIC_W("ChannelCount"), &Audio::get_ChannelCount>,
     py::setter<Audio, ZORBIC_W("ChannelCount"), &Audio::put_ChannelCount>, nullptr, nullptr},
    {"sample_rate", py::getter<Audio, ZORBIC_W("SampleRate"), &Audio::get_SampleRate>,
     py::setter<Audio, ZORBIC_W("SampleRate"), &Audio::put_SampleRate>, "Hz", nullptr},
    subtype_row<Audio>(),
    type_row<Audio>(),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The interface in activate_new, in hooks and in the property table must be the same one; mixing
// in Video here would still compile but would use the wrong interface.
PyType_Slot audio_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(py::activate_new<Audio>)},
    {Py_tp_dealloc, reinterpret_cast<void*>(py::projected_dealloc)},
    {Py_tp_methods, hooks<Audio>},
    {Py_tp_getset, audio_properties},
    {Py_tp_doc, const_cast<char*>("Windows.Media.MediaProperties.AudioEncodingProperties")},
    {0, nullptr},
};

// ---- ContainerEncodingProperties -------------------------------------------------------------
using Container = IContainerEncodingProperties;

// A container has no members of its own here, so the table consists of the two shared rows and the
// null row that ends it.
PyGetSetDef container_properties[] = {
    subtype_row<Container>(),
    type_row<Container>(),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The type is creatable although it offers so little, because a profile assembled by hand needs a
// container to assign to its `container` property.
PyType_Slot container_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(py::activate_new<Container>)},
    {Py_tp_dealloc, reinterpret_cast<void*>(py::projected_dealloc)},
    {Py_tp_methods, hooks<Container>},
    {Py_tp_getset, container_properties},
    {Py_tp_doc, const_cast<char*>("Windows.Media.MediaProperties.ContainerEncodingProperties")},
    {0, nullptr},
};

// ---- MediaRatio -------------------------------------------------------------------------------
PyGetSetDef ratio_properties[] = {
    {"denominator", py::getter<IMediaRatio, ZORBIC_W("Denominator"), &IMediaRatio::get_Denominator>,
     py::setter<IMediaRatio, ZORBIC_W("Denominator"), &IMediaRatio::put_Denominator>, nullptr,
     nullptr},
    {"numerator", py::getter<IMediaRatio, ZORBIC_W("Numerator"), &IMediaRatio::get_Numerator>,
     py::setter<IMediaRatio, ZORBIC_W("Numerator"), &IMediaRatio::put_Numerator>, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// refuse_new makes `frame_rate` and `pixel_aspect_ratio` of the video properties the source of
// ratios in this file. Both parts are writable, each through its own platform call, so changing a
// ratio takes two steps and a reader in between sees the new numerator with the old denominator,
// or the reverse.
PyType_Slot ratio_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(py::refuse_new<"MediaRatio">)},
    {Py_tp_dealloc, reinterpret_cast<void*>(py::projected_dealloc)},
    {Py_tp_methods, hooks<IMediaRatio>},
    {Py_tp_getset, ratio_properties},
    {Py_tp_doc, const_cast<char*>("Windows.Media.MediaProperties.MediaRatio: numerator / "
                                  "denominator.")},
    {0, nullptr},
};

}  // namespace

// The specs stand outside the unnamed namespace because module initialisation uses them, while the
// tables they point to stay private to this file. The name's last part becomes the type's
// `__name__`.
PyType_Spec video_encoding_properties_spec = {
    "zorbic._zorbic_windows_media_mediaproperties.VideoEncodingProperties",
    sizeof(py::ProjectedObject),
    0,
    Py_TPFLAGS_DEFAULT,
    video_slots,
};

// The size is that of ProjectedObject, with no fields added: the values of the properties live in
// the platform object, not in the Python instance.
PyType_Spec audio_encoding_properties_spec = {
    "zorbic._zorbic_windows_media_mediaproperties.AudioEncodingProperties",
    sizeof(py::ProjectedObject),
    0,
    Py_TPFLAGS_DEFAULT,
    audio_slots,
};

// The item size of 0 marks instances of fixed size, as with the other specs here.
PyType_Spec container_encoding_properties_spec = {
    "zorbic._zorbic_windows_media_mediaproperties.ContainerEncodingProperties",
    sizeof(py::ProjectedObject),
    0,
    Py_TPFLAGS_DEFAULT,
    container_slots,
};

// Without Py_TPFLAGS_BASETYPE a Python subclass can't be defined, so refuse_new can't be bypassed
// by a derived class with its own `__new__`.
PyType_Spec media_ratio_spec = {
    "zorbic._zorbic_windows_media_mediaproperties.MediaRatio",
    sizeof(py::ProjectedObject),
    0,
    Py_TPFLAGS_DEFAULT,
    ratio_slots,
};

}  // namespace mediaproperties
