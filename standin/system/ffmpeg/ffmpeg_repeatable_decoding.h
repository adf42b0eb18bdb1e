// Decoding that gives the same pictures on every run, damaged input included.
//
// A decoder with frame threads decodes several pictures at once, each thread reading the rows
// of the pictures it refers to as soon as the thread decoding them has passed them. On intact
// input that is the single-threaded result, bit for bit, whatever the thread count. On damaged
// input it is not: the decoder conceals a damaged picture after its rows were handed on, so a
// later picture reads the rows before or after the concealment, as the threads happen to run,
// and the same source gave other bytes from one run to the next.
//
// So a run decodes with the libraries' thread count, and watches each frame-threaded decoder
// for damage: a packet or picture it refuses, a picture it flags as damaged or concealed, or an
// error or warning it logs (its frame threads log on threads of their own). At the first sign
// the run gives up (unrepeatable_decoding) and starts again from the beginning, with one thread
// per decoder: a damaged source always gives the single-threaded pictures, an intact one the
// same pictures at the threaded speed. Encoders keep their count (ffmpeg_determinism.h).
//
// Concurrency: the watch flag is set from whichever thread the decoder logs on; the rest from
// the decoder's worker.
#pragma once

#include <atomic>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace zorbic::standin::ffmpeg {

enum class decoder_threads {
    libraries,  // the libraries' automatic count (from the CPUs the process may use)
    one,        // a run again after a frame-threaded decoder met damage
};

// Thrown on a decoder's worker at the first sign of damage while its decoder runs frame
// threads: the run starts again with decoder_threads::one.
struct unrepeatable_decoding {};

// The thread_count to give a decoder before it opens.
constexpr int decoder_thread_count(decoder_threads threads) noexcept {
    return threads == decoder_threads::one ? 1 : 0;
}

// Before `decoder` opens: what it logs at warning level or worse from now on sets `*damaged`
// (its frame threads' copies of the context included). `damaged` outlives the decoder.
void watch_decoder_log(AVCodecContext* decoder, std::atomic<bool>* damaged) noexcept;

// From the libraries' log callback, for every line at any level; any thread.
void note_library_log(void* object, int level) noexcept;

// Whether the decoder flagged `frame` as damaged or concealed.
inline bool flagged_as_damaged(const AVFrame& frame) noexcept {
    return frame.decode_error_flags != 0 || (frame.flags & AV_FRAME_FLAG_CORRUPT) != 0;
}

}  // namespace zorbic::standin::ffmpeg
