// Per-thread error information and the last-error code.
//
// Each thread has one error-information slot (an IUnknown reference, released at thread exit).
// RoOriginateLanguageException / RoOriginateError put a new error object there; GetErrorInfo and
// GetRestrictedErrorInfo hand the slot's object over to the caller and empty the slot;
// SetErrorInfo / SetRestrictedErrorInfo replace it. The error object answers both IErrorInfo
// and IRestrictedErrorInfo: its description is the system's text for the code (without the
// trailing CR LF), its restricted description the originated message (none for a null one).
//
// Concurrency: the slot is thread_local; the error object is immutable after construction and
// may be read from any thread.
#include <optional>
#include <string>
#include <utility>

#include "standin/system/core/object.h"
#include "standin/system/core/ref.h"
#include "standin/system/core/strings.h"
#include "standin/system/core/system_messages.h"

namespace zorbic::standin {
namespace {

// Windows keeps at most this many characters of an originated message.
constexpr std::size_t max_message_length = 512;

thread_local ref<IUnknown> thread_error;  // this thread's error information
thread_local DWORD last_error = 0;

class error_object final : public implements<error_object, IErrorInfo, IRestrictedErrorInfo> {
  public:
    error_object(HRESULT code, std::optional<std::u16string> restricted, IUnknown* language)
        : code_(code),
          restricted_(std::move(restricted)),
          language_exception_(ref<IUnknown>(language, borrow)) {
        std::u16string_view text = system_message(static_cast<DWORD>(code));
        while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r')) {
            text.remove_suffix(1);
        }
        if (!text.empty()) {
            description_.emplace(text);
        }
    }

    // ---- IErrorInfo ---------------------------------------------------------------------
    HRESULT STDMETHODCALLTYPE GetGUID(GUID* guid) override {
        STANDIN_ENTER("IErrorInfo", "GetGUID");
        if (guid == nullptr) {
            return E_INVALIDARG;
        }
        *guid = GUID{};
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSource(BSTR* source) override {
        STANDIN_ENTER("IErrorInfo", "GetSource");
        return out_bstr(std::nullopt, source);
    }
    HRESULT STDMETHODCALLTYPE GetDescription(BSTR* description) override {
        STANDIN_ENTER("IErrorInfo", "GetDescription");
        return out_bstr(description_, description);
    }
    HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* helpFile) override {
        STANDIN_ENTER("IErrorInfo", "GetHelpFile");
        return out_bstr(std::nullopt, helpFile);
    }
    HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* helpContext) override {
        STANDIN_ENTER("IErrorInfo", "GetHelpContext");
        if (helpContext == nullptr) {
            return E_INVALIDARG;
        }
        *helpContext = 0;
        return S_OK;
    }

    // ---- IRestrictedErrorInfo -----------------------------------------------------------
    HRESULT STDMETHODCALLTYPE GetErrorDetails(BSTR* description, HRESULT* error,
                                              BSTR* restrictedDescription,
                                              BSTR* capabilitySid) override {
        STANDIN_ENTER("IRestrictedErrorInfo", "GetErrorDetails");
        if (description == nullptr || error == nullptr || restrictedDescription == nullptr ||
            capabilitySid == nullptr) {
            return E_INVALIDARG;
        }
        *description = *restrictedDescription = *capabilitySid = nullptr;
        *error = code_;
        if (FAILED(out_bstr(description_, description)) ||
            FAILED(out_bstr(restricted_, restrictedDescription))) {
            SysFreeString(*description);
            *description = nullptr;
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetReference(BSTR* reference) override {
        STANDIN_ENTER("IRestrictedErrorInfo", "GetReference");
        return out_bstr(std::nullopt, reference);
    }

  private:
    // A BSTR of `text` (none: null) for an out-parameter.
    static HRESULT out_bstr(const std::optional<std::u16string>& text, BSTR* out) {
        if (out == nullptr) {
            return E_INVALIDARG;
        }
        *out = nullptr;
        if (!text) {
            return S_OK;
        }
        *out = make_bstr(*text);
        return *out != nullptr ? S_OK : E_OUTOFMEMORY;
    }

    const HRESULT code_;
    std::optional<std::u16string> description_;  // none when the system has no text
    const std::optional<std::u16string> restricted_;
    const ref<IUnknown> language_exception_;  // kept alive with the error, as Windows does
};

// Takes the slot's object as I, emptying the slot; S_FALSE when there is none.
template <typename I>
HRESULT take_thread_error(I** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    if (!thread_error) {
        return S_FALSE;
    }
    ref<I> info = thread_error.try_as<I>();
    if (!info) {
        return S_FALSE;  // the slot holds something that isn't this kind of information
    }
    thread_error.reset();
    *out = info.detach();
    return S_OK;
}

}  // namespace
}  // namespace zorbic::standin

using zorbic::standin::borrow;
using zorbic::standin::ref;

HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** info) {
    if (reserved != 0) {
        return E_INVALIDARG;
    }
    return zorbic::standin::take_thread_error(info);
}

HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info) {
    if (reserved != 0) {
        return E_INVALIDARG;
    }
    zorbic::standin::thread_error = ref<IUnknown>(info, borrow);
    return S_OK;
}

HRESULT GetRestrictedErrorInfo(IRestrictedErrorInfo** info) {
    return zorbic::standin::take_thread_error(info);
}

HRESULT SetRestrictedErrorInfo(IRestrictedErrorInfo* info) {
    zorbic::standin::thread_error = ref<IUnknown>(info, borrow);
    return S_OK;
}

BOOL RoOriginateLanguageException(HRESULT error, HSTRING message, IUnknown* languageException) {
    using namespace zorbic::standin;
    if (SUCCEEDED(error)) {
        return 0;
    }
    try {
        std::optional<std::u16string> restricted;
        if (message != nullptr) {
            std::u16string_view text = view(message);
            if (text.size() > max_message_length) {
                std::size_t cut = max_message_length;
                if (text[cut - 1] >= 0xD800 && text[cut - 1] <= 0xDBFF) {
                    --cut;  // don't split a surrogate pair
                }
                text = text.substr(0, cut);
            }
            restricted.emplace(text);
        }
        auto* info = new error_object(error, std::move(restricted), languageException);
        thread_error = ref<IUnknown>(static_cast<IErrorInfo*>(info), steal);
        return 1;
    } catch (...) {
        return 0;
    }
}

BOOL RoOriginateError(HRESULT error, HSTRING message) {
    return RoOriginateLanguageException(error, message, nullptr);
}

DWORD GetLastError() { return zorbic::standin::last_error; }

void SetLastError(DWORD error) { zorbic::standin::last_error = error; }

HRESULT zorbic::standin::originate(HRESULT code, std::string_view message) noexcept {
    HSTRING text = nullptr;
    if (SUCCEEDED(create_hstring_utf8(message, &text))) {
        RoOriginateLanguageException(code, text, nullptr);
        WindowsDeleteString(text);
    }
    return code;
}
