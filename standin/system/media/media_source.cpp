// Windows.Media.Core.MediaSource (agile; statics IMediaSourceStatics): a media source over a
// storage file or a random-access stream, which it captures (one reference) for the transcode
// engine to read through IStandinMediaSource. Immutable once made; any thread.
#include <string>
#include <utility>

#include "standin/stream_access.h"
#include "standin/system/core/activation.h"
#include "standin/system/core/object.h"
#include "standin/system/core/ref.h"
#include "standin/system/core/runtime_classes.h"
#include "standin/system/core/strings.h"

namespace zorbic::standin {
namespace {

// Shared by the source and its statics, so both report the same class name at their entry points.
constexpr const char* class_name = "Windows.Media.Core.MediaSource";

using abi::IMediaSource2;

// Holds what it was made from and reads nothing itself. All its members are const, which is why
// GetContent needs no mutex; adding a member that can change would mean adding a lock.
class media_source final : public implements<media_source, IMediaSource2, abi::IMediaSource,
                                             IStandinMediaSource, IAgileObject> {
  public:
    // Takes its arguments by value and only moves them, so it can be noexcept: the one step that
    // may fail, copying the content type, is done by the caller beforehand.
    media_source(ref<abi::IStorageFile> file, ref<abi::IRandomAccessStream> stream,
                 std::u16string content_type) noexcept
        : file_(std::move(file)),
          stream_(std::move(stream)),
          content_type_(std::move(content_type)) {}

    const char* runtime_class_name() const noexcept { return class_name; }
    const char* query_injection_name() const noexcept { return class_name; }

    HRESULT STDMETHODCALLTYPE GetContent(abi::IStorageFile** file,
                                         abi::IRandomAccessStream** stream) override {
        STANDIN_ENTER(class_name, "GetContent");
        // Both out pointers are required, though a source is made over either a file or a stream
        // and the other member is built from nullptr. The check comes before both writes, so a
        // refused call changes neither output.
        if (file == nullptr || stream == nullptr) {
            return E_POINTER;
        }
        *file = file_.copy_out();
        *stream = stream_.copy_out();
        return S_OK;
    }

  private:
    const ref<abi::IStorageFile> file_;
    const ref<abi::IRandomAccessStream> stream_;
    const std::u16string content_type_;  // as given to CreateFromStream; kept, not interpreted
};

template <typename I>
HRESULT not_implemented(I* /*source*/, IMediaSource2** result) noexcept {
    if (result == nullptr) {
        return E_POINTER;
    }
    *result = nullptr;
    return E_NOTIMPL;
}

class media_source_statics final
    : public activation_factory<media_source_statics, abi::IMediaSourceStatics> {
  public:
    using activation_factory::activation_factory;

    HRESULT STDMETHODCALLTYPE CreateFromAdaptiveMediaSource(abi::IAdaptiveMediaSource* source,
                                                            IMediaSource2** result) override {
        STANDIN_ENTER(class_name, "CreateFromAdaptiveMediaSource");
        return not_implemented(source, result);
    }
    HRESULT STDMETHODCALLTYPE CreateFromMediaStreamSource(abi::IMediaStreamSource* source,
                                                          IMediaSource2** result) override {
        STANDIN_ENTER(class_name, "CreateFromMediaStreamSource");
        return not_implemented(source, result);
    }
    HRESULT STDMETHODCALLTYPE CreateFromMseStreamSource(abi::IMseStreamSource* source,
                                                        IMediaSource2** result) override {
        STANDIN_ENTER(class_name, "CreateFromMseStreamSource");
        return not_implemented(source, result);
    }
    HRESULT STDMETHODCALLTYPE CreateFromIMediaSource(abi::IMediaSource* source,
                                                     IMediaSource2** result) override {
        STANDIN_ENTER(class_name, "CreateFromIMediaSource");
        return not_implemented(source, result);
    }
    HRESULT STDMETHODCALLTYPE CreateFromStorageFile(abi::IStorageFile* file,
                                                    IMediaSource2** result) override {
        STANDIN_ENTER(class_name, "CreateFromStorageFile");
        if (result == nullptr) {
            return E_POINTER;
        }
        *result = nullptr;
        // Checked after *result has been cleared, so a null file also leaves the caller with a
        // null result rather than an old pointer.
        if (file == nullptr) {
            return E_POINTER;
        }
        // borrow is used because the caller keeps its own reference to the file; the source holds
        // another for as long as it lives. There is no content type for a file, so an empty one is
        // passed.
        return make(ref<abi::IStorageFile>(file, borrow), nullptr, {}, result);
    }
    HRESULT STDMETHODCALLTYPE CreateFromStream(abi::IRandomAccessStream* stream,
                                               HSTRING contentType,
                                               IMediaSource2** result) override {
        STANDIN_ENTER(class_name, "CreateFromStream");
        if (result == nullptr) {
            return E_POINTER;
        }
        *result = nullptr;
        if (stream == nullptr) {
            return E_POINTER;
        }
        // The view refers to the caller's string, which is valid only during this call; make
        // copies the text before it returns.
        return make(nullptr, ref<abi::IRandomAccessStream>(stream, borrow), view(contentType),
                    result);
    }

  private:
    // The common end of both creators. They pass exactly one of file and stream, already checked
    // for null, and have set *result to null, so this function writes it only on success.
    static HRESULT make(ref<abi::IStorageFile> file, ref<abi::IRandomAccessStream> stream,
                        std::u16string_view content_type, IMediaSource2** result) noexcept {
        // The allocation of the object and the copy of the content type can both throw. Since the
        // function is noexcept, an exception that got past this block would end the process, so
        // all are turned into E_OUTOFMEMORY. The references held in file and stream are then
        // released as the objects that hold them are destroyed.
        try {
            *result =
                new media_source(std::move(file), std::move(stream), std::u16string(content_type));
            return S_OK;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }
};

}  // namespace

// Exceptions from new pass to the caller, as nothing is caught here. Process-wide marking is done
// only for an agile factory, and before the pointer is handed out.
IActivationFactory* make_media_source_factory(const class_record& record, bool agile) {
    auto* f = new media_source_statics(record, agile);
    if (agile) {
        f->make_process_wide();
    }
    return f;
}

}  // namespace zorbic::standin
