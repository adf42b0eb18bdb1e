// The seam between the transcoding classes and the media work. MediaTranscoder's prepare
// methods snapshot the transcoder's settings and the caller's references into a
// transcode_request and hand it to the current engine on a pool thread; PrepareTranscodeResult
// keeps what the engine prepared and gives it back to the same engine for TranscodeAsync.
//
// The default engine is the FFmpeg engine (ffmpeg/ffmpeg_engine.cpp), which lives in a library
// of its own beside combase and is loaded on the first prepare that reaches it, as Windows loads
// its media libraries: a process that never prepares a transcode maps none of FFmpeg's
// libraries. A library that can't be loaded fails that prepare with the loader's code and a
// description naming the file and the reason; the next prepare tries again. Once loaded, the
// library stays until the process ends. Tests may install an engine of their own
// (set_transcode_engine); a null engine puts the default back.
//
// Concurrency: engines are called on pool threads, possibly several at once, and must be
// thread-safe; the request and the prepared state are immutable once made. Any thread may
// swap the engine (work already started keeps the one it started with).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/abi/transcoding.h"
#include "standin/system/core/async.h"
#include "standin/system/core/export.h"
#include "standin/system/core/ref.h"

namespace zorbic::standin {

// An effect added to a transcoder (AddAudioEffect / AddVideoEffect and their WithSettings).
struct transcode_effect {
    bool audio = false;
    std::u16string activatable_class_id;
    bool required = true;                  // the plain overloads add a required effect
    ref<abi::IPropertySet> configuration;  // null for the plain overloads
};

// A transcoder's settings, as its properties set them.
struct transcoder_settings {
    abi::TimeSpan trim_start_time{0};
    abi::TimeSpan trim_stop_time{0};
    bool always_reencode = false;
    bool hardware_acceleration_enabled = true;
    abi::MediaVideoProcessingAlgorithm video_processing_algorithm =
        abi::MediaVideoProcessingAlgorithm::Default;
    std::vector<transcode_effect> effects;
};

enum class transcode_source_kind {
    file,          // PrepareFileTranscodeAsync: IStorageFile source and destination
    stream,        // PrepareStreamTranscodeAsync: IRandomAccessStream source and destination
    media_source,  // PrepareMediaStreamSourceTranscodeAsync: IMediaSource source, stream dest
};

// One prepare call: what the caller passed and the transcoder's settings at the time.
struct transcode_request {
    transcode_source_kind kind = transcode_source_kind::file;
    ref<IInspectable> source;       // IStorageFile*, IRandomAccessStream* or IMediaSource*
    ref<IInspectable> destination;  // IStorageFile* or IRandomAccessStream*
    ref<abi::IMediaEncodingProfile> profile;
    transcoder_settings settings;
};

// What the engine concluded when preparing.
struct prepared_transcode {
    bool can_transcode = false;
    abi::TranscodeFailureReason failure_reason = abi::TranscodeFailureReason::Unknown;
    // Why it can't be transcoded, in words (UTF-8), when can_transcode is false. The platform
    // answers the reason alone; the words go to the control surface (standin_last_refusal).
    std::string refusal;
    std::shared_ptr<const void> engine_state;  // whatever the engine wants back for transcode
};

class STANDIN_EXPORT transcode_engine {
  public:
    virtual ~transcode_engine() = default;

    // Inspects the request (pool thread; may block, should watch for cancellation). A failure
    // makes the prepare operation fail with that code.
    virtual async_outcome<prepared_transcode> prepare(const transcode_request& request,
                                                      const async_context& context) = 0;

    // Runs the transcode that `prepared` describes, reporting progress from 0 to 100 (pool
    // thread). Returns the action's outcome.
    virtual HRESULT transcode(const transcode_request& request, const prepared_transcode& prepared,
                              const progress_context<double>& context) = 0;
};

// The engine that new prepare calls use. Any thread.
// A null engine puts the default one back.
STANDIN_EXPORT std::shared_ptr<transcode_engine> current_transcode_engine();
STANDIN_EXPORT void set_transcode_engine(std::shared_ptr<transcode_engine> engine);

// The engine library: its file, beside combase, and its one entry, a C function that returns
// the process's engine (never destroyed; any thread) when the library was built for this
// version of the seam, null otherwise.
inline constexpr const char* transcode_engine_library = "libzorbic_media_engine.so";
inline constexpr const char* transcode_engine_entry = "zorbic_transcode_engine";
inline constexpr int transcode_engine_version = 3;
using transcode_engine_entry_function = transcode_engine* (*)(int version) noexcept;

}  // namespace zorbic::standin
