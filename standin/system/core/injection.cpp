// The registry of injected failures and delays (see injection.h), and the table of the
// injection points that the control surface accepts. Entries for one member are
// consumed in the order they were armed. The registry is a never-destroyed singleton behind
// one mutex, so pool threads may still consult it while the process exits.
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "standin/control.h"
#include "standin/system/core/class_metadata.h"
#include "standin/system/core/injection.h"
#include "standin/system/core/strings.h"

namespace zorbic::standin {

// Counts queue entries, not uses: arming one failure for three calls adds 1, and that 1 comes off
// when the third call takes the last use. It changes only with the registry's mutex held, but
// enter() reads it without the mutex and skips the registry at zero. An entry queued without
// raising this count could therefore go unnoticed. Relaxed order is enough because the entries
// themselves are read under the mutex.
std::atomic<long> injections_armed{0};

namespace {

// One armed failure. A message that is absent and one that is empty lead to different results in
// consume_injection, so has_message records which it was; the string alone could not tell them
// apart.
struct pending_failure {
    HRESULT code;
    bool has_message;
    std::u16string message;
    // Above zero for as long as the entry is queued, since arming refuses a count of zero or less
    // and take_one removes the entry when this reaches zero.
    int remaining;
};

// One armed delay; standin_delay_next stores zero in place of a negative number of seconds.
struct pending_delay {
    double seconds;
    int remaining;
};

// The two queues advance independently, and one call takes a use from the front of each. With one
// failure and a delay for two calls, the first call sleeps and fails, and the second only sleeps.
struct pending {
    std::deque<pending_failure> failures;
    std::deque<pending_delay> delays;
};

struct registry {
    std::mutex mutex;
    // Keyed by (type, member), compared exactly. The strings are copies, so the pointers given
    // when arming need not outlive that call.
    std::map<std::pair<std::string, std::string>, pending> entries;  // lock held
};

// Built on first use; the static's initialization runs once even when several threads get here
// first together.
registry& the_registry() {
    static auto* r = new registry;
    return *r;
}

// Takes one use of the front entry of `queue`; lock held.
template <typename Entry>
Entry take_one(std::deque<Entry>& queue) {
    // The queue must not be empty. The copy is made before the count drops because the pop below
    // destroys the entry, message included. The copy's own remaining is the value before this use,
    // and consume_injection doesn't read it.
    Entry e = queue.front();
    if (--queue.front().remaining == 0) {
        queue.pop_front();
        // Once per entry, matching the single increment made when it was armed, whatever its count
        // was.
        injections_armed.fetch_sub(1, std::memory_order_relaxed);
    }
    return e;
}

// ---- The injection points -------------------------------------------------------------------
//
// Every (type, member) pair that a stand-in member passes to STANDIN_ENTER or consume_injection,
// by type: what the control surface accepts. A member added with an injection point is added
// here too (the Python tests compare this table with the sources).

constexpr const char* media_transcoder[] = {
    "ActivateInstance",
    "QueryInterface",
    "get_TrimStartTime",
    "put_TrimStartTime",
    "get_TrimStopTime",
    "put_TrimStopTime",
    "get_AlwaysReencode",
    "put_AlwaysReencode",
    "get_HardwareAccelerationEnabled",
    "put_HardwareAccelerationEnabled",
    "get_VideoProcessingAlgorithm",
    "put_VideoProcessingAlgorithm",
    "AddAudioEffect",
    "AddAudioEffectWithSettings",
    "AddVideoEffect",
    "AddVideoEffectWithSettings",
    "ClearEffects",
    "PrepareFileTranscodeAsync",
    "PrepareStreamTranscodeAsync",
    "PrepareMediaStreamSourceTranscodeAsync",
};

constexpr const char* prepare_transcode_result[] = {"QueryInterface", "get_CanTranscode",
                                                    "get_FailureReason", "TranscodeAsync"};

constexpr const char* transcode_engine[] = {"ReadPacket", "EncodeVideo"};

constexpr const char* media_source[] = {
    "ActivateInstance",
    "QueryInterface",
    "GetContent",
    "CreateFromAdaptiveMediaSource",
    "CreateFromMediaStreamSource",
    "CreateFromMseStreamSource",
    "CreateFromIMediaSource",
    "CreateFromStorageFile",
    "CreateFromStream",
};

constexpr const char* media_encoding_profile[] = {
    "ActivateInstance", "QueryInterface", "get_Audio",     "put_Audio", "get_Video",
    "put_Video",        "get_Container",  "put_Container", "CreateM4a", "CreateMp3",
    "CreateWma",        "CreateMp4",      "CreateWav",
};

// What encoding_properties_base gives each kind of encoding properties.
constexpr const char* encoding_properties[] = {"ActivateInstance", "QueryInterface",
                                               "get_Properties",   "get_Type",
                                               "get_Subtype",      "put_Subtype"};

constexpr const char* video_encoding_properties[] = {
    "get_Bitrate", "put_Bitrate", "get_Width",     "put_Width",
    "get_Height",  "put_Height",  "get_FrameRate", "get_PixelAspectRatio",
};

constexpr const char* audio_encoding_properties[] = {
    "get_Bitrate",    "put_Bitrate",    "get_ChannelCount",  "put_ChannelCount",
    "get_SampleRate", "put_SampleRate", "get_BitsPerSample", "put_BitsPerSample",
};

constexpr const char* media_ratio[] = {"QueryInterface", "get_Numerator", "put_Numerator",
                                       "get_Denominator", "put_Denominator"};

// What storage_item gives StorageFile and StorageFolder (both activatable for their statics).
constexpr const char* storage_item[] = {
    "ActivateInstance",        "QueryInterface", "RenameAsync", "DeleteAsync",
    "GetBasicPropertiesAsync", "get_Name",       "get_Path",    "GetHostPath",
};

constexpr const char* storage_file[] = {"get_FileType", "get_ContentType", "OpenAsync",
                                        "GetFileFromPathAsync"};

constexpr const char* storage_folder[] = {"CreateFileAsync", "GetFolderFromPathAsync"};

// What random_access_stream gives each kind of stream.
constexpr const char* random_access_stream[] = {
    "QueryInterface", "get_Size",   "put_Size",    "GetInputStreamAt", "GetOutputStreamAt",
    "get_Position",   "Seek",       "CloneStream", "get_CanRead",      "get_CanWrite",
    "ReadAt",         "WriteAt",    "GetSize",     "SetSize",          "GetFileIdentity",
    "BeginWriting",   "EndWriting",
};

// Put on top of random_access_stream for the in-memory stream; the file stream lists the shared
// members alone.
constexpr const char* activatable[] = {"ActivateInstance"};

// These have a type name of their own, so a failure for "Cancel" is armed under IAsyncInfo and not
// under the operation or action types, whose lists don't have it.
constexpr const char* async_info[] = {"get_Id", "get_Status", "get_ErrorCode", "Cancel", "Close"};
constexpr const char* async_operation[] = {"get_Completed", "put_Completed", "GetResults"};
constexpr const char* async_action_with_progress[] = {"get_Completed", "put_Completed",
                                                      "GetResults", "get_Progress", "put_Progress"};

constexpr const char* api_information[] = {
    "ActivateInstance",
    "IsTypePresent",
    "IsMethodPresent",
    "IsEventPresent",
    "IsPropertyPresent",
    "IsReadOnlyPropertyPresent",
    "IsWriteablePropertyPresent",
    "IsEnumNamedValuePresent",
    "IsApiContractPresent",
};

// The creating members go under PropertyValue, while the getters of a created value, in the next
// list, go under IPropertyValue.
constexpr const char* property_value_statics[] = {
    "ActivateInstance", "CreateEmpty",    "CreateUInt8",    "CreateInt16",  "CreateUInt16",
    "CreateInt32",      "CreateUInt32",   "CreateInt64",    "CreateUInt64", "CreateSingle",
    "CreateDouble",     "CreateChar16",   "CreateBoolean",  "CreateString", "CreateInspectable",
    "CreateGuid",       "CreateDateTime", "CreateTimeSpan", "CreatePoint",  "CreateSize",
    "CreateRect",
};

constexpr const char* property_value[] = {
    "QueryInterface",
    "get_Type",
    "get_IsNumericScalar",
    "GetUInt8",
    "GetInt16",
    "GetUInt16",
    "GetInt32",
    "GetUInt32",
    "GetInt64",
    "GetUInt64",
    "GetSingle",
    "GetDouble",
    "GetChar16",
    "GetBoolean",
    "GetString",
    "GetGuid",
    "GetDateTime",
    "GetTimeSpan",
    "GetPoint",
    "GetSize",
    "GetRect",
    "GetUInt8Array",
    "GetInt16Array",
    "GetUInt16Array",
    "GetInt32Array",
    "GetUInt32Array",
    "GetInt64Array",
    "GetUInt64Array",
    "GetSingleArray",
    "GetDoubleArray",
    "GetChar16Array",
    "GetBooleanArray",
    "GetStringArray",
    "GetInspectableArray",
    "GetGuidArray",
    "GetDateTimeArray",
    "GetTimeSpanArray",
    "GetPointArray",
    "GetSizeArray",
    "GetRectArray",
};

constexpr const char* reference[] = {"get_Value"};

constexpr const char* property_set[] = {
    "ActivateInstance", "QueryInterface", "Lookup", "get_Size", "HasKey",
    "GetView",          "Insert",         "Remove", "Clear",    "First"};
constexpr const char* map_view[] = {"QueryInterface", "Lookup", "get_Size",
                                    "HasKey",         "Split",  "First"};
constexpr const char* iterator[] = {"QueryInterface", "get_Current", "get_HasCurrent", "MoveNext",
                                    "GetMany"};
constexpr const char* key_value_pair[] = {"QueryInterface", "get_Key", "get_Value"};

constexpr const char* marshal[] = {"GetUnmarshalClass",  "GetMarshalSizeMax",  "MarshalInterface",
                                   "UnmarshalInterface", "ReleaseMarshalData", "DisconnectObject"};
constexpr const char* error_info[] = {"GetGUID", "GetSource", "GetDescription", "GetHelpFile",
                                      "GetHelpContext"};
constexpr const char* restricted_error_info[] = {"GetErrorDetails", "GetReference"};
// A flat function, keyed by its module's name. CreateEventW keeps only the low 16 bits of the
// injected code as the last error, so 0x80070005 becomes 5.
constexpr const char* kernel32[] = {"CreateEventW"};

// One row of the table below. The spans only refer to the constant arrays above, so a row owns
// nothing.
struct injection_type {
    const char* name;
    std::span<const char* const> members;
    std::span<const char* const> shared = {};  // members from a base the type shares
};

// Read only by standin_injection_names; consume_injection looks in the registry instead. Names
// must match the strings passed to enter() exactly, including the backtick and parameter count of
// a generic interface. A type's full set is shared plus members: VideoEncodingProperties has 6
// shared and 8 of its own, 14 in all.
constexpr injection_type injection_types[] = {
    {"Windows.Media.Transcoding.MediaTranscoder", media_transcoder},
    {"Windows.Media.Transcoding.PrepareTranscodeResult", prepare_transcode_result},
    {"Zorbic.Standin.FFmpegTranscodeEngine", transcode_engine},
    {"Windows.Media.Core.MediaSource", media_source},
    {"Windows.Media.MediaProperties.MediaEncodingProfile", media_encoding_profile},
    {"Windows.Media.MediaProperties.VideoEncodingProperties", video_encoding_properties,
     encoding_properties},
    {"Windows.Media.MediaProperties.AudioEncodingProperties", audio_encoding_properties,
     encoding_properties},
    {"Windows.Media.MediaProperties.ContainerEncodingProperties", encoding_properties},
    {"Windows.Media.MediaProperties.MediaRatio", media_ratio},
    {"Windows.Storage.StorageFile", storage_file, storage_item},
    {"Windows.Storage.StorageFolder", storage_folder, storage_item},
    {"Windows.Storage.Streams.FileRandomAccessStream", random_access_stream},
    {"Windows.Storage.Streams.InMemoryRandomAccessStream", activatable, random_access_stream},
    {"Windows.Foundation.IAsyncInfo", async_info},
    {"Windows.Foundation.IAsyncOperation`1", async_operation},
    {"Windows.Foundation.IAsyncActionWithProgress`1", async_action_with_progress},
    {"Windows.Foundation.Metadata.ApiInformation", api_information},
    {"Windows.Foundation.PropertyValue", property_value_statics},
    {"Windows.Foundation.IPropertyValue", property_value},
    {"Windows.Foundation.IReference`1", reference},
    {"Windows.Foundation.Collections.PropertySet", property_set},
    {"Windows.Foundation.Collections.IMapView`2", map_view},
    {"Windows.Foundation.Collections.IIterator`1", iterator},
    {"Windows.Foundation.Collections.IKeyValuePair`2", key_value_pair},
    {"IMarshal", marshal},
    {"IErrorInfo", error_info},
    {"IRestrictedErrorInfo", restricted_error_info},
    {"kernel32", kernel32},
};

}  // namespace

// Decides under the lock what this call gets, then sleeps and sets error information after
// releasing it, so a long delay holds up neither other members nor a thread that is arming. Both
// names must be non-null, as strings are built from them for the lookup.
HRESULT consume_injection(const char* type_name, const char* member) noexcept {
    try {
        registry& r = the_registry();
        double delay = 0;
        bool fail = false;
        pending_failure failure{};
        {
            std::lock_guard lock(r.mutex);
            auto it = r.entries.find({type_name, member});
            // Some other pair is armed: the counter that let the call in covers all members.
            if (it == r.entries.end()) {
                return S_OK;
            }
            if (!it->second.delays.empty()) {
                delay = take_one(it->second.delays).seconds;
            }
            if (!it->second.failures.empty()) {
                failure = take_one(it->second.failures);
                fail = true;
            }
            // Drops the pair once both queues are used up, so used pairs don't pile up in the map.
            // Nothing may use the iterator after this; the delay and failure were copied out
            // above.
            if (it->second.delays.empty() && it->second.failures.empty()) {
                r.entries.erase(it);
            }
        }
        // A zero delay has used up its turn but doesn't sleep. Fractions count: 0.25 sleeps for at
        // least 250 ms.
        if (delay > 0) {
            std::this_thread::sleep_for(std::chrono::duration<double>(delay));
        }
        if (!fail) {
            return S_OK;
        }
        // A success code such as S_FALSE is returned as it is and leaves the thread's error
        // information alone; STANDIN_ENTER then lets the member run on.
        if (FAILED(failure.code)) {
            if (failure.has_message) {
                HSTRING message = nullptr;
                // The string belongs to this function, so it is deleted once the error has been
                // originated. An empty message comes this way too; only a null one clears the
                // error information.
                create_hstring(failure.message, &message);
                RoOriginateLanguageException(failure.code, message, nullptr);
                WindowsDeleteString(message);
            } else {
                SetErrorInfo(0, nullptr);  // no stale information for the caller to pick up
            }
        }
        return failure.code;
    } catch (...) {
        // An exception leaving a noexcept function would end the process. The member instead fails
        // with E_OUTOFMEMORY, even if no failure was armed for it.
        return E_OUTOFMEMORY;
    }
}

}  // namespace zorbic::standin

// Queues one entry that serves `count` calls, behind those already armed for the pair: A for two
// calls and then B for one gives A, A, B. The message is taken by length, so it needs no
// terminator.
void standin_fail_next(const char* type_name, const char* member, HRESULT hr, const WCHAR* message,
                       UINT32 length, int count) {
    using namespace zorbic::standin;
    // Bad arguments are dropped without a report. A count of 0 must not get in: take_one would
    // lower it to -1, miss its test for zero and keep the entry.
    if (type_name == nullptr || member == nullptr || count <= 0) {
        return;
    }
    registry& r = the_registry();
    std::lock_guard lock(r.mutex);
    pending_failure f{hr, message != nullptr,
                      message != nullptr ? std::u16string(message, length) : std::u16string(),
                      count};
    r.entries[{type_name, member}].failures.push_back(std::move(f));
    // Comes after the push, so a push that throws leaves the count as it was, and adds 1 whatever
    // `count` is.
    injections_armed.fetch_add(1, std::memory_order_relaxed);
}

void standin_delay_next(const char* type_name, const char* member, double seconds, int count) {
    using namespace zorbic::standin;
    if (type_name == nullptr || member == nullptr || count <= 0) {
        return;
    }
    registry& r = the_registry();
    std::lock_guard lock(r.mutex);
    // Anything not above zero, NaN included, is stored as 0. Such an entry still takes its place
    // in the queue and is used up by `count` calls without sleeping.
    r.entries[{type_name, member}].delays.push_back({seconds > 0 ? seconds : 0, count});
    injections_armed.fetch_add(1, std::memory_order_relaxed);
}

// Clears the entries and the counter under one lock; otherwise an entry armed between the two
// steps could stay queued with the counter at zero, and enter() would pass it by. A call already
// sleeping has taken its failure and still returns it.
void standin_reset_injections() {
    using namespace zorbic::standin;
    registry& r = the_registry();
    std::lock_guard lock(r.mutex);
    r.entries.clear();
    injections_armed.store(0, std::memory_order_relaxed);
}

// Gives the type names when type_name is null, otherwise that type's members; an unknown type
// gives none. The names are literals that last as long as the library is loaded, and no lock is
// needed because the table is constant.
UINT32 standin_injection_names(const char* type_name, const char** names, UINT32 capacity) {
    using namespace zorbic::standin;
    name_list give{names, capacity};
    for (const injection_type& type : injection_types) {
        if (type_name == nullptr) {
            give(type.name);
        } else if (std::string_view(type_name) == type.name) {
            // Shared members come first, then the type's own; for a type without a base list the
            // first span is empty.
            for (const auto& list : {type.shared, type.members}) {
                for (const char* member : list) {
                    give(member);
                }
            }
        }
    }
    return give.count;
}
