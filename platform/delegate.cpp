// The marshaler object that handler objects hand out for IMarshal. It is a tear-off: it
// answers IMarshal itself and passes every other query to the handler it belongs to, so the
// handler's identity (its IUnknown) stays the handler's. It holds a reference to the handler and
// one to a free-threaded marshaler of the system, and forwards every IMarshal call to the
// latter. Any thread; its reference count is atomic and its last Release deletes it.
#include <atomic>
#include <cstdint>
#include <new>
#include <utility>

#include "platform/com_ptr.h"
#include "platform/delegate.h"

namespace zorbic::detail {

namespace {

class free_threaded_marshaler final : public IMarshal {
  public:
    free_threaded_marshaler(IUnknown* owner, com_ptr<IMarshal> system) noexcept
        : owner_(owner, borrow), system_(std::move(system)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) noexcept override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (iid == abi::iid_v<IMarshal>) {
            *object = static_cast<IMarshal*>(this);
            AddRef();
            return S_OK;
        }
        return owner_->QueryInterface(iid, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() noexcept override {
        return references_.fetch_add(1, std::memory_order_relaxed) + 1;
    }
    ULONG STDMETHODCALLTYPE Release() noexcept override {
        const std::uint32_t remaining = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (remaining == 0) {
            delete this;
        }
        return remaining;
    }

    HRESULT STDMETHODCALLTYPE GetUnmarshalClass(REFIID iid, void* object, DWORD destContext,
                                                void* reserved, DWORD flags,
                                                CLSID* clsid) noexcept override {
        return system_->GetUnmarshalClass(iid, object, destContext, reserved, flags, clsid);
    }
    HRESULT STDMETHODCALLTYPE GetMarshalSizeMax(REFIID iid, void* object, DWORD destContext,
                                                void* reserved, DWORD flags,
                                                DWORD* size) noexcept override {
        return system_->GetMarshalSizeMax(iid, object, destContext, reserved, flags, size);
    }
    HRESULT STDMETHODCALLTYPE MarshalInterface(IStream* stream, REFIID iid, void* object,
                                               DWORD destContext, void* reserved,
                                               DWORD flags) noexcept override {
        return system_->MarshalInterface(stream, iid, object, destContext, reserved, flags);
    }
    HRESULT STDMETHODCALLTYPE UnmarshalInterface(IStream* stream, REFIID iid,
                                                 void** object) noexcept override {
        return system_->UnmarshalInterface(stream, iid, object);
    }
    HRESULT STDMETHODCALLTYPE ReleaseMarshalData(IStream* stream) noexcept override {
        return system_->ReleaseMarshalData(stream);
    }
    HRESULT STDMETHODCALLTYPE DisconnectObject(DWORD reserved) noexcept override {
        return system_->DisconnectObject(reserved);
    }

  private:
    ~free_threaded_marshaler() = default;

    std::atomic<std::uint32_t> references_{1};
    com_ptr<IUnknown> owner_;
    com_ptr<IMarshal> system_;
};

}  // namespace

HRESULT make_free_threaded_marshaler(IUnknown* owner, void** marshal) noexcept {
    *marshal = nullptr;
    com_ptr<IUnknown> system;
    if (const HRESULT hr = CoCreateFreeThreadedMarshaler(nullptr, system.put()); hr < 0) {
        return hr;
    }
    com_ptr<IMarshal> forward_to = system.try_as<IMarshal>();
    if (!forward_to) {
        return E_NOINTERFACE;
    }
    auto* made = new (std::nothrow) free_threaded_marshaler(owner, std::move(forward_to));
    if (made == nullptr) {
        return E_OUTOFMEMORY;
    }
    *marshal = static_cast<IMarshal*>(made);
    return S_OK;
}

}  // namespace zorbic::detail
