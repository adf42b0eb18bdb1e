// The non-template part of the object model: the live-object count and the attachable
// IPythonObjectSource (see object.h).
#include <mutex>

#include "standin/control.h"
#include "standin/system/core/object.h"
#include "standin/system/core/ref.h"

namespace zorbic::standin {
namespace {

std::atomic<long> live_objects{0};

// Guards every object_source_slot's swap and forwarding. Never destroyed: pool threads may
// release objects while the process exits.
std::mutex& source_mutex() {
    static auto* m = new std::mutex;
    return *m;
}

}  // namespace

void live_objects_add(long delta) noexcept {
    live_objects.fetch_add(delta, std::memory_order_relaxed);
}

HRESULT object_source_slot::attach(IUnknown* source) noexcept {
    if (source != nullptr) {
        source->AddRef();
    }
    IUnknown* old = nullptr;
    {
        std::lock_guard lock(source_mutex());
        old = source_.exchange(source, std::memory_order_acq_rel);
    }
    if (old != nullptr) {
        old->Release();
    }
    return S_OK;
}

HRESULT object_source_slot::forward(REFIID iid, void** object) noexcept {
    ref<IUnknown> source;
    {
        std::lock_guard lock(source_mutex());
        source = ref<IUnknown>(source_.load(std::memory_order_acquire), borrow);
    }
    if (!source) {
        return E_NOINTERFACE;
    }
    return source->QueryInterface(iid, object);
}

}  // namespace zorbic::standin

INT64 standin_live_objects() {
    return zorbic::standin::live_objects.load(std::memory_order_relaxed);
}

HRESULT standin_attach_object_source(IUnknown* object, IUnknown* source) {
    using zorbic::standin::IStandinObject;
    using zorbic::standin::ref;
    if (object == nullptr) {
        return E_INVALIDARG;
    }
    ref<IStandinObject> target;
    if (FAILED(object->QueryInterface(zorbic::abi::iid_v<IStandinObject>,
                                      reinterpret_cast<void**>(target.put())))) {
        return E_INVALIDARG;  // not a stand-in object
    }
    return target->AttachObjectSource(source);
}
