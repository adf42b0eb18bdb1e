// Every interface ID the project declares, against an independent table: the reference IIDs
// collected from mingw-w64's and Wine's headers and IDL and from the platform's documentation,
// which the project keeps in tests/cpp/reference/platform-iids.md (copied from the team's
// shared reference notes; see the note at its top). The stand-in shares our headers, so only a
// table from outside can catch a wrong IID. $ZORBIC_IID_TABLE names another copy of the table
// (a newer one, say); a missing table fails the test.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/abi/base.h"
#include "platform/abi/collections.h"
#include "platform/abi/foundation.h"
#include "platform/abi/media_core.h"
#include "platform/abi/mediaproperties.h"
#include "platform/abi/property_value.h"
#include "platform/abi/storage.h"
#include "platform/abi/streams.h"
#include "platform/abi/transcoding.h"
#include "platform/com_ptr.h"
#include "platform/hstring.h"

namespace zorbic::tests {
namespace {

namespace abi = zorbic::abi;
namespace fs = std::filesystem;

// Writes a GUID as upper-case, zero-padded hex with dashes and no braces. The IIDs read from the
// table and from the headers are upper-cased before they meet this text, so plain string equality
// decides every comparison; a change of format here has to be made there too.
std::string text_of(const GUID& g) {
    // 32 hex digits, four dashes and the terminating NUL make 37.
    char text[37];
    // Data1 is cast because %X reads an unsigned int and Data1 is an unsigned long on Windows; the
    // 16-bit and 8-bit fields are promoted to int by the call itself.
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                  g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

// The source root, from this file's own path (the build names sources by absolute path).
fs::path source_root() { return fs::path(__FILE__).parent_path().parent_path().parent_path(); }

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (any case). Plain string checks rather than
// <regex>, whose inlined std::function code GCC warns about in sanitizer builds.
bool is_guid_text(const std::string& text) {
    // With the length fixed at 36, the dash positions below are sure to exist and nothing can
    // follow the last digit.
    if (text.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Groups of 8, 4, 4, 4 and 12 digits put the dashes at 8, 8+1+4 = 13, 18 and 23.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // The cast matters because isxdigit is undefined for negative values, and cells can hold
        // UTF-8 bytes above 0x7F, such as those of the long dash.
        if (dash ? text[i] != '-' : std::isxdigit(static_cast<unsigned char>(text[i])) == 0) {
            return false;
        }
    }
    return true;
}

// The table's markdown escapes of angle brackets ("IAsyncOperation\<T\>") undone.
std::string unescaped(const std::string& cell) {
    std::string out;
    for (std::size_t i = 0; i < cell.size(); ++i) {
        // Drops just the backslash; the bracket after it is appended on the next pass. A backslash
        // before another character, or at the very end of the cell, stays.
        if (cell[i] == '\\' && i + 1 < cell.size() && (cell[i + 1] == '<' || cell[i + 1] == '>')) {
            continue;
        }
        out += cell[i];
    }
    return out;
}

// The reference table's rows: interface name as the table writes it (with `\<` unescaped),
// and its reference IID, upper case, or "" where the table has none ("—").
std::multimap<std::string, std::string> read_reference(std::string* where) {
    // The variable wins as soon as it is set, even to a path that can't be opened: there is no
    // fallback to the project's copy.
    const char* other = std::getenv("ZORBIC_IID_TABLE");
    const fs::path path = other != nullptr
                              ? fs::path(other)
                              : source_root() / "tests" / "cpp" / "reference" / "platform-iids.md";
    *where = path.string();
    // `where` is filled before this, so the path is known to the caller even when opening fails. A
    // file that can't be opened gives an empty map, which SetUp turns into a failure.
    std::ifstream file(path);
    // A multimap, since the table may list one name in several rows; each of them is kept and
    // later compared.
    std::multimap<std::string, std::string> rows;
    if (!file) {
        return rows;
    }
    bool iid_table = false;  // inside a table whose second column is an IID
    std::string line;
    while (std::getline(file, line)) {
        // A line that doesn't start with a pipe, blank lines included, ends the current table. The
        // flag must then be set again by the next header, so a later table with other columns
        // isn't read as IIDs.
        if (line.empty() || line[0] != '|') {
            iid_table = false;
            continue;
        }
        std::vector<std::string> cells;
        // The leading pipe is cut off so that cells[0] is the first column: "| A | B |" gives "A"
        // and "B". Nothing after the last pipe means no extra cell.
        std::stringstream row(line.substr(1));
        for (std::string cell; std::getline(row, cell, '|');) {
            const auto first = cell.find_first_not_of(' ');
            const auto last = cell.find_last_not_of(' ');
            // A cell of spaces alone has no first character, and substr(npos) would throw, so it
            // becomes the empty string.
            cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
        }
        // The dash test also holds for an empty first cell, where nothing is found either, so rows
        // without a name are dropped here too.
        if (cells.size() < 2 || cells[0].find_first_not_of('-') == std::string::npos) {
            continue;  // the line under a header
        }
        // rfind with position 0 is a prefix test, so a header such as "IID (reference)" counts as
        // well as a bare "IID".
        if (cells[1].rfind("IID", 0) == 0) {
            iid_table = true;  // a header
            continue;
        }
        // Rows of tables whose second column isn't headed as an IID stop here; their cells never
        // reach the map.
        if (!iid_table) {
            continue;
        }
        std::string name = unescaped(cells[0]);
        std::string iid = cells[1];
        for (char& c : iid) {
            // Matches the upper case that text_of writes. The bytes of the long dash tested below
            // aren't letters in the default "C" locale and pass through unchanged.
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        if (is_guid_text(iid)) {
            rows.emplace(std::move(name), std::move(iid));
        } else if (iid.rfind("\xE2\x80\x94", 0) == 0) {  // "—": no reference
            // The row is kept with an empty IID rather than skipped: its name is then still found
            // by the lookup, and the interface is reported as unverified instead of failing for a
            // missing row.
            rows.emplace(std::move(name), "");
        }  // other rows (the marshaler's class id) carry no IID
    }
    return rows;
}

// One IID the project declares, and the names the reference table gives it (none: no outside
// reference can exist, or none was found; `why` says which).
struct declared_iid {
    // The label in failure messages and in the unverified list. It isn't looked up in the table,
    // so it may differ from the names there.
    const char* project_name;
    GUID iid;
    // Each name must equal the table's first column exactly, after unescaping and including any
    // namespace prefix, and each must have a row. Two names, as for IErrorInfo, mean that both
    // rows are compared.
    std::vector<const char*> reference_names;
    // Printed just for entries without reference names. An entry that has names but whose rows
    // hold no IID is reported as "no reference IID" instead.
    const char* why = "";
};

// The project's side of all three comparisons. The IIDs are taken from the headers' own constants,
// not typed in again, so a wrong value there reaches the comparison. A new interface needs an
// entry here, or EveryDeclarationIsCompared fails; a new table row needs its name in one, or
// EveryReferenceRowIsClaimed does.
std::vector<declared_iid> declared_iids() {
    using namespace zorbic::abi;
    using std::int16_t;
    using std::int64_t;
    using std::uint32_t;
    using std::uint64_t;
    using std::uint8_t;
    // The order has no effect, as lookups go by name or by IID text. An entry with an empty name
    // list isn't checked against the table, but its IID still counts as listed when the headers
    // are scanned.
    return {
        // COM and Windows Runtime base (platform/abi/base.h, foundation.h).
        {"IUnknown", iid_v<IUnknown>, {"IUnknown"}},
        {"IInspectable", iid_v<IInspectable>, {"IInspectable"}},
        {"IAgileObject", iid_v<IAgileObject>, {"IAgileObject"}},
        {"IMarshal", iid_v<IMarshal>, {"IMarshal"}},
        {"IErrorInfo", iid_v<IErrorInfo>, {"IErrorInfo", "IErrorInfo (COM)"}},
        {"IRestrictedErrorInfo", iid_v<IRestrictedErrorInfo>, {"IRestrictedErrorInfo"}},
        {"IActivationFactory", iid_v<IActivationFactory>, {"IActivationFactory"}},
        {"IAsyncInfo", iid_v<IAsyncInfo>, {"IAsyncInfo"}},
        {"IApiInformationStatics", iid_v<IApiInformationStatics>, {"IApiInformationStatics"}},
        {"IPythonObjectSource", iid_v<IPythonObjectSource>, {}, "the project's own interface"},
        // The generic interfaces' own IIDs.
        {"generic IAsyncOperation", generic::IAsyncOperation, {"generic IAsyncOperation<TResult>"}},
        {"generic AsyncOperationCompletedHandler",
         generic::AsyncOperationCompletedHandler,
         {"generic AsyncOperationCompletedHandler<TResult>"}},
        {"generic IAsyncActionWithProgress",
         generic::IAsyncActionWithProgress,
         {"Windows.Foundation generic IAsyncActionWithProgress<TProgress>"}},
        {"generic AsyncActionWithProgressCompletedHandler",
         generic::AsyncActionWithProgressCompletedHandler,
         {"Windows.Foundation generic AsyncActionWithProgressCompletedHandler<TProgress>"}},
        {"generic AsyncActionProgressHandler",
         generic::AsyncActionProgressHandler,
         {"Windows.Foundation generic AsyncActionProgressHandler<TProgress>"}},
        {"generic IReference", generic::IReference, {"generic IReference<T>"}},
        {"generic IIterator", generic::IIterator, {"generic IIterator<T>"}},
        {"generic IIterable", generic::IIterable, {"generic IIterable<T>"}},
        {"generic IKeyValuePair", generic::IKeyValuePair, {"generic IKeyValuePair<K,V>"}},
        {"generic IMapView", generic::IMapView, {"generic IMapView<K,V>"}},
        {"generic IMap", generic::IMap, {"Windows.Foundation.Collections generic IMap<K, V>"}},
        // Windows.Foundation and its collections.
        {"IPropertyValue", iid_v<IPropertyValue>, {"Windows.Foundation.IPropertyValue"}},
        {"IPropertyValueStatics",
         iid_v<IPropertyValueStatics>,
         {"Windows.Foundation.IPropertyValueStatics"}},
        {"IPropertySet", iid_v<IPropertySet>, {"Windows.Foundation.Collections.IPropertySet"}},
        // Windows.Media.Core, Windows.Media.MediaProperties.
        {"IMediaSource", iid_v<IMediaSource>, {"Windows.Media.Core.IMediaSource"}},
        {"IMediaSource2", iid_v<IMediaSource2>, {"Windows.Media.Core.IMediaSource2"}},
        {"IMediaSourceStatics",
         iid_v<IMediaSourceStatics>,
         {"Windows.Media.Core.IMediaSourceStatics"}},
        {"IMediaRatio", iid_v<IMediaRatio>, {"Windows.Media.MediaProperties.IMediaRatio"}},
        {"IMediaEncodingProperties",
         iid_v<IMediaEncodingProperties>,
         {"Windows.Media.MediaProperties.IMediaEncodingProperties"}},
        {"IVideoEncodingProperties",
         iid_v<IVideoEncodingProperties>,
         {"Windows.Media.MediaProperties.IVideoEncodingProperties"}},
        {"IAudioEncodingProperties",
         iid_v<IAudioEncodingProperties>,
         {"Windows.Media.MediaProperties.IAudioEncodingProperties"}},
        {"IContainerEncodingProperties",
         iid_v<IContainerEncodingProperties>,
         {"Windows.Media.MediaProperties.IContainerEncodingProperties"}},
        {"IMediaEncodingProfile",
         iid_v<IMediaEncodingProfile>,
         {"Windows.Media.MediaProperties.IMediaEncodingProfile"}},
        {"IMediaEncodingProfileStatics",
         iid_v<IMediaEncodingProfileStatics>,
         {"Windows.Media.MediaProperties.IMediaEncodingProfileStatics"}},
        {"IMediaEncodingProfileStatics2",
         iid_v<IMediaEncodingProfileStatics2>,
         {"Windows.Media.MediaProperties.IMediaEncodingProfileStatics2"}},
        // Windows.Storage, Windows.Storage.Streams.
        {"IStorageItem", iid_v<IStorageItem>, {"IStorageItem"}},
        {"IStorageFile", iid_v<IStorageFile>, {"Windows.Storage.IStorageFile"}},
        {"IStorageFolder", iid_v<IStorageFolder>, {"IStorageFolder"}},
        {"IStorageFileStatics",
         iid_v<IStorageFileStatics>,
         {"Windows.Storage.IStorageFileStatics"}},
        {"IStorageFolderStatics",
         iid_v<IStorageFolderStatics>,
         {"Windows.Storage.IStorageFolderStatics"}},
        {"IInputStream", iid_v<IInputStream>, {"Windows.Storage.Streams.IInputStream"}},
        {"IOutputStream", iid_v<IOutputStream>, {"Windows.Storage.Streams.IOutputStream"}},
        {"IRandomAccessStream",
         iid_v<IRandomAccessStream>,
         {"Windows.Storage.Streams.IRandomAccessStream"}},
        // Windows.Media.Transcoding.
        {"IPrepareTranscodeResult",
         iid_v<IPrepareTranscodeResult>,
         {"Windows.Media.Transcoding.IPrepareTranscodeResult"}},
        {"IMediaTranscoder",
         iid_v<IMediaTranscoder>,
         {"Windows.Media.Transcoding.IMediaTranscoder"}},
        {"IMediaTranscoder2",
         iid_v<IMediaTranscoder2>,
         {"Windows.Media.Transcoding.IMediaTranscoder2"}},
        // Parameterized instances, computed from the generic IIDs and the type signatures.
        {"IAsyncOperation<PrepareTranscodeResult>",
         iid_v<IAsyncOperation<PrepareTranscodeResult>>,
         {"IAsyncOperation<PrepareTranscodeResult>"}},
        {"AsyncOperationCompletedHandler<PrepareTranscodeResult>",
         iid_v<IAsyncOperationCompletedHandler<PrepareTranscodeResult>>,
         {"AsyncOperationCompletedHandler<PrepareTranscodeResult>"}},
        {"IAsyncActionWithProgress<Double>",
         iid_v<IAsyncActionWithProgress<double>>,
         {"IAsyncActionWithProgress<Double>"}},
        {"AsyncActionProgressHandler<Double>",
         iid_v<IAsyncActionProgressHandler<double>>,
         {"AsyncActionProgressHandler<Double>"}},
        {"AsyncActionWithProgressCompletedHandler<Double>",
         iid_v<IAsyncActionWithProgressCompletedHandler<double>>,
         {"AsyncActionWithProgressCompletedHandler<Double>"}},
        {"IAsyncOperation<StorageFile>",
         iid_v<IAsyncOperation<StorageFile>>,
         {"IAsyncOperation<StorageFile>"}},
        {"AsyncOperationCompletedHandler<StorageFile>",
         iid_v<IAsyncOperationCompletedHandler<StorageFile>>,
         {"AsyncOperationCompletedHandler<StorageFile>"}},
        {"IAsyncOperation<StorageFolder>",
         iid_v<IAsyncOperation<StorageFolder>>,
         {"IAsyncOperation<StorageFolder>"}},
        {"AsyncOperationCompletedHandler<StorageFolder>",
         iid_v<IAsyncOperationCompletedHandler<StorageFolder>>,
         {"AsyncOperationCompletedHandler<StorageFolder>"}},
        {"IAsyncOperation<IRandomAccessStream>",
         iid_v<IAsyncOperation<IRandomAccessStream>>,
         {"IAsyncOperation<IRandomAccessStream>"}},
        {"AsyncOperationCompletedHandler<IRandomAccessStream>",
         iid_v<IAsyncOperationCompletedHandler<IRandomAccessStream>>,
         {"AsyncOperationCompletedHandler<IRandomAccessStream>"}},
        {"IAsyncOperation<UInt32>", iid_v<IAsyncOperation<uint32_t>>, {"IAsyncOperation<UInt32>"}},
        {"AsyncOperationCompletedHandler<UInt32>",
         iid_v<IAsyncOperationCompletedHandler<uint32_t>>,
         {"AsyncOperationCompletedHandler<UInt32>"}},
        {"IMap<String, Object>", iid_v<IPropertySetMap>, {"IMap<String, Object>"}},
        {"IKeyValuePair<String, Object>",
         iid_v<IPropertySetPair>,
         {"IKeyValuePair<String, Object>"}},
        {"IIterable<IKeyValuePair<String, Object>>",
         iid_v<IPropertySetIterable>,
         {"IIterable<IKeyValuePair<String, Object>>"}},
        {"IIterator<IKeyValuePair<String, Object>>",
         iid_v<IPropertySetIterator>,
         {"IIterator<IKeyValuePair<String, Object>>"}},
        {"IMapView<String, Object>",
         iid_v<IPropertySetMapView>,
         {},
         "computed only; no header lists the instance"},
        {"IReference<UInt8>", iid_v<IReference<uint8_t>>, {"IReference<UInt8>"}},
        {"IReference<Int16>", iid_v<IReference<int16_t>>, {"IReference<Int16>"}},
        {"IReference<UInt16>",
         iid_v<IReference<std::uint16_t>>,
         {},
         "computed only; no header lists the instance"},
        {"IReference<Int32>",
         iid_v<IReference<std::int32_t>>,
         {},
         "computed only; no header lists the instance"},
        {"IReference<UInt32>", iid_v<IReference<uint32_t>>, {"IReference<UInt32>"}},
        {"IReference<Int64>", iid_v<IReference<int64_t>>, {"IReference<Int64>"}},
        {"IReference<UInt64>", iid_v<IReference<uint64_t>>, {"IReference<UInt64>"}},
        {"IReference<Single>", iid_v<IReference<float>>, {"IReference<Single>"}},
        {"IReference<Double>", iid_v<IReference<double>>, {"IReference<Double>"}},
        {"IReference<Char16>",
         iid_v<IReference<WCHAR>>,
         {},
         "computed only; no header lists the instance"},
        {"IReference<Boolean>", iid_v<IReference<bool>>, {"IReference<Boolean>"}},
        {"IReference<String>",
         iid_v<IReference<HSTRING>>,
         {},
         "computed only; no header lists the instance"},
        {"IReference<Guid>", iid_v<IReference<GUID>>, {"IReference<Guid>"}},
        {"IReference<DateTime>", iid_v<IReference<DateTime>>, {"IReference<DateTime>"}},
        {"IReference<TimeSpan>", iid_v<IReference<TimeSpan>>, {"IReference<TimeSpan>"}},
        {"IReference<Point>", iid_v<IReference<Point>>, {"IReference<Point>"}},
        {"IReference<Size>", iid_v<IReference<Size>>, {"IReference<Size>"}},
        {"IReference<Rect>", iid_v<IReference<Rect>>, {"IReference<Rect>"}},
    };
}

// Shares one parsed copy of the table among the tests below. The members are static because
// SetUpTestSuite is, and the tests just read them, so they can run in any order.
class InterfaceIds : public testing::Test {
  protected:
    static void SetUpTestSuite() { reference_ = read_reference(&where_); }
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so a missing table gives one
        // message with its path instead of one for each interface. It is needed for
        // EveryReferenceRowIsClaimed too, whose loop over an empty table would pass.
        ASSERT_FALSE(reference_.empty())
            << "the reference table of interface IDs is missing or has no rows; looked for "
            << where_ << " (the project keeps it in tests/cpp/reference/)";
    }

    static std::multimap<std::string, std::string> reference_;
    // The path that was tried, set whether or not the file could be opened.
    static std::string where_;
};

std::multimap<std::string, std::string> InterfaceIds::reference_;
std::string InterfaceIds::where_;

// Looks up each name of each entry and compares every row found. The checks are non-fatal, so one
// run reports all the wrong IIDs, and entries that met no reference IID are listed at the end
// without failing the test.
TEST_F(InterfaceIds, MatchTheReferenceTable) {
    std::vector<std::string> unverified;
    for (const declared_iid& d : declared_iids()) {
        // Adds the interface's label to any failure in this pass; the messages below name just the
        // table's row.
        SCOPED_TRACE(d.project_name);
        bool verified = false;
        for (const char* name : d.reference_names) {
            // The range covers all rows with this name. An empty one means the table lacks the
            // name, which fails here, and the loop below then has nothing to do.
            const auto [first, last] = reference_.equal_range(name);
            EXPECT_NE(first, last) << "the reference table has no row \"" << name << "\"";
            for (auto row = first; row != last; ++row) {
                // An empty IID is a row the table has without a reference, so there is nothing to
                // compare and it doesn't count as verified.
                if (!row->second.empty()) {
                    EXPECT_EQ(text_of(d.iid), row->second) << "row \"" << name << "\"";
                    // Means that a comparison took place, not that it succeeded; a mismatch has
                    // already failed the test and needn't appear in the unverified list as well.
                    verified = true;
                }
            }
        }
        if (!verified) {
            // One entry reads, for example, "IMapView<String, Object>", its computed IID, then
            // "(computed only; no header lists the instance)".
            unverified.push_back(std::string(d.project_name) + " " + text_of(d.iid) + " (" +
                                 (d.reference_names.empty() ? d.why : "no reference IID") + ")");
        }
    }
    std::string list;
    for (const std::string& u : unverified) {
        list += "\n  " + u;
    }
    // Puts the list into the test report as a property of this test; the printf below shows the
    // same on the console, where a passing test would otherwise say nothing about it.
    RecordProperty("unverified", list);
    std::printf("interface IDs without an outside reference (%zu):%s\n", unverified.size(),
                list.c_str());
}

// Every row of the table is one of the project's IIDs: a row nobody claims is an interface
// the table checked under a name the test doesn't know, or one the project no longer declares.
TEST_F(InterfaceIds, EveryReferenceRowIsClaimed) {
    // Holds std::string rather than the entries' const char*, so that names are matched by their
    // text and not by address.
    std::set<std::string> claimed;
    for (const declared_iid& d : declared_iids()) {
        claimed.insert(d.reference_names.begin(), d.reference_names.end());
    }
    // Rows without a reference IID must be claimed as well, since just the name is looked at.
    for (const auto& [name, iid] : reference_) {
        EXPECT_TRUE(claimed.count(name) != 0) << "no project IID claims the row \"" << name << "\"";
    }
}

// The IIDs a header declares: `ZORBIC_IID(Name, "...")` and
// `inline constexpr GUID name = make_guid("...")` (with or without zorbic::abi::).
std::vector<std::string> declared_iid_texts(const std::string& text) {
    // Gives the first position at or after `at` that isn't white space, line breaks included, or
    // text.size() when the text runs out.
    const auto skip_space = [&](std::size_t at) {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) != 0) {
            ++at;
        }
        return at;
    };
    // Steps over `word` if it stands at `at` and otherwise returns `at` unchanged, which makes the
    // word optional. `at` must not exceed text.size(), or compare throws; the callers pass at most
    // one past a character they found.
    const auto skip_word = [&](std::size_t at, const char* word) {
        const std::string w(word);
        return text.compare(at, w.size(), w) == 0 ? at + w.size() : at;
    };
    // The quoted IID at `at`, after the optional make_guid( prefix; empty when there is none.
    const auto quoted_iid = [&](std::size_t at) -> std::string {
        // Read from the inside out: white space, an optional zorbic::abi::, an optional
        // make_guid(, white space again. A declaration may therefore break its line before the
        // prefix or before the quote.
        at = skip_space(skip_word(skip_word(skip_space(at), "zorbic::abi::"), "make_guid("));
        if (at >= text.size() || text[at] != '"') {
            return {};
        }
        // Near the end of the text substr returns fewer than 36 characters, and is_guid_text then
        // rejects the result by its length.
        std::string iid = text.substr(at + 1, 36);
        // With the opening quote at `at`, the IID fills at+1 to at+36 and the closing quote must
        // be at at+37. The order of the tests matters: 36 characters found prove that at+37 is
        // within the text, so compare can't throw.
        return is_guid_text(iid) && text.compare(at + 37, 1, "\"") == 0 ? iid : std::string{};
    };
    std::vector<std::string> out;
    const std::string macro = "ZORBIC_IID(";
    // Resuming one character further on guarantees progress and can't find the same occurrence
    // again.
    for (std::size_t at = text.find(macro); at != std::string::npos;
         at = text.find(macro, at + 1)) {
        // The first comma after the macro's name marks where the IID is expected, so the interface
        // name itself must not hold one. An occurrence with no quoted IID after that comma adds
        // nothing.
        const std::size_t comma = text.find(',', at);
        if (comma != std::string::npos) {
            if (std::string iid = quoted_iid(comma + 1); !iid.empty()) {
                out.push_back(std::move(iid));
            }
        }
    }
    // The trailing space belongs to the pattern: the constant's name is taken to start right after
    // it.
    const std::string constant = "inline constexpr GUID ";
    for (std::size_t at = text.find(constant); at != std::string::npos;
         at = text.find(constant, at + 1)) {
        std::size_t end = at + constant.size();
        // Steps over the constant's name. In `inline constexpr GUID IMap = make_guid("...")` it
        // stops at the space after IMap, skip_space moves on to the equals sign, and the IID is
        // looked for behind that.
        while (end < text.size() &&
               (std::isalnum(static_cast<unsigned char>(text[end])) != 0 || text[end] == '_')) {
            ++end;
        }
        end = skip_space(end);
        // Something must stand between the pattern and the equals sign. GUID constants that are
        // initialized in another way, or from something other than a quoted IID, are passed over.
        if (end > at + constant.size() && end < text.size() && text[end] == '=') {
            if (std::string iid = quoted_iid(end + 1); !iid.empty()) {
                out.push_back(std::move(iid));
            }
        }
    }
    return out;
}

// Every IID the headers declare, by ZORBIC_IID or as a generic interface's own IID, is in the
// list above: a new declaration can't escape the comparison.
TEST_F(InterfaceIds, EveryDeclarationIsCompared) {
    // Keyed by IID text, since the scan of the headers yields IIDs without their names.
    std::set<std::string> listed;
    for (const declared_iid& d : declared_iids()) {
        listed.insert(text_of(d.iid));
    }
    // Counts the declarations seen, so that a scan that finds none can't pass for one in which all
    // were listed.
    std::size_t found = 0;
    // Reads the headers from the source tree, which must therefore be present where the test runs.
    // Subdirectories aren't entered, and a missing directory throws, which fails the test.
    for (const auto& entry : fs::directory_iterator(source_root() / "platform" / "abi")) {
        if (entry.path().extension() != ".h") {
            continue;
        }
        std::ifstream file(entry.path());
        std::stringstream whole;
        whole << file.rdbuf();
        // Each IID is taken by value because it is changed in place: a header may write it in
        // lower case, while text_of gives upper case.
        for (std::string iid : declared_iid_texts(whole.str())) {
            for (char& c : iid) {
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
            ++found;
            EXPECT_TRUE(listed.count(iid) != 0)
                << iid << " declared in " << entry.path().filename().string()
                << " is not compared with the reference table";
        }
    }
    // A lower bound rather than an exact count, so new declarations don't require a change here.
    // It fails when the patterns no longer match how the headers declare their IIDs, where the
    // loop above would have little or nothing to check.
    EXPECT_GE(found, 40u) << "the declarations in platform/abi were not found";
}

#if defined(_WIN32)
// The OS's own objects answer the project's IIDs: a query with a wrong IID fails there, while
// the stand-in, which shares our headers, can't tell.
TEST(InterfaceIdsOfTheSystem, ItsObjectsAnswerThem) {
    ICreateErrorInfo* created = nullptr;
    // Fatal, because the holder made next is dereferenced at once.
    ASSERT_EQ(CreateErrorInfo(&created), S_OK);
    // CreateErrorInfo hands its caller a reference; steal takes it over without adding another, so
    // the holder's release is the one that balances it.
    const com_ptr<ICreateErrorInfo> error_object(created, steal);
    com_ptr<IErrorInfo> error_info;
    EXPECT_EQ(error_object->QueryInterface(abi::iid_v<IErrorInfo>, error_info.put_void()), S_OK);

    // The null outer object asks for a marshaler that isn't aggregated, so the IUnknown received
    // is its own and can be queried for IMarshal directly.
    com_ptr<IUnknown> marshaler;
    ASSERT_EQ(CoCreateFreeThreadedMarshaler(nullptr, marshaler.put()), S_OK);
    com_ptr<IMarshal> marshal;
    EXPECT_EQ(marshaler->QueryInterface(abi::iid_v<IMarshal>, marshal.put_void()), S_OK);

    // Activation needs an apartment, as on Windows (newer Wine refuses without one too).
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    // Leaves the apartment on each way out, the early return of a failed ASSERT included. It is
    // declared before the factory and the interfaces queried from it, so those are released first,
    // while the apartment still exists. Copying is deleted because a second destructor would
    // uninitialize twice.
    struct leave_apartment {
        leave_apartment() = default;
        leave_apartment(const leave_apartment&) = delete;
        leave_apartment& operator=(const leave_apartment&) = delete;
        ~leave_apartment() { CoUninitialize(); }
    } const leave;
    // A named object, as the reference string has to stay alive while the activation call uses its
    // handle.
    const hstring_reference class_name(ZORBIC_W("Windows.Foundation.Metadata.ApiInformation"));
    com_ptr<IActivationFactory> factory;
    // The first check of IActivationFactory's IID: the system looks for that interface on the
    // class's factory. It is fatal because the queries below go through the pointer.
    ASSERT_EQ(RoGetActivationFactory(class_name.get(), abi::iid_v<IActivationFactory>,
                                     factory.put_void()),
              S_OK);
    com_ptr<IInspectable> inspectable;
    EXPECT_EQ(factory->QueryInterface(abi::iid_v<IInspectable>, inspectable.put_void()), S_OK);
    com_ptr<abi::IApiInformationStatics> statics;
    // A runtime class's static members are interfaces of its activation factory, so this query
    // goes to the factory and needs no instance.
    EXPECT_EQ(factory->QueryInterface(abi::iid_v<abi::IApiInformationStatics>, statics.put_void()),
              S_OK);
}
#endif

}  // namespace
}  // namespace zorbic::tests
