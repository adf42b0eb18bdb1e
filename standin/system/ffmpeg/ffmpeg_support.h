// What every part of the FFmpeg transcode engine shares: owning holders for the libraries'
// objects, the engine's failure type, the words its descriptions are made of, and the crossing
// from a failure to the platform's error information (originate, from core/strings.h).
//
// Failures inside the engine travel as media_failure exceptions (a Windows result code and a
// sentence naming the cause); only the engine's two entry points (prepare, transcode) catch
// them, originate the sentence as the thread's restricted error description and return the
// code. Holders free their object when they end, on success and failure paths alike.
//
// Concurrency: the holders are not synchronised (one thread at a time, like the objects they
// hold); the free functions may be called from any thread.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "standin/system/core/strings.h"  // originate: a failure's sentence to the thread
#include "standin/win32.h"

namespace zorbic::standin::ffmpeg {

// Windows codes the engine reports for media that turns out to be unusable mid-way.
constexpr HRESULT invalid_data = HRESULT_FROM_WIN32(13);  // ERROR_INVALID_DATA

// A failure of the engine: the code the action or operation ends with, and its cause.
class media_failure : public std::runtime_error {
  public:
    media_failure(HRESULT code, const std::string& message)
        : std::runtime_error(message), code_(code) {}
    HRESULT code() const noexcept { return code_; }

  private:
    HRESULT code_;
};

// The libraries' text for an AVERROR code ("Invalid data found when processing input").
std::string av_error_text(int error);

// What the libraries said about the failure `error`: their last logged message on this thread,
// else the code's text.
std::string library_text(int error);

// "1.250 s".
std::string seconds_text(double seconds);

// "video" or "audio".
std::string kind_name(AVMediaType type);

// "the source's audio (stream 1, aac)": how descriptions name a source stream.
std::string stream_label(const AVStream* stream);

// Routes the libraries' log into the engine (quiet, keeping the text of the last error each
// thread logged, without the log's prefix) the first time it is called. Any thread.
void quiet_library_log() noexcept;
// The text of the last error the libraries logged on this thread ("" when none), and clearing
// it.
std::string last_library_error();
void clear_library_error() noexcept;

// ---- owning holders ------------------------------------------------------------------------

struct input_closer {
    void operator()(AVFormatContext* c) const noexcept { avformat_close_input(&c); }
};
struct output_freer {
    void operator()(AVFormatContext* c) const noexcept { avformat_free_context(c); }
};
struct codec_freer {
    void operator()(AVCodecContext* c) const noexcept { avcodec_free_context(&c); }
};
struct packet_freer {
    void operator()(AVPacket* p) const noexcept { av_packet_free(&p); }
};
struct frame_freer {
    void operator()(AVFrame* f) const noexcept { av_frame_free(&f); }
};

using input_holder = std::unique_ptr<AVFormatContext, input_closer>;
using output_holder = std::unique_ptr<AVFormatContext, output_freer>;
using codec_holder = std::unique_ptr<AVCodecContext, codec_freer>;
using packet_holder = std::unique_ptr<AVPacket, packet_freer>;
using frame_holder = std::unique_ptr<AVFrame, frame_freer>;

// New packets and frames; throw std::bad_alloc.
packet_holder new_packet();
frame_holder new_frame();

// Throws media_failure(code, what + ": " + the libraries' text) when `error` is negative;
// returns `error` otherwise.
int check_av(int error, HRESULT code, std::string_view what);

}  // namespace zorbic::standin::ffmpeg
