// Python names of the Windows.Media.Core and Windows.Media.MediaProperties types that
// namespace modules exchange, and the platform names of the runtime classes, which their
// members probe. IMediaSource, which has no members, crosses as the interface type
// "_IMediaSource" (its platform name is the interface's); a MediaSource object is the class's
// own type over IMediaSource2.
#pragma once

#include "platform/abi/media_core.h"
#include "platform/abi/mediaproperties.h"
#include "runtime/projection.h"

PY_PROJECT_CLASS(zorbic::abi::IMediaSource, "zorbic.windows.media.core._IMediaSource",
                 ZORBIC_W("Windows.Media.Core.IMediaSource"));
PY_PROJECT_CLASS(zorbic::abi::IMediaSource2, "zorbic.windows.media.core.MediaSource",
                 ZORBIC_W("Windows.Media.Core.MediaSource"));

PY_PROJECT_CLASS(zorbic::abi::IMediaEncodingProfile,
                 "zorbic.windows.media.mediaproperties.MediaEncodingProfile",
                 ZORBIC_W("Windows.Media.MediaProperties.MediaEncodingProfile"));
PY_PROJECT_CLASS(zorbic::abi::IVideoEncodingProperties,
                 "zorbic.windows.media.mediaproperties.VideoEncodingProperties",
                 ZORBIC_W("Windows.Media.MediaProperties.VideoEncodingProperties"));
PY_PROJECT_CLASS(zorbic::abi::IAudioEncodingProperties,
                 "zorbic.windows.media.mediaproperties.AudioEncodingProperties",
                 ZORBIC_W("Windows.Media.MediaProperties.AudioEncodingProperties"));
PY_PROJECT_CLASS(zorbic::abi::IContainerEncodingProperties,
                 "zorbic.windows.media.mediaproperties.ContainerEncodingProperties",
                 ZORBIC_W("Windows.Media.MediaProperties.ContainerEncodingProperties"));
PY_PROJECT_CLASS(zorbic::abi::IMediaRatio, "zorbic.windows.media.mediaproperties.MediaRatio",
                 ZORBIC_W("Windows.Media.MediaProperties.MediaRatio"));
PY_PROJECT_TYPE(zorbic::abi::AudioEncodingQuality,
                "zorbic.windows.media.mediaproperties.AudioEncodingQuality");
PY_PROJECT_TYPE(zorbic::abi::VideoEncodingQuality,
                "zorbic.windows.media.mediaproperties.VideoEncodingQuality");
