// Helpers shared by the tests of the platform library: the thread's error information, and a
// small reference-counted object whose life the tests can watch.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/abi/base.h"
#include "platform/com_ptr.h"

namespace zorbic::tests {

using wstring = std::basic_string<WCHAR>;

// A result code from its unsigned hexadecimal form.
constexpr HRESULT as_hresult(std::uint32_t code) noexcept { return static_cast<HRESULT>(code); }

// Takes the calling thread's error information (GetErrorInfo clears it); null when none.
inline com_ptr<IErrorInfo> take_thread_error_info() {
    com_ptr<IErrorInfo> info;
    if (GetErrorInfo(0, info.put()) != S_OK) {
        static_cast<void>(info.detach());
    }
    return info;
}

// The details that a restricted error information reports.
struct error_details {
    HRESULT query = E_FAIL;  // what GetErrorDetails returned
    HRESULT code = S_OK;
    wstring description;
    wstring restricted;
};

inline error_details details_of(IRestrictedErrorInfo* info) {
    error_details d;
    BSTR description = nullptr;
    BSTR restricted = nullptr;
    BSTR capability = nullptr;
    d.query = info->GetErrorDetails(&description, &d.code, &restricted, &capability);
    if (description != nullptr) {
        d.description.assign(description, SysStringLen(description));
    }
    if (restricted != nullptr) {
        d.restricted.assign(restricted, SysStringLen(restricted));
    }
    SysFreeString(description);
    SysFreeString(restricted);
    SysFreeString(capability);
    return d;
}

// The reference count of a test object made with `new`: atomic, 1 when made; the last Release
// deletes the Derived object (which befriends this base when its destructor is private).
template <typename Interface, typename Derived>
class counted : public Interface {
  public:
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG remaining = --references_;
        if (remaining == 0) {
            delete static_cast<Derived*>(this);
        }
        return remaining;
    }

    // The current count, read by adding and dropping a reference.
    ULONG references() {
        AddRef();
        return Release();
    }

  protected:
    ~counted() = default;

  private:
    std::atomic<ULONG> references_{1};
};

// IInspectable's own members as a test object answers them: no IIDs, no class name, base trust.
template <typename Interface>
class plain_inspectable : public Interface {
  public:
    HRESULT STDMETHODCALLTYPE GetIids(ULONG* count, IID** iids) override {
        *count = 0;
        *iids = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* name) override {
        *name = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* level) override {
        *level = BaseTrust;
        return S_OK;
    }
};

// An object that answers IUnknown and IAgileObject and records when it is destroyed. Made
// with `new`; its last Release deletes it and sets *destroyed.
class tracked_object final : public counted<IAgileObject, tracked_object> {
  public:
    explicit tracked_object(std::atomic<int>* destroyed) : destroyed_(destroyed) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (iid == abi::iid_v<IUnknown> || iid == abi::iid_v<IAgileObject>) {
            *object = static_cast<IAgileObject*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

  private:
    friend counted;
    ~tracked_object() { destroyed_->fetch_add(1); }

    std::atomic<int>* destroyed_;
};

}  // namespace zorbic::tests
