// Platform errors: failing result codes raised as exceptions, and handed back to the platform.
//
//   check_hresult(hr)                 raises when hr fails; costs one comparison on success
//   throw_hresult(hr)                 raises the kind for hr (below); 0x8007000E is bad_alloc
//   throw_hresult(hr, message)        the same, after originating `message` for hr
//   throw_last_error()                raises HRESULT_FROM_WIN32(GetLastError())
//   hresult_error e(hr[, message])    e.code(), e.error_info(), e.message(), e.to_abi()
//   to_hresult()                      in a catch-all of a platform callee: the code to return
//
// An hresult_error made from a failing code captures the thread's error information
// (GetErrorInfo, then IRestrictedErrorInfo), originating it first (RoOriginateLanguageException)
// when the thread has none; its message is computed from that information on demand. Kinds:
//
//   0x8000000B hresult_out_of_bounds            0x80004002 hresult_no_interface
//   0x8000000C hresult_changed_state            0x8001010E hresult_wrong_thread
//   0x8000000D hresult_illegal_state_change     0x80040111 hresult_class_not_available
//   0x8000000E hresult_illegal_method_call      0x80040154 hresult_class_not_registered
//   0x80000018 hresult_illegal_delegate_assignment  0x80070005 hresult_access_denied
//   0x80004001 hresult_not_implemented          0x80070057 hresult_invalid_argument
//   0x800704C7 hresult_canceled                 any other failing code: hresult_error
//
// Everything here may be used on any thread. The thread's error information is per thread, so
// an error is raised on the thread whose platform call failed; the exception object itself may
// then travel to, and be read on, any thread.
#pragma once

#include <new>
#include <string>

#include "platform/abi/base.h"
#include "platform/com_ptr.h"

namespace zorbic {

class hresult_error {
  public:
    // Captures (or first originates) the thread's error information for a failing `code`; a
    // code that doesn't fail captures nothing.
    explicit hresult_error(HRESULT code);
    // Originates `message` (the restricted description) for `code`, then captures it.
    hresult_error(HRESULT code, wstring_view message);
    // Takes error information the caller already holds.
    hresult_error(HRESULT code, com_ptr<IRestrictedErrorInfo> info) noexcept;

    hresult_error(const hresult_error&) = default;
    hresult_error(hresult_error&&) noexcept = default;
    hresult_error& operator=(const hresult_error&) = default;
    hresult_error& operator=(hresult_error&&) noexcept = default;
    virtual ~hresult_error() = default;

    HRESULT code() const noexcept { return code_; }
    const com_ptr<IRestrictedErrorInfo>& error_info() const noexcept { return info_; }

    // The restricted description, else the description, of the captured information when its
    // details report this code; otherwise the system's text for the code. Trailing white space
    // is cut; no text gives an empty message. May raise std::bad_alloc.
    std::basic_string<WCHAR> message() const;

    // Makes the captured information the thread's current error information (SetErrorInfo)
    // and returns the code: what a platform callee that failed returns.
    HRESULT to_abi() const noexcept;

  private:
    HRESULT code_;
    com_ptr<IRestrictedErrorInfo> info_;
};

#define ZORBIC_HRESULT_KIND(name, default_code)                                    \
    class name : public hresult_error {                                            \
      public:                                                                      \
        static constexpr HRESULT kind_code = static_cast<HRESULT>(default_code);   \
        name() : hresult_error(kind_code) {}                                       \
        explicit name(wstring_view message) : hresult_error(kind_code, message) {} \
        using hresult_error::hresult_error;                                        \
    }

ZORBIC_HRESULT_KIND(hresult_out_of_bounds, 0x8000000B);
ZORBIC_HRESULT_KIND(hresult_changed_state, 0x8000000C);
ZORBIC_HRESULT_KIND(hresult_illegal_state_change, 0x8000000D);
ZORBIC_HRESULT_KIND(hresult_illegal_method_call, 0x8000000E);
ZORBIC_HRESULT_KIND(hresult_illegal_delegate_assignment, 0x80000018);
ZORBIC_HRESULT_KIND(hresult_not_implemented, 0x80004001);
ZORBIC_HRESULT_KIND(hresult_no_interface, 0x80004002);
ZORBIC_HRESULT_KIND(hresult_wrong_thread, 0x8001010E);
ZORBIC_HRESULT_KIND(hresult_class_not_available, 0x80040111);
ZORBIC_HRESULT_KIND(hresult_class_not_registered, 0x80040154);
ZORBIC_HRESULT_KIND(hresult_access_denied, 0x80070005);
ZORBIC_HRESULT_KIND(hresult_invalid_argument, 0x80070057);
ZORBIC_HRESULT_KIND(hresult_canceled, 0x800704C7);

#undef ZORBIC_HRESULT_KIND

// What the out-of-memory code raises: a std::bad_alloc whose text is "bad allocation".
class bad_allocation : public std::bad_alloc {
  public:
    const char* what() const noexcept override { return "bad allocation"; }
};

// Raises the kind for `code`. Called with a failing code; a success code raises E_UNEXPECTED
// rather than report a failure as a success.
[[noreturn]] void throw_hresult(HRESULT code);
// Originates `message` for `code` (replacing the thread's error information), then raises.
[[noreturn]] void throw_hresult(HRESULT code, wstring_view message);
// Raises HRESULT_FROM_WIN32(GetLastError()); E_FAIL when the thread's last error is 0.
[[noreturn]] void throw_last_error();

inline void check_hresult(HRESULT code) {
    if (code < 0) [[unlikely]] {
        throw_hresult(code);
    }
}

// Only inside a catch block of a platform callee: the code for the exception being handled.
// An hresult_error gives its code after making its information the thread's (to_abi);
// std::bad_alloc gives E_OUTOFMEMORY and anything else E_FAIL, after clearing the thread's
// error information so that no unrelated information goes with the code. Never raises.
HRESULT to_hresult() noexcept;

}  // namespace zorbic
