// Error information of the stand-in system: origination makes an object with both error
// interfaces, per thread; GetErrorInfo / GetRestrictedErrorInfo hand it over and clear it;
// SetErrorInfo replaces it. FormatMessageW knows the system texts and fails for other codes.
#include <gtest/gtest.h>

#include <thread>

#include "tests/cpp/system_test_support.h"

namespace zorbic::tests {
namespace {

// A flat copy of one GetErrorDetails answer, so that tests compare plain values. The has_ flags
// record whether a BSTR was null, which the text members alone would not tell from an empty
// string. query starts as E_FAIL, so details that were never filled in can't pass for a successful
// query.
struct details {
    HRESULT query = E_FAIL;
    HRESULT code = S_OK;
    bool has_description = false;
    u16 description;
    bool has_restricted = false;
    u16 restricted;
    bool has_capability = false;
};

// Reads the error through the restricted interface. info is dereferenced unchecked, so it must not
// be null. Callers may pass take_restricted().get(): the temporary ref lives until the end of the
// full expression and so outlasts this call.
details details_of(IRestrictedErrorInfo* info) {
    details d;
    BSTR description = nullptr, restricted = nullptr, capability = nullptr;
    d.query = info->GetErrorDetails(&description, &d.code, &restricted, &capability);
    // The null checks come before take_bstr, which takes the strings over.
    d.has_description = description != nullptr;
    d.has_restricted = restricted != nullptr;
    d.has_capability = capability != nullptr;
    d.description = take_bstr(description);
    d.restricted = take_bstr(restricted);
    // Of the capability string just its presence is kept, but the string still has to go through
    // take_bstr like the other two.
    take_bstr(capability);
    return d;
}

// Moves the error information out of the calling thread, so a second call without a new error
// comes back empty. The expectation ties the result to the pointer in both directions: S_OK with
// null fails, and so does S_FALSE with an object.
ref<IRestrictedErrorInfo> take_restricted() {
    ref<IRestrictedErrorInfo> info;
    const HRESULT hr = GetRestrictedErrorInfo(info.put());
    EXPECT_EQ(hr == S_OK, static_cast<bool>(info));
    return info;
}

TEST(ErrorInfo, OriginationRecordsTheMessageAndTheSystemText) {
    // Clears what an earlier test may have left on this thread, so the object read below can come
    // from nowhere but the origination.
    SetErrorInfo(0, nullptr);
    literal_string message(u"the profile has no video");
    ASSERT_TRUE(RoOriginateLanguageException(E_INVALIDARG, message.get(), nullptr));

    ref<IRestrictedErrorInfo> info = take_restricted();
    ASSERT_TRUE(info);
    const details d = details_of(info.get());
    EXPECT_EQ(d.query, S_OK);
    EXPECT_EQ(d.code, E_INVALIDARG);
    EXPECT_EQ(d.description, u"The parameter is incorrect.");  // without the CR LF
    EXPECT_EQ(d.restricted, u"the profile has no video");
    EXPECT_FALSE(d.has_capability);
    // The same object is the classic error information.
    ref<IErrorInfo> classic = info.try_as<IErrorInfo>();
    ASSERT_TRUE(classic);
    BSTR description = nullptr;
    EXPECT_EQ(classic->GetDescription(&description), S_OK);
    EXPECT_EQ(take_bstr(description), u"The parameter is incorrect.");

    // Handed over: the thread has none left.
    ref<IRestrictedErrorInfo> again;
    EXPECT_EQ(GetRestrictedErrorInfo(again.put()), S_FALSE);
    EXPECT_FALSE(again);
}

TEST(ErrorInfo, NullMessageUnknownCodeAndSuccessCodes) {
    ASSERT_TRUE(RoOriginateError(E_ACCESSDENIED, nullptr));
    details d = details_of(take_restricted().get());
    EXPECT_EQ(d.code, E_ACCESSDENIED);
    EXPECT_EQ(d.description, u"Access is denied.");
    EXPECT_FALSE(d.has_restricted);  // none, not an empty one

    // The top bit is set, so this is a failure code and is originated although the system has no
    // text for it. The FormatMessageW table below lists the same code with a null text.
    const HRESULT unknown = hresult_of(0xA0EE4005);
    ASSERT_TRUE(RoOriginateError(unknown, nullptr));
    d = details_of(take_restricted().get());
    EXPECT_EQ(d.code, unknown);
    EXPECT_FALSE(d.has_description);  // the system has no text for it

    literal_string message(u"not a failure");
    // S_OK and S_FALSE are both success codes: the call returns false and records nothing. The
    // thread was emptied by the take_restricted call above, so the last expectation would see an
    // object made by either call.
    EXPECT_FALSE(RoOriginateLanguageException(S_OK, message.get(), nullptr));
    EXPECT_FALSE(RoOriginateLanguageException(S_FALSE, message.get(), nullptr));
    EXPECT_FALSE(take_restricted());
}

TEST(ErrorInfo, LongMessagesKeepTheirFirst512Characters) {
    // 88 characters more than the limit of 512. The comparison with the exact prefix fails for a
    // longer result as well as for a shorter one.
    const u16 long_text(600, u'm');
    HSTRING message = nullptr;
    ASSERT_EQ(WindowsCreateString(long_text.data(), 600, &message), S_OK);
    ASSERT_TRUE(RoOriginateError(E_FAIL, message));
    // The caller's string goes before the error is read, so the recorded text must not depend on
    // this handle.
    WindowsDeleteString(message);
    EXPECT_EQ(details_of(take_restricted().get()).restricted, long_text.substr(0, 512));
}

TEST(ErrorInfo, IsPerThreadAndSetReplacesOrClearsIt) {
    literal_string first(u"first");
    ASSERT_TRUE(RoOriginateError(E_FAIL, first.get()));
    // The join ends the other thread before this one reads its own error. By then "theirs" has
    // been originated over there, and a slot shared between threads would hand out that text
    // instead of "first".
    std::thread([] {
        ref<IErrorInfo> other;
        EXPECT_EQ(GetErrorInfo(0, other.put()), S_FALSE);  // another thread's is not ours
        EXPECT_FALSE(other);
        literal_string theirs(u"theirs");
        RoOriginateError(E_ABORT, theirs.get());
    }).join();

    ref<IErrorInfo> mine;
    // Originated through the Ro function, read through the classic one: both work on the same slot
    // of the thread. The restricted text is then reached by asking the object for its other
    // interface.
    ASSERT_EQ(GetErrorInfo(0, mine.put()), S_OK);
    EXPECT_EQ(details_of(mine.try_as<IRestrictedErrorInfo>().get()).restricted, u"first");

    // Handing it back makes it the thread's again; null clears.
    ASSERT_EQ(SetErrorInfo(0, mine.get()), S_OK);
    ref<IErrorInfo> back;
    ASSERT_EQ(GetErrorInfo(0, back.put()), S_OK);
    EXPECT_EQ(back.get(), mine.get());
    // The read above emptied the thread again, so the object is put back first; otherwise the null
    // below would have nothing to clear.
    ASSERT_EQ(SetErrorInfo(0, mine.get()), S_OK);
    ASSERT_EQ(SetErrorInfo(0, nullptr), S_OK);
    // back still held the object from the earlier read and must be empty after the S_FALSE answer.
    EXPECT_EQ(GetErrorInfo(0, back.put()), S_FALSE);
    EXPECT_FALSE(back);

    // mine has kept the object alive through the clearing, so it can be set once more, this time
    // through the restricted pair of functions.
    ASSERT_EQ(SetRestrictedErrorInfo(mine.try_as<IRestrictedErrorInfo>().get()), S_OK);
    EXPECT_EQ(details_of(take_restricted().get()).restricted, u"first");
}

// FormatMessageW as the platform calls it: the text, or 0 and the reason in GetLastError.
u16 system_text(DWORD code, DWORD* length) {
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the function stores the address of a buffer it
    // allocates, so the address of this pointer is passed, cast to the type of a text buffer. It
    // stays null on failure.
    LPWSTR buffer = nullptr;
    *length = FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
        nullptr, code, LANG_NEUTRAL_SUBLANG_DEFAULT, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    // The text is copied before the buffer is freed. LocalFree accepts null, so the failure path
    // needs no branch of its own.
    u16 text = buffer == nullptr ? u16() : u16(buffer);
    LocalFree(buffer);
    return text;
}

TEST(FormatMessage, KnowsTheSystemTextsAndFailsForOtherCodes) {
    struct message_case {
        DWORD code;
        const char16_t* text;  // null: unknown to the system
    };
    // Some texts are listed twice: 0x80070057 carries the Win32 code 0x57 = 87 in its low 16 bits,
    // and both forms must give the same text. The same goes for 0x80070005 with 5 and 0x80070002
    // with 2. The form alone is not enough, as 0x8007FFFF has no text.
    const message_case cases[] = {
        {0x80070057, u"The parameter is incorrect.\r\n"},
        {87, u"The parameter is incorrect.\r\n"},
        {0x80004002, u"No such interface supported\r\n"},
        {0x80070005, u"Access is denied.\r\n"},
        {5, u"Access is denied.\r\n"},
        {0x8007000E, u"Not enough memory resources are available to complete this operation.\r\n"},
        {0x800704C7, u"The operation was canceled by the user.\r\n"},
        {0x8000000E, u"A method was called at an unexpected time.\r\n"},
        {0x80000018, u"A delegate was assigned when not allowed.\r\n"},
        {0x80040154, u"Class not registered\r\n"},
        {0x800401F0, u"CoInitialize has not been called.\r\n"},
        {0x8000000B, u"The operation attempted to access data outside the valid range\r\n"},
        {0x8001010E,
         u"The application called an interface that was marshalled for a different thread.\r\n"},
        {0x8000000C,
         u"A concurrent or interleaved operation changed the state of the object, "
         u"invalidating this operation.\r\n"},
        {0x80070002, u"The system cannot find the file specified.\r\n"},
        {2, u"The system cannot find the file specified.\r\n"},
        {0x800700B7, u"Cannot create a file when that file already exists.\r\n"},
        {0x8000FFFF, u"Catastrophic failure\r\n"},
        {0xA0EE4005, nullptr},
        {0x80991234, nullptr},
        {0x8007FFFF, nullptr},
    };
    for (const message_case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code);
        // Resets the thread's last error, so the 317 expected for an unknown code can't be left
        // over from an earlier round of the loop.
        SetLastError(0);
        DWORD length = 0;
        const u16 text = system_text(c.code, &length);
        if (c.text != nullptr) {
            EXPECT_EQ(text, c.text);
            // The returned length leaves out the terminating NUL. text was copied up to the first
            // NUL, so equal sizes also mean that none is embedded.
            EXPECT_EQ(length, text.size());
        } else {
            EXPECT_EQ(length, 0u);
            EXPECT_EQ(GetLastError(), 317u);  // ERROR_MR_MID_NOT_FOUND
        }
    }
}

TEST(FormatMessage, CallerBufferMustHoldTheTextAndItsNul) {
    const u16 expected = u"Access is denied.\r\n";
    // The text has 17 characters plus CR LF, 19 in total, and needs 20 with its NUL. A buffer of 8
    // gives 0 and error 122; one of exactly 20 is the smallest that works, and the result is then
    // 19.
    WCHAR small[8] = {};
    SetLastError(0);
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, 5,
                             0, small, 8, nullptr),
              0u);
    EXPECT_EQ(GetLastError(), 122u);  // ERROR_INSUFFICIENT_BUFFER
    WCHAR exact[20] = {};
    ASSERT_EQ(expected.size() + 1, 20u);
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, 5,
                             0, exact, 20, nullptr),
              expected.size());
    EXPECT_EQ(u16(exact), expected);
}

}  // namespace
}  // namespace zorbic::tests
