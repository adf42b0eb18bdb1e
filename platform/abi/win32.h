// The platform's flat API and basic types: the OS headers on Windows, the stand-in system's
// public header elsewhere. Everything above platform/ reaches Windows through this header.
#pragma once

#if defined(_WIN32)
// <windows.h> must come first.
// clang-format off
#include <windows.h>
#include <inspectable.h>
#include <roapi.h>
#include <roerrorapi.h>
#include <winstring.h>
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
