// Platform strings (HSTRING: immutable, counted UTF-16, null for the empty string).
//
//   hstring s(text);                  an owned copy of UTF-16 text (null for empty text)
//   hstring s(raw, steal);            steals an HSTRING that a platform call handed out
//   s.get()  s.put()  s.detach()  s.attach(raw)  s.view()  s.size()  s.empty()
//
//   hstring_reference r(ZORBIC_W("Windows.Media.Transcoding.MediaTranscoder"));
//   hstring_reference r(text, length);   text[length] must be NUL and outlive r
//   hstring_reference r(view);           the same, for a view followed by a NUL
//   r.get()                           a fast-pass HSTRING over that text: no allocation
//
// hstring owns its string and deletes it (WindowsDeleteString) when it ends; copying duplicates
// (WindowsDuplicateString); detach() hands the string on to the caller, as com_ptr's does.
// hstring_reference keeps the HSTRING_HEADER inside itself, so it can be neither copied nor moved,
// and the HSTRING it hands out is valid only while it lives. Neither is synchronised: one object,
// one thread at a time; the strings themselves are immutable and may be read from any thread.
#pragma once

#include <cstddef>
#include <utility>

#include "platform/abi/win32.h"
#include "platform/com_ptr.h"
#include "platform/ownership.h"

namespace zorbic {

class hstring {
  public:
    hstring() noexcept = default;
    // An owned copy of `text`. Raises the platform error (std::bad_alloc when out of memory).
    explicit hstring(wstring_view text);
    hstring(HSTRING raw, steal_t) noexcept : handle_(raw) {}

    hstring(const hstring& other);
    hstring(hstring&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    hstring& operator=(const hstring& other);
    hstring& operator=(hstring&& other) noexcept {
        if (this != &other) {
            attach(std::exchange(other.handle_, nullptr));
        }
        return *this;
    }
    ~hstring() { clear(); }

    HSTRING get() const noexcept { return handle_; }
    // For an out-parameter: deletes the held string, then hands out the slot to fill.
    HSTRING* put() noexcept {
        clear();
        return &handle_;
    }
    // Steals `raw`, deleting the held string.
    void attach(HSTRING raw) noexcept {
        HSTRING old = std::exchange(handle_, raw);
        if (old != nullptr) {
            WindowsDeleteString(old);
        }
    }
    // Hands the string on to the caller; the holder becomes empty.
    [[nodiscard]] HSTRING detach() noexcept { return std::exchange(handle_, nullptr); }
    void clear() noexcept { attach(nullptr); }

    // The text, valid while the holder keeps this string.
    wstring_view view() const noexcept {
        UINT32 length = 0;
        const WCHAR* text = WindowsGetStringRawBuffer(handle_, &length);
        return text == nullptr ? wstring_view() : wstring_view(text, length);
    }
    std::size_t size() const noexcept { return view().size(); }
    bool empty() const noexcept { return handle_ == nullptr; }

  private:
    HSTRING handle_ = nullptr;
};

class hstring_reference {
  public:
    // Over a literal, ZORBIC_W("..."): the length is the literal's, known at compile time.
    template <std::size_t N>
    explicit hstring_reference(const WCHAR (&literal)[N]) : hstring_reference(literal, N - 1) {}
    // Over caller-owned text of `length` units; text[length] must be NUL, and the text must
    // outlive this object. Raises the platform error (E_INVALIDARG without the terminator).
    hstring_reference(const WCHAR* text, UINT32 length);
    // Over the text of a view that is followed by a NUL (a view of a literal, for instance).
    explicit hstring_reference(wstring_view text);

    hstring_reference(const hstring_reference&) = delete;
    hstring_reference& operator=(const hstring_reference&) = delete;
    ~hstring_reference() = default;  // a reference string owns nothing to delete

    HSTRING get() const noexcept { return handle_; }

  private:
    HSTRING_HEADER header_{};
    HSTRING handle_ = nullptr;
};

}  // namespace zorbic
