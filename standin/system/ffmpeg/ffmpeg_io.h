// The bytes of a transcode: the source and destination of a request resolved into stand-in
// streams, and libavformat I/O contexts over those streams.
//
// Every byte the engine reads or writes goes through IStandinStreamAccess (ReadAt, WriteAt,
// GetSize, SetSize), for files as well as for memory streams, so a test can slow or fail the
// engine's I/O through the streams' own members. A stream_io never moves the stream's own
// Position.
//
// Life cycle: a stream_io owns its AVIOContext and buffer and holds one reference to the
// stream; the format context that uses it must be closed first. Concurrency: one stream_io is
// used by one thread at a time (the transcode's pool thread); resolving may run on any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "standin/stream_access.h"
#include "standin/system/core/ref.h"
#include "standin/system/ffmpeg/ffmpeg_compat.h"  // io_write_buffer
#include "standin/system/ffmpeg/ffmpeg_support.h"
#include "standin/system/media/transcode_engine.h"

namespace zorbic::standin::ffmpeg {

// A resolved end of a transcode: the stream, and the path of the storage file it was opened
// from when there is one (for messages; same_bytes goes by the open streams).
struct stream_end {
    ref<IStandinStreamAccess> stream;
    std::string host_path;  // "" for streams the caller passed in
};

// The request's source, opened for reading: storage files are opened as file streams, media
// sources give what they were made over. False when it can't be reached or read (a file gone,
// a stream that can't read, an object that isn't one of the stand-in's).
bool resolve_source(const transcode_request& request, stream_end* source);

// The request's destination, opened for writing. Throws media_failure with the Windows code
// of what stopped it (E_ACCESSDENIED for a stream opened for reading or a file that can't be
// written, the host's error for a file gone).
stream_end resolve_destination(const transcode_request& request);

// Whether two resolved ends are the same bytes: the same host file behind both open streams
// (whatever paths or links they were opened by), or the same stream object.
bool same_bytes(const stream_end& a, const stream_end& b);

// A run's claim of its destination as the file's one writer (IStandinStreamAccess's
// BeginWriting), held from construction to destruction when code() succeeded: another run or
// stream writing the same file is refused meanwhile, in any process. The destination must
// outlive it. The run's pool thread.
class writing_claim {
  public:
    explicit writing_claim(const stream_end& destination) noexcept;
    ~writing_claim();
    writing_claim(const writing_claim&) = delete;
    writing_claim& operator=(const writing_claim&) = delete;

    HRESULT code() const noexcept { return code_; }
    // Originates why the claim failed as the thread's error description; returns code().
    HRESULT refusal() const noexcept;

  private:
    IStandinStreamAccess* stream_;  // the destination's, which holds the reference
    HRESULT code_;
};

class stream_io {
  public:
    enum class direction { read, write };

    // An I/O context over `stream`. Throws std::bad_alloc.
    stream_io(ref<IStandinStreamAccess> stream, direction d);
    ~stream_io();
    stream_io(const stream_io&) = delete;
    stream_io& operator=(const stream_io&) = delete;

    AVIOContext* context() const noexcept { return context_; }

    // The code of the stream call that failed last (S_OK when none did): the libraries only
    // see EIO, the engine reports this.
    HRESULT failure() const noexcept { return failure_; }
    // How far reading has come (bytes), for progress when the source has no duration.
    std::int64_t position() const noexcept { return position_; }

  private:
    static int read(void* opaque, std::uint8_t* buffer, int size);
    static int write(void* opaque, io_write_buffer buffer, int size);
    static std::int64_t seek(void* opaque, std::int64_t offset, int whence);

    ref<IStandinStreamAccess> stream_;
    direction direction_;
    AVIOContext* context_ = nullptr;  // owned, with its buffer
    std::int64_t position_ = 0;
    HRESULT failure_ = S_OK;
};

// A source's container, opened over its stream with its stream information read. The I/O
// context outlives the format context (members end in reverse order).
struct opened_input {
    std::unique_ptr<stream_io> io;
    input_holder format;
};

// Opens the container in `source`. False, with the cause in *why, when the bytes aren't media
// the libraries can read (or can't be read at all).
bool open_media(const stream_end& source, opened_input* input, std::string* why);

}  // namespace zorbic::standin::ffmpeg
