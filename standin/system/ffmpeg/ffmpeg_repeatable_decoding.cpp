// Watching decoders' logs for damage (see ffmpeg_repeatable_decoding.h).
#include "standin/system/ffmpeg/ffmpeg_repeatable_decoding.h"

extern "C" {
#include <libavutil/log.h>
}

namespace zorbic::standin::ffmpeg {

// The watch rides in the context's user field, which the engine uses for nothing else and
// which a frame-threaded decoder copies into each thread's context.
void watch_decoder_log(AVCodecContext* decoder, std::atomic<bool>* damaged) noexcept {
    decoder->opaque = damaged;
}

void note_library_log(void* object, int level) noexcept {
    if (level > AV_LOG_WARNING || object == nullptr) {
        return;
    }
    // Every object the libraries log for starts with its class.
    if (*static_cast<const AVClass* const*>(object) != avcodec_get_class()) {
        return;
    }
    const auto* context = static_cast<const AVCodecContext*>(object);
    if (context->opaque != nullptr && context->codec != nullptr &&
        av_codec_is_decoder(context->codec) != 0) {
        static_cast<std::atomic<bool>*>(context->opaque)->store(true, std::memory_order_relaxed);
    }
}

}  // namespace zorbic::standin::ffmpeg
