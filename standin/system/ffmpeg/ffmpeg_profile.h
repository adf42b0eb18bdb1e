// An encoding profile as the FFmpeg engine sees it: the values read through the profile's ABI
// interfaces, and what the libraries make of them (the muxer of the container, the encoders of
// the subtypes), with the platform's verdict on a profile that can't be honoured.
//
// Subtypes are matched without regard to case. The table (containers, then codecs):
//   MPEG4 -> mp4, MP3 -> mp3, WAVE -> wav, ADTS -> adts, FLAC -> flac, AVI -> avi
//   video H264 -> libx264 (any H.264 encoder otherwise), HEVC/H265 -> libx265, VP9 -> libvpx-vp9,
//         MJPG -> mjpeg
//   audio AAC -> aac, MP3 -> libmp3lame, PCM -> pcm_u8/s16le/s24le/s32le by bits per sample
//         (16 when 0), FLOAT -> pcm_f32le, FLAC -> flac, ALAC -> alac, OPUS -> libopus
// A value of 0 (size, frame rate, sample rate, channels) means "as the source has it"; a bit
// rate of 0 leaves the encoder's own default.
//
// Pure functions over the libraries' static tables; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/abi/mediaproperties.h"
#include "platform/abi/transcoding.h"
#include "standin/system/ffmpeg/ffmpeg_support.h"

namespace zorbic::standin::ffmpeg {

struct video_target {
    std::string subtype;
    UINT32 width = 0;
    UINT32 height = 0;
    UINT32 bitrate = 0;
    UINT32 frame_rate_numerator = 0;
    UINT32 frame_rate_denominator = 0;
};

struct audio_target {
    std::string subtype;
    UINT32 sample_rate = 0;
    UINT32 channel_count = 0;
    UINT32 bitrate = 0;
    UINT32 bits_per_sample = 0;
};

struct target_profile {
    std::string container;
    std::optional<video_target> video;
    std::optional<audio_target> audio;
};

// Reads the profile through its interfaces. S_OK, or the failing member's code.
HRESULT read_profile(abi::IMediaEncodingProfile* profile, target_profile* target) noexcept;

// The libraries' side of a profile.
struct profile_codecs {
    const AVOutputFormat* muxer = nullptr;
    const AVCodec* video_encoder = nullptr;  // null when the profile has no video
    const AVCodec* audio_encoder = nullptr;  // null when the profile has no audio
};

// None when the libraries can write what the profile asks for (filling `codecs`);
// InvalidProfile for a profile that asks for the impossible (no audio and no video, a
// container unknown or unable to hold the codecs, an odd or half-given frame size, a frame rate
// over 0, a sample rate or channel count the encoder can't take); CodecNotFound when no encoder
// exists for a subtype. `why` names the cause when it isn't None.
abi::TranscodeFailureReason check_profile(const target_profile& target, profile_codecs* codecs,
                                          std::string* why);

// The formats an encoder takes, in its order of preference (empty: any). Any thread.
std::vector<AVPixelFormat> encoder_pixel_formats(const AVCodec* codec);
std::vector<AVSampleFormat> encoder_sample_formats(const AVCodec* codec);
std::vector<int> encoder_sample_rates(const AVCodec* codec);

}  // namespace zorbic::standin::ffmpeg
