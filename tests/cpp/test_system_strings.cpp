// HSTRING rules of the stand-in system: fast-pass strings live in the caller's header and
// allocate nothing, the empty string is null, counts include embedded NULs, duplicates share a
// heap string but copy a fast-pass one; and BSTR lengths.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/cpp/system_test_support.h"

namespace zorbic::tests {
namespace {

TEST(Strings, ReferenceStringLivesInTheHeaderAndAllocatesNothing) {
    static const char16_t text[] = u"Windows.Media.Transcoding.MediaTranscoder";
    const UINT32 length = static_cast<UINT32>(std::char_traits<char16_t>::length(text));
    // Counts are compared with this starting value, not with zero, so strings alive elsewhere
    // don't matter.
    const INT64 before = standin_live_strings();

    HSTRING_HEADER header{};
    HSTRING s = nullptr;
    ASSERT_EQ(WindowsCreateStringReference(text, length, &header, &s), S_OK);
    EXPECT_EQ(standin_live_strings(), before);
    const auto* address = reinterpret_cast<const char*>(s);
    const auto* h = reinterpret_cast<const char*>(&header);
    // The handle points into the header itself, so the header and the text must both outlive every
    // use of s.
    EXPECT_TRUE(address >= h && address < h + sizeof header);
    UINT32 n = 0;
    // Comparing char16_t pointers with EXPECT_EQ compares addresses, not contents.
    EXPECT_EQ(WindowsGetStringRawBuffer(s, &n), text);  // the caller's text, not a copy
    EXPECT_EQ(n, length);

    // A duplicate can outlive the caller's text: it is a heap copy.
    HSTRING copy = nullptr;
    ASSERT_EQ(WindowsDuplicateString(s, &copy), S_OK);
    EXPECT_NE(copy, s);
    EXPECT_NE(WindowsGetStringRawBuffer(copy, nullptr), text);
    EXPECT_EQ(text_of(copy), u16(text));
    EXPECT_EQ(standin_live_strings(), before + 1);

    // Deleting a fast-pass string succeeds but frees nothing, so the heap copy is still readable
    // afterwards and the count falls only when copy is deleted.
    EXPECT_EQ(WindowsDeleteString(s), S_OK);  // owns nothing
    EXPECT_EQ(text_of(copy), u16(text));
    EXPECT_EQ(WindowsDeleteString(copy), S_OK);
    EXPECT_EQ(standin_live_strings(), before);
}

TEST(Strings, ReferenceStringNeedsTheTerminatingNul) {
    // With length 3 the unit at index 3 has to be NUL, but here it is d. The array has a fourth
    // element so that looking there stays in bounds.
    const char16_t unterminated[] = {u'a', u'b', u'c', u'd'};
    HSTRING_HEADER header{};
    // Starts non-null to show that the refused call clears the handle.
    HSTRING s = reinterpret_cast<HSTRING>(&header);
    EXPECT_EQ(WindowsCreateStringReference(unterminated, 3, &header, &s), E_INVALIDARG);
    EXPECT_EQ(s, nullptr);
    const char16_t terminated[] = u"abc";
    // A missing header is an invalid argument, while missing text with a non-zero length is a bad
    // pointer; the two codes must stay distinct.
    EXPECT_EQ(WindowsCreateStringReference(terminated, 3, nullptr, &s), E_INVALIDARG);
    EXPECT_EQ(WindowsCreateStringReference(nullptr, 3, &header, &s), E_POINTER);
}

TEST(Strings, TheEmptyStringIsNull) {
    const INT64 before = standin_live_strings();
    HSTRING_HEADER header{};
    struct empty_case {
        const char* name;
        // Lambdas without captures convert to this pointer type, so they all take the header even
        // where they ignore it.
        HRESULT (*make)(HSTRING_HEADER*, HSTRING*);
    };
    const empty_case cases[] = {
        {"created from text",
         [](HSTRING_HEADER*, HSTRING* s) { return WindowsCreateString(u"", 0, s); }},
        {"created from null",
         [](HSTRING_HEADER*, HSTRING* s) { return WindowsCreateString(nullptr, 0, s); }},
        {"reference",
         [](HSTRING_HEADER* h, HSTRING* s) { return WindowsCreateStringReference(u"", 0, h, s); }},
        {"duplicate of null",
         [](HSTRING_HEADER*, HSTRING* s) { return WindowsDuplicateString(nullptr, s); }},
    };
    for (const empty_case& c : cases) {
        // Every case starts from a non-null handle, so the null must be written by the call.
        HSTRING s = reinterpret_cast<HSTRING>(&header);
        EXPECT_EQ(c.make(&header, &s), S_OK) << c.name;
        EXPECT_EQ(s, nullptr) << c.name;
    }
    EXPECT_EQ(standin_live_strings(), before);

    UINT32 n = 7;
    // A null handle still yields a readable buffer holding just a NUL, so callers need no null
    // check; n goes from 7 to 0.
    const WCHAR* raw = WindowsGetStringRawBuffer(nullptr, &n);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw[0], 0);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(WindowsGetStringLen(nullptr), 0u);
    EXPECT_EQ(WindowsDeleteString(nullptr), S_OK);
}

TEST(Strings, EmbeddedNulsCountAndDuplicatesShareOneString) {
    // Five units with no terminator of their own, so the NUL at index 5 below must have been added
    // by WindowsCreateString.
    const char16_t text[] = {u'a', 0, u'b', 0, u'c'};
    const INT64 before = standin_live_strings();
    HSTRING s = nullptr;
    ASSERT_EQ(WindowsCreateString(text, 5, &s), S_OK);
    EXPECT_EQ(WindowsGetStringLen(s), 5u);
    const WCHAR* raw = WindowsGetStringRawBuffer(s, nullptr);
    // memcmp covers all 10 bytes; a comparison that stops at NUL would see only the a.
    EXPECT_EQ(std::memcmp(raw, text, sizeof text), 0);
    EXPECT_EQ(raw[5], 0);  // terminated after the counted text

    HSTRING dup = nullptr;
    ASSERT_EQ(WindowsDuplicateString(s, &dup), S_OK);
    // Same handle, one live string: the duplicate only adds a reference, so two deletes are needed
    // before the count drops.
    EXPECT_EQ(dup, s);
    EXPECT_EQ(standin_live_strings(), before + 1);
    EXPECT_EQ(WindowsDeleteString(s), S_OK);
    EXPECT_EQ(text_of(dup), u16(text, 5));  // still alive through the duplicate
    EXPECT_EQ(WindowsDeleteString(dup), S_OK);
    EXPECT_EQ(standin_live_strings(), before);

    EXPECT_EQ(WindowsCreateString(nullptr, 2, &s), E_POINTER);
    EXPECT_EQ(WindowsCreateString(text, 2, nullptr), E_INVALIDARG);
}

TEST(Strings, BstrsAreCountedToo) {
    const char16_t text[] = {u'x', 0, u'y'};
    BSTR b = SysAllocStringLen(text, 3);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 3u);
    // As with HSTRING, a NUL follows the three counted units, although the text has one inside.
    EXPECT_EQ(b[3], 0);
    EXPECT_EQ(take_bstr(b), u16(text, 3));
    BSTR c = SysAllocString(u"plain");
    // SysAllocString measures up to the NUL, giving 5 here; SysAllocStringLen above needed its
    // count passed because of the embedded NUL.
    EXPECT_EQ(SysStringLen(c), 5u);
    SysFreeString(c);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
}

}  // namespace
}  // namespace zorbic::tests
