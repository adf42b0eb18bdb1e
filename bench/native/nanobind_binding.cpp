// _bench_nanobind: the benchmarked members of MediaTranscoder bound with nanobind, the way a
// nanobind user would write them: a C++ class owning the platform reference, stored inside the
// Python instance, nb::init for the constructor, def_prop_rw for the property, def for the
// methods, def_static for `_from`. Each member does the same work as the floor
// (comparator_support.h) and gives up the interpreter lock around its vtable call only;
// failures become the Python error that the support sets, raised through python_error.
#include <nanobind/nanobind.h>

#include <utility>

#include "bench/native/comparator_support.h"

namespace nb = nanobind;

namespace {

using bench::IMediaTranscoder;

[[noreturn]] void raise_set_error() { throw nb::python_error(); }

void check(HRESULT hr) {
    if (FAILED(hr)) {
        bench::set_platform_error(hr);
        raise_set_error();
    }
}

// Owns one IMediaTranscoder reference. Lock held wherever it is made or destroyed.
class Transcoder {
  public:
    Transcoder() { check(bench::activate_transcoder(&obj_)); }
    explicit Transcoder(IMediaTranscoder* adopted) noexcept : obj_(adopted) {}
    Transcoder(Transcoder&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
    Transcoder(const Transcoder&) = delete;
    Transcoder& operator=(const Transcoder&) = delete;
    Transcoder& operator=(Transcoder&&) = delete;
    ~Transcoder() {
        if (obj_ != nullptr) {
            obj_->Release();
        }
    }

    IMediaTranscoder* get() const noexcept { return obj_; }

  private:
    IMediaTranscoder* obj_ = nullptr;
};

bool get_always_reencode(const Transcoder& self) {
    static bench::probe_flag flag;
    if (!bench::require_property(flag, u"AlwaysReencode")) {
        raise_set_error();
    }
    boolean value = 0;
    HRESULT hr;
    {
        const nb::gil_scoped_release unlocked;
        hr = self.get()->get_AlwaysReencode(&value);
    }
    check(hr);
    return value != 0;
}

void set_always_reencode(const Transcoder& self, bool value) {
    static bench::probe_flag flag;
    if (!bench::require_property(flag, u"AlwaysReencode")) {
        raise_set_error();
    }
    HRESULT hr;
    {
        const nb::gil_scoped_release unlocked;
        hr = self.get()->put_AlwaysReencode(value ? 1 : 0);
    }
    check(hr);
}

void add_audio_effect(const Transcoder& self, const nb::str& id) {
    static bench::probe_flag flag;
    if (!bench::require_method(flag, u"AddAudioEffect", 1)) {
        raise_set_error();
    }
    bench::owned_hstring text;
    if (!bench::hstring_from_str(id.ptr(), text)) {
        raise_set_error();
    }
    HRESULT hr;
    {
        const nb::gil_scoped_release unlocked;
        hr = self.get()->AddAudioEffect(text.get());
    }
    check(hr);
}

void add_audio_effect_with_settings(const Transcoder& self, const nb::str& id, bool required,
                                    const nb::handle& settings) {
    static bench::probe_flag flag;
    if (!bench::require_method(flag, u"AddAudioEffect", 3)) {
        raise_set_error();
    }
    bench::owned_hstring text;
    if (!bench::hstring_from_str(id.ptr(), text)) {
        raise_set_error();
    }
    bench::owned_ref<bench::IPropertySet> configuration;
    if (!bench::property_set_from(settings.ptr(), configuration)) {
        raise_set_error();
    }
    HRESULT hr;
    {
        const nb::gil_scoped_release unlocked;
        hr = self.get()->AddAudioEffectWithSettings(text.get(), required ? 1 : 0,
                                                    configuration.get());
    }
    check(hr);
}

void clear_effects(const Transcoder& self) {
    static bench::probe_flag flag;
    if (!bench::require_method(flag, u"ClearEffects", 0)) {
        raise_set_error();
    }
    HRESULT hr;
    {
        const nb::gil_scoped_release unlocked;
        hr = self.get()->ClearEffects();
    }
    check(hr);
}

// None for None; else a new Transcoder over the same platform object.
nb::object from(const Transcoder* other) {
    if (other == nullptr) {
        return nb::none();
    }
    IMediaTranscoder* target = nullptr;
    check(bench::transcoder_from(other->get(), &target));
    return nb::cast(Transcoder(target), nb::rv_policy::move);
}

}  // namespace

NB_MODULE(_bench_nanobind, m) {
    m.doc() = "MediaTranscoder's benchmarked members bound with nanobind.";
    nb::class_<Transcoder>(m, "Transcoder")
        .def(nb::init<>())
        .def_prop_rw("always_reencode", &get_always_reencode, &set_always_reencode)
        .def("add_audio_effect", &add_audio_effect)
        .def("add_audio_effect_with_settings", &add_audio_effect_with_settings,
             nb::arg("activatable_class_id"), nb::arg("effect_required"),
             nb::arg("configuration").none())
        .def("clear_effects", &clear_effects)
        .def_static("_from", &from, nb::arg("obj").none());
}
