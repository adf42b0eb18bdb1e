// The system's message texts (the message table behind FormatMessageW). Any thread.
#pragma once

#include <string_view>

#include "standin/win32.h"

namespace zorbic::standin {

// The text that Windows gives for `id` (an HRESULT, or a plain Win32 error code), worded as
// Windows words it and ending in "\r\n"; empty when the system has no text for it. A
// FACILITY_WIN32 HRESULT (0x8007xxxx) has the text of its Win32 code.
std::u16string_view system_message(DWORD id) noexcept;

}  // namespace zorbic::standin
