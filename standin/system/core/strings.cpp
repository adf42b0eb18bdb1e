// HSTRINGs and BSTRs.
//
// An HSTRING points at a string_header: the counted text and its kind. A heap string is one
// malloc block (header, reference count, text with a terminating NUL) shared by its duplicates;
// the last WindowsDeleteString frees it. A fast-pass (reference) string is a header constructed
// inside the caller's HSTRING_HEADER over the caller's text: nothing is allocated, delete does
// nothing, and duplicating it makes a heap copy, since the caller's text may go away. The null
// HSTRING is the empty string.
//
// A BSTR is the text, NUL-terminated, preceded by its length in bytes (4 bytes), like OLE's.
//
// Concurrency: heap strings are immutable apart from their atomic reference count; any thread.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "standin/control.h"
#include "standin/system/core/strings.h"

namespace zorbic::standin {
namespace {

// Builds counted HSTRINGs and BSTRs and converts text between UTF-16 and UTF-8. Heap HSTRINGs all
// come from allocate and BSTRs all come from SysAllocStringLen, so block layout and termination
// are settled in those two places. Later HSTRING calls reach the header through header_of, and
// delete and duplicate test these kind values before they touch the reference count, which only a
// heap string has. The one shared variable is live_strings, which counts heap HSTRINGs.
enum : std::uint32_t { reference_kind = 0x52454621u, heap_kind = 0x48454150u };

// Both kinds begin with this layout, so length and text can be read without knowing the kind. The
// length counts UTF-16 units without the terminating NUL.
struct string_header {
    std::uint32_t kind;
    std::uint32_t length;
    const WCHAR* text;
};
static_assert(sizeof(string_header) <= sizeof(HSTRING_HEADER));
static_assert(alignof(string_header) <= alignof(HSTRING_HEADER));

// The header has to stay the first member: an HSTRING is the header's address, and delete and
// duplicate cast that address back to heap_string.
struct heap_string {
    string_header header;
    std::atomic<std::uint32_t> refs;
};

std::atomic<long> live_strings{0};

string_header* header_of(HSTRING s) noexcept { return reinterpret_cast<string_header*>(s); }

// Writes *out only on success, so callers set it to null first. The text is copied by count, so
// embedded NULs survive. For length 3 the block is sizeof(heap_string) plus 4 units, the fourth
// for the NUL.
HRESULT allocate(const WCHAR* text, std::uint32_t length, HSTRING* out) noexcept {
    static_assert(sizeof(std::size_t) >= 8, "the block size below can't overflow");
    void* block = std::malloc(sizeof(heap_string) + (std::size_t{length} + 1) * sizeof(WCHAR));
    if (block == nullptr) {
        return E_OUTOFMEMORY;
    }
    auto* buffer = reinterpret_cast<WCHAR*>(static_cast<char*>(block) + sizeof(heap_string));
    std::memcpy(buffer, text, std::size_t{length} * sizeof(WCHAR));
    buffer[length] = 0;
    auto* s = new (block) heap_string{{heap_kind, length, buffer}, {1}};
    live_strings.fetch_add(1, std::memory_order_relaxed);
    *out = reinterpret_cast<HSTRING>(&s->header);
    return S_OK;
}

std::size_t length_of(const WCHAR* text) noexcept {
    std::size_t n = 0;
    while (text[n] != 0) {
        ++n;
    }
    return n;
}

}  // namespace

std::u16string_view view(HSTRING string) noexcept {
    if (string == nullptr) {
        return {};
    }
    const string_header* h = header_of(string);
    return {h->text, h->length};
}

HRESULT create_hstring(std::u16string_view text, HSTRING* string) noexcept {
    if (string == nullptr) {
        return E_INVALIDARG;
    }
    *string = nullptr;
    if (text.empty()) {
        return S_OK;
    }
    // The header's length has 32 bits; without this test the cast below would cut a larger size
    // and silently shorten the string.
    if (text.size() > std::numeric_limits<std::uint32_t>::max()) {
        return E_OUTOFMEMORY;
    }
    return allocate(text.data(), static_cast<std::uint32_t>(text.size()), string);
}

HRESULT create_hstring_utf8(std::string_view text, HSTRING* string) noexcept {
    // from_utf8 can throw when memory runs out, and an exception leaving a noexcept function would
    // end the process.
    try {
        return create_hstring(from_utf8(text), string);
    } catch (...) {
        if (string != nullptr) {
            *string = nullptr;
        }
        return E_OUTOFMEMORY;
    }
}

std::string to_utf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written below as
            // F0 9F 98 80. The extra ++i skips the low surrogate, which would otherwise be taken
            // as unpaired.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::u16string from_utf8(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::uint32_t c = 0xFFFD;
        std::size_t n = 1;
        if (b < 0x80) {
            c = b;
        } else if ((b & 0xE0) == 0xC0) {
            n = 2;
            c = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            n = 3;
            c = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            n = 4;
            c = b & 0x07;
        } else {
            n = 0;  // stray continuation byte
        }
        // Tests the length first, so that a sequence cut off by the end of the text is never read
        // past it. With n at 0 the test fails too.
        bool ok = n > 0 && i + n <= text.size();
        for (std::size_t k = 1; ok && k < n; ++k) {
            const auto cb = static_cast<unsigned char>(text[i + k]);
            ok = (cb & 0xC0) == 0x80;
            c = (c << 6) | (cb & 0x3F);
        }
        // Only the lead byte is given up, so the loop still moves on and the bytes after it get a
        // fresh start. E2 82 41 gives U+FFFD for E2, U+FFFD for 82, then the letter A.
        if (!ok) {
            c = 0xFFFD;
            n = 1;
        }
        i += n;
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

BSTR make_bstr(std::u16string_view text) noexcept {
    if (text.size() > std::numeric_limits<UINT32>::max() / 2 - 4) {
        return nullptr;
    }
    return SysAllocStringLen(text.data(), static_cast<UINT32>(text.size()));
}

}  // namespace zorbic::standin

using zorbic::standin::heap_kind;
using zorbic::standin::heap_string;
using zorbic::standin::live_strings;
using zorbic::standin::reference_kind;
using zorbic::standin::string_header;

// ---- HSTRING --------------------------------------------------------------------------------

HRESULT WindowsCreateString(PCNZWCH source, UINT32 length, HSTRING* string) {
    if (string == nullptr) {
        return E_INVALIDARG;
    }
    *string = nullptr;
    if (length == 0) {
        return S_OK;
    }
    if (source == nullptr) {
        return E_POINTER;
    }
    return zorbic::standin::allocate(source, length, string);
}

HRESULT WindowsCreateStringReference(PCWSTR source, UINT32 length, HSTRING_HEADER* header,
                                     HSTRING* string) {
    if (string == nullptr || header == nullptr) {
        return E_INVALIDARG;
    }
    *string = nullptr;
    if (length == 0) {
        return S_OK;
    }
    if (source == nullptr) {
        return E_POINTER;
    }
    // Reads one unit past the counted text, so source must have length + 1 readable units.
    if (source[length] != 0) {
        return E_INVALIDARG;  // a fast-pass string must be NUL-terminated at source[length]
    }
    auto* h = new (static_cast<void*>(header)) string_header{reference_kind, length, source};
    *string = reinterpret_cast<HSTRING>(h);
    return S_OK;
}

HRESULT WindowsDeleteString(HSTRING string) {
    if (string == nullptr) {
        return S_OK;
    }
    auto* h = zorbic::standin::header_of(string);
    if (h->kind != heap_kind) {
        return S_OK;  // a reference string owns nothing
    }
    auto* s = reinterpret_cast<heap_string*>(h);
    // acq_rel makes other threads' earlier use of the string visible to the thread that frees it.
    // fetch_sub returns the old value, so 1 means this was the last reference.
    if (s->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        // The block came from malloc with the object constructed in place, so it is destroyed and
        // freed in two steps; delete would not match.
        s->~heap_string();
        std::free(s);
        live_strings.fetch_sub(1, std::memory_order_relaxed);
    }
    return S_OK;
}

HRESULT WindowsDuplicateString(HSTRING string, HSTRING* duplicate) {
    if (duplicate == nullptr) {
        return E_INVALIDARG;
    }
    *duplicate = nullptr;
    if (string == nullptr) {
        return S_OK;
    }
    auto* h = zorbic::standin::header_of(string);
    if (h->kind != heap_kind) {
        return zorbic::standin::allocate(h->text, h->length, duplicate);
    }
    // Relaxed is enough, since the caller's own reference keeps the count above zero during the
    // call.
    reinterpret_cast<heap_string*>(h)->refs.fetch_add(1, std::memory_order_relaxed);
    *duplicate = string;
    return S_OK;
}

PCWSTR WindowsGetStringRawBuffer(HSTRING string, UINT32* length) {
    if (string == nullptr) {
        if (length != nullptr) {
            *length = 0;
        }
        return u"";
    }
    const auto* h = zorbic::standin::header_of(string);
    if (length != nullptr) {
        *length = h->length;
    }
    return h->text;
}

UINT32 WindowsGetStringLen(HSTRING string) {
    return string == nullptr ? 0 : zorbic::standin::header_of(string)->length;
}

INT64 standin_live_strings() { return live_strings.load(std::memory_order_relaxed); }

// ---- BSTR -------------------------------------------------------------------------------------

BSTR SysAllocString(const WCHAR* source) {
    if (source == nullptr) {
        return nullptr;
    }
    const std::size_t n = zorbic::standin::length_of(source);
    // Tested before the cast: a count of 2^32 + 3 would otherwise narrow to 3 and give a short
    // string.
    if (n > std::numeric_limits<UINT32>::max() / 2 - 4) {
        return nullptr;
    }
    return SysAllocStringLen(source, static_cast<UINT32>(n));
}

BSTR SysAllocStringLen(const WCHAR* source, UINT32 length) {
    // The prefix holds the byte count in 32 bits. The largest length allowed, 2147483643, makes
    // 4294967286 bytes, which still fits.
    if (length > std::numeric_limits<UINT32>::max() / 2 - 4) {
        return nullptr;
    }
    const std::size_t bytes = std::size_t{length} * sizeof(WCHAR);
    auto* block = static_cast<char*>(std::malloc(sizeof(UINT32) + bytes + sizeof(WCHAR)));
    if (block == nullptr) {
        return nullptr;
    }
    const auto prefix = static_cast<UINT32>(bytes);
    std::memcpy(block, &prefix, sizeof prefix);
    auto* text = reinterpret_cast<WCHAR*>(block + sizeof(UINT32));
    if (source != nullptr) {
        std::memcpy(text, source, bytes);
    } else {
        // A null source gives a buffer of the asked length for the caller to fill, zeroed so that
        // it doesn't show malloc's old contents.
        std::memset(text, 0, bytes);
    }
    text[length] = 0;
    return text;
}

void SysFreeString(BSTR string) {
    if (string != nullptr) {
        // The block starts 4 bytes before the text, and free needs that address; hence only
        // pointers from SysAllocStringLen may come here.
        std::free(reinterpret_cast<char*>(string) - sizeof(UINT32));
    }
}

UINT32 SysStringLen(BSTR string) {
    if (string == nullptr) {
        return 0;
    }
    UINT32 bytes = 0;
    // The count comes from the prefix, not from a scan, so embedded NULs are counted.
    std::memcpy(&bytes, reinterpret_cast<const char*>(string) - sizeof(UINT32), sizeof bytes);
    return bytes / sizeof(WCHAR);
}
