// Resolving a request's source and destination, and the I/O contexts over stand-in streams
// (see ffmpeg_io.h).
//
// A read context refuses to seek past the end of the source: a container whose index points
// beyond the bytes there are (a truncated file) then fails to read instead of seeming to end
// early, so the engine knows the source was cut short (it keeps what was read before).
#include "standin/system/ffmpeg/ffmpeg_io.h"

#include <new>

#include "standin/system/storage/storage_items.h"

extern "C" {
#include <libavutil/mem.h>
}

namespace zorbic::standin::ffmpeg {
namespace {

constexpr int buffer_size = 64 * 1024;

// The host path of a stand-in storage file; "" when it isn't one.
std::string host_path_of(abi::IStorageFile* file) {
    const ref<IStandinStorageItem> item =
        ref<abi::IStorageFile>(file, borrow).try_as<IStandinStorageItem>();
    const char* path = nullptr;
    if (!item || FAILED(item->GetHostPath(&path)) || path == nullptr) {
        return {};
    }
    return path;
}

// The stand-in stream behind `stream` when it can read (or write); null otherwise.
ref<IStandinStreamAccess> usable_stream(abi::IRandomAccessStream* stream, bool write) {
    boolean can = 0;
    if (stream == nullptr ||
        FAILED(write ? stream->get_CanWrite(&can) : stream->get_CanRead(&can)) || can == 0) {
        return nullptr;
    }
    return ref<abi::IRandomAccessStream>(stream, borrow).try_as<IStandinStreamAccess>();
}

}  // namespace

bool resolve_source(const transcode_request& request, stream_end* source) {
    ref<abi::IStorageFile> file;
    ref<abi::IRandomAccessStream> stream;
    const auto object = ref<IInspectable>(request.source.get(), borrow);
    switch (request.kind) {
        case transcode_source_kind::file:
            file = object.try_as<abi::IStorageFile>();
            break;
        case transcode_source_kind::stream:
            stream = object.try_as<abi::IRandomAccessStream>();
            break;
        case transcode_source_kind::media_source: {
            const auto media = object.try_as<IStandinMediaSource>();
            if (!media || FAILED(media->GetContent(file.put(), stream.put()))) {
                return false;
            }
            break;
        }
    }
    if (file) {
        std::string path = host_path_of(file.get());
        ref<abi::IRandomAccessStream> opened;
        if (path.empty() || FAILED(open_file_stream(path, abi::FileAccessMode::Read, &opened))) {
            return false;
        }
        source->stream = opened.try_as<IStandinStreamAccess>();
        source->host_path = std::move(path);
    } else {
        source->stream = usable_stream(stream.get(), false);
    }
    return static_cast<bool>(source->stream);
}

stream_end resolve_destination(const transcode_request& request) {
    stream_end destination;
    const auto object = ref<IInspectable>(request.destination.get(), borrow);
    if (request.kind == transcode_source_kind::file) {
        const auto file = object.try_as<abi::IStorageFile>();
        destination.host_path = file ? host_path_of(file.get()) : std::string();
        if (destination.host_path.empty()) {
            throw media_failure(E_INVALIDARG, "the destination is not a file of this system");
        }
        ref<abi::IRandomAccessStream> opened;
        // Each run claims the file while it writes it (writing_claim), not the prepared result.
        if (const HRESULT hr =
                open_file_stream(destination.host_path, abi::FileAccessMode::ReadWrite, &opened,
                                 write_claim::while_writing);
            FAILED(hr)) {
            throw media_failure(hr, "the destination file " + destination.host_path +
                                        " can't be opened for writing");
        }
        destination.stream = opened.try_as<IStandinStreamAccess>();
    } else {
        const auto stream = object.try_as<abi::IRandomAccessStream>();
        if (!stream) {
            throw media_failure(E_INVALIDARG, "the destination is not a stream of this system");
        }
        destination.stream = usable_stream(stream.get(), true);
        if (!destination.stream) {
            throw media_failure(E_ACCESSDENIED, "the destination stream can't be written");
        }
    }
    return destination;
}

bool same_bytes(const stream_end& a, const stream_end& b) {
    // By what the open descriptors are, not by paths or objects: two streams opened over one
    // file (by one path, a hard link or a symbolic link) are the same bytes.
    UINT64 device_a = 0;
    UINT64 file_a = 0;
    UINT64 device_b = 0;
    UINT64 file_b = 0;
    if (a.stream->GetFileIdentity(&device_a, &file_a) == S_OK &&
        b.stream->GetFileIdentity(&device_b, &file_b) == S_OK) {
        return device_a == device_b && file_a == file_b;
    }
    const ref<IUnknown> ia = a.stream.try_as<IUnknown>();
    const ref<IUnknown> ib = b.stream.try_as<IUnknown>();
    return ia && ia.get() == ib.get();
}

writing_claim::writing_claim(const stream_end& destination) noexcept
    : stream_(destination.stream.get()), code_(stream_->BeginWriting()) {}

writing_claim::~writing_claim() {
    if (SUCCEEDED(code_)) {
        (void)stream_->EndWriting();
    }
}

HRESULT writing_claim::refusal() const noexcept {
    return originate(code_, code_ == HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)
                                ? "the destination is being written by another writer"
                                : "the destination can't be claimed for writing");
}

stream_io::stream_io(ref<IStandinStreamAccess> stream, direction d)
    : stream_(std::move(stream)), direction_(d) {
    auto* buffer = static_cast<unsigned char*>(av_malloc(buffer_size));
    if (buffer == nullptr) {
        throw std::bad_alloc();
    }
    context_ =
        avio_alloc_context(buffer, buffer_size, d == direction::write ? 1 : 0, this,
                           d == direction::read ? &stream_io::read : nullptr,
                           d == direction::write ? &stream_io::write : nullptr, &stream_io::seek);
    if (context_ == nullptr) {
        av_free(buffer);
        throw std::bad_alloc();
    }
    // A muxer marks a flush point after every packet; the library writes out what is buffered
    // at each one that finds at least this much. A whole buffer keeps the writes full-sized
    // (an explicit flush, as for progress, still writes everything).
    context_->min_packet_size = buffer_size;
}

stream_io::~stream_io() {
    if (context_ != nullptr) {
        av_freep(&context_->buffer);  // the library may have replaced the buffer it was given
        avio_context_free(&context_);
    }
}

int stream_io::read(void* opaque, std::uint8_t* buffer, int size) {
    auto* self = static_cast<stream_io*>(opaque);
    UINT32 got = 0;
    const HRESULT hr = self->stream_->ReadAt(static_cast<UINT64>(self->position_), buffer,
                                             static_cast<UINT32>(size), &got);
    if (FAILED(hr)) {
        self->failure_ = hr;
        return AVERROR(EIO);
    }
    if (got == 0) {
        return AVERROR_EOF;
    }
    self->position_ += got;
    return static_cast<int>(got);
}

int stream_io::write(void* opaque, io_write_buffer buffer, int size) {
    auto* self = static_cast<stream_io*>(opaque);
    const HRESULT hr = self->stream_->WriteAt(static_cast<UINT64>(self->position_), buffer,
                                              static_cast<UINT32>(size));
    if (FAILED(hr)) {
        self->failure_ = hr;
        return AVERROR(EIO);
    }
    self->position_ += size;
    return size;
}

std::int64_t stream_io::seek(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<stream_io*>(opaque);
    UINT64 size = 0;
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE || whence == SEEK_END || self->direction_ == direction::read) {
        if (const HRESULT hr = self->stream_->GetSize(&size); FAILED(hr)) {
            self->failure_ = hr;
            return AVERROR(EIO);
        }
    }
    std::int64_t target = 0;
    switch (whence) {
        case AVSEEK_SIZE:
            return static_cast<std::int64_t>(size);
        case SEEK_SET:
            target = offset;
            break;
        case SEEK_CUR:
            target = self->position_ + offset;
            break;
        case SEEK_END:
            target = static_cast<std::int64_t>(size) + offset;
            break;
        default:
            return AVERROR(EINVAL);
    }
    if (target < 0 ||
        (self->direction_ == direction::read && target > static_cast<std::int64_t>(size))) {
        return AVERROR(EINVAL);
    }
    self->position_ = target;
    return target;
}

bool open_media(const stream_end& source, opened_input* input, std::string* why) {
    input->io = std::make_unique<stream_io>(source.stream, stream_io::direction::read);
    AVFormatContext* format = avformat_alloc_context();
    if (format == nullptr) {
        throw std::bad_alloc();
    }
    format->pb = input->io->context();
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    clear_library_error();
    // On failure the library frees the context and nulls the pointer.
    if (const int error = avformat_open_input(&format, nullptr, nullptr, nullptr); error < 0) {
        *why = "the source is not media the libraries can read (" + av_error_text(error) + ")";
        return false;
    }
    input->format.reset(format);
    if (const int error = avformat_find_stream_info(format, nullptr); error < 0) {
        *why = "the source's streams can't be read (" + av_error_text(error) + ")";
        return false;
    }
    return true;
}

}  // namespace zorbic::standin::ffmpeg
