// Errors, descriptions and the libraries' log for the FFmpeg engine (see ffmpeg_support.h).
//
// The libraries log through one process-wide callback. The engine keeps them quiet (the
// stand-in must not write to the host program's stderr) but remembers, per thread, the text of
// the last message logged at error level, so that a failure can name what the library
// complained about. The text is kept without the log's "[name @ address]" prefix: descriptions
// are for users, and the address of a library object means nothing to them.
#include "standin/system/ffmpeg/ffmpeg_support.h"

#include <cstdio>
#include <mutex>
#include <new>

#include "standin/system/core/libraries.h"
#include "standin/system/ffmpeg/ffmpeg_repeatable_decoding.h"

extern "C" {
#include <libavutil/log.h>
}

namespace zorbic::standin::ffmpeg {
namespace {

// This thread's last error-level log line (the slot is combase's: see library_thread_text).
std::string& last_error_line() noexcept { return library_thread_text(); }

void log_callback(void* object, int level, const char* format, va_list arguments) {
    note_library_log(object, level);
    if (level > AV_LOG_ERROR) {
        return;
    }
    char line[512];
    int prefix = 0;  // the message only
    av_log_format_line2(object, level, format, arguments, line, sizeof line, &prefix);
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    if (!text.empty()) {
        try {
            last_error_line() = std::move(text);
        } catch (...) {
            // Out of memory while logging: the line is not kept.
        }
    }
}

}  // namespace

std::string av_error_text(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(error, text, sizeof text) < 0) {
        std::snprintf(text, sizeof text, "error %d", error);
    }
    return text;
}

void quiet_library_log() noexcept {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(log_callback); });
}

std::string last_library_error() { return last_error_line(); }

void clear_library_error() noexcept { last_error_line().clear(); }

std::string library_text(int error) {
    const std::string logged = last_library_error();
    return logged.empty() ? av_error_text(error) : logged;
}

std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", seconds);
    return text;
}

std::string kind_name(AVMediaType type) { return type == AVMEDIA_TYPE_VIDEO ? "video" : "audio"; }

std::string stream_label(const AVStream* stream) {
    return "the source's " + kind_name(stream->codecpar->codec_type) + " (stream " +
           std::to_string(stream->index) + ", " + avcodec_get_name(stream->codecpar->codec_id) +
           ")";
}

packet_holder new_packet() {
    packet_holder p(av_packet_alloc());
    if (!p) {
        throw std::bad_alloc();
    }
    return p;
}

frame_holder new_frame() {
    frame_holder f(av_frame_alloc());
    if (!f) {
        throw std::bad_alloc();
    }
    return f;
}

int check_av(int error, HRESULT code, std::string_view what) {
    if (error >= 0) {
        return error;
    }
    if (error == AVERROR(ENOMEM)) {
        throw std::bad_alloc();
    }
    std::string message(what);
    message += ": ";
    const std::string logged = last_library_error();
    message += logged.empty() ? av_error_text(error) : logged;
    throw media_failure(code, message);
}

}  // namespace zorbic::standin::ffmpeg
