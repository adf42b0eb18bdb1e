// The encoding properties that profiles are made of (Windows.Media.MediaProperties): video,
// audio and container properties and the ratios of frame rates, made by the profile factories
// and by activation. Each object guards its values with a mutex of its own; any thread.
#pragma once

#include <string_view>

#include "platform/abi/mediaproperties.h"
#include "standin/system/core/ref.h"

namespace zorbic::standin {

struct video_settings {
    std::u16string_view subtype;
    UINT32 width = 0;
    UINT32 height = 0;
    UINT32 bitrate = 0;               // bits per second
    UINT32 frame_rate_numerator = 0;  // frames per second, as a ratio
    UINT32 frame_rate_denominator = 0;
};

struct audio_settings {
    std::u16string_view subtype;
    UINT32 sample_rate = 0;  // Hz
    UINT32 channel_count = 0;
    UINT32 bitrate = 0;  // bits per second
    UINT32 bits_per_sample = 0;
};

// New properties holding these values. Throw std::bad_alloc.
ref<abi::IVideoEncodingProperties> make_video_properties(const video_settings& settings);
ref<abi::IAudioEncodingProperties> make_audio_properties(const audio_settings& settings);
ref<abi::IContainerEncodingProperties> make_container_properties(std::u16string_view subtype);

}  // namespace zorbic::standin
