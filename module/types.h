// The two type specs that module initialisation hands to the runtime's create_type.
#pragma once

#include <Python.h>

namespace transcoding {

extern PyType_Spec media_transcoder_spec;
extern PyType_Spec prepare_transcode_result_spec;

}  // namespace transcoding
