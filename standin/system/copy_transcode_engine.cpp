// The transcode engine installed while the media work is not real yet: it "transcodes" by
// copying the source's bytes to the destination. It replaces the placeholder engine when the
// system library loads (the static installer at the end).
//
// Prepare (pool thread): the profile must have audio or video (else CanTranscode false with
// InvalidProfile); the source must be one of the stand-in's files, streams or media sources
// and readable, the destination one of its files or writable streams (else Unknown). What it
// resolved (the streams to read and write; files are opened as file streams) is kept in the
// prepared state, so the result holds them open until it dies.
//
// Transcode (pool thread): truncates the destination, copies in chunks from offset 0, and
// reports progress 0 first, then each whole percent reached, then 100. Between chunks it looks
// at cancellation, so a Cancel takes effect within one chunk's time; a cancelled or failed copy
// truncates the destination again, so nothing half-written is left that looks like output. A
// read or write failure ends the action with that failure's code (the host's error as Windows
// reports it, such as HRESULT_FROM_WIN32(ERROR_DISK_FULL)).
//
// Concurrency: the engine has no state; every call works on its own request.
#include <memory>
#include <vector>

#include "standin/system/storage_items.h"
#include "standin/system/stream_access.h"
#include "standin/system/transcode_engine.h"

namespace zorbic::standin {
namespace {

using abi::TranscodeFailureReason;

constexpr UINT32 chunk_size = 64 * 1024;

struct copy_plan {
    ref<IStandinStreamAccess> source;
    ref<IStandinStreamAccess> destination;
};

// The stream over a stand-in storage file, opened with `mode`; null when it can't be.
ref<IStandinStreamAccess> open_file(abi::IStorageFile* file, abi::FileAccessMode mode) {
    const ref<IStandinStorageItem> item =
        ref<abi::IStorageFile>::copy(file).as<IStandinStorageItem>();
    const char* path = nullptr;
    if (!item || FAILED(item->GetHostPath(&path)) || path == nullptr) {
        return nullptr;
    }
    ref<abi::IRandomAccessStream> stream;
    if (FAILED(open_file_stream(path, mode, &stream))) {
        return nullptr;
    }
    return stream.as<IStandinStreamAccess>();
}

// The stand-in stream behind `stream` when it can read (or write); null otherwise.
ref<IStandinStreamAccess> usable_stream(abi::IRandomAccessStream* stream, bool write) {
    boolean can = 0;
    if (stream == nullptr ||
        FAILED(write ? stream->get_CanWrite(&can) : stream->get_CanRead(&can)) || can == 0) {
        return nullptr;
    }
    return ref<abi::IRandomAccessStream>::copy(stream).as<IStandinStreamAccess>();
}

ref<IStandinStreamAccess> resolve_source(const transcode_request& request) {
    IInspectable* source = request.source.get();
    ref<abi::IStorageFile> file;
    ref<abi::IRandomAccessStream> stream;
    switch (request.kind) {
        case transcode_source_kind::file:
            file = ref<IInspectable>::copy(source).as<abi::IStorageFile>();
            break;
        case transcode_source_kind::stream:
            stream = ref<IInspectable>::copy(source).as<abi::IRandomAccessStream>();
            break;
        case transcode_source_kind::media_source: {
            const auto media = ref<IInspectable>::copy(source).as<IStandinMediaSource>();
            if (!media || FAILED(media->GetContent(file.put(), stream.put()))) {
                return nullptr;
            }
            break;
        }
    }
    if (file) {
        return open_file(file.get(), abi::FileAccessMode::Read);
    }
    return usable_stream(stream.get(), false);
}

ref<IStandinStreamAccess> resolve_destination(const transcode_request& request) {
    const auto destination = ref<IInspectable>::copy(request.destination.get());
    if (request.kind == transcode_source_kind::file) {
        const auto file = destination.as<abi::IStorageFile>();
        return file ? open_file(file.get(), abi::FileAccessMode::ReadWrite) : nullptr;
    }
    return usable_stream(destination.as<abi::IRandomAccessStream>().get(), true);
}

prepared_transcode refused(TranscodeFailureReason reason) {
    prepared_transcode prepared;
    prepared.can_transcode = false;
    prepared.failure_reason = reason;
    return prepared;
}

class copy_transcode_engine final : public transcode_engine {
  public:
    async_outcome<prepared_transcode> prepare(const transcode_request& request,
                                              const async_context& /*context*/) override {
        ref<abi::IAudioEncodingProperties> audio;
        ref<abi::IVideoEncodingProperties> video;
        if (const HRESULT hr = request.profile->get_Audio(audio.put()); FAILED(hr)) {
            return async_failure{hr};
        }
        if (const HRESULT hr = request.profile->get_Video(video.put()); FAILED(hr)) {
            return async_failure{hr};
        }
        if (!audio && !video) {
            return refused(TranscodeFailureReason::InvalidProfile);
        }
        auto plan = std::make_shared<copy_plan>();
        plan->source = resolve_source(request);
        plan->destination = plan->source ? resolve_destination(request) : nullptr;
        if (!plan->source || !plan->destination) {
            return refused(TranscodeFailureReason::Unknown);
        }
        prepared_transcode prepared;
        prepared.can_transcode = true;
        prepared.failure_reason = TranscodeFailureReason::None;
        prepared.engine_state = std::shared_ptr<const copy_plan>(std::move(plan));
        return prepared;
    }

    HRESULT transcode(const transcode_request& /*request*/, const prepared_transcode& prepared,
                      const progress_context<double>& context) override {
        const auto plan = std::static_pointer_cast<const copy_plan>(prepared.engine_state);
        if (!prepared.can_transcode || !plan) {
            return E_ILLEGAL_METHOD_CALL;
        }
        IStandinStreamAccess& source = *plan->source.get();
        IStandinStreamAccess& destination = *plan->destination.get();
        UINT64 total = 0;
        if (const HRESULT hr = source.GetSize(&total); FAILED(hr)) {
            return hr;
        }
        if (const HRESULT hr = destination.SetSize(0); FAILED(hr)) {
            return hr;
        }
        // Ends the copy with `code`, leaving no partial output behind.
        auto abandon = [&](HRESULT code) {
            (void)destination.SetSize(0);
            return code;
        };
        context.report_progress(0.0);
        std::vector<BYTE> buffer(chunk_size);
        UINT64 copied = 0;
        int reported = 0;
        while (copied < total) {
            if (context.cancellation_requested()) {
                return abandon(E_ABORT);
            }
            UINT32 read = 0;
            if (const HRESULT hr = source.ReadAt(copied, buffer.data(), chunk_size, &read);
                FAILED(hr)) {
                return abandon(hr);
            }
            if (read == 0) {
                break;  // the source shrank meanwhile: what there was is copied
            }
            if (const HRESULT hr = destination.WriteAt(copied, buffer.data(), read); FAILED(hr)) {
                return abandon(hr);
            }
            copied += read;
            const int percent = static_cast<int>(copied * 100 / total);
            if (percent > reported && percent < 100) {
                reported = percent;
                context.report_progress(percent);
            }
        }
        if (context.cancellation_requested()) {
            return abandon(E_ABORT);
        }
        context.report_progress(100.0);
        return S_OK;
    }
};

// Installs the engine when the library loads (static initialisation, one thread).
struct installer {
    installer() { set_transcode_engine(std::make_shared<copy_transcode_engine>()); }
} const install;

}  // namespace
}  // namespace zorbic::standin
