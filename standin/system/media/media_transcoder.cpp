// Windows.Media.Transcoding.MediaTranscoder (IMediaTranscoder, IMediaTranscoder2; agile).
//
// The transcoder's state is a transcoder_settings (transcode_engine.h) behind the object's
// mutex; property accessors and the effect methods read or change it under the lock. Each
// prepare call takes a snapshot of it together with the caller's three references and returns
// an operation whose work asks the current transcode engine to prepare that request, on the
// pool. Any thread.
#include <memory>
#include <mutex>
#include <utility>

#include "standin/system/core/activation.h"
#include "standin/system/core/async.h"
#include "standin/system/core/object.h"
#include "standin/system/core/runtime_classes.h"
#include "standin/system/core/strings.h"
#include "standin/system/media/prepare_refusals.h"
#include "standin/system/media/prepare_transcode_result.h"
#include "standin/system/media/transcode_engine.h"

namespace zorbic::standin {
namespace {

constexpr const char* class_name = "Windows.Media.Transcoding.MediaTranscoder";

using abi::PrepareTranscodeResult;
using abi::TimeSpan;

// Keeps settings only and does no transcoding itself: the setters and effect methods change
// settings_, and the prepare methods copy it into a request. One object can therefore prepare
// several requests, each with the settings of its own moment.
class media_transcoder final : public implements<media_transcoder, abi::IMediaTranscoder,
                                                 abi::IMediaTranscoder2, IAgileObject> {
  public:
    const char* runtime_class_name() const noexcept { return class_name; }
    const char* query_injection_name() const noexcept { return class_name; }

    // ---- properties ----------------------------------------------------------------------
    HRESULT STDMETHODCALLTYPE put_TrimStartTime(TimeSpan value) override {
        STANDIN_ENTER(class_name, "put_TrimStartTime");
        // Times are stored as given. The start is not compared with the stop, so S_OK means only
        // that the value was kept.
        return set(&transcoder_settings::trim_start_time, value);
    }
    HRESULT STDMETHODCALLTYPE get_TrimStartTime(TimeSpan* value) override {
        STANDIN_ENTER(class_name, "get_TrimStartTime");
        return get(&transcoder_settings::trim_start_time, value);
    }
    HRESULT STDMETHODCALLTYPE put_TrimStopTime(TimeSpan value) override {
        STANDIN_ENTER(class_name, "put_TrimStopTime");
        return set(&transcoder_settings::trim_stop_time, value);
    }
    HRESULT STDMETHODCALLTYPE get_TrimStopTime(TimeSpan* value) override {
        STANDIN_ENTER(class_name, "get_TrimStopTime");
        return get(&transcoder_settings::trim_stop_time, value);
    }
    HRESULT STDMETHODCALLTYPE put_AlwaysReencode(boolean value) override {
        STANDIN_ENTER(class_name, "put_AlwaysReencode");
        // The comparison turns the ABI's byte-sized boolean into a bool, which set needs because T
        // must be the same for the field and the value. It also normalizes: putting 2 stores true,
        // and get_AlwaysReencode then returns 1.
        return set(&transcoder_settings::always_reencode, value != 0);
    }
    HRESULT STDMETHODCALLTYPE get_AlwaysReencode(boolean* value) override {
        STANDIN_ENTER(class_name, "get_AlwaysReencode");
        return get_flag(&transcoder_settings::always_reencode, value);
    }
    HRESULT STDMETHODCALLTYPE put_HardwareAccelerationEnabled(boolean value) override {
        STANDIN_ENTER(class_name, "put_HardwareAccelerationEnabled");
        return set(&transcoder_settings::hardware_acceleration_enabled, value != 0);
    }
    HRESULT STDMETHODCALLTYPE get_HardwareAccelerationEnabled(boolean* value) override {
        STANDIN_ENTER(class_name, "get_HardwareAccelerationEnabled");
        return get_flag(&transcoder_settings::hardware_acceleration_enabled, value);
    }
    HRESULT STDMETHODCALLTYPE
    put_VideoProcessingAlgorithm(abi::MediaVideoProcessingAlgorithm value) override {
        STANDIN_ENTER(class_name, "put_VideoProcessingAlgorithm");
        return set(&transcoder_settings::video_processing_algorithm, value);
    }
    HRESULT STDMETHODCALLTYPE
    get_VideoProcessingAlgorithm(abi::MediaVideoProcessingAlgorithm* value) override {
        STANDIN_ENTER(class_name, "get_VideoProcessingAlgorithm");
        return get(&transcoder_settings::video_processing_algorithm, value);
    }

    // ---- effects -------------------------------------------------------------------------
    HRESULT STDMETHODCALLTYPE AddAudioEffect(HSTRING activatableClassId) override {
        STANDIN_ENTER(class_name, "AddAudioEffect");
        // The short form is the long one with the effect required and no configuration. The first
        // argument marks the effect as audio; the video methods pass false.
        return add_effect(true, activatableClassId, true, nullptr);
    }
    HRESULT STDMETHODCALLTYPE
    AddAudioEffectWithSettings(HSTRING activatableClassId, boolean effectRequired,
                               abi::IPropertySet* configuration) override {
        STANDIN_ENTER(class_name, "AddAudioEffectWithSettings");
        return add_effect(true, activatableClassId, effectRequired != 0, configuration);
    }
    HRESULT STDMETHODCALLTYPE AddVideoEffect(HSTRING activatableClassId) override {
        STANDIN_ENTER(class_name, "AddVideoEffect");
        return add_effect(false, activatableClassId, true, nullptr);
    }
    HRESULT STDMETHODCALLTYPE
    AddVideoEffectWithSettings(HSTRING activatableClassId, boolean effectRequired,
                               abi::IPropertySet* configuration) override {
        STANDIN_ENTER(class_name, "AddVideoEffectWithSettings");
        return add_effect(false, activatableClassId, effectRequired != 0, configuration);
    }
    HRESULT STDMETHODCALLTYPE ClearEffects() override {
        STANDIN_ENTER(class_name, "ClearEffects");
        std::vector<transcode_effect> old;  // released with no lock held
        // The vector above has to be declared before this lock. Locals are destroyed in reverse
        // order, so the mutex is released first and the effects after it; releasing a
        // configuration may run foreign code, which could call back into this transcoder and would
        // deadlock if the mutex were still held.
        std::lock_guard lock(mutex_);
        old.swap(settings_.effects);
        return S_OK;
    }

    // ---- prepare -------------------------------------------------------------------------
    HRESULT STDMETHODCALLTYPE
    PrepareFileTranscodeAsync(abi::IStorageFile* source, abi::IStorageFile* destination,
                              abi::IMediaEncodingProfile* profile,
                              abi::IAsyncOperation<PrepareTranscodeResult>** operation) override {
        STANDIN_ENTER(class_name, "PrepareFileTranscodeAsync");
        // The three public prepare methods differ only in the kind they pass. The source is
        // reduced to IInspectable in the request, so the kind is what tells the engine which
        // interface to expect; the two must agree.
        return prepare(transcode_source_kind::file, source, destination, profile, operation);
    }
    HRESULT STDMETHODCALLTYPE PrepareStreamTranscodeAsync(
        abi::IRandomAccessStream* source, abi::IRandomAccessStream* destination,
        abi::IMediaEncodingProfile* profile,
        abi::IAsyncOperation<PrepareTranscodeResult>** operation) override {
        STANDIN_ENTER(class_name, "PrepareStreamTranscodeAsync");
        return prepare(transcode_source_kind::stream, source, destination, profile, operation);
    }
    HRESULT STDMETHODCALLTYPE PrepareMediaStreamSourceTranscodeAsync(
        abi::IMediaSource* source, abi::IRandomAccessStream* destination,
        abi::IMediaEncodingProfile* profile,
        abi::IAsyncOperation<PrepareTranscodeResult>** operation) override {
        STANDIN_ENTER(class_name, "PrepareMediaStreamSourceTranscodeAsync");
        return prepare(transcode_source_kind::media_source, source, destination, profile,
                       operation);
    }

  private:
    // Takes a pointer to a member, so one locked body serves every plain setting. T is deduced
    // from both arguments, which must therefore have the same type.
    template <typename T>
    HRESULT set(T transcoder_settings::*field, T value) {
        std::lock_guard lock(mutex_);
        settings_.*field = value;
        return S_OK;
    }
    template <typename T>
    HRESULT get(T transcoder_settings::*field, T* value) const {
        if (value == nullptr) {
            return E_POINTER;
        }
        std::lock_guard lock(mutex_);
        *value = settings_.*field;
        return S_OK;
    }
    // Separate from get because the settings hold bool while the ABI passes boolean, so a single T
    // cannot match both pointers. The result is exactly 1 or 0.
    HRESULT get_flag(bool transcoder_settings::*field, boolean* value) const {
        if (value == nullptr) {
            return E_POINTER;
        }
        std::lock_guard lock(mutex_);
        *value = settings_.*field ? 1 : 0;
        return S_OK;
    }

    // Audio and video effects share one list, told apart by the audio flag, in the order they were
    // added. Nothing is looked up or activated here, and duplicates are kept: adding the same id
    // twice gives two entries. ClearEffects empties the list of both kinds at once.
    HRESULT add_effect(bool audio, HSTRING id, bool required, abi::IPropertySet* configuration) {
        try {
            transcode_effect effect{audio, std::u16string(view(id)), required,
                                    ref<abi::IPropertySet>(configuration, borrow)};
            // The effect is fully built before the lock is taken, so copying the id does not hold
            // up other threads. push_back may still throw while the list grows; the guard then
            // unlocks on the way to the catch.
            std::lock_guard lock(mutex_);
            settings_.effects.push_back(std::move(effect));
            return S_OK;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }

    // Windows refuses a null source, destination or profile with E_POINTER.
    HRESULT prepare(transcode_source_kind kind, IInspectable* source, IInspectable* destination,
                    abi::IMediaEncodingProfile* profile,
                    abi::IAsyncOperation<PrepareTranscodeResult>** operation) {
        // Without somewhere to put the operation nothing can be reported, so this is checked
        // first. Once it passes, *operation is cleared, and every later failure leaves it null.
        if (operation == nullptr) {
            return E_POINTER;
        }
        *operation = nullptr;
        if (source == nullptr || destination == nullptr || profile == nullptr) {
            return E_POINTER;
        }
        try {
            // The request holds references of its own, since the work may run after the caller has
            // released its objects. The profile is referenced, not copied, unlike the settings
            // below.
            auto request = std::make_shared<transcode_request>();
            request->kind = kind;
            request->source = ref<IInspectable>(source, borrow);
            request->destination = ref<IInspectable>(destination, borrow);
            request->profile = ref<abi::IMediaEncodingProfile>(profile, borrow);
            {
                // The block keeps the lock to the copy alone, so it is not held while the
                // operation is made. Trim times, flags and the effect list are copied together, so
                // the snapshot never mixes a setting from before and after a single change. A
                // put_TrimStartTime made after this point affects only later prepare calls.
                std::lock_guard lock(mutex_);
                request->settings = settings_;
            }
            // The captures are evaluated now, on the calling thread, and not when the work runs.
            // That fixes the engine for this operation even if another becomes current later, and
            // it is essential for calling_thread_refusals, which would otherwise be asked on a
            // pool thread. The request is captured as a pointer to const, so it is read-only from
            // here on.
            auto op = make_async_operation<PrepareTranscodeResult>(
                [request = std::shared_ptr<const transcode_request>(std::move(request)),
                 engine = current_transcode_engine(),
                 refusals = calling_thread_refusals()](const async_context& context)
                    -> async_outcome<ref<abi::IPrepareTranscodeResult>> {
                    // Runs as the operation's work, after prepare may already have returned, so it
                    // must use only what was captured and not this: the transcoder may be gone by
                    // then.
                    async_outcome<prepared_transcode> prepared = engine->prepare(*request, context);
                    // A failure of the engine does not come back from the prepare call, which has
                    // returned S_OK by then; it becomes the outcome of the operation, with the
                    // engine's own code. The refusals object is told in both cases, with null here
                    // as there is no prepared transcode to show.
                    if (FAILED(prepared.code())) {
                        refusals->note(nullptr);
                        return async_failure{prepared.code()};
                    }
                    refusals->note(&prepared.value());
                    // The result is given the request and the engine as well as the prepared
                    // value, so it shares the same snapshot and the same engine that prepared it.
                    return make_prepare_transcode_result(request, prepared.value(), engine);
                });
            *operation = op.detach();
            return S_OK;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }

    // Mutable because get and get_flag are const but still have to lock.
    mutable std::mutex mutex_;
    transcoder_settings settings_;  // lock held
};

class media_transcoder_factory final : public activation_factory<media_transcoder_factory> {
  public:
    using activation_factory::activation_factory;

    // The new transcoder starts with default settings and no arguments. *instance is written only
    // on success, and instance must not be null.
    HRESULT activate(IInspectable** instance) {
        try {
            // Goes through a variable because the conversion below needs an explicit step: the
            // class has more than one interface derived from IInspectable, so a direct conversion
            // would be ambiguous, and IMediaTranscoder is named as the path to take.
            auto* t = new media_transcoder;
            *instance = static_cast<abi::IMediaTranscoder*>(t);
            return S_OK;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }
};

}  // namespace

// Gives out the factory only after any process-wide marking is done. An exception from new is not
// caught and reaches the caller.
IActivationFactory* make_media_transcoder_factory(const class_record& record, bool agile) {
    auto* f = new media_transcoder_factory(record, agile);
    if (agile) {
        f->make_process_wide();
    }
    return f;
}

}  // namespace zorbic::standin
