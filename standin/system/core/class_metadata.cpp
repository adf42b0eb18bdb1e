// The class metadata table (see class_metadata.h).
#include <algorithm>
#include <iterator>
#include <string_view>

#include "standin/control.h"
#include "standin/system/core/class_metadata.h"
#include "standin/system/core/strings.h"

namespace zorbic::standin {
namespace {

// Holds fixed tables that describe Windows Runtime types, enums and API contracts by name, and
// answers lookups in them. Member rows are built at compile time by two small helpers and gathered
// into one array per type; a further table ties each full type name to a span over its array. The
// three find functions share one linear search and return a pointer into these tables, or null.
// The exported listing function walks the type table directly and hands out names instead of
// entries. Nothing is written after compilation, so no call order or locking is needed.
constexpr member_metadata method(const char* name, int arity) {
    return {name, false, arity, false};
}
// The arity of -1 lies outside the range of real parameter counts, so a property row cannot be
// mistaken for a method that takes no parameters.
constexpr member_metadata property(const char* name, bool writable) {
    return {name, true, -1, writable};
}

// Each overload has its own row, with the same name and a different arity. Code that searches by
// name alone must therefore expect repeats: these 13 rows hold 11 distinct names.
constexpr member_metadata media_transcoder[] = {
    method("AddAudioEffect", 1),
    method("AddAudioEffect", 3),
    method("AddVideoEffect", 1),
    method("AddVideoEffect", 3),
    method("ClearEffects", 0),
    method("PrepareFileTranscodeAsync", 3),
    method("PrepareStreamTranscodeAsync", 3),
    method("PrepareMediaStreamSourceTranscodeAsync", 3),
    property("TrimStartTime", true),
    property("TrimStopTime", true),
    property("AlwaysReencode", true),
    property("HardwareAccelerationEnabled", true),
    property("VideoProcessingAlgorithm", true),
};

constexpr member_metadata prepare_transcode_result[] = {
    method("TranscodeAsync", 0),
    property("CanTranscode", false),
    property("FailureReason", false),
};

constexpr member_metadata async_info[] = {
    method("Cancel", 0),       method("Close", 0),           property("Id", false),
    property("Status", false), property("ErrorCode", false),
};

// Holds only the members the operation adds. Status, Cancel and the rest are listed under
// IAsyncInfo, and a lookup of this type does not merge them in.
constexpr member_metadata async_operation[] = {
    method("GetResults", 0),
    property("Completed", true),
};

constexpr member_metadata async_action_with_progress[] = {
    method("GetResults", 0),
    property("Completed", true),
    property("Progress", true),
};

constexpr member_metadata api_information[] = {
    method("IsTypePresent", 1),
    method("IsMethodPresent", 2),
    method("IsMethodPresent", 3),
    method("IsEventPresent", 2),
    method("IsPropertyPresent", 2),
    method("IsReadOnlyPropertyPresent", 2),
    method("IsWriteablePropertyPresent", 2),
    method("IsEnumNamedValuePresent", 2),
    method("IsApiContractPresent", 2),
    method("IsApiContractPresent", 3),
};

// Windows.Foundation.Collections.PropertySet: IMap<String, Object> and IIterable.
constexpr member_metadata property_set[] = {
    method("Lookup", 1), method("HasKey", 1), method("GetView", 0), method("Insert", 2),
    method("Remove", 1), method("Clear", 0),  method("First", 0),   property("Size", false),
};

// Windows.Foundation.PropertyValue: the scalar creators of its statics.
constexpr member_metadata property_value[] = {
    method("CreateEmpty", 0),    method("CreateUInt8", 1),       method("CreateInt16", 1),
    method("CreateUInt16", 1),   method("CreateInt32", 1),       method("CreateUInt32", 1),
    method("CreateInt64", 1),    method("CreateUInt64", 1),      method("CreateSingle", 1),
    method("CreateDouble", 1),   method("CreateChar16", 1),      method("CreateBoolean", 1),
    method("CreateString", 1),   method("CreateInspectable", 1), method("CreateGuid", 1),
    method("CreateDateTime", 1), method("CreateTimeSpan", 1),    method("CreatePoint", 1),
    method("CreateSize", 1),     method("CreateRect", 1),
};

// Windows.Storage, Windows.Storage.Streams, Windows.Media.Core, Windows.Media.MediaProperties:
// the members that the stand-ins of these namespaces implement.
constexpr member_metadata storage_file[] = {
    method("GetFileFromPathAsync", 1), method("OpenAsync", 1),      property("Name", false),
    property("Path", false),           property("FileType", false),
};

// Static and instance members share one list, and a row has no mark to tell them apart:
// GetFolderFromPathAsync is static, CreateFileAsync is not.
constexpr member_metadata storage_folder[] = {
    method("GetFolderFromPathAsync", 1),
    method("CreateFileAsync", 1),
    method("CreateFileAsync", 2),
    property("Name", false),
    property("Path", false),
};

// Two rows of the type table, the stream interface and the in-memory stream class, point to this
// array, so an edit here changes what both report.
constexpr member_metadata random_access_stream[] = {
    method("Seek", 1),          property("Size", true),      property("Position", false),
    property("CanRead", false), property("CanWrite", false),
};

constexpr member_metadata media_source[] = {
    method("CreateFromStorageFile", 1),
    method("CreateFromStream", 2),
};

constexpr member_metadata media_encoding_profile[] = {
    method("CreateM4a", 1),      method("CreateMp3", 1),  method("CreateMp4", 1),
    method("CreateWav", 1),      property("Audio", true), property("Video", true),
    property("Container", true),
};

constexpr member_metadata video_encoding_properties[] = {
    property("Bitrate", true),
    property("Width", true),
    property("Height", true),
    property("FrameRate", false),
    property("PixelAspectRatio", false),
    property("Type", false),
    property("Subtype", true),
};

constexpr member_metadata audio_encoding_properties[] = {
    property("Bitrate", true),       property("ChannelCount", true), property("SampleRate", true),
    property("BitsPerSample", true), property("Type", false),        property("Subtype", true),
};

constexpr member_metadata container_encoding_properties[] = {
    property("Type", false),
    property("Subtype", true),
};

// Both parts are writable although FrameRate and PixelAspectRatio are read-only above: a caller
// changes the ratio object it gets from them and does not replace it.
constexpr member_metadata media_ratio[] = {
    property("Numerator", true),
    property("Denominator", true),
};

// Names must be complete, including the `1 suffix of generic types, because lookups compare the
// whole string. Each span takes its length from the array, so a new member row needs no change
// here, but a new type needs a row or it cannot be found. Keep names unique: a search stops at the
// first match.
constexpr type_metadata types[] = {
    {"Windows.Media.Transcoding.MediaTranscoder", media_transcoder},
    {"Windows.Media.Transcoding.PrepareTranscodeResult", prepare_transcode_result},
    {"Windows.Foundation.IAsyncInfo", async_info},
    {"Windows.Foundation.IAsyncOperation`1", async_operation},
    {"Windows.Foundation.IAsyncActionWithProgress`1", async_action_with_progress},
    {"Windows.Foundation.Metadata.ApiInformation", api_information},
    {"Windows.Foundation.Collections.PropertySet", property_set},
    {"Windows.Foundation.PropertyValue", property_value},
    {"Windows.Storage.StorageFile", storage_file},
    {"Windows.Storage.StorageFolder", storage_folder},
    {"Windows.Storage.Streams.IRandomAccessStream", random_access_stream},
    {"Windows.Storage.Streams.InMemoryRandomAccessStream", random_access_stream},
    {"Windows.Media.Core.MediaSource", media_source},
    {"Windows.Media.MediaProperties.MediaEncodingProfile", media_encoding_profile},
    {"Windows.Media.MediaProperties.VideoEncodingProperties", video_encoding_properties},
    {"Windows.Media.MediaProperties.AudioEncodingProperties", audio_encoding_properties},
    {"Windows.Media.MediaProperties.ContainerEncodingProperties", container_encoding_properties},
    {"Windows.Media.MediaProperties.MediaRatio", media_ratio},
};

// The enum arrays hold names only, with no numeric values beside them.
constexpr const char* transcode_failure_reason[] = {"None", "Unknown", "InvalidProfile",
                                                    "CodecNotFound"};
constexpr const char* media_video_processing_algorithm[] = {"Default", "MrfCrf444"};
constexpr const char* async_status[] = {"Started", "Completed", "Canceled", "Error"};
constexpr const char* creation_collision_option[] = {"GenerateUniqueName", "ReplaceExisting",
                                                     "FailIfExists", "OpenIfExists"};
constexpr const char* file_access_mode[] = {"Read", "ReadWrite"};
constexpr const char* audio_encoding_quality[] = {"Auto", "High", "Medium", "Low"};
constexpr const char* video_encoding_quality[] = {
    "Auto", "HD1080p", "HD720p", "Wvga", "Ntsc", "Pal", "Vga", "Qvga", "Uhd2160p", "Uhd4320p"};

constexpr enum_metadata enums[] = {
    {"Windows.Media.Transcoding.TranscodeFailureReason", transcode_failure_reason},
    {"Windows.Media.Transcoding.MediaVideoProcessingAlgorithm", media_video_processing_algorithm},
    {"Windows.Foundation.AsyncStatus", async_status},
    {"Windows.Storage.CreationCollisionOption", creation_collision_option},
    {"Windows.Storage.FileAccessMode", file_access_mode},
    {"Windows.Media.MediaProperties.AudioEncodingQuality", audio_encoding_quality},
    {"Windows.Media.MediaProperties.VideoEncodingQuality", video_encoding_quality},
};

constexpr contract_metadata contracts[] = {
    {"Windows.Foundation.UniversalApiContract", 19},
    {"Windows.Foundation.FoundationContract", 4},
};

// Taking the table by reference to array lets the compiler deduce N, so rows can be added without
// updating a count. Works for any entry type with a name field. The result points into static
// storage: it stays valid for the whole run and must not be freed.
template <typename Entry, std::size_t N>
const Entry* find_by_name(const Entry (&table)[N], std::u16string_view name) noexcept {
    for (const Entry& e : table) {
        // The caller's name is UTF-16 while the tables hold narrow strings, so table names must
        // stay plain ASCII to be matched.
        if (equals_ascii(name, e.name)) {
            return &e;
        }
    }
    return nullptr;
}

}  // namespace

const type_metadata* find_type_metadata(std::u16string_view type_name) noexcept {
    return find_by_name(types, type_name);
}

const enum_metadata* find_enum_metadata(std::u16string_view enum_name) noexcept {
    return find_by_name(enums, enum_name);
}

const contract_metadata* find_contract_metadata(std::u16string_view contract_name) noexcept {
    return find_by_name(contracts, contract_name);
}

}  // namespace zorbic::standin

// With a null type_name this lists the types; otherwise it lists the members of that type, and an
// unknown type gives 0. Enums and contracts are not listed. The caller receives pointers to the
// tables' own strings, not copies, and must not free them.
UINT32 standin_metadata_names(const char* type_name, const char** names, UINT32 capacity) {
    using namespace zorbic::standin;
    name_list give{names, capacity};
    for (const type_metadata& type : types) {
        if (type_name == nullptr) {
            give(type.name);
        } else if (std::string_view(type_name) == type.name) {
            for (auto m = type.members.begin(); m != type.members.end(); ++m) {
                const auto same = [m](const member_metadata& e) {
                    return std::string_view(e.name) == m->name;
                };
                // Looks only at the rows before m, so the first overload is given and later ones
                // are skipped, which keeps table order. For ApiInformation, the second
                // IsMethodPresent and the second IsApiContractPresent are dropped, and 10 rows
                // give 8 names.
                if (std::none_of(type.members.begin(), m, same)) {  // overloads: the name once
                    give(m->name);
                }
            }
        }
    }
    // This can exceed capacity: listing the 18 types with room for 5 stores 5 and returns 18. A
    // caller can pass null names first to learn the size, then call again with a large enough
    // array.
    return give.count;
}
