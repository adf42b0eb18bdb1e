// Names as template arguments, so that one instantiation of a member's entry point carries its
// platform or Python name as static text: ZORBIC_W("AddAudioEffect"), "_IRandomAccessStream".
#pragma once

#include <cstddef>

#include "platform/abi/win32.h"

namespace py {

// A platform name (UTF-16) as a template argument.
template <std::size_t N>
struct wide_literal {
    WCHAR text[N]{};
    constexpr wide_literal(const WCHAR (&s)[N]) {  // NOLINT(google-explicit-constructor)
        for (std::size_t i = 0; i < N; ++i) {
            text[i] = s[i];
        }
    }
    constexpr zorbic::wstring_view view() const { return {text, N - 1}; }
};

// A narrow name (a Python type name) as a template argument.
template <std::size_t N>
struct narrow_literal {
    char text[N]{};
    constexpr narrow_literal(const char (&s)[N]) {  // NOLINT(google-explicit-constructor)
        for (std::size_t i = 0; i < N; ++i) {
            text[i] = s[i];
        }
    }
};

}  // namespace py
