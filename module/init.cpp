// Module initialisation: binds the module to the runtime module's record of entry points,
// checks it, and creates the module with MediaTranscoder and then PrepareTranscodeResult.
// Single-phase; runs once per process with the interpreter lock held. The types live in the
// module (create_type adds them), so no reference to them is kept here.
#include <Python.h>

#include "module/types.h"
#include "runtime/module_init.h"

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

}  // namespace

PyMODINIT_FUNC PyInit__zorbic_windows_media_transcoding() {
    return py::create_module(&module_def, {&transcoding::media_transcoder_spec,
                                           &transcoding::prepare_transcode_result_spec});
}
