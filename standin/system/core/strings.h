// The stand-in system's helpers over its own strings: views of HSTRINGs, HSTRINGs from UTF-8,
// UTF-8 from UTF-16, BSTRs from views, an error message originated from UTF-8 (error_info.cpp). The
// flat functions (WindowsCreateString, ...) are in strings.cpp. Any thread.
#pragma once

#include <string>
#include <string_view>

#include "standin/system/core/export.h"
#include "standin/win32.h"

namespace zorbic::standin {

// The text of an HSTRING (empty for null). Valid while the HSTRING is.
STANDIN_EXPORT std::u16string_view view(HSTRING string) noexcept;

// A new HSTRING holding `text` (UTF-8, or plain ASCII); null for empty text.
STANDIN_EXPORT HRESULT create_hstring_utf8(std::string_view text, HSTRING* string) noexcept;
// A new HSTRING holding `text`; null for empty text.
STANDIN_EXPORT HRESULT create_hstring(std::u16string_view text, HSTRING* string) noexcept;

// Originates `message` (UTF-8; none when empty) as the calling thread's restricted error
// description for `code` (RoOriginateLanguageException), and returns `code`.
STANDIN_EXPORT HRESULT originate(HRESULT code, std::string_view message) noexcept;

// UTF-16 to UTF-8 (an unpaired surrogate becomes U+FFFD), and back.
STANDIN_EXPORT std::string to_utf8(std::u16string_view text);
STANDIN_EXPORT std::u16string from_utf8(std::string_view text);

// A new BSTR holding `text`; null when it can't be allocated.
STANDIN_EXPORT BSTR make_bstr(std::u16string_view text) noexcept;

// Whether `text` spells `ascii` exactly.
inline bool equals_ascii(std::u16string_view text, std::string_view ascii) noexcept {
    if (text.size() != ascii.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != static_cast<char16_t>(static_cast<unsigned char>(ascii[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace zorbic::standin
