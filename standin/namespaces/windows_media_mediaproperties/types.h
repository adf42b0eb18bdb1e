// The type specs of zorbic._zorbic_windows_media_mediaproperties, for module initialisation.
#pragma once

#include <Python.h>

namespace mediaproperties {

extern PyType_Spec media_encoding_profile_spec;
extern PyType_Spec video_encoding_properties_spec;
extern PyType_Spec audio_encoding_properties_spec;
extern PyType_Spec container_encoding_properties_spec;
extern PyType_Spec media_ratio_spec;

}  // namespace mediaproperties
