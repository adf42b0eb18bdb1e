// The free-threaded marshaler: CoCreateFreeThreadedMarshaler(outer, &unknown).
//
// The object is aggregated by `outer`: the IUnknown handed out is its own, non-delegating one
// (answering IUnknown and IMarshal, owning the object's life), while its IMarshal delegates
// QueryInterface/AddRef/Release to the outer object, so the IMarshal pointer keeps the outer
// object alive. Without an outer object it delegates to its own IUnknown. Marshaling within the
// process needs no data: GetUnmarshalClass names the in-process free-threaded marshaler's
// CLSID and GetMarshalSizeMax a small fixed size; the other methods are not implemented.
//
// Concurrency: the reference count is atomic; the object is otherwise immutable. Any thread.
#include <atomic>

#include "standin/system/core/injection.h"
#include "standin/system/core/object.h"

namespace zorbic::standin {
namespace {

constexpr GUID CLSID_InProcFreeMarshaler = abi::make_guid("0000033A-0000-0000-C000-000000000046");
constexpr DWORD marshal_size = 40;

class free_threaded_marshaler final : public IMarshal {
  public:
    explicit free_threaded_marshaler(IUnknown* outer) noexcept
        : inner_(*this), outer_(outer != nullptr ? outer : &inner_) {
        live_objects_add(1);
    }
    free_threaded_marshaler(const free_threaded_marshaler&) = delete;
    free_threaded_marshaler& operator=(const free_threaded_marshaler&) = delete;
    ~free_threaded_marshaler() { live_objects_add(-1); }

    IUnknown* inner() noexcept { return &inner_; }

    // ---- IUnknown of IMarshal: the outer object's ------------------------------------------
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        return outer_->QueryInterface(iid, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return outer_->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return outer_->Release(); }

    // ---- IMarshal -------------------------------------------------------------------------
    HRESULT STDMETHODCALLTYPE GetUnmarshalClass(REFIID /*iid*/, void* /*object*/,
                                                DWORD /*destContext*/, void* /*reserved*/,
                                                DWORD /*flags*/, CLSID* clsid) override {
        STANDIN_ENTER("IMarshal", "GetUnmarshalClass");
        if (clsid == nullptr) {
            return E_POINTER;
        }
        *clsid = CLSID_InProcFreeMarshaler;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMarshalSizeMax(REFIID /*iid*/, void* /*object*/,
                                                DWORD /*destContext*/, void* /*reserved*/,
                                                DWORD /*flags*/, DWORD* size) override {
        STANDIN_ENTER("IMarshal", "GetMarshalSizeMax");
        if (size == nullptr) {
            return E_POINTER;
        }
        *size = marshal_size;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MarshalInterface(IStream* /*stream*/, REFIID /*iid*/,
                                               void* /*object*/, DWORD /*destContext*/,
                                               void* /*reserved*/, DWORD /*flags*/) override {
        STANDIN_ENTER("IMarshal", "MarshalInterface");
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE UnmarshalInterface(IStream* /*stream*/, REFIID /*iid*/,
                                                 void** object) override {
        STANDIN_ENTER("IMarshal", "UnmarshalInterface");
        if (object != nullptr) {
            *object = nullptr;
        }
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE ReleaseMarshalData(IStream* /*stream*/) override {
        STANDIN_ENTER("IMarshal", "ReleaseMarshalData");
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE DisconnectObject(DWORD /*reserved*/) override {
        STANDIN_ENTER("IMarshal", "DisconnectObject");
        return S_OK;
    }

  private:
    // The non-delegating IUnknown, which owns the object.
    struct inner_unknown final : IUnknown {
        explicit inner_unknown(free_threaded_marshaler& o) noexcept : owner(o) {}

        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
            if (object == nullptr) {
                return E_POINTER;
            }
            *object = nullptr;
            if (iid == abi::iid_v<IUnknown>) {
                AddRef();
                *object = static_cast<IUnknown*>(this);
                return S_OK;
            }
            if (iid == abi::iid_v<IMarshal>) {
                owner.AddRef();  // through the outer object, as aggregation requires
                *object = static_cast<IMarshal*>(&owner);
                return S_OK;
            }
            return E_NOINTERFACE;
        }
        ULONG STDMETHODCALLTYPE AddRef() override {
            return refs.fetch_add(1, std::memory_order_relaxed) + 1;
        }
        ULONG STDMETHODCALLTYPE Release() override {
            const ULONG remaining = refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
            if (remaining == 0) {
                delete &owner;
            }
            return remaining;
        }

        free_threaded_marshaler& owner;
        std::atomic<ULONG> refs{1};
    };

    inner_unknown inner_;
    IUnknown* const outer_;
};

}  // namespace
}  // namespace zorbic::standin

HRESULT CoCreateFreeThreadedMarshaler(IUnknown* outer, IUnknown** marshal) {
    if (marshal == nullptr) {
        return E_INVALIDARG;
    }
    *marshal = nullptr;
    try {
        auto* m = new zorbic::standin::free_threaded_marshaler(outer);
        *marshal = m->inner();
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}
