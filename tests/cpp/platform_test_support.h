// Helpers shared by the tests of the platform library: the thread's error information, and a
// small reference-counted object whose life the tests can watch.
#pragma once

#include <atomic>
#include <string>

#include "platform/abi/base.h"
#include "platform/com_ptr.h"

namespace zorbic::tests {

using wstring = std::basic_string<WCHAR>;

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

// An object that answers IUnknown and IAgileObject and records when it is destroyed. Made
// with `new`; its last Release deletes it and sets *destroyed.
class tracked_object final : public IAgileObject {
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
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG remaining = --references_;
        if (remaining == 0) {
            destroyed_->fetch_add(1);
            delete this;
        }
        return remaining;
    }

    // The current count, read by adding and dropping a reference.
    ULONG references() {
        AddRef();
        return Release();
    }

  private:
    ~tracked_object() = default;

    std::atomic<ULONG> references_{1};
    std::atomic<int>* destroyed_;
};

}  // namespace zorbic::tests
