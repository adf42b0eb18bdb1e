// What the engine needs of FFmpeg that differs between the versions it builds on, in one
// place: every other file of the engine uses the names here and tests no version itself.
//
// The oldest FFmpeg is 5.1, the floors of standin/system/CMakeLists.txt: the engine is written
// on the channel-layout API (AVChannelLayout in codec parameters, codec contexts and frames),
// which came with it. 7.1 is the newest that the project builds and tests on.
//
// Pure functions over the libraries' static tables and a stream's parameters; any thread.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstddef>
#include <cstdint>

namespace zorbic::standin::ffmpeg {

// The buffer type of libavformat's write callback: const from libavformat 61 (FFmpeg 7.0) on.
#if LIBAVFORMAT_VERSION_MAJOR >= 61
using io_write_buffer = const std::uint8_t*;
#else
using io_write_buffer = std::uint8_t*;
#endif

// The stream's side data of `type` as the demuxer found it (*size bytes); null when it has
// none. In the stream's codec parameters from libavformat 60.15 (FFmpeg 6.1) on, in the stream
// itself before.
inline const std::uint8_t* stream_side_data(const AVStream* stream, AVPacketSideDataType type,
                                            std::size_t* size) {
#if LIBAVFORMAT_VERSION_INT >= AV_VERSION_INT(60, 15, 100)
    const AVPacketSideData* data = av_packet_side_data_get(
        stream->codecpar->coded_side_data, stream->codecpar->nb_coded_side_data, type);
    if (data == nullptr) {
        *size = 0;
        return nullptr;
    }
    *size = data->size;
    return data->data;
#else
    return av_stream_get_side_data(stream, type, size);
#endif
}

// The pixel formats, sample formats and sample rates an encoder takes, ended by its list's end
// value (AV_PIX_FMT_NONE, AV_SAMPLE_FMT_NONE, 0); null when it takes any. Asked of the codec
// from libavcodec 61.13 (FFmpeg 7.1) on, read from its fields before.
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(61, 13, 100)
template <typename T>
const T* encoder_config(const AVCodec* codec, AVCodecConfig config) {
    const void* values = nullptr;
    if (avcodec_get_supported_config(nullptr, codec, config, 0, &values, nullptr) < 0) {
        return nullptr;
    }
    return static_cast<const T*>(values);
}

inline const AVPixelFormat* supported_pixel_formats(const AVCodec* codec) {
    return encoder_config<AVPixelFormat>(codec, AV_CODEC_CONFIG_PIX_FORMAT);
}
inline const AVSampleFormat* supported_sample_formats(const AVCodec* codec) {
    return encoder_config<AVSampleFormat>(codec, AV_CODEC_CONFIG_SAMPLE_FORMAT);
}
inline const int* supported_sample_rates(const AVCodec* codec) {
    return encoder_config<int>(codec, AV_CODEC_CONFIG_SAMPLE_RATE);
}
#else
inline const AVPixelFormat* supported_pixel_formats(const AVCodec* codec) {
    return codec->pix_fmts;
}
inline const AVSampleFormat* supported_sample_formats(const AVCodec* codec) {
    return codec->sample_fmts;
}
inline const int* supported_sample_rates(const AVCodec* codec) {
    return codec->supported_samplerates;
}
#endif

}  // namespace zorbic::standin::ffmpeg
