// RoGetActivationFactory and the activation controls of the test surface (see activation.h).
//
// RoGetActivationFactory counts the call, then fails with the code set by
// standin_fail_activation, or with CO_E_NOTINITIALIZED on a thread without an apartment (as
// Windows does), or with REGDB_E_CLASSNOTREG for a class this system doesn't have; otherwise it
// asks the class's factory for the requested interface. Each failure is originated as the
// thread's error information, as Windows does.
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include "standin/control.h"
#include "standin/system/core/activation.h"
#include "standin/system/core/apartments.h"
#include "standin/system/core/ref.h"
#include "standin/system/core/runtime_classes.h"
#include "standin/system/core/strings.h"

namespace zorbic::standin {
namespace {

// An object that offers no interface beyond IInspectable and takes its runtime class name from the
// record it was made for.
class inspectable_only final : public implements<inspectable_only, IInspectable> {
  public:
    explicit inspectable_only(const class_record& record) noexcept : record_(record) {}
    const char* runtime_class_name() const noexcept { return record_.name.c_str(); }

  private:
    // Not owned. A registry record stays valid for the whole process, since the registry is never
    // destroyed and never erases an entry.
    const class_record& record_;
};

// Holds the classes this system has, each with its maker, and also names that were merely
// mentioned, whose maker is null.
struct class_registry {
    class_registry() {
        add("Windows.Foundation.Metadata.ApiInformation", make_api_information_factory);
        add("Windows.Media.Transcoding.MediaTranscoder", make_media_transcoder_factory);
        add("Windows.Foundation.Collections.PropertySet", make_property_set_factory);
        add("Windows.Foundation.PropertyValue", make_property_value_factory);
        add("Windows.Storage.StorageFile", make_storage_file_factory);
        add("Windows.Storage.StorageFolder", make_storage_folder_factory);
        add("Windows.Storage.Streams.InMemoryRandomAccessStream", make_memory_stream_factory);
        add("Windows.Media.Core.MediaSource", make_media_source_factory);
        add("Windows.Media.MediaProperties.MediaEncodingProfile",
            make_media_encoding_profile_factory);
        add("Windows.Media.MediaProperties.VideoEncodingProperties",
            make_video_encoding_properties_factory);
        add("Windows.Media.MediaProperties.AudioEncodingProperties",
            make_audio_encoding_properties_factory);
        add("Windows.Media.MediaProperties.ContainerEncodingProperties",
            make_container_encoding_properties_factory);
    }

    // The record of `name`, made on first mention. Any thread.
    class_record& find_or_add(std::string_view name) {
        // The lock covers the map only. The returned reference outlives it because each record is
        // its own allocation and is never erased; callers then change the record through its
        // atomic fields.
        std::lock_guard lock(mutex);
        auto it = records.find(name);
        if (it == records.end()) {
            // The null maker marks a class the system doesn't have: its activations are counted
            // and its controls can be set, but activation ends in REGDB_E_CLASSNOTREG.
            it = records
                     .emplace(std::string(name),
                              std::make_unique<class_record>(std::string(name), nullptr))
                     .first;
        }
        return *it->second;
    }

    // Unlike find_or_add, leaves the map as it is when the name is unknown.
    class_record* find(std::string_view name) {
        std::lock_guard lock(mutex);
        auto it = records.find(name);
        return it == records.end() ? nullptr : it->second.get();
    }

  private:
    // Takes no lock: only the constructor calls it, before another thread can reach the registry.
    void add(const char* name, factory_maker maker) {
        records.emplace(name, std::make_unique<class_record>(name, maker));
    }

    std::mutex mutex;
    std::map<std::string, std::unique_ptr<class_record>, std::less<>> records;  // lock held
};

class_registry& registry() {
    static auto* r = new class_registry;  // never destroyed: factories point into it
    return *r;
}

HRESULT originated(HRESULT code) noexcept {
    RoOriginateError(code, nullptr);
    return code;
}

// The class's agile factory, made once; the first thread to make it wins.
ref<IActivationFactory> agile_factory(class_record& record) {
    // The acquire pairs with the release in the exchange below, so a thread that sees the pointer
    // also sees the finished factory.
    IActivationFactory* factory = record.cached.load(std::memory_order_acquire);
    if (factory == nullptr) {
        // Runs without a lock, so two threads may each make a factory here; the exchange decides
        // which one stays.
        IActivationFactory* made = record.make(record, true);
        if (made == nullptr) {
            return nullptr;
        }
        // On success the cache takes over the reference that came with `made`. On failure the
        // exchange writes the winner's pointer into `factory`. The weak form could fail spuriously
        // and leave `factory` null.
        if (record.cached.compare_exchange_strong(factory, made, std::memory_order_acq_rel)) {
            factory = made;
        } else {
            made->Release();  // another thread was first; `factory` is its factory
        }
    }
    // The cache keeps its own reference, hence borrow here and steal for the uncached factory in
    // RoGetActivationFactory.
    return ref<IActivationFactory>(factory, borrow);
}

}  // namespace

// `instance` must not be null; it is left unwritten on failure.
HRESULT make_inspectable_only(const class_record& record, IInspectable** instance) noexcept {
    try {
        *instance = new inspectable_only(record);
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace zorbic::standin

using namespace zorbic::standin;

HRESULT RoGetActivationFactory(HSTRING activatableClassId, REFIID iid, void** factory) {
    if (factory == nullptr) {
        return E_POINTER;
    }
    *factory = nullptr;
    // An empty HSTRING is a null one, so an empty class name ends here, before anything is
    // counted.
    if (activatableClassId == nullptr) {
        return originated(E_INVALIDARG);
    }
    // Converting the name and adding a record can throw, and no exception may leave this function.
    try {
        class_record& record = registry().find_or_add(to_utf8(view(activatableClassId)));
        record.activations.fetch_add(1, std::memory_order_relaxed);
        // Only failure codes count, so standin_fail_activation with S_OK lifts an earlier failure.
        if (const HRESULT fail = record.fail.load(std::memory_order_acquire); FAILED(fail)) {
            return originated(fail);
        }
        if (!thread_has_apartment()) {
            return originated(CO_E_NOTINITIALIZED);
        }
        if (record.make == nullptr) {
            return originated(REGDB_E_CLASSNOTREG);
        }
        ref<IActivationFactory> made;
        // Switching a class to non-agile leaves its cached factory in place; switching back hands
        // out that same factory again.
        if (record.agile.load(std::memory_order_acquire)) {
            made = agile_factory(record);
        } else {
            made = ref<IActivationFactory>(record.make(record, false), steal);
        }
        if (!made) {
            return originated(E_OUTOFMEMORY);
        }
        // The caller's reference comes from QueryInterface; `made` drops its own on return.
        if (const HRESULT hr = made->QueryInterface(iid, factory); FAILED(hr)) {
            return originated(hr);
        }
        return S_OK;
    } catch (...) {
        return originated(E_OUTOFMEMORY);
    }
}

void standin_fail_activation(const char* class_name, HRESULT hr) {
    if (class_name != nullptr) {
        registry().find_or_add(class_name).fail.store(hr, std::memory_order_release);
    }
}

// Returns 1 when the setting was stored, 0 for a null class name or an unrecognised kind, which
// leaves the earlier setting in force. A null kind restores the ordinary object.
int standin_activation_yields(const char* class_name, const char* kind) {
    if (class_name == nullptr) {
        return 0;
    }
    activation_yield yield = activation_yield::object;
    if (kind == nullptr) {
        yield = activation_yield::object;
    } else if (std::string_view(kind) == "null") {
        yield = activation_yield::null_object;
    } else if (std::string_view(kind) == "no-interface") {
        yield = activation_yield::no_interface;
    } else {
        return 0;
    }
    registry()
        .find_or_add(class_name)
        .yields.store(static_cast<int>(yield), std::memory_order_release);
    return 1;
}

UINT64 standin_activations(const char* class_name) {
    if (class_name == nullptr) {
        return 0;
    }
    class_record* record = registry().find(class_name);
    return record == nullptr ? 0 : record->activations.load(std::memory_order_relaxed);
}

void standin_set_factory_agile(const char* class_name, int agile) {
    if (class_name != nullptr) {
        registry().find_or_add(class_name).agile.store(agile != 0, std::memory_order_release);
    }
}
