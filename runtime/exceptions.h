// Failures inside the binding travel as exceptions; only the entry points catch them, each in
// one catch-all that calls translate_exception. The other direction, a Python error inside a
// callback from the platform, is reported by throw_unraisable.
#pragma once

#include <Python.h>

#include "platform/abi/win32.h"

namespace py {

// A Python error is already set and is to be passed on. Carries nothing.
struct python_exception {};

// Throws python_exception if `result` is null (a call into the interpreter failed and set an
// error); otherwise returns it.
template <typename T>
T* check(T* result) {
    if (result == nullptr) {
        throw python_exception{};
    }
    return result;
}

// Lock held; only inside a catch-all while an exception is being handled. Leaves exactly one
// Python error set: a pending one wins; a platform error becomes the OSError Windows would
// build (MemoryError for the out-of-memory code); standard exceptions become MemoryError,
// IndexError, TypeError or RuntimeError with their text. Never throws.
void translate_exception() noexcept;

// Lock held, a Python error pending: writes it to the unraisable hook and raises the platform
// error 0xA0EE4005 "Unraisable Python exception".
[[noreturn]] void throw_unraisable();

// The code that throw_unraisable raises.
inline constexpr long unraisable_hresult = static_cast<long>(static_cast<int>(0xA0EE4005u));

// Lock held. Sets the OSError that Windows builds for a failing platform code with this
// message (platform text, `length` UTF-16 units): errno from the interpreter's Windows mapping
// of the code, the OSError subclass that errno selects, strerror the message, filename None,
// and the signed code as `winerror`. A failure to build it leaves that failure's error set
// instead.
void set_platform_error(int code, const WCHAR* message, Py_ssize_t length) noexcept;

}  // namespace py
