// zorbic._zorbic_windows_media_mediaproperties: MediaEncodingProfile, the encoding properties
// of its container, video and audio, and MediaRatio. Single-phase initialisation, once per
// process, with the interpreter lock held.
#include <Python.h>

#include "runtime/module_init.h"
#include "standin/namespaces/windows_media_mediaproperties/types.h"

namespace {

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_zorbic_windows_media_mediaproperties",
    "Windows.Media.MediaProperties: encoding profiles and their properties.",
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__zorbic_windows_media_mediaproperties() {
    return py::create_module(&module_def, {&mediaproperties::media_encoding_profile_spec,
                                           &mediaproperties::video_encoding_properties_spec,
                                           &mediaproperties::audio_encoding_properties_spec,
                                           &mediaproperties::container_encoding_properties_spec,
                                           &mediaproperties::media_ratio_spec});
}
