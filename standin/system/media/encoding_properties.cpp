// VideoEncodingProperties, AudioEncodingProperties, ContainerEncodingProperties (activatable,
// empty when activated) and MediaRatio, all agile. Every value is readable and writable, as
// Windows has them; a video's FrameRate and PixelAspectRatio are ratio objects that belong to
// it for its whole life (the getters hand out the same object, whose values can be changed).
// One mutex per object guards its values; any thread.
#include <mutex>
#include <string>

#include "standin/system/core/activation.h"
#include "standin/system/core/object.h"
#include "standin/system/core/runtime_classes.h"
#include "standin/system/core/strings.h"
#include "standin/system/media/encoding_properties.h"

namespace zorbic::standin {
namespace {

using abi::IMediaEncodingProperties;
using abi::IMediaRatio;

// A value behind the owner's mutex.
template <typename T>
HRESULT read_value(std::mutex& mutex, const T& field, T* value) {
    // The pointer is checked before the lock is taken, so a refused call never waits on another
    // thread. The copy is then made under the lock, so it cannot overlap a write_value on the same
    // field.
    if (value == nullptr) {
        return E_POINTER;
    }
    std::lock_guard lock(mutex);
    *value = field;
    return S_OK;
}

// T is deduced from both field and value, so the two types must match exactly; a mismatch fails to
// compile instead of converting silently. Nothing is range checked: zero and the largest UINT32
// are stored as given, and S_OK is the only result.
template <typename T>
HRESULT write_value(std::mutex& mutex, T& field, T value) {
    std::lock_guard lock(mutex);
    field = value;
    return S_OK;
}

// A fraction kept as the two numbers it was given: nothing is reduced or divided, so 50/2 reads
// back as 50 and 2, and a denominator of 0 is stored like any other. Each accessor locks for
// itself, so changing both numbers takes two steps. If 30/1 is changed to 30000/1001 numerator
// first, a reader that comes between the two puts sees 30000/1.
class media_ratio final : public implements<media_ratio, IMediaRatio, IAgileObject> {
  public:
    static constexpr const char* class_name = "Windows.Media.MediaProperties.MediaRatio";

    media_ratio(UINT32 numerator, UINT32 denominator) noexcept
        : numerator_(numerator), denominator_(denominator) {}

    const char* runtime_class_name() const noexcept { return class_name; }
    const char* query_injection_name() const noexcept { return class_name; }

    HRESULT STDMETHODCALLTYPE put_Numerator(UINT32 value) override {
        STANDIN_ENTER(class_name, "put_Numerator");
        return write_value(mutex_, numerator_, value);
    }
    HRESULT STDMETHODCALLTYPE get_Numerator(UINT32* value) override {
        STANDIN_ENTER(class_name, "get_Numerator");
        return read_value(mutex_, numerator_, value);
    }
    HRESULT STDMETHODCALLTYPE put_Denominator(UINT32 value) override {
        STANDIN_ENTER(class_name, "put_Denominator");
        return write_value(mutex_, denominator_, value);
    }
    HRESULT STDMETHODCALLTYPE get_Denominator(UINT32* value) override {
        STANDIN_ENTER(class_name, "get_Denominator");
        return read_value(mutex_, denominator_, value);
    }

  private:
    // The ratio has a mutex of its own, not that of the video properties, because a caller may
    // keep the ratio from get_FrameRate after the video object has been released.
    std::mutex mutex_;
    UINT32 numerator_;    // lock held
    UINT32 denominator_;  // lock held
};

// An object implementing Default (its class's default interface) and IMediaEncodingProperties,
// whose members are here, over the mutex and the subtype; Derived names its class and the Type
// it reports ("Video", "Audio", "Container").
template <typename Derived, typename Default>
class encoding_properties_base
    : public implements<Derived, Default, IMediaEncodingProperties, IAgileObject> {
  public:
    // Derived is still incomplete when this base is instantiated, so its static names may be used
    // only inside member function bodies, which are compiled later. A data member or base class
    // that needed Derived::class_name would not compile.
    const char* runtime_class_name() const noexcept { return Derived::class_name; }
    const char* query_injection_name() const noexcept { return Derived::class_name; }

    HRESULT STDMETHODCALLTYPE get_Properties(abi::IMediaPropertySet** value) override {
        STANDIN_ENTER(Derived::class_name, "get_Properties");
        // A valid out pointer is set to null before the E_NOTIMPL return, so a caller that ignores
        // the result does not go on to use a stale pointer.
        if (value == nullptr) {
            return E_POINTER;
        }
        *value = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_Type(HSTRING* value) override {
        STANDIN_ENTER(Derived::class_name, "get_Type");
        // No lock is needed: media_type is a compile-time constant of Derived. Each successful
        // call makes a new string, which the caller owns.
        return value == nullptr ? E_POINTER : create_hstring_utf8(Derived::media_type, value);
    }
    HRESULT STDMETHODCALLTYPE put_Subtype(HSTRING value) override {
        STANDIN_ENTER(Derived::class_name, "put_Subtype");
        // The copy can throw, and an exception must not cross the ABI boundary, so whatever is
        // thrown leaves as E_OUTOFMEMORY. The copy is finished before the swap, so a failed call
        // leaves the old subtype in place.
        try {
            std::u16string subtype(view(value));
            // The order of these two locals matters. The copy is allocated before the lock is
            // taken, and because locals are destroyed in reverse order, the old text swapped into
            // subtype is freed after the lock is released. The mutex is held only for the swap.
            std::lock_guard lock(mutex_);
            subtype_.swap(subtype);
            return S_OK;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }
    HRESULT STDMETHODCALLTYPE get_Subtype(HSTRING* value) override {
        STANDIN_ENTER(Derived::class_name, "get_Subtype");
        if (value == nullptr) {
            return E_POINTER;
        }
        // The lock must cover the whole creation of the string, since create_hstring reads
        // subtype_ and a put_Subtype on another thread could swap its buffer away meanwhile.
        std::lock_guard lock(mutex_);
        return create_hstring(subtype_, value);
    }

  protected:
    // Copies the text, so the caller's view has to stay valid only until construction ends. The
    // copy may throw, which is why the objects are made inside functions that either pass the
    // exception on or turn it into an HRESULT.
    explicit encoding_properties_base(std::u16string_view subtype) : subtype_(subtype) {}

    std::mutex mutex_;  // guards subtype_ and Derived's values

  private:
    std::u16string subtype_;  // lock held
};

// The number accessors go through read_value and write_value with the mutex of the base, so they
// and the subtype exclude one another. Each call covers one value only: a new width and height are
// two separate changes, and a reader may see the new width beside the old height.
class video_properties final
    : public encoding_properties_base<video_properties, abi::IVideoEncodingProperties> {
  public:
    static constexpr const char* class_name =
        "Windows.Media.MediaProperties.VideoEncodingProperties";
    static constexpr const char* media_type = "Video";

    // The pixel aspect ratio starts at 1/1 whatever the settings say, while the frame rate is
    // taken from them unchecked; default settings therefore give 0/0. Each ratio is wrapped in a
    // ref as soon as it is made, so if the second allocation throws, the already built frame_rate_
    // releases the first one. The order of the initializers follows the order of the members.
    explicit video_properties(const video_settings& s)
        : encoding_properties_base(s.subtype),
          bitrate_(s.bitrate),
          width_(s.width),
          height_(s.height),
          frame_rate_(ref<IMediaRatio>(
              new media_ratio(s.frame_rate_numerator, s.frame_rate_denominator), steal)),
          pixel_aspect_ratio_(ref<IMediaRatio>(new media_ratio(1, 1), steal)) {}

    HRESULT STDMETHODCALLTYPE put_Bitrate(UINT32 value) override {
        STANDIN_ENTER(class_name, "put_Bitrate");
        return write_value(mutex_, bitrate_, value);
    }
    HRESULT STDMETHODCALLTYPE get_Bitrate(UINT32* value) override {
        STANDIN_ENTER(class_name, "get_Bitrate");
        return read_value(mutex_, bitrate_, value);
    }
    HRESULT STDMETHODCALLTYPE put_Width(UINT32 value) override {
        STANDIN_ENTER(class_name, "put_Width");
        return write_value(mutex_, width_, value);
    }
    HRESULT STDMETHODCALLTYPE get_Width(UINT32* value) override {
        STANDIN_ENTER(class_name, "get_Width");
        return read_value(mutex_, width_, value);
    }
    HRESULT STDMETHODCALLTYPE put_Height(UINT32 value) override {
        STANDIN_ENTER(class_name, "put_Height");
        return write_value(mutex_, height_, value);
    }
    HRESULT STDMETHODCALLTYPE get_Height(UINT32* value) override {
        STANDIN_ENTER(class_name, "get_Height");
        return read_value(mutex_, height_, value);
    }
    // Takes no lock, because frame_rate_ is const and never points to another ratio. The caller
    // gets a reference of its own to the shared object, so put_Numerator on it changes the frame
    // rate of these properties too; that is the way to change it, as there is no setter here.
    HRESULT STDMETHODCALLTYPE get_FrameRate(IMediaRatio** value) override {
        STANDIN_ENTER(class_name, "get_FrameRate");
        if (value == nullptr) {
            return E_POINTER;
        }
        *value = frame_rate_.copy_out();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_PixelAspectRatio(IMediaRatio** value) override {
        STANDIN_ENTER(class_name, "get_PixelAspectRatio");
        if (value == nullptr) {
            return E_POINTER;
        }
        *value = pixel_aspect_ratio_.copy_out();
        return S_OK;
    }

  private:
    UINT32 bitrate_;                     // lock held
    UINT32 width_;                       // lock held
    UINT32 height_;                      // lock held
    // Being const lets the getters read these two without mutex_. If either is ever made
    // replaceable, its getter has to take the lock as well.
    const ref<IMediaRatio> frame_rate_;  // immutable reference to a mutable ratio
    const ref<IMediaRatio> pixel_aspect_ratio_;
};

// Holds plain numbers with no check of one against another: setting the sample rate, channel count
// or bits per sample does not recompute the bitrate. A caller that wants them to agree must set
// each one.
class audio_properties final
    : public encoding_properties_base<audio_properties, abi::IAudioEncodingProperties> {
  public:
    static constexpr const char* class_name =
        "Windows.Media.MediaProperties.AudioEncodingProperties";
    static constexpr const char* media_type = "Audio";

    explicit audio_properties(const audio_settings& s)
        : encoding_properties_base(s.subtype),
          bitrate_(s.bitrate),
          channel_count_(s.channel_count),
          sample_rate_(s.sample_rate),
          bits_per_sample_(s.bits_per_sample) {}

    HRESULT STDMETHODCALLTYPE put_Bitrate(UINT32 value) override {
        STANDIN_ENTER(class_name, "put_Bitrate");
        return write_value(mutex_, bitrate_, value);
    }
    HRESULT STDMETHODCALLTYPE get_Bitrate(UINT32* value) override {
        STANDIN_ENTER(class_name, "get_Bitrate");
        return read_value(mutex_, bitrate_, value);
    }
    HRESULT STDMETHODCALLTYPE put_ChannelCount(UINT32 value) override {
        STANDIN_ENTER(class_name, "put_ChannelCount");
        return write_value(mutex_, channel_count_, value);
    }
    HRESULT STDMETHODCALLTYPE get_ChannelCount(UINT32* value) override {
        STANDIN_ENTER(class_name, "get_ChannelCount");
        return read_value(mutex_, channel_count_, value);
    }
    HRESULT STDMETHODCALLTYPE put_SampleRate(UINT32 value) override {
        STANDIN_ENTER(class_name, "put_SampleRate");
        return write_value(mutex_, sample_rate_, value);
    }
    HRESULT STDMETHODCALLTYPE get_SampleRate(UINT32* value) override {
        STANDIN_ENTER(class_name, "get_SampleRate");
        return read_value(mutex_, sample_rate_, value);
    }
    HRESULT STDMETHODCALLTYPE put_BitsPerSample(UINT32 value) override {
        STANDIN_ENTER(class_name, "put_BitsPerSample");
        return write_value(mutex_, bits_per_sample_, value);
    }
    HRESULT STDMETHODCALLTYPE get_BitsPerSample(UINT32* value) override {
        STANDIN_ENTER(class_name, "get_BitsPerSample");
        return read_value(mutex_, bits_per_sample_, value);
    }

  private:
    UINT32 bitrate_;          // lock held
    UINT32 channel_count_;    // lock held
    UINT32 sample_rate_;      // lock held
    UINT32 bits_per_sample_;  // lock held
};

// Has no values beyond the subtype, so the members inherited from the base are its whole behaviour
// and it needs no accessors here.
class container_properties final
    : public encoding_properties_base<container_properties, abi::IContainerEncodingProperties> {
  public:
    static constexpr const char* class_name =
        "Windows.Media.MediaProperties.ContainerEncodingProperties";
    static constexpr const char* media_type = "Container";

    explicit container_properties(std::u16string_view subtype)
        : encoding_properties_base(subtype) {}
};

// The factory of a properties class: activation gives empty properties.
template <typename Make>
class properties_factory final : public activation_factory<properties_factory<Make>> {
  public:
    using activation_factory<properties_factory<Make>>::activation_factory;

    // Make is a stateless function object, built on the spot and called once for each activation,
    // so every activated object is separate. Creation may throw, and it does so before the
    // assignment, so *instance is written only on success. The pointer itself is not checked here
    // and must not be null. detach gives the reference to the caller.
    HRESULT activate(IInspectable** instance) noexcept {
        try {
            *instance = Make{}().detach();
            return S_OK;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }
};

// The braces stand for default settings: every number is 0 and the subtype view is empty.
// Activated objects thus pass through the same maker as those of the profile factories.
struct make_empty_video {
    ref<abi::IVideoEncodingProperties> operator()() const { return make_video_properties({}); }
};
struct make_empty_audio {
    ref<abi::IAudioEncodingProperties> operator()() const { return make_audio_properties({}); }
};
struct make_empty_container {
    ref<abi::IContainerEncodingProperties> operator()() const {
        return make_container_properties({});
    }
};

// Shared by the three exported factory functions, which differ only in Make. An agile factory is
// made process wide before its pointer is returned, so no caller gets hold of it in between.
template <typename Make>
IActivationFactory* make_factory(const class_record& record, bool agile) {
    auto* f = new properties_factory<Make>(record, agile);
    if (agile) {
        f->make_process_wide();
    }
    return f;
}

}  // namespace

// steal takes over the reference that the new object starts with; adding another here would leave
// the object with one reference that nobody releases. Exceptions from the constructor pass to the
// caller, so code at the ABI boundary must catch them, as the factory's activate does.
ref<abi::IVideoEncodingProperties> make_video_properties(const video_settings& settings) {
    return ref<abi::IVideoEncodingProperties>(new video_properties(settings), steal);
}

ref<abi::IAudioEncodingProperties> make_audio_properties(const audio_settings& settings) {
    return ref<abi::IAudioEncodingProperties>(new audio_properties(settings), steal);
}

// Takes the subtype directly rather than a settings struct, as that is all a container has. The
// text is copied, so the view may end after the call.
ref<abi::IContainerEncodingProperties> make_container_properties(std::u16string_view subtype) {
    return ref<abi::IContainerEncodingProperties>(new container_properties(subtype), steal);
}

IActivationFactory* make_video_encoding_properties_factory(const class_record& record, bool agile) {
    return make_factory<make_empty_video>(record, agile);
}

IActivationFactory* make_audio_encoding_properties_factory(const class_record& record, bool agile) {
    return make_factory<make_empty_audio>(record, agile);
}

IActivationFactory* make_container_encoding_properties_factory(const class_record& record,
                                                               bool agile) {
    return make_factory<make_empty_container>(record, agile);
}

}  // namespace zorbic::standin
