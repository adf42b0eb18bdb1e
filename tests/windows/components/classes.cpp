// The runtime classes of the Windows test components, behind the project's own interface
// declarations (platform/abi): the availability service (ApiInformation, answering "present"
// unless the script says otherwise), the transcoder and its prepare result, storage files and
// folders with their statics (over the real file system: a missing file fails as Windows fails
// it), encoding profiles, an in-memory stream and media sources. Every member counts its call
// and takes the scripted delay and failure (script.h) under "<class>.<member>" with its ABI
// name; the work of an asynchronous operation does so under "<class>.<member>.Work". Calls of
// interest go to the log with their arguments.
//
// Registered in the test prefix's registry (ActivatableClassId) for each class; the system's
// activation loads the library and asks DllGetActivationFactory.
#include <mutex>
#include <string>
#include <utility>

#include "platform/abi/foundation.h"
#include "platform/abi/media_core.h"
#include "platform/abi/mediaproperties.h"
#include "platform/abi/storage.h"
#include "platform/abi/streams.h"
#include "platform/abi/transcoding.h"
#include "tests/windows/components/async.h"
#include "tests/windows/components/object.h"
#include "tests/windows/components/script.h"

namespace zorbic::components {

// Every component object describes itself for the log (and for the transcoder, which records
// what it was given).
struct ITestDescription : IInspectable {
    // Hands back a new string that the caller must delete. The implementations below do not go
    // through enter, so describing an object for the log adds no counted call and cannot meet a
    // scripted failure.
    virtual HRESULT STDMETHODCALLTYPE Describe(HSTRING* text) = 0;
};

}  // namespace zorbic::components

// The id that describe asks for through iid_v. It has to stand at global scope, which is why the
// namespace is closed and reopened around it, and ahead of describe, the first code to use it.
ZORBIC_IID(zorbic::components::ITestDescription, "3B7E29A4-5C1D-4F0E-9A62-7D0B8E4C1F35");

namespace zorbic::components {

namespace {

using namespace zorbic::abi;

// Returns from the enclosing function when the script makes the call fail, so it fits only
// functions that return HRESULT; the asynchronous work lambdas return an outcome and call enter
// themselves. Out pointers of objects are set to null before it, so that a scripted failure leaves
// the caller with null rather than a stale pointer. The do/while makes the macro a single
// statement, usable under an unbraced if.
#define ENTER(type, member)                                     \
    do {                                                        \
        if (const HRESULT entered = enter(type, member); FAILED(entered)) { \
            return entered;                                     \
        }                                                       \
    } while (false)

// These names serve twice: as the class part of the script key given to enter, and as the
// activation name in the registrations table. A changed spelling therefore breaks both the scripts
// and the lookup in DllGetActivationFactory.
constexpr WCHAR api_information_class[] = L"Windows.Foundation.Metadata.ApiInformation";
constexpr WCHAR transcoder_class[] = L"Windows.Media.Transcoding.MediaTranscoder";
// Used for script keys but absent from the registrations table: a prepare result cannot be
// activated, it comes only from the transcoder's prepare operations.
constexpr WCHAR result_class[] = L"Windows.Media.Transcoding.PrepareTranscodeResult";
constexpr WCHAR file_class[] = L"Windows.Storage.StorageFile";
constexpr WCHAR folder_class[] = L"Windows.Storage.StorageFolder";
constexpr WCHAR profile_class[] = L"Windows.Media.MediaProperties.MediaEncodingProfile";
constexpr WCHAR stream_class[] = L"Windows.Storage.Streams.InMemoryRandomAccessStream";
constexpr WCHAR source_class[] = L"Windows.Media.Core.MediaSource";

// The result is a temporary. Callers write work(member).c_str() inside the call to enter, where
// the temporary lives until that full expression ends; the pointer must not be kept longer.
wstring work(const WCHAR* member) { return wstring(member) + L".Work"; }

// The description of any object, "null" for none, "?" for one not of the components.
wstring describe(IUnknown* object) {
    if (object == nullptr) {
        return L"null";
    }
    // Asking through QueryInterface lets any COM pointer be passed in, whatever interface it was
    // received as, without knowing its concrete class.
    com_ptr<ITestDescription> description;
    if (FAILED(object->QueryInterface(abi::iid_v<ITestDescription>, description.put_void())) ||
        !description) {
        return L"?";
    }
    // Starts as null, which Windows Runtime strings treat as the empty string, so a Describe that
    // sets nothing still leaves a value that can be deleted. The characters are copied into result
    // before the handle is released.
    HSTRING text = nullptr;
    description->Describe(&text);
    wstring result = text_of(text);
    WindowsDeleteString(text);
    return result;
}

// Takes long long so that the 64-bit durations of the trim times fit; enumerations have to be cast
// by the caller, while boolean values print as 0 or 1.
wstring number(long long value) { return std::to_wstring(value); }

// ---- ApiInformation ---------------------------------------------------------------------------

class api_information final : public factory<api_information, IApiInformationStatics> {
  public:
    // The queries differ only in the member name used for the script and in the key that answer
    // looks up. One for a type or a contract passes null as the member, so that the key is the
    // bare name.
    HRESULT STDMETHODCALLTYPE IsTypePresent(HSTRING type, boolean* value) override {
        return answer(L"IsTypePresent", type, nullptr, value);
    }
    HRESULT STDMETHODCALLTYPE IsMethodPresent(HSTRING type, HSTRING method,
                                              boolean* value) override {
        return answer(L"IsMethodPresent", type, method, value);
    }
    // The arity is left out of the key: one entry in the script's absent set covers every arity of
    // the method, and IsMethodPresent for the same name as well.
    HRESULT STDMETHODCALLTYPE IsMethodPresentWithArity(HSTRING type, HSTRING method, UINT32,
                                                       boolean* value) override {
        return answer(L"IsMethodPresentWithArity", type, method, value);
    }
    HRESULT STDMETHODCALLTYPE IsEventPresent(HSTRING type, HSTRING event,
                                             boolean* value) override {
        return answer(L"IsEventPresent", type, event, value);
    }
    HRESULT STDMETHODCALLTYPE IsPropertyPresent(HSTRING type, HSTRING property,
                                                boolean* value) override {
        return answer(L"IsPropertyPresent", type, property, value);
    }
    HRESULT STDMETHODCALLTYPE IsReadOnlyPropertyPresent(HSTRING type, HSTRING property,
                                                        boolean* value) override {
        return answer(L"IsReadOnlyPropertyPresent", type, property, value);
    }
    HRESULT STDMETHODCALLTYPE IsWriteablePropertyPresent(HSTRING type, HSTRING property,
                                                         boolean* value) override {
        return answer(L"IsWriteablePropertyPresent", type, property, value);
    }
    HRESULT STDMETHODCALLTYPE IsEnumNamedValuePresent(HSTRING type, HSTRING name,
                                                      boolean* value) override {
        return answer(L"IsEnumNamedValuePresent", type, name, value);
    }
    // The version is ignored, here and in the major/minor form, so a contract is present or absent
    // as a whole. Its name shares one set of keys with the type names.
    HRESULT STDMETHODCALLTYPE IsApiContractPresentByMajor(HSTRING contract, UINT16,
                                                          boolean* value) override {
        return answer(L"IsApiContractPresentByMajor", contract, nullptr, value);
    }
    HRESULT STDMETHODCALLTYPE IsApiContractPresentByMajorAndMinor(HSTRING contract, UINT16,
                                                                  UINT16,
                                                                  boolean* value) override {
        return answer(L"IsApiContractPresentByMajorAndMinor", contract, nullptr, value);
    }

  private:
    // Builds the key "Type" or "Type.Member" and answers 1 unless exactly that key is in the
    // absent set. Listing only "Windows.Media.Transcoding.MediaTranscoder" makes IsTypePresent
    // answer 0, yet IsMethodPresent for its ClearEffects still answers 1, until
    // "Windows.Media.Transcoding.MediaTranscoder.ClearEffects" is listed too. On a scripted
    // failure value is not written.
    static HRESULT answer(const WCHAR* query, HSTRING type, HSTRING member, boolean* value) {
        ENTER(api_information_class, query);
        wstring key = text_of(type);
        // An empty Windows Runtime string is a null handle, so a query with an empty member name
        // looks up the type alone, with no trailing dot.
        if (member != nullptr) {
            key += L'.';
            key += text_of(member);
        }
        script_state& s = script();
        // Taken only after enter has returned, so a scripted delay is not spent holding the
        // script's mutex. It covers both the query counter and the look into the absent set, which
        // tests may change meanwhile.
        std::lock_guard lock(s.mutex);
        ++s.api_queries;
        *value = s.absent.count(key) == 0;
        return S_OK;
    }
};

// ---- Streams, files, folders ------------------------------------------------------------------

class memory_stream final
    : public implements<memory_stream, IRandomAccessStream, ITestDescription> {
  public:
    static constexpr const WCHAR* class_name = stream_class;

    // The stream keeps a size and a position but no bytes. The origin is only for the description:
    // a file's path when it comes from OpenAsync, "memory" when it is activated directly.
    memory_stream(wstring origin, UINT64 size, bool can_write)
        : origin_(std::move(origin)), size_(size), can_write_(can_write) {}

    HRESULT STDMETHODCALLTYPE get_Size(UINT64* value) override {
        ENTER(stream_class, L"get_Size");
        // Locked after enter, as in the other members, so a scripted delay in one call does not
        // hold up calls on other threads that need the same mutex.
        std::lock_guard lock(mutex_);
        *value = size_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Size(UINT64 value) override {
        ENTER(stream_class, L"put_Size");
        std::lock_guard lock(mutex_);
        size_ = value;
        // Keeps the position within a shrunken stream: at position 25, setting the size to 10
        // moves it to 10, while a position of 5 stays. Growing the stream leaves the position
        // alone.
        position_ = position_ > value ? value : position_;
        return S_OK;
    }
    // Members that answer E_NOTIMPL clear the out pointer and skip enter, so they are neither
    // counted nor open to a scripted delay or failure. One that gains a real body needs ENTER to
    // take part in the script.
    HRESULT STDMETHODCALLTYPE GetInputStreamAt(UINT64, IInputStream** stream) override {
        *stream = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetOutputStreamAt(UINT64, IOutputStream** stream) override {
        *stream = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_Position(UINT64* value) override {
        ENTER(stream_class, L"get_Position");
        std::lock_guard lock(mutex_);
        *value = position_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Seek(UINT64 position) override {
        ENTER(stream_class, L"Seek");
        std::lock_guard lock(mutex_);
        // Stored as given, without comparing it to size_, so the position may lie past the end
        // until put_Size next clamps it.
        position_ = position;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CloneStream(IRandomAccessStream** stream) override {
        *stream = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_CanRead(boolean* value) override {
        ENTER(stream_class, L"get_CanRead");
        *value = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CanWrite(boolean* value) override {
        ENTER(stream_class, L"get_CanWrite");
        *value = can_write_ ? 1 : 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Describe(HSTRING* text) override {
        // A stream opened from C:\a.mp4 reads "stream:C:\a.mp4" in the log. The transcoder's
        // prepare line contains this text, so tests that compare log lines depend on the prefix.
        return make_string(L"stream:" + origin_, text);
    }

  private:
    const wstring origin_;
    // Guards size_ and position_, the two fields that change. origin_ and can_write_ are const and
    // are read without it.
    std::mutex mutex_;
    UINT64 size_;
    UINT64 position_ = 0;
    const bool can_write_;
};

// The last component of a path, and its extension with the dot.
wstring name_of(const wstring& path) {
    // Both separators count, so "C:\in/clip.mp4" gives "clip.mp4". A path without a separator is
    // returned whole, and one that ends in a separator gives an empty name.
    const auto slash = path.find_last_of(L"\\/");
    return slash == wstring::npos ? path : path.substr(slash + 1);
}

// Holds a path and no open handle. The disk is looked at only when an operation runs, so the file
// may be changed, replaced or deleted while this object lives, and the object never blocks access
// to it.
class storage_file final
    : public implements<storage_file, IStorageFile, IStorageItem, ITestDescription> {
  public:
    static constexpr const WCHAR* class_name = file_class;

    explicit storage_file(wstring path) : path_(std::move(path)) {}

    const wstring& path() const noexcept { return path_; }

    HRESULT STDMETHODCALLTYPE get_FileType(HSTRING* value) override {
        ENTER(file_class, L"get_FileType");
        // The dot is searched in the last component only, so that a dot in a folder name does not
        // count: "C:\v1.2\clip" has no type and gives an empty string, while "C:\v1.2\a.b.mp4"
        // gives ".mp4".
        const wstring name = name_of(path_);
        const auto dot = name.rfind(L'.');
        return make_string(dot == wstring::npos ? wstring() : name.substr(dot), value);
    }
    HRESULT STDMETHODCALLTYPE get_ContentType(HSTRING* value) override {
        ENTER(file_class, L"get_ContentType");
        // The same for every file, whatever its extension.
        return make_string(L"video/mp4", value);
    }
    // The call itself succeeds once the operation is started; a missing file shows up as the
    // failure of the operation, not of this method. Nothing is opened: the work reads the
    // attributes and makes a memory_stream of the file's size.
    HRESULT STDMETHODCALLTYPE OpenAsync(FileAccessMode mode,
                                        IAsyncOperation<IRandomAccessStream>** operation) override {
        *operation = nullptr;
        ENTER(file_class, L"OpenAsync");
        // The first type argument names the operation's public type and the second the interface
        // its result is carried as. They are the same here but differ for files, as with
        // StorageFile and IStorageFile.
        auto* op = new async_operation<IRandomAccessStream, IRandomAccessStream>();
        const wstring path = path_;
        // The path is captured by value and this is not, so the work does not depend on the file
        // object still being alive when it runs.
        op->start([path, mode](auto&) -> outcome<IRandomAccessStream> {
            if (const HRESULT hr = enter(file_class, work(L"OpenAsync").c_str()); FAILED(hr)) {
                return {hr, nullptr};
            }
            WIN32_FILE_ATTRIBUTE_DATA data{};
            if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
                return {HRESULT_FROM_WIN32(GetLastError()), nullptr};
            }
            // The high half is widened to 64 bits before the shift; shifting a 32-bit value by 32
            // would be undefined. With a high part of 1 and a low part of 5 the size is
            // 4294967301.
            const UINT64 size = (UINT64{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
            auto* stream = new memory_stream(path, size, mode == FileAccessMode::ReadWrite);
            // The steal tag has the com_ptr take over the reference the new object was created
            // with, instead of adding a second one that nobody would release.
            return {S_OK, com_ptr<IRandomAccessStream>(stream, steal)};
        });
        *operation = op;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE RenameAsyncOverloadDefaultOptions(HSTRING,
                                                                IAsyncAction** op) override {
        *op = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE RenameAsync(HSTRING, NameCollisionOption,
                                          IAsyncAction** op) override {
        *op = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE DeleteAsyncOverloadDefaultOptions(IAsyncAction** op) override {
        *op = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE DeleteAsync(StorageDeleteOption, IAsyncAction** op) override {
        *op = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE
    GetBasicPropertiesAsync(IAsyncOperation<BasicProperties>** op) override {
        *op = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_Name(HSTRING* value) override {
        ENTER(file_class, L"get_Name");
        return make_string(name_of(path_), value);
    }
    HRESULT STDMETHODCALLTYPE get_Path(HSTRING* value) override {
        ENTER(file_class, L"get_Path");
        return make_string(path_, value);
    }
    HRESULT STDMETHODCALLTYPE Describe(HSTRING* text) override {
        return make_string(L"file:" + path_, text);
    }

  private:
    const wstring path_;
};

// An operation over a file of `path` that exists (else the system's error for it).
IAsyncOperation<StorageFile>* file_operation(const WCHAR* member, wstring path,
                                             DWORD disposition) {
    // Shared by GetFileFromPathAsync and the folder's CreateFileAsync. The second type argument
    // differs from the first because the result is delivered through the IStorageFile interface of
    // the runtime class StorageFile.
    auto* op = new async_operation<StorageFile, IStorageFile>();
    // Only the pointer of member is captured, so it has to be a string literal or something else
    // that outlives the operation. The path is moved into the lambda because it belongs to this
    // call.
    op->start([member, path = std::move(path), disposition](auto&) -> outcome<IStorageFile> {
        // The key is always under the storage file class, also when the file is created through a
        // folder: the call is then scripted as a folder member, its work as
        // "Windows.Storage.StorageFile.CreateFileAsync.Work".
        if (const HRESULT hr = enter(file_class, work(member).c_str()); FAILED(hr)) {
            return {hr, nullptr};
        }
        // Zero is free to mean "must already exist, create nothing" because the dispositions of
        // CreateFileW start at 1.
        if (disposition == 0) {  // an existing file
            const DWORD attributes = GetFileAttributesW(path.c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES) {
                // For a missing file the system error is 2, which becomes 0x80070002. GetLastError
                // has to be read before any other system call can overwrite it.
                return {HRESULT_FROM_WIN32(GetLastError()), nullptr};
            }
            if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                return {E_INVALIDARG, nullptr};
            }
        } else {
            // The disposition alone decides what happens to a file that exists: CREATE_NEW fails
            // with error 80 (0x80070050), CREATE_ALWAYS empties it and OPEN_ALWAYS leaves its
            // contents. Nothing is written here.
            const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                            disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file == INVALID_HANDLE_VALUE) {
                return {HRESULT_FROM_WIN32(GetLastError()), nullptr};
            }
            // Closed at once, since only the existence of the file matters. A handle left open
            // without write sharing would make the later CopyFileW onto this file fail.
            CloseHandle(file);
        }
        return {S_OK, com_ptr<IStorageFile>(new storage_file(path), steal)};
    });
    return op;
}

class file_statics final : public factory<file_statics, IStorageFileStatics> {
  public:
    HRESULT STDMETHODCALLTYPE GetFileFromPathAsync(
        HSTRING path, IAsyncOperation<StorageFile>** operation) override {
        *operation = nullptr;
        ENTER(file_class, L"GetFileFromPathAsync");
        // Recorded after ENTER, so a call that the script fails is counted but leaves no line in
        // the log.
        record(L"GetFileFromPathAsync " + text_of(path));
        *operation = file_operation(L"GetFileFromPathAsync", text_of(path), 0);
        return S_OK;
    }
};

// Like storage_file this is a path only. Its one real ability is to create files, and both create
// overloads end in the private create.
class storage_folder final
    : public implements<storage_folder, IStorageFolder, IStorageItem, ITestDescription> {
  public:
    static constexpr const WCHAR* class_name = folder_class;

    explicit storage_folder(wstring path) : path_(std::move(path)) {}

    // Scripted and logged as plain CreateFileAsync with the FailIfExists option, so a test cannot
    // tell from the log which of the two overloads was called.
    HRESULT STDMETHODCALLTYPE CreateFileAsyncOverloadDefaultOptions(
        HSTRING name, IAsyncOperation<StorageFile>** operation) override {
        return create(name, CreationCollisionOption::FailIfExists, operation);
    }
    HRESULT STDMETHODCALLTYPE CreateFileAsync(HSTRING name, CreationCollisionOption option,
                                              IAsyncOperation<StorageFile>** operation) override {
        return create(name, option, operation);
    }

    HRESULT STDMETHODCALLTYPE RenameAsyncOverloadDefaultOptions(HSTRING,
                                                                IAsyncAction** op) override {
        *op = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE RenameAsync(HSTRING, NameCollisionOption,
                                          IAsyncAction** op) override {
        *op = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE DeleteAsyncOverloadDefaultOptions(IAsyncAction** op) override {
        *op = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE DeleteAsync(StorageDeleteOption, IAsyncAction** op) override {
        *op = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE
    GetBasicPropertiesAsync(IAsyncOperation<BasicProperties>** op) override {
        *op = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_Name(HSTRING* value) override {
        ENTER(folder_class, L"get_Name");
        return make_string(name_of(path_), value);
    }
    HRESULT STDMETHODCALLTYPE get_Path(HSTRING* value) override {
        ENTER(folder_class, L"get_Path");
        return make_string(path_, value);
    }
    HRESULT STDMETHODCALLTYPE Describe(HSTRING* text) override {
        return make_string(L"folder:" + path_, text);
    }

  private:
    // Turns the option into a CreateFileW disposition, joins the path and leaves the disk work to
    // file_operation. A name that is already taken is therefore reported by the operation, while a
    // scripted failure or an unknown option is returned directly.
    HRESULT create(HSTRING name, CreationCollisionOption option,
                   IAsyncOperation<StorageFile>** operation) {
        *operation = nullptr;
        ENTER(folder_class, L"CreateFileAsync");
        // Stands before the option is checked, so a call with an unknown option is logged too,
        // with the option as its number.
        record(L"CreateFileAsync " + text_of(name) + L" " +
               number(static_cast<long long>(option)));
        DWORD disposition = CREATE_NEW;
        switch (option) {
            case CreationCollisionOption::ReplaceExisting:
                disposition = CREATE_ALWAYS;
                break;
            case CreationCollisionOption::OpenIfExists:
                disposition = OPEN_ALWAYS;
                break;
            case CreationCollisionOption::FailIfExists:
            case CreationCollisionOption::GenerateUniqueName:  // not needed by the tests
                disposition = CREATE_NEW;
                break;
            default:
                // Reached for a number outside the enumeration, which a caller can pass through
                // the binary interface. No operation has been made yet and the out pointer is
                // still null.
                return E_INVALIDARG;
        }
        wstring path = path_;
        // Adds a separator only where one is lacking: "C:\out" and "a.mp4" give "C:\out\a.mp4",
        // and "C:\" is not doubled. An empty folder path leaves the name alone, since a leading
        // separator would point it at the root of the drive.
        if (!path.empty() && path.back() != L'\\' && path.back() != L'/') {
            path += L'\\';
        }
        *operation = file_operation(L"CreateFileAsync", path + text_of(name), disposition);
        return S_OK;
    }

    const wstring path_;
};

class folder_statics final : public factory<folder_statics, IStorageFolderStatics> {
  public:
    HRESULT STDMETHODCALLTYPE GetFolderFromPathAsync(
        HSTRING path, IAsyncOperation<StorageFolder>** operation) override {
        *operation = nullptr;
        ENTER(folder_class, L"GetFolderFromPathAsync");
        record(L"GetFolderFromPathAsync " + text_of(path));
        auto* op = new async_operation<StorageFolder, IStorageFolder>();
        // The string is copied into the lambda because the HSTRING belongs to the caller and need
        // not outlive this call.
        op->start([path = text_of(path)](auto&) -> outcome<IStorageFolder> {
            if (const HRESULT hr = enter(folder_class, L"GetFolderFromPathAsync.Work");
                FAILED(hr)) {
                return {hr, nullptr};
            }
            const DWORD attributes = GetFileAttributesW(path.c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES) {
                return {HRESULT_FROM_WIN32(GetLastError()), nullptr};
            }
            // The mirror of the check in file_operation: a path that exists but names a file is
            // refused with E_INVALIDARG, as a folder is refused there.
            if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                return {E_INVALIDARG, nullptr};
            }
            return {S_OK, com_ptr<IStorageFolder>(new storage_folder(path), steal)};
        });
        *operation = op;
        return S_OK;
    }
};

// ---- Encoding profiles, media sources, streams -------------------------------------------------

class encoding_profile final
    : public implements<encoding_profile, IMediaEncodingProfile, ITestDescription> {
  public:
    static constexpr const WCHAR* class_name = profile_class;

    // The kind is only a label for the log, such as "mp4/1" or "empty". It does not change with
    // the audio, video and container properties that are put in later.
    explicit encoding_profile(wstring kind) : kind_(std::move(kind)) {}

    HRESULT STDMETHODCALLTYPE put_Audio(IAudioEncodingProperties* value) override {
        ENTER(profile_class, L"put_Audio");
        // Held while the pointer is replaced, so that a get on another thread does not read it
        // halfway through the exchange. Scripted delays are already over by then.
        std::lock_guard lock(mutex_);
        audio_.copy_from(value);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Audio(IAudioEncodingProperties** value) override {
        ENTER(profile_class, L"get_Audio");
        std::lock_guard lock(mutex_);
        audio_.copy_to(value);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Video(IVideoEncodingProperties* value) override {
        ENTER(profile_class, L"put_Video");
        std::lock_guard lock(mutex_);
        video_.copy_from(value);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Video(IVideoEncodingProperties** value) override {
        ENTER(profile_class, L"get_Video");
        std::lock_guard lock(mutex_);
        video_.copy_to(value);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Container(IContainerEncodingProperties* value) override {
        ENTER(profile_class, L"put_Container");
        std::lock_guard lock(mutex_);
        container_.copy_from(value);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Container(IContainerEncodingProperties** value) override {
        ENTER(profile_class, L"get_Container");
        std::lock_guard lock(mutex_);
        container_.copy_to(value);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Describe(HSTRING* text) override {
        return make_string(L"profile:" + kind_, text);
    }

  private:
    const wstring kind_;
    // Guards the three property pointers below; kind_ is const and needs no lock.
    std::mutex mutex_;
    com_ptr<IAudioEncodingProperties> audio_;
    com_ptr<IVideoEncodingProperties> video_;
    com_ptr<IContainerEncodingProperties> container_;
};

class profile_statics final : public factory<profile_statics, IMediaEncodingProfileStatics,
                                              IMediaEncodingProfileStatics2> {
  public:
    // Gives a profile whose three property pointers are still null. The cast picks one of the
    // object's interface bases: it has more than one path to IInspectable, so a direct conversion
    // would be ambiguous.
    HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable** instance) override {
        *instance = nullptr;
        ENTER(profile_class, L"ActivateInstance");
        *instance = static_cast<IMediaEncodingProfile*>(new encoding_profile(L"empty"));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateM4a(AudioEncodingQuality quality,
                                        IMediaEncodingProfile** value) override {
        return make(L"CreateM4a", L"m4a", static_cast<int>(quality), value);
    }
    HRESULT STDMETHODCALLTYPE CreateMp3(AudioEncodingQuality quality,
                                        IMediaEncodingProfile** value) override {
        return make(L"CreateMp3", L"mp3", static_cast<int>(quality), value);
    }
    HRESULT STDMETHODCALLTYPE CreateWma(AudioEncodingQuality quality,
                                        IMediaEncodingProfile** value) override {
        return make(L"CreateWma", L"wma", static_cast<int>(quality), value);
    }
    HRESULT STDMETHODCALLTYPE CreateMp4(VideoEncodingQuality quality,
                                        IMediaEncodingProfile** value) override {
        return make(L"CreateMp4", L"mp4", static_cast<int>(quality), value);
    }
    HRESULT STDMETHODCALLTYPE CreateWav(AudioEncodingQuality quality,
                                        IMediaEncodingProfile** value) override {
        return make(L"CreateWav", L"wav", static_cast<int>(quality), value);
    }

  private:
    // Common body of the Create members. Quality goes into the label as its number, so CreateMp4
    // with a quality of value 1 is logged as "profile:mp4/1". The audio, video and container
    // properties are left unset.
    static HRESULT make(const WCHAR* member, const WCHAR* kind, int quality,
                        IMediaEncodingProfile** value) {
        *value = nullptr;
        ENTER(profile_class, member);
        *value = new encoding_profile(wstring(kind) + L"/" + number(quality));
        return S_OK;
    }
};

class media_source final
    : public implements<media_source, IMediaSource2, IMediaSource, ITestDescription> {
  public:
    static constexpr const WCHAR* class_name = source_class;

    // The origin is the description of what the source was made from, taken at creation. The
    // object keeps no reference to that file or stream, so it cannot lead back to it.
    explicit media_source(wstring origin) : origin_(std::move(origin)) {}

    HRESULT STDMETHODCALLTYPE Describe(HSTRING* text) override {
        return make_string(L"source:" + origin_, text);
    }

  private:
    const wstring origin_;
};

class source_statics final : public factory<source_statics, IMediaSourceStatics> {
  public:
    // Of the creators only those for a storage file and a stream make a source; the rest clear the
    // result and answer E_NOTIMPL, without a counted call.
    HRESULT STDMETHODCALLTYPE CreateFromAdaptiveMediaSource(IAdaptiveMediaSource*,
                                                            IMediaSource2** result) override {
        *result = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CreateFromMediaStreamSource(IMediaStreamSource*,
                                                          IMediaSource2** result) override {
        *result = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CreateFromMseStreamSource(IMseStreamSource*,
                                                        IMediaSource2** result) override {
        *result = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CreateFromIMediaSource(IMediaSource*,
                                                     IMediaSource2** result) override {
        *result = nullptr;
        return E_NOTIMPL;
    }
    // A null file is accepted and gives "source:null"; a file of C:\a.mp4 gives
    // "source:file:C:\a.mp4".
    HRESULT STDMETHODCALLTYPE CreateFromStorageFile(IStorageFile* file,
                                                    IMediaSource2** result) override {
        *result = nullptr;
        ENTER(source_class, L"CreateFromStorageFile");
        *result = new media_source(describe(file));
        return S_OK;
    }
    // The content type follows the description after a space: an activated stream with type
    // video/mp4 gives "source:stream:memory video/mp4".
    HRESULT STDMETHODCALLTYPE CreateFromStream(IRandomAccessStream* stream, HSTRING content_type,
                                               IMediaSource2** result) override {
        *result = nullptr;
        ENTER(source_class, L"CreateFromStream");
        *result = new media_source(describe(stream) + L" " + text_of(content_type));
        return S_OK;
    }
};

class stream_factory final : public factory<stream_factory> {
  public:
    // Makes an empty, writable stream. The cast settles which of the object's IInspectable bases
    // is returned.
    HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable** instance) override {
        *instance = nullptr;
        ENTER(stream_class, L"ActivateInstance");
        *instance = static_cast<IRandomAccessStream*>(new memory_stream(L"memory", 0, true));
        return S_OK;
    }
};

// ---- The transcoder and its prepare result -----------------------------------------------------

// The path of a storage file of the components ("" for any other object).
wstring file_path(IStorageFile* file) {
    const wstring text = describe(file);
    // Searching backwards from position 0 can only match at the very start, so this is a test for
    // the prefix. "file:C:\a.mp4" gives "C:\a.mp4", the 5 being the length of "file:"; "null", "?"
    // and "stream:..." give the empty path. It relies on the format written by storage_file's
    // Describe.
    return text.rfind(L"file:", 0) == 0 ? text.substr(5) : wstring();
}

// Carries the verdict and the two paths from prepare to TranscodeAsync. Its fields are const, so
// it needs no mutex and may be used to start several operations. For stream and media sources the
// paths are empty.
class prepare_result final
    : public implements<prepare_result, IPrepareTranscodeResult, ITestDescription> {
  public:
    static constexpr const WCHAR* class_name = result_class;

    prepare_result(bool can, TranscodeFailureReason reason, wstring source, wstring destination)
        : can_(can), reason_(reason), source_(std::move(source)),
          destination_(std::move(destination)) {}

    HRESULT STDMETHODCALLTYPE get_CanTranscode(boolean* value) override {
        ENTER(result_class, L"get_CanTranscode");
        *value = can_ ? 1 : 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_FailureReason(TranscodeFailureReason* value) override {
        ENTER(result_class, L"get_FailureReason");
        *value = reason_;
        return S_OK;
    }
    // Refuses directly if the verdict was negative. Otherwise it logs, copies the pace settings
    // from the script and starts an action that reports progress step by step and then copies the
    // file.
    HRESULT STDMETHODCALLTYPE
    TranscodeAsync(IAsyncActionWithProgress<double>** operation) override {
        *operation = nullptr;
        ENTER(result_class, L"TranscodeAsync");
        if (!can_) {
            // Returned by the call itself, before anything is logged and without an action being
            // made.
            return E_ILLEGAL_METHOD_CALL;
        }
        record(L"TranscodeAsync " + source_ + L" -> " + destination_);
        int steps = 4;
        DWORD pause = 0;
        bool wait_for_handler = false;
        {
            // The pace is read when TranscodeAsync is called, not at prepare time, so a test may
            // set it in between. The values are copied in a short scope so that the script's mutex
            // is released before the action starts.
            script_state& s = script();
            std::lock_guard lock(s.mutex);
            steps = s.transcode_steps;
            pause = s.step_milliseconds;
            wait_for_handler = s.transcode_waits_for_progress_handler;
        }
        auto* action = new async_action();
        // Captures copies of the paths and the pace, not this, so the caller may release the
        // prepare result while the action is still running.
        action->start([steps, pause, wait_for_handler, source = source_,
                       destination = destination_](async_action& self) -> outcome<IUnknown> {
            if (wait_for_handler) {
                // Comes before the first step because a client can attach its handler only after
                // TranscodeAsync has returned the action; without the wait the early reports could
                // be gone by then.
                self.wait_for_progress_handler(10000);
            }
            // With 4 steps the reports are 25, 50, 75 and 100. With 0 steps the loop does not run,
            // so there is no report and no division by zero, and the copy follows at once.
            for (int step = 1; step <= steps; ++step) {
                if (pause != 0) {
                    Sleep(pause);
                }
                // Checked after the pause and before the report, so a cancellation during the
                // pause brings no further progress. Leaving here also skips the scripted work step
                // and the copy, so the destination stays as it was.
                if (self.cancellation_requested()) {
                    return {};
                }
                self.report(100.0 * step / steps);
            }
            // Stands after the progress loop: a scripted failure of the work strikes once 100 has
            // been reported, but before the destination is touched.
            if (const HRESULT hr = enter(result_class, L"TranscodeAsync.Work"); FAILED(hr)) {
                return {hr, nullptr};
            }
            // The "transcode" of a file to a file: its bytes, copied.
            if (!source.empty() && !destination.empty() &&
                !CopyFileW(source.c_str(), destination.c_str(), FALSE)) {
                return {HRESULT_FROM_WIN32(GetLastError()), nullptr};
            }
            // An action has no result object, so the outcome is left at its defaults.
            return {};
        });
        *operation = action;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Describe(HSTRING* text) override {
        return make_string(L"prepared:" + source_ + L"->" + destination_, text);
    }

  private:
    // The verdict is fixed at prepare time; changing the script afterwards affects only later
    // prepare calls.
    const bool can_;
    const TranscodeFailureReason reason_;
    const wstring source_;
    const wstring destination_;
};

// Stores the settings and writes them to the log when a prepare call is made. They do not
// influence the "transcode" itself, which copies bytes unchanged.
class media_transcoder final
    : public implements<media_transcoder, IMediaTranscoder, IMediaTranscoder2, ITestDescription> {
  public:
    static constexpr const WCHAR* class_name = transcoder_class;

    HRESULT STDMETHODCALLTYPE put_TrimStartTime(TimeSpan value) override {
        return put(L"put_TrimStartTime", trim_start_, value);
    }
    HRESULT STDMETHODCALLTYPE get_TrimStartTime(TimeSpan* value) override {
        return get(L"get_TrimStartTime", trim_start_, value);
    }
    HRESULT STDMETHODCALLTYPE put_TrimStopTime(TimeSpan value) override {
        return put(L"put_TrimStopTime", trim_stop_, value);
    }
    HRESULT STDMETHODCALLTYPE get_TrimStopTime(TimeSpan* value) override {
        return get(L"get_TrimStopTime", trim_stop_, value);
    }
    HRESULT STDMETHODCALLTYPE put_AlwaysReencode(boolean value) override {
        return put(L"put_AlwaysReencode", always_reencode_, value);
    }
    HRESULT STDMETHODCALLTYPE get_AlwaysReencode(boolean* value) override {
        return get(L"get_AlwaysReencode", always_reencode_, value);
    }
    HRESULT STDMETHODCALLTYPE put_HardwareAccelerationEnabled(boolean value) override {
        return put(L"put_HardwareAccelerationEnabled", hardware_, value);
    }
    HRESULT STDMETHODCALLTYPE get_HardwareAccelerationEnabled(boolean* value) override {
        return get(L"get_HardwareAccelerationEnabled", hardware_, value);
    }
    HRESULT STDMETHODCALLTYPE
    put_VideoProcessingAlgorithm(MediaVideoProcessingAlgorithm value) override {
        return put(L"put_VideoProcessingAlgorithm", algorithm_, value);
    }
    HRESULT STDMETHODCALLTYPE
    get_VideoProcessingAlgorithm(MediaVideoProcessingAlgorithm* value) override {
        return get(L"get_VideoProcessingAlgorithm", algorithm_, value);
    }

    // Effects are only logged, not kept, so ClearEffects has no list to empty and the prepare line
    // does not mention them.
    HRESULT STDMETHODCALLTYPE AddAudioEffect(HSTRING id) override {
        ENTER(transcoder_class, L"AddAudioEffect");
        record(L"AddAudioEffect " + text_of(id));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddAudioEffectWithSettings(HSTRING id, boolean required,
                                                         IPropertySet* settings) override {
        ENTER(transcoder_class, L"AddAudioEffectWithSettings");
        // Required is printed as 0 or 1, then the settings as "null" when there are none, or "?"
        // for a property set that does not offer ITestDescription.
        record(L"AddAudioEffectWithSettings " + text_of(id) + L" " + number(required) + L" " +
               describe(settings));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddVideoEffect(HSTRING id) override {
        ENTER(transcoder_class, L"AddVideoEffect");
        record(L"AddVideoEffect " + text_of(id));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddVideoEffectWithSettings(HSTRING id, boolean required,
                                                         IPropertySet* settings) override {
        ENTER(transcoder_class, L"AddVideoEffectWithSettings");
        record(L"AddVideoEffectWithSettings " + text_of(id) + L" " + number(required) + L" " +
               describe(settings));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ClearEffects() override {
        ENTER(transcoder_class, L"ClearEffects");
        record(L"ClearEffects");
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE PrepareFileTranscodeAsync(
        IStorageFile* source, IStorageFile* destination, IMediaEncodingProfile* profile,
        IAsyncOperation<PrepareTranscodeResult>** operation) override {
        *operation = nullptr;
        ENTER(transcoder_class, L"PrepareFileTranscodeAsync");
        // Checked after ENTER, so a call with a null argument is still counted, and a scripted
        // failure takes precedence over E_POINTER. It is not logged, since prepare writes the
        // line.
        if (source == nullptr || destination == nullptr || profile == nullptr) {
            return E_POINTER;
        }
        *operation = prepare(L"PrepareFileTranscodeAsync", describe(source),
                             describe(destination), describe(profile), file_path(source),
                             file_path(destination));
        return S_OK;
    }
    // Passes empty paths on, so TranscodeAsync on the result goes through its progress and
    // scripted work but copies nothing. The media source variant below does the same.
    HRESULT STDMETHODCALLTYPE PrepareStreamTranscodeAsync(
        IRandomAccessStream* source, IRandomAccessStream* destination,
        IMediaEncodingProfile* profile,
        IAsyncOperation<PrepareTranscodeResult>** operation) override {
        *operation = nullptr;
        ENTER(transcoder_class, L"PrepareStreamTranscodeAsync");
        if (source == nullptr || destination == nullptr || profile == nullptr) {
            return E_POINTER;
        }
        *operation = prepare(L"PrepareStreamTranscodeAsync", describe(source),
                             describe(destination), describe(profile), {}, {});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PrepareMediaStreamSourceTranscodeAsync(
        IMediaSource* source, IRandomAccessStream* destination, IMediaEncodingProfile* profile,
        IAsyncOperation<PrepareTranscodeResult>** operation) override {
        *operation = nullptr;
        ENTER(transcoder_class, L"PrepareMediaStreamSourceTranscodeAsync");
        if (source == nullptr || destination == nullptr || profile == nullptr) {
            return E_POINTER;
        }
        *operation = prepare(L"PrepareMediaStreamSourceTranscodeAsync", describe(source),
                             describe(destination), describe(profile), {}, {});
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Describe(HSTRING* text) override {
        return make_string(L"transcoder", text);
    }

  private:
    // The field is passed by reference and touched only under the lock taken here. T is deduced
    // from both the field and the value, so a setter whose types do not match fails to compile
    // instead of converting silently.
    template <typename T>
    HRESULT put(const WCHAR* member, T& field, T value) {
        ENTER(transcoder_class, member);
        std::lock_guard lock(mutex_);
        field = value;
        return S_OK;
    }
    // Reads under the same mutex as put, after the scripted delay, so it returns the value current
    // at the end of that delay. On a scripted failure value is not written.
    template <typename T>
    HRESULT get(const WCHAR* member, const T& field, T* value) {
        ENTER(transcoder_class, member);
        std::lock_guard lock(mutex_);
        *value = field;
        return S_OK;
    }

    // Logs the request with the current settings, then starts an operation that asks the script
    // for the verdict. The descriptions go to the log only; the two paths travel on into the
    // prepare_result, where TranscodeAsync uses them.
    IAsyncOperation<PrepareTranscodeResult>* prepare(const WCHAR* member, const wstring& source,
                                                     const wstring& destination,
                                                     const wstring& profile, wstring source_path,
                                                     wstring destination_path) {
        wstring settings;
        {
            // One lock over all five settings gives a consistent picture of them; it is released
            // before the log is written. A transcoder nobody has configured logs "trim=0,0
            // reencode=0 hardware=1". Trim times are in units of 100 nanoseconds, so two seconds
            // appear as 20000000.
            std::lock_guard lock(mutex_);
            settings = L" trim=" + number(trim_start_.Duration) + L"," +
                       number(trim_stop_.Duration) + L" reencode=" + number(always_reencode_) +
                       L" hardware=" + number(hardware_) + L" algorithm=" +
                       number(static_cast<int>(algorithm_));
        }
        record(wstring(member) + L" " + source + L" " + destination + L" " + profile + settings);
        auto* op = new async_operation<PrepareTranscodeResult, IPrepareTranscodeResult>();
        // The settings are not captured, as they matter only to the log line. Member is kept as a
        // bare pointer, which holds because the callers pass string literals.
        op->start([member, source_path = std::move(source_path),
                   destination_path = std::move(destination_path)](
                      auto&) -> outcome<IPrepareTranscodeResult> {
            if (const HRESULT hr = enter(transcoder_class, work(member).c_str()); FAILED(hr)) {
                return {hr, nullptr};
            }
            bool can = true;
            TranscodeFailureReason reason = TranscodeFailureReason::None;
            {
                // The verdict is read when the work runs, after its scripted delay, not when the
                // prepare call is made. A negative verdict is still a successful operation: the
                // client learns of it from get_CanTranscode and get_FailureReason.
                script_state& s = script();
                std::lock_guard lock(s.mutex);
                can = s.can_transcode;
                // Taken from the script as it stands, even when can is true, so a test can also
                // produce combinations that do not agree.
                reason = static_cast<TranscodeFailureReason>(s.failure_reason);
            }
            return {S_OK, com_ptr<IPrepareTranscodeResult>(
                              new prepare_result(can, reason, source_path, destination_path),
                              steal)};
        });
        return op;
    }

    // Guards the five settings below, in put, get and prepare.
    std::mutex mutex_;
    TimeSpan trim_start_{0};
    TimeSpan trim_stop_{0};
    boolean always_reencode_ = 0;
    // Hardware acceleration is on until a client turns it off, unlike the other settings, which
    // start at zero or their default.
    boolean hardware_ = 1;
    MediaVideoProcessingAlgorithm algorithm_ = MediaVideoProcessingAlgorithm::Default;
};

class transcoder_factory final : public factory<transcoder_factory> {
  public:
    // Each activation gives a fresh transcoder with default settings. The cast chooses among the
    // object's several IInspectable bases, which the compiler could not do by itself.
    HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable** instance) override {
        *instance = nullptr;
        ENTER(transcoder_class, L"ActivateInstance");
        *instance = static_cast<IMediaTranscoder*>(new media_transcoder());
        return S_OK;
    }
};

// One factory object per class, with static storage: every activation of a class goes through the
// same object. They keep no state of their own in the code above, so they can be shared between
// threads.
api_information the_api_information;
transcoder_factory the_transcoder_factory;
file_statics the_file_statics;
folder_statics the_folder_statics;
profile_statics the_profile_statics;
source_statics the_source_statics;
stream_factory the_stream_factory;

struct registration {
    const WCHAR* class_name;
    IActivationFactory* factory;
};

// The single list behind both exports: zt_classes names its entries for registration and
// DllGetActivationFactory searches it. A new class needs an entry here, or it is neither
// registered nor found.
const registration registrations[] = {
    {api_information_class, &the_api_information},
    {transcoder_class, &the_transcoder_factory},
    {file_class, &the_file_statics},
    {folder_class, &the_folder_statics},
    {profile_class, &the_profile_statics},
    {source_class, &the_source_statics},
    {stream_class, &the_stream_factory},
};

}  // namespace
}  // namespace zorbic::components

// The classes this library serves, one per line, for the registration (scripts/windows-check).
extern "C" __declspec(dllexport) int zt_classes(WCHAR* out, int capacity) {
    using namespace zorbic::components;
    // Built anew on each call. Every name, the last one included, is followed by a line break.
    wstring all;
    for (const auto& r : registrations) {
        all += r.class_name;
        all += L'\n';
    }
    const int length = static_cast<int>(all.size());
    // Strictly less, because the terminating zero needs a place too: a list of 300 characters
    // wants a capacity of 301. If it does not fit, nothing at all is written, so a caller can pass
    // a capacity of 0 to learn the length first.
    if (length < capacity) {
        // Runs up to and including length, which copies the terminating zero of c_str as well.
        for (int i = 0; i <= length; ++i) {
            out[i] = all.c_str()[i];
        }
    }
    // The length without the terminating zero, whether or not the text was copied. A caller
    // compares it with its capacity to see if the buffer was filled.
    return length;
}

// The entry point the system calls after loading the library for an activation. It only looks the
// class up, without going through enter; counting and scripted failures begin with the calls on
// the factory.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
DllGetActivationFactory(HSTRING class_id, IActivationFactory** factory) {
    using namespace zorbic::components;
    *factory = nullptr;
    const wstring name = text_of(class_id);
    for (const auto& r : registrations) {
        // An exact, case-sensitive comparison of the whole name.
        if (name == r.class_name) {
            *factory = r.factory;
            return S_OK;
        }
    }
    // Also the answer for the prepare result's class, which has no factory. The out pointer was
    // set to null at the start and stays so.
    return CLASS_E_CLASSNOTAVAILABLE;
}

// S_FALSE asks the system to keep the library loaded. The factories are static objects inside it,
// and operations may still be running its code, so unloading would leave clients with dangling
// pointers.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE DllCanUnloadNow() { return S_FALSE; }
