// The fuzz harness's runs and checks over the platform's ABI (transcode_harness.h).
#include "tests/fuzz/transcode_harness.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/abi/mediaproperties.h"
#include "platform/abi/storage.h"
#include "platform/abi/transcoding.h"
#include "standin/stream_access.h"
#include "tests/cpp/system_test_support.h"
#include "tests/fuzz/media_probe.h"

namespace zorbic::fuzz {

namespace {

using namespace zorbic::tests;
using abi::AsyncStatus;
using standin::IStandinStreamAccess;
using clock_type = std::chrono::steady_clock;

using prepare_operation = abi::IAsyncOperation<abi::PrepareTranscodeResult>;
using transcode_action = abi::IAsyncActionWithProgress<double>;
using file_operation = abi::IAsyncOperation<abi::StorageFile>;

// ---- bounds ----------------------------------------------------------------------------------

// How much longer than the source's content an output may last: encoders' priming and a
// frame rate conversion's last frame, never a gap filled with copies.
constexpr double output_tolerance_s = 1.0;
// The share grows with the content while the fixed second covers short sources: at 2 s the share
// adds only 0.5 s, at 40 s it adds 10 s.
constexpr double output_tolerance_share = 0.25;

// An input this small holds no content that needs more memory than a machine has: running
// out of memory on it means a damaged size or count was believed.
constexpr std::size_t small_input_bytes = 1 << 20;

// Multiplies the time limits. The environment is read on the first call only, and text that is no
// number, zero or negative counts as 1.
double guard_scale() {
    static const double scale = [] {
        const char* text = std::getenv("ZORBIC_FUZZ_GUARD_SCALE");
        const double value = text == nullptr ? 1.0 : std::strtod(text, nullptr);
        return value > 0 ? value : 1.0;
    }();
    return scale;
}

// The hang guard of one prepare or transcode: far beyond what a sound run of a source of
// `content_s` seconds takes even in a sanitizer build on busy cores.
double hang_guard_s(double content_s) {
    // The content is capped at 60 s so that a damaged length can't stretch the guard without end.
    // Unscaled, 0 s gives 120 s, 10 s gives 420 s, and 60 s or more gives 1920 s.
    return guard_scale() * (120.0 + 30.0 * std::min(content_s, 60.0));
}

// How long a cancelled run may take to end once cancel was asked (a sound one takes well
// under a second); a scale below 1 shortens the hang guard only.
double cancel_guard_s() { return std::max(guard_scale(), 1.0) * 15.0; }

// Ends the check by throwing. `run_going` tells the catcher that work of this run may still be
// executing, in which case the standalone main stops even with --keep-going, since a later input
// would share the process with it.
[[noreturn]] void fail(const std::string& what, bool run_going = false) {
    throw fault(what, run_going);
}

// ---- handlers --------------------------------------------------------------------------------

// A completion handler that records the status and wakes whoever waits for it.
template <typename Handler, typename Async>
class completion final : public implements<completion<Handler, Async>, Handler> {
  public:
    // Status and flag change together under the lock, so a waiter that sees done_ also sees the
    // final status. The notification comes after the lock is released, so that the woken thread
    // needn't wait for the mutex.
    HRESULT STDMETHODCALLTYPE Invoke(Async*, AsyncStatus status) override {
        {
            std::lock_guard lock(mutex_);
            status_ = status;
            done_ = true;
        }
        changed_.notify_all();
        return S_OK;
    }
    // Calling thread: true once the handler ran, false when `seconds` passed first.
    bool wait(double seconds) {
        // The predicate covers a handler that ran before the wait began as well as spurious
        // wake-ups. With 0 seconds this is a plain poll, which run_once uses to ask whether the
        // run is already over.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                                 [&] { return done_; });
    }
    // Tells the outcome only after wait() returned true; until then it is Started.
    AsyncStatus status() {
        std::lock_guard lock(mutex_);
        return status_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    AsyncStatus status_ = AsyncStatus::Started;
};

using prepare_done = completion<abi::IAsyncOperationCompletedHandler<abi::PrepareTranscodeResult>,
                                prepare_operation>;
using file_done =
    completion<abi::IAsyncOperationCompletedHandler<abi::StorageFile>, file_operation>;
using transcode_done =
    completion<abi::IAsyncActionWithProgressCompletedHandler<double>, transcode_action>;

// A progress handler that keeps the highest percentage reported and wakes whoever waits for
// one.
class progress_watch final
    : public implements<progress_watch, abi::IAsyncActionProgressHandler<double>> {
  public:
    HRESULT STDMETHODCALLTYPE Invoke(transcode_action*, double percent) override {
        {
            std::lock_guard lock(mutex_);
            // Keeps the maximum, so that a lower or late report can't take back a percentage
            // already reached.
            highest_ = std::max(highest_, percent);
        }
        changed_.notify_all();
        return S_OK;
    }
    // Calling thread: waits until `percent` was reached or `done` ran, at most `seconds`.
    void wait_for(double percent, transcode_done& done, double seconds) {
        const auto end = clock_type::now() + std::chrono::duration<double>(seconds);
        std::unique_lock lock(mutex_);
        // Completion and progress have separate condition variables, which one thread can't wait
        // on together. The loop therefore alternates between them, up to 5 ms each, until the
        // percentage, the completion or the time limit comes. It doesn't say which one it was; the
        // caller polls `done` to find out.
        while (highest_ < percent && clock_type::now() < end) {
            // Released while waiting on `done`, because Invoke needs this mutex to record a
            // percentage.
            lock.unlock();
            if (done.wait(0.005)) {
                return;
            }
            lock.lock();
            changed_.wait_for(lock, std::chrono::milliseconds(5),
                              [&] { return highest_ >= percent; });
        }
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    double highest_ = -1;
};

// ---- the system's objects --------------------------------------------------------------------

template <typename Statics>
ref<Statics> statics_of(const char16_t* class_name) {
    // Comes first because activation needs a COM apartment for the calling thread.
    ensure_mta();
    literal_string name(class_name);
    ref<Statics> statics;
    if (FAILED(RoGetActivationFactory(name.get(), abi::iid_v<Statics>,
                                      reinterpret_cast<void**>(statics.put())))) {
        fail("the statics of a system class could not be had");
    }
    return statics;
}

// A size of 0 skips the write and gives an empty stream, which is how run_once makes its
// destination. WriteAt takes a 32-bit count, so the data must be smaller than 4 GiB.
ref<abi::IRandomAccessStream> memory_stream(const std::uint8_t* data, std::size_t size) {
    auto stream =
        activate<abi::IRandomAccessStream>(u"Windows.Storage.Streams.InMemoryRandomAccessStream");
    // A failed activation gives a null `access` too, so the single check below covers both
    // failures.
    auto access = stream ? stream.try_as<IStandinStreamAccess>() : nullptr;
    if (!access || (size > 0 && FAILED(access->WriteAt(0, data, static_cast<UINT32>(size))))) {
        fail("a memory stream could not be made");
    }
    return stream;
}

std::vector<std::uint8_t> stream_bytes(const ref<abi::IRandomAccessStream>& stream) {
    auto access = stream.try_as<IStandinStreamAccess>();
    UINT64 size = 0;
    if (!access || FAILED(access->GetSize(&size))) {
        fail("the destination stream's size could not be read");
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    UINT32 read = 0;
    // An empty stream is a valid answer and isn't read at all. For others, fewer bytes than the
    // stated size count as a failure, so that a check doesn't run on a partly filled buffer.
    if (size > 0 && (FAILED(access->ReadAt(0, bytes.data(), static_cast<UINT32>(size), &read)) ||
                     read != size)) {
        fail("the destination stream could not be read");
    }
    return bytes;
}

// A file that can't be opened gives an empty vector, so a destination that was deleted looks the
// same as one that was emptied. The checks after a failed or cancelled transcode rely on this.
std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
    // Truncates, because each run uses the same file names: a shorter input must not keep the tail
    // of a longer one before it.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) {
        fail("a scratch file could not be written: " + path.string());
    }
}

// Turns the asynchronous open into a plain call by waiting for its handler. The factory is static,
// so it is made during the warm-up and is already part of the live-object count that later runs
// are compared with.
ref<abi::IStorageFile> storage_file(const std::filesystem::path& path) {
    static ref<abi::IStorageFileStatics> statics =
        statics_of<abi::IStorageFileStatics>(u"Windows.Storage.StorageFile");
    const std::string narrow = path.string();
    const std::u16string wide(narrow.begin(), narrow.end());  // the scratch folder is ASCII
    HSTRING text = nullptr;
    WindowsCreateString(wide.data(), static_cast<UINT32>(wide.size()), &text);
    ref<file_operation> op;
    const HRESULT hr = statics->GetFileFromPathAsync(text, op.put());
    WindowsDeleteString(text);
    auto done = ref<file_done>(new file_done, standin::steal);
    // The order matters: the wait makes sense only once the call has succeeded and the handler is
    // set. The status is checked as well, because the handler also runs when the operation fails.
    // The guard for 0 s of content is 120 s unscaled.
    if (FAILED(hr) || FAILED(op->put_Completed(done.get())) || !done->wait(hang_guard_s(0)) ||
        done->status() != AsyncStatus::Completed) {
        fail("a scratch file could not be opened as a storage file: " + narrow);
    }
    ref<abi::IStorageFile> file;
    if (FAILED(op->GetResults(file.put())) || !file) {
        fail("a scratch file's storage file could not be had: " + narrow);
    }
    return file;
}

// The values index profile_names and are cast back from its indexes in check_input, so the two
// lists must keep the same order and length.
enum class profile_kind { mp4_qvga, m4a, mp3, wav };
// Also the names that ZORBIC_FUZZ_PROFILE is matched against, by their beginning.
constexpr const char* profile_names[] = {"mp4 qvga", "m4a medium", "mp3 low", "wav low"};

// Returns a new profile for each run, while the two factories stay for the life of the process.
ref<abi::IMediaEncodingProfile> make_profile(profile_kind kind) {
    static ref<abi::IMediaEncodingProfileStatics> statics =
        statics_of<abi::IMediaEncodingProfileStatics>(
            u"Windows.Media.MediaProperties.MediaEncodingProfile");
    static ref<abi::IMediaEncodingProfileStatics2> statics2 =
        statics.try_as<abi::IMediaEncodingProfileStatics2>();
    ref<abi::IMediaEncodingProfile> profile;
    // Starts as a failure, so that a kind without a case below ends in fail() rather than in a
    // null profile.
    HRESULT hr = E_FAIL;
    switch (kind) {
        case profile_kind::mp4_qvga:
            hr = statics->CreateMp4(abi::VideoEncodingQuality::Qvga, profile.put());
            break;
        case profile_kind::m4a:
            hr = statics->CreateM4a(abi::AudioEncodingQuality::Medium, profile.put());
            break;
        case profile_kind::mp3:
            hr = statics->CreateMp3(abi::AudioEncodingQuality::Low, profile.put());
            break;
        case profile_kind::wav:
            // CreateWav belongs to the second statics interface. Where that can't be had, statics2
            // is null and the failure is reported like that of the other kinds.
            hr = statics2 ? statics2->CreateWav(abi::AudioEncodingQuality::Low, profile.put())
                          : E_NOINTERFACE;
            break;
    }
    if (FAILED(hr) || !profile) {
        fail("a profile could not be made");
    }
    return profile;
}

// The description the thread's error information carries (taking it), empty when none.
std::u16string take_error_description() {
    ref<IRestrictedErrorInfo> info;
    // Compared with S_OK rather than tested with FAILED, because S_FALSE, a success code, is the
    // answer when the thread has no error information.
    if (GetRestrictedErrorInfo(info.put()) != S_OK || !info) {
        return {};
    }
    BSTR description = nullptr;
    BSTR restricted = nullptr;
    BSTR capability = nullptr;
    HRESULT code = S_OK;
    info->GetErrorDetails(&description, &code, &restricted, &capability);
    std::u16string general = take_bstr(description);
    std::u16string own = take_bstr(restricted);
    // The capability text isn't used, but the strings from GetErrorDetails belong to the caller,
    // so it has to be freed. A null one is accepted.
    SysFreeString(capability);
    // The restricted text is preferred as the more specific one; the general text serves when
    // there is none.
    return own.empty() ? general : own;
}

// The text is ten characters and a terminator, so 16 bytes are enough. E_OUTOFMEMORY, for example,
// gives 0x8007000E.
std::string hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

// For messages only: each UTF-16 unit outside ASCII becomes one '?', so a surrogate pair becomes
// two.
std::string narrow(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) {
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return out;
}

// ---- one run ---------------------------------------------------------------------------------

enum class path_kind { stream, file };

// Filled by position in initialize and check_input, so a reordered field would change the meaning
// of those lists.
struct run_plan {
    path_kind path = path_kind::stream;
    profile_kind profile = profile_kind::mp4_qvga;
    double cancel_at = 0;  // cancel once progress reaches this percentage; 0: never
};

// The text that identifies the run in its faults and in its trace line. The percentage is cut to a
// whole number.
std::string describe(const run_plan& plan) {
    std::string text = plan.path == path_kind::stream ? "stream path" : "file path";
    text += ", ";
    text += profile_names[static_cast<int>(plan.profile)];
    if (plan.cancel_at > 0) {
        text += ", cancelled at " + std::to_string(static_cast<int>(plan.cancel_at)) + " %";
    }
    return text;
}

std::filesystem::path scratch;  // the harness's folder; made by initialize
// How many platform objects are alive between runs. initialize sets it after the warm-up, and
// run_once compares its own count with it at the end.
std::int64_t live_baseline = 0;

// What a file path's destination holds before the run: a failure must not leave it behind.
constexpr std::uint8_t previous_output[] = {'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'};

// The whole run of `plan` on `data`; returns a line for the trace.
std::string run_once(const run_plan& plan, const std::uint8_t* data, std::size_t size,
                     double content_s) {
    const std::string what = describe(plan);
    const double guard = hang_guard_s(content_s);
    // Stays empty while a transcode is still to come. The prepare stage fills it when nothing will
    // run, and that is what selects the branch below.
    std::string outcome;
    {
        // Every reference of the run is held inside this block, so that its end releases them all
        // before the objects are counted. One moved outside would show up as a leak.
        auto transcoder =
            activate<abi::IMediaTranscoder>(u"Windows.Media.Transcoding.MediaTranscoder");
        if (!transcoder) {
            fail("no MediaTranscoder");
        }
        auto profile = make_profile(plan.profile);
        ref<abi::IRandomAccessStream> destination_stream;
        const std::filesystem::path source_path = scratch / "source";
        const std::filesystem::path destination_path = scratch / "destination";
        ref<prepare_operation> prepare;
        HRESULT hr = S_OK;
        if (plan.path == path_kind::stream) {
            auto source = memory_stream(data, size);
            destination_stream = memory_stream(nullptr, 0);
            hr = transcoder->PrepareStreamTranscodeAsync(source.get(), destination_stream.get(),
                                                         profile.get(), prepare.put());
        } else {
            write_file(source_path, data, size);
            write_file(destination_path, previous_output, sizeof previous_output);
            auto source = storage_file(source_path);
            auto destination = storage_file(destination_path);
            hr = transcoder->PrepareFileTranscodeAsync(source.get(), destination.get(),
                                                       profile.get(), prepare.put());
        }
        // Damaged input is expected to be reported through the operation's status, so an error
        // from the call itself is a fault whatever the input.
        if (FAILED(hr)) {
            fail(what + ": the prepare call itself failed with " + hex(hr));
        }
        // Reads the destination as it is when called, which is after the prepare or after the
        // transcode, so that the checks below are the same for both paths.
        const auto destination = [&] {
            return plan.path == path_kind::stream ? stream_bytes(destination_stream)
                                                  : file_bytes(destination_path);
        };

        auto prepared = ref<prepare_done>(new prepare_done, standin::steal);
        if (FAILED(prepare->put_Completed(prepared.get()))) {
            fail(what + ": the prepare operation took no completion handler");
        }
        if (!prepared->wait(guard)) {
            ref<abi::IAsyncInfo> info = prepare.try_as<abi::IAsyncInfo>();
            // The fault is certain by now; the cancel only finds out whether the work can still be
            // ended. If it can't, the fault carries run_going and the process should not go on to
            // another input.
            info->Cancel();
            const bool ended = prepared->wait(cancel_guard_s());
            fail(what + ": the prepare went on past the hang guard (" + std::to_string(guard) +
                     " s)" + (ended ? "" : " and a cancel did not end it"),
                 !ended);
        }
        ref<abi::IPrepareTranscodeResult> result;
        const AsyncStatus prepare_status = prepared->status();
        if (prepare_status != AsyncStatus::Completed) {
            // Error is an accepted end for a damaged source. Canceled is not, because no cancel is
            // asked during a prepare that ends within its guard.
            if (prepare_status != AsyncStatus::Error) {
                fail(what + ": the prepare ended with status " +
                     std::to_string(static_cast<int>(prepare_status)));
            }
            // The failure reaches this thread through GetResults, so the thread's error
            // information is read only afterwards.
            hr = prepare->GetResults(result.put());
            if (SUCCEEDED(hr) || take_error_description().empty()) {
                fail(what + ": the prepare failed (" + hex(hr) + ") without a description");
            }
            outcome = "prepare failed " + hex(hr);
        } else {
            if (FAILED(prepare->GetResults(result.put())) || !result) {
                fail(what + ": a completed prepare gave no result");
            }
            boolean can = 0;
            abi::TranscodeFailureReason reason{};
            result->get_CanTranscode(&can);
            result->get_FailureReason(&reason);
            // A completed prepare may still refuse the source. That is a valid outcome, and it
            // leads to the check that the destination was left alone.
            if (can == 0) {
                outcome = "can't transcode, reason " + std::to_string(static_cast<int>(reason));
            }
        }
        if (!outcome.empty()) {
            // Nothing ran: the destination is as it was.
            const auto bytes = destination();
            // The stream began empty and the file began with previous_output. This form of
            // std::equal compares the lengths as well, so a truncated or extended file counts as
            // changed.
            const bool untouched =
                plan.path == path_kind::stream
                    ? bytes.empty()
                    : std::equal(bytes.begin(), bytes.end(), std::begin(previous_output),
                                 std::end(previous_output));
            if (!untouched) {
                fail(what + ": a prepare that ran nothing (" + outcome +
                     ") changed the destination");
            }
        } else {
            ref<transcode_action> action;
            if (FAILED(result->TranscodeAsync(action.put())) || !action) {
                fail(what + ": TranscodeAsync failed");
            }
            auto progress = ref<progress_watch>(new progress_watch, standin::steal);
            auto done = ref<transcode_done>(new transcode_done, standin::steal);
            action->put_Progress(progress.get());
            action->put_Completed(done.get());
            ref<abi::IAsyncInfo> info = action.try_as<abi::IAsyncInfo>();
            // Set only when a cancel was really asked, because the Canceled status is accepted
            // only then.
            bool cancelled = false;
            double cancel_took_s = 0;  // for the trace only: no check depends on it
            if (plan.cancel_at > 0) {
                progress->wait_for(plan.cancel_at, *done.get(), guard);
                // The run may have ended before it reached the percentage. It is then not
                // cancelled, and its result is judged like that of an ordinary run.
                if (!done->wait(0)) {
                    const auto asked = clock_type::now();
                    info->Cancel();
                    cancelled = true;
                    if (!done->wait(cancel_guard_s())) {
                        // The limit is already missed, so this ends in a fault either way. The
                        // second attempt tells a slow cancel from a stuck run, which decides
                        // run_going.
                        info->Cancel();
                        const bool ended = done->wait(cancel_guard_s());
                        fail(what + ": a cancel asked part-way did not end the run within " +
                                 std::to_string(cancel_guard_s()) + " s" +
                                 (ended ? "" : " (nor within twice that)"),
                             !ended);
                    }
                    cancel_took_s =
                        std::chrono::duration<double>(clock_type::now() - asked).count();
                }
            }
            // The main wait of a run that wasn't cancelled. After a cancel that took effect it
            // returns at once, since the handler's flag stays set.
            if (!done->wait(guard)) {
                info->Cancel();
                const bool ended = done->wait(cancel_guard_s());
                fail(what + ": the transcode went on past the hang guard (" +
                         std::to_string(guard) + " s for " + std::to_string(content_s) +
                         " s of content)" + (ended ? "" : ", and a cancel did not end it"),
                     !ended);
            }
            const AsyncStatus status = done->status();
            // Called for each status, as the cases below check that its result agrees with the
            // status the handler was given.
            hr = action->GetResults();
            const auto bytes = destination();
            switch (status) {
                // Accepted after a cancel too, since the run may finish before the cancel takes
                // hold. The output must then pass the same checks as any other.
                case AsyncStatus::Completed: {
                    if (FAILED(hr)) {
                        fail(what + ": Completed, but GetResults failed with " + hex(hr));
                    }
                    if (bytes.empty()) {
                        fail(what + ": Completed with an empty destination");
                    }
                    const decoded_output out = decode_output(bytes.data(), bytes.size());
                    if (!out.opened) {
                        fail(what + ": Completed, but the output does not open: " + out.problem);
                    }
                    // A single refused packet is enough to fail, since the output comes from the
                    // engine and not from the damaged source.
                    if (out.frames == 0 || out.decode_errors > 0) {
                        fail(what + ": Completed, but the output decodes to " +
                             std::to_string(out.frames) + " frames with " +
                             std::to_string(out.decode_errors) + " errors");
                    }
                    // 10 s of content allow 13.5 s of output. Content that can't be measured
                    // counts as 0 s and allows 1 s.
                    const double bound =
                        content_s * (1 + output_tolerance_share) + output_tolerance_s;
                    if (out.seconds > bound) {
                        fail(what + ": the output lasts " + std::to_string(out.seconds) +
                             " s, the source's content " + std::to_string(content_s) + " s");
                    }
                    outcome = "completed, " + std::to_string(out.seconds) + " s of output";
                    break;
                }
                case AsyncStatus::Error: {
                    // Taken before any check, so that the information doesn't stay on the thread
                    // and pass for that of a later run.
                    const std::u16string description = take_error_description();
                    if (SUCCEEDED(hr)) {
                        fail(what + ": Error, but GetResults succeeded");
                    }
                    if (description.empty()) {
                        fail(what + ": Error " + hex(hr) + " without a description");
                    }
                    // Applies up to and including 1048576 bytes. On a larger input, running out of
                    // memory is accepted as an ordinary error.
                    if (hr == E_OUTOFMEMORY && size <= small_input_bytes) {
                        fail(what + ": ran out of memory (" + narrow(description) + ") on " +
                             std::to_string(size) +
                             " bytes of input: a damaged size was taken "
                             "at its word");
                    }
                    // For a file this includes the eight bytes written before the run: a failed
                    // transcode has to leave the destination empty or gone, whereas a prepare that
                    // ran nothing has to leave them in place.
                    if (!bytes.empty()) {
                        fail(what + ": Error " + hex(hr) + " (" + narrow(description) + ") left " +
                             std::to_string(bytes.size()) + " bytes behind");
                    }
                    outcome = "error " + hex(hr) + ": " + narrow(description);
                    break;
                }
                case AsyncStatus::Canceled:
                    // The text isn't needed, but taking it clears the thread's error information
                    // before the next run.
                    take_error_description();
                    if (!cancelled) {
                        fail(what + ": Canceled, though no cancel was asked");
                    }
                    if (!bytes.empty()) {
                        fail(what + ": Canceled, but " + std::to_string(bytes.size()) +
                             " bytes were left behind");
                    }
                    outcome = "cancelled, " + std::to_string(cancel_took_s) + " s after the ask";
                    break;
                // The handler has run by now, so a status of Started or an unknown value is a
                // fault of its own.
                default:
                    fail(what + ": the transcode ended with status " +
                         std::to_string(static_cast<int>(status)));
            }
        }
    }
    // Every reference of the run is gone: what the system made for it must be gone too, once
    // its pool has finished what the run queued.
    if (!standin_wait_idle(guard)) {
        // Work still queued may hold references, so a count taken now would mean nothing; the
        // fault is marked as still running.
        fail(what + ": the thread pool is still busy after the run", true);
    }
    const std::int64_t live = standin_live_objects();
    // Any difference is a fault, also a count that fell, which the message gives as a negative
    // number.
    if (live != live_baseline) {
        const std::int64_t left = live - live_baseline;
        // With a baseline of 40 and 43 objects alive, this run reports 3 and the next one is
        // compared with 43. Without the update, each later input would be blamed for the same
        // three.
        live_baseline = live;  // one report per leak
        fail(what + " (" + outcome + "): " + std::to_string(left) +
             " platform objects more are alive than before the run");
    }
    return what + ": " + outcome + " (" + std::to_string(content_s) + " s of content)";
}

// Lets the input's own bytes choose the plans, so that replaying a file repeats the same runs. The
// unsigned multiplication wraps, which is part of the hash.
std::uint32_t fnv1a(const std::uint8_t* data, std::size_t size) {
    std::uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < size; ++i) {
        h = (h ^ data[i]) * 16777619u;
    }
    return h;
}

// A tenth of a second of silence as a WAV file: the warm-up's valid input.
std::vector<std::uint8_t> silence_wav() {
    constexpr std::uint32_t rate = 8000;
    constexpr std::uint32_t samples = rate / 10;
    std::vector<std::uint8_t> out;
    // Appends exactly four characters, the length of a RIFF tag, and leaves out the terminator.
    auto text = [&](const char* s) { out.insert(out.end(), s, s + 4); };
    // WAV fields are little-endian, so the low byte goes first whatever the machine's order: 8000
    // (0x1F40) becomes 40 1F 00 00.
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    };
    auto u16 = [&](std::uint16_t v) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    text("RIFF");
    // The size of all that follows this field: 36 bytes of header and 800 samples of 2 bytes make
    // 1636, in a file of 1644 bytes.
    u32(36 + samples * 2);
    text("WAVE");
    text("fmt ");
    // The length of the format fields that follow, up to the "data" tag.
    u32(16);
    u16(1);  // PCM
    u16(1);  // mono
    u32(rate);
    // Bytes per second, 16000 here. The next two fields are the bytes of one sample frame and the
    // bits of one sample, and the three must agree with each other.
    u32(rate * 2);
    u16(2);
    u16(16);
    text("data");
    u32(samples * 2);
    // Signed 16-bit samples are silent at 0, so the 1600 data bytes are just zeros.
    out.resize(out.size() + std::size_t{samples} * 2, 0);
    return out;
}

}  // namespace

// Has to run once before the first check_input, which needs the scratch folder and the settled
// object count. Throws a fault when the folder or the warm-up fails.
void initialize() {
    ensure_mta();
    // Not const, because mkdtemp writes the name it chose over the six X's.
    std::string folder = (std::filesystem::temp_directory_path() / "zorbic-fuzz-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) {
        fail("no scratch folder could be made");
    }
    scratch = folder;
    // What the system makes once per process (factories, the engine's library and its
    // tables) is made now, before the live-object count is taken.
    const std::vector<std::uint8_t> wav = silence_wav();
    // Eight runs, one for each pair of path and profile, so that the first use of each kind falls
    // into the warm-up.
    for (path_kind path : {path_kind::stream, path_kind::file}) {
        for (profile_kind profile :
             {profile_kind::mp4_qvga, profile_kind::m4a, profile_kind::mp3, profile_kind::wav}) {
            // Taken anew for each run, so that objects which an earlier run left for good don't
            // count against this one.
            live_baseline = standin_live_objects();
            try {
                // The 0.1 is the length in seconds of what silence_wav makes; the bound on the
                // output's length is worked out from it.
                run_once({path, profile, 0}, wav.data(), wav.size(), 0.1);
            } catch (const fault&) {
                // A leak on the first run of a kind is the warm-up's to absorb; anything
                // else shows again on the next run.
            }
        }
    }
    // The pool must be idle before the count is taken, or objects about to go away would become
    // part of the baseline and make the next run look wrong.
    if (!standin_wait_idle(hang_guard_s(0))) {
        fail("the thread pool is still busy after the warm-up", true);
    }
    live_baseline = standin_live_objects();
    // Outside the try on purpose: with the baseline settled, a fault or leak on valid input now
    // goes to the caller and stops the harness before any fuzzed input.
    run_once({path_kind::stream, profile_kind::wav, 0}, wav.data(), wav.size(), 0.1);
}

// Runs the same bytes over the stream path and then over the file path. The first fault leaves by
// exception, so the second run is skipped when the first one fails.
void check_input(const std::uint8_t* data, std::size_t size, std::string* trace) {
    const double content_s = content_seconds(data, size);
    const std::uint32_t h = fnv1a(data, size);
    // Half the inputs go to the MP4 profile, which has the most to do (video and audio).
    constexpr profile_kind profiles[] = {
        profile_kind::mp4_qvga, profile_kind::mp4_qvga, profile_kind::m4a, profile_kind::mp3,
        profile_kind::mp4_qvga, profile_kind::wav,      profile_kind::m4a, profile_kind::mp4_qvga};
    // The lowest three bits of the hash choose the entry. An empty input hashes to 2166136261,
    // whose remainder by 8 is 5, the WAV profile.
    profile_kind profile = profiles[h % 8];
    // Any beginning of a name will do, and the last match wins: "m4" gives m4a, while "mp" fits
    // both mp4 and mp3 and ends as mp3. Text that matches nothing leaves the hash's choice.
    if (const char* forced = std::getenv("ZORBIC_FUZZ_PROFILE"); forced != nullptr) {
        for (int i = 0; i < 4; ++i) {
            if (std::string_view(profile_names[i]).starts_with(forced)) {
                profile = static_cast<profile_kind>(i);
            }
        }
    }
    // Only the file run may be cancelled, for about a third of the inputs and at 1 to 60 %. The
    // shifts skip the bits that chose the profile. A hash of 768 gives 24 after the first shift,
    // which 3 divides, and 3 after the second, so it cancels at 4 %.
    run_plan plans[] = {
        {path_kind::stream, profile, 0},
        {path_kind::file, profile, (h >> 5) % 3 == 0 ? 1.0 + (h >> 8) % 60 : 0},
    };
    // Applies to both runs, the stream path included. A value of 0, or text that is no number,
    // turns cancelling off.
    if (const char* forced = std::getenv("ZORBIC_FUZZ_CANCEL"); forced != nullptr) {
        for (run_plan& plan : plans) {
            plan.cancel_at = std::strtod(forced, nullptr);
        }
    }
    for (const run_plan& plan : plans) {
        const std::string line = run_once(plan, data, size, content_s);
        // A line is added only after its run passed, so when the second run fails the trace still
        // holds the first one's line.
        if (trace != nullptr) {
            *trace += line + "\n";
        }
    }
}

}  // namespace zorbic::fuzz
