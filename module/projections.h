// What the binding knows of the Windows.Media.Transcoding types: the Python names under which
// they are looked up, and the platform names of the runtime classes.
#pragma once

#include "platform/abi/transcoding.h"
#include "runtime/projection.h"
#include "runtime/projections/collections.h"
#include "runtime/projections/foundation.h"
#include "runtime/projections/media.h"
#include "runtime/projections/storage.h"

PY_PROJECT_CLASS(zorbic::abi::IMediaTranscoder, "zorbic.windows.media.transcoding.MediaTranscoder",
                 ZORBIC_W("Windows.Media.Transcoding.MediaTranscoder"));
PY_PROJECT_CLASS(zorbic::abi::IPrepareTranscodeResult,
                 "zorbic.windows.media.transcoding.PrepareTranscodeResult",
                 ZORBIC_W("Windows.Media.Transcoding.PrepareTranscodeResult"));
PY_PROJECT_TYPE(zorbic::abi::TranscodeFailureReason,
                "zorbic.windows.media.transcoding.TranscodeFailureReason");
PY_PROJECT_TYPE(zorbic::abi::MediaVideoProcessingAlgorithm,
                "zorbic.windows.media.transcoding.MediaVideoProcessingAlgorithm");
