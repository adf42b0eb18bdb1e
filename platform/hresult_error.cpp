// Platform errors: capture and origination of the thread's error information, the message of
// an error, the kinds raised for each code, and the hand-back to the platform. Any thread; the
// only shared state is the platform's per-thread error information.
#include "platform/hresult_error.h"

#include <cwctype>
#include <exception>
#include <utility>

#include "platform/hstring.h"

namespace zorbic {

namespace {

constexpr DWORD neutral_language = 0x400;  // MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT)

// Owns a BSTR that a platform call handed out.
class bstr_holder {
  public:
    bstr_holder() noexcept = default;
    bstr_holder(const bstr_holder&) = delete;
    bstr_holder& operator=(const bstr_holder&) = delete;
    ~bstr_holder() { SysFreeString(value_); }

    BSTR* put() noexcept { return &value_; }
    BSTR get() const noexcept { return value_; }
    UINT32 size() const noexcept { return value_ == nullptr ? 0 : SysStringLen(value_); }

  private:
    BSTR value_ = nullptr;
};

// Takes the thread's error information (GetErrorInfo hands it over and clears it) as
// IRestrictedErrorInfo; null when the thread has none, or only information of another kind.
com_ptr<IRestrictedErrorInfo> take_thread_error_info() noexcept {
    com_ptr<IErrorInfo> info;
    if (GetErrorInfo(0, info.put()) != S_OK || !info) {
        return {};
    }
    return info.try_as<IRestrictedErrorInfo>();
}

// Records new error information for `code` on the thread, with `message` as its restricted
// description (none when empty, or when the text can't be copied).
void originate(HRESULT code, wstring_view message) noexcept {
    hstring text;
    if (!message.empty()) {
        try {
            text = hstring(message);
        } catch (...) {  // out of memory: originate without the text
        }
    }
    RoOriginateLanguageException(code, text.get(), nullptr);
}

// The system's text for `code` (FormatMessageW), empty when it has none.
std::basic_string<WCHAR> system_message(HRESULT code) {
    WCHAR* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
        nullptr, static_cast<DWORD>(code), neutral_language, reinterpret_cast<LPWSTR>(&buffer), 0,
        nullptr);
    struct local_free {
        WCHAR* memory;
        ~local_free() {
            if (memory != nullptr) {
                LocalFree(memory);
            }
        }
    } release{buffer};
    if (length == 0 || buffer == nullptr) {
        return {};
    }
    return std::basic_string<WCHAR>(buffer, length);
}

void trim_trailing_space(std::basic_string<WCHAR>& text) {
    while (!text.empty() && std::iswspace(static_cast<std::wint_t>(text.back())) != 0) {
        text.pop_back();
    }
}

}  // namespace

hresult_error::hresult_error(HRESULT code) : code_(code) {
    if (code_ >= 0) {
        return;
    }
    info_ = take_thread_error_info();
    if (!info_) {
        originate(code_, {});
        info_ = take_thread_error_info();
    }
}

hresult_error::hresult_error(HRESULT code, wstring_view message) : code_(code) {
    if (code_ >= 0) {
        return;
    }
    originate(code_, message);
    info_ = take_thread_error_info();
}

hresult_error::hresult_error(HRESULT code, com_ptr<IRestrictedErrorInfo> info) noexcept
    : code_(code), info_(std::move(info)) {}

std::basic_string<WCHAR> hresult_error::message() const {
    std::basic_string<WCHAR> text;
    bool from_details = false;
    if (info_) {
        bstr_holder description;
        bstr_holder restricted;
        bstr_holder capability;
        HRESULT reported = S_OK;
        if (info_->GetErrorDetails(description.put(), &reported, restricted.put(),
                                   capability.put()) >= 0 &&
            reported == code_) {
            from_details = true;
            const bstr_holder& chosen = restricted.size() > 0 ? restricted : description;
            if (chosen.size() > 0) {
                text.assign(chosen.get(), chosen.size());
            }
        }
    }
    if (!from_details) {
        text = system_message(code_);
    }
    trim_trailing_space(text);
    return text;
}

HRESULT hresult_error::to_abi() const noexcept {
    if (!info_) {
        SetErrorInfo(0, nullptr);
    } else if (com_ptr<IErrorInfo> plain = info_.try_as<IErrorInfo>()) {
        SetErrorInfo(0, plain.get());
    } else {
        SetRestrictedErrorInfo(info_.get());
    }
    return code_;
}

void throw_hresult(HRESULT code) {
    switch (code) {
        case hresult_out_of_bounds::kind_code:
            throw hresult_out_of_bounds(code);
        case hresult_changed_state::kind_code:
            throw hresult_changed_state(code);
        case hresult_illegal_state_change::kind_code:
            throw hresult_illegal_state_change(code);
        case hresult_illegal_method_call::kind_code:
            throw hresult_illegal_method_call(code);
        case hresult_illegal_delegate_assignment::kind_code:
            throw hresult_illegal_delegate_assignment(code);
        case hresult_not_implemented::kind_code:
            throw hresult_not_implemented(code);
        case hresult_no_interface::kind_code:
            throw hresult_no_interface(code);
        case hresult_wrong_thread::kind_code:
            throw hresult_wrong_thread(code);
        case hresult_class_not_available::kind_code:
            throw hresult_class_not_available(code);
        case hresult_class_not_registered::kind_code:
            throw hresult_class_not_registered(code);
        case hresult_access_denied::kind_code:
            throw hresult_access_denied(code);
        case hresult_invalid_argument::kind_code:
            throw hresult_invalid_argument(code);
        case hresult_canceled::kind_code:
            throw hresult_canceled(code);
        case E_OUTOFMEMORY:
            throw bad_allocation();
        default:
            break;
    }
    if (code >= 0) {  // never report a failure as a success
        throw hresult_error(E_UNEXPECTED);
    }
    throw hresult_error(code);
}

void throw_hresult(HRESULT code, wstring_view message) {
    if (code < 0 && code != E_OUTOFMEMORY) {
        originate(code, message);
    }
    throw_hresult(code);
}

void throw_last_error() {
    const DWORD error = GetLastError();
    throw_hresult(error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error));
}

HRESULT to_hresult() noexcept {
    try {
        throw;
    } catch (const hresult_error& e) {
        return e.to_abi();
    } catch (const std::bad_alloc&) {
        SetErrorInfo(0, nullptr);
        return E_OUTOFMEMORY;
    } catch (...) {
        SetErrorInfo(0, nullptr);
        return E_FAIL;
    }
}

}  // namespace zorbic
