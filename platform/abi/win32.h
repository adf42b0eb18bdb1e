// The platform's flat API and basic types: the OS headers on Windows, the stand-in system's
// public header elsewhere. Everything above platform/ reaches Windows through this header.
#pragma once

#if defined(_WIN32)
// The build defines _WIN32_WINNT (Windows 10 at least), NOMINMAX and WIN32_LEAN_AND_MEAN.
// <windows.h> must come first; the lean <windows.h> leaves out the COM and OLE Automation
// headers, so they are named here.
// clang-format off
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <inspectable.h>
#include <roapi.h>
#include <winstring.h>
#include "platform/abi/sdk_fallback.h"
// clang-format on
#define ZORBIC_W(text) L##text
#else
#include "standin/win32.h"
#define ZORBIC_W(text) u##text
#endif

#include <cstdint>
#include <string_view>

namespace zorbic {
// A view of platform (UTF-16) text.
using wstring_view = std::basic_string_view<WCHAR>;
}  // namespace zorbic
