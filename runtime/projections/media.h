// Python names of the Windows.Media.Core and Windows.Media.MediaProperties types that
// namespace modules exchange.
#pragma once

#include "platform/abi/media_core.h"
#include "platform/abi/mediaproperties.h"
#include "runtime/projection.h"

PY_PROJECT_TYPE(zorbic::abi::IMediaSource, "zorbic.windows.media.core._IMediaSource");
PY_PROJECT_TYPE(zorbic::abi::IMediaEncodingProfile,
                "zorbic.windows.media.mediaproperties.MediaEncodingProfile");
