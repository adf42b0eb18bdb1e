// Platform errors: which text an error carries, which kind each code raises, what the error
// captures from the thread and what it hands back to the platform.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdexcept>
#include <typeindex>
#include <typeinfo>

#include "platform/hresult_error.h"
#include "tests/cpp/platform_test_support.h"

namespace zorbic::tests {
namespace {

// Checks platform errors by putting error information on the calling thread, or having
// throw_hresult originate it, then comparing the resulting error's code, kind, message and
// captured information. A scripted object supplies the information where a test needs exact
// details. The thread's error information is the state the tests share: constructing an error
// takes it off the thread, to_hresult puts it back or clears it, and several tests drain it with
// take_thread_error_info so that nothing reaches the next case. The constant below is negative,
// hence a failure code, and raises plain hresult_error.
constexpr HRESULT unraisable_code = static_cast<HRESULT>(0xA0EE4005u);  // no system text

// Error information with details chosen by the test, answering IErrorInfo and
// IRestrictedErrorInfo like the platform's own.
class scripted_error_info final : public IErrorInfo, public IRestrictedErrorInfo {
  public:
    // The strings are kept as pointers, not copied, so they must outlive the object; the tests
    // pass literals or null.
    scripted_error_info(HRESULT query, HRESULT reported, const WCHAR* description,
                        const WCHAR* restricted)
        : query_(query), reported_(reported), description_(description), restricted_(restricted) {}

    // The two interfaces are separate bases with their own addresses, so each answer needs its own
    // cast. IUnknown is answered through IErrorInfo whichever interface is asked, which keeps the
    // object's COM identity the same.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (iid == abi::iid_v<IUnknown> || iid == abi::iid_v<IErrorInfo>) {
            *object = static_cast<IErrorInfo*>(this);
        } else if (iid == abi::iid_v<IRestrictedErrorInfo>) {
            *object = static_cast<IRestrictedErrorInfo*>(this);
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The new count is kept in a local because no member may be read once the object has
        // deleted itself.
        const ULONG remaining = --references_;
        if (remaining == 0) {
            delete this;
        }
        return remaining;
    }

    HRESULT STDMETHODCALLTYPE GetGUID(GUID* guid) override {
        *guid = GUID{};
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSource(BSTR* source) override {
        *source = nullptr;
        return S_OK;
    }
    // Hands out the description even when query_ is a failure, unlike GetErrorDetails.
    HRESULT STDMETHODCALLTYPE GetDescription(BSTR* description) override {
        *description = copy(description_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* file) override {
        *file = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* context) override {
        *context = 0;
        return S_OK;
    }

    // Clears every output before looking at query_, so a failed query leaves null strings and S_OK
    // instead of uninitialized values. With query_ E_UNEXPECTED the scripted texts are never
    // handed out.
    HRESULT STDMETHODCALLTYPE GetErrorDetails(BSTR* description, HRESULT* error, BSTR* restricted,
                                              BSTR* capability) override {
        *description = nullptr;
        *restricted = nullptr;
        *capability = nullptr;
        *error = S_OK;
        if (query_ < 0) {
            return query_;
        }
        *description = copy(description_);
        *restricted = copy(restricted_);
        *error = reported_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetReference(BSTR* reference) override {
        *reference = nullptr;
        return S_OK;
    }

  private:
    // Private, so the object can't live on the stack or be deleted from outside; its life ends in
    // Release.
    ~scripted_error_info() = default;
    // Allocates a new BSTR for each call because the caller owns and frees what it receives. Null
    // stays null while "" becomes a zero-length BSTR, so the cases can tell a missing text from an
    // empty one.
    static BSTR copy(const WCHAR* text) { return text == nullptr ? nullptr : SysAllocString(text); }

    // Starts at one, the creator's reference, which each test gives up with Release after
    // SetErrorInfo has taken its own.
    std::atomic<ULONG> references_{1};
    HRESULT query_;
    HRESULT reported_;
    const WCHAR* description_;
    const WCHAR* restricted_;
};

struct message_case {
    // Becomes part of the generated test's name, so it must be unique in the list and hold only
    // letters, digits and underscores.
    const char* name;
    HRESULT code;      // the error's code
    HRESULT query;     // what the details query returns
    // Details count only when this equals the error's code: E_INVALIDARG with details for E_FAIL
    // gives the system's text, not the scripted one.
    HRESULT reported;  // the code the details report
    const WCHAR* description;
    // Wins over the description when it has text; null and "" both fall back to the description.
    const WCHAR* restricted;
    // Only trailing white space is cut: "  Two  words \t\r\n \v\f" becomes "  Two  words", with
    // its leading and inner spaces kept.
    const WCHAR* expected;  // the error's message
};

class ErrorMessage : public testing::TestWithParam<message_case> {};

TEST_P(ErrorMessage, ComesFromTheCapturedDetailsOrTheSystem) {
    const message_case& c = GetParam();
    auto* info = new scripted_error_info(c.query, c.reported, c.description, c.restricted);
    ASSERT_EQ(SetErrorInfo(0, static_cast<IErrorInfo*>(info)), S_OK);
    info->Release();  // the thread holds it now

    const hresult_error error(c.code);
    // The captured pointer is the IRestrictedErrorInfo one, so the comparison needs that base's
    // address. The object is still alive here because the error holds a reference.
    ASSERT_EQ(error.error_info().get(), static_cast<IRestrictedErrorInfo*>(info))
        << "the thread's error information wasn't captured";
    EXPECT_FALSE(take_thread_error_info()) << "capturing leaves the information on the thread";
    EXPECT_EQ(error.message(), wstring(c.expected));
}

// An empty message arises in two ways. Matching details without any text give "" even though
// E_INVALIDARG has a system text, while details of another code fall back to the system, which has
// no text for unraisable_code.
INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorMessage,
    testing::Values(
        message_case{"RestrictedDescriptionWins", E_INVALIDARG, S_OK, E_INVALIDARG,
                     ZORBIC_W("The description."), ZORBIC_W("The restricted text."),
                     ZORBIC_W("The restricted text.")},
        message_case{"DescriptionWithoutRestricted", E_INVALIDARG, S_OK, E_INVALIDARG,
                     ZORBIC_W("The description.\r\n"), nullptr, ZORBIC_W("The description.")},
        message_case{"EmptyRestrictedGivesDescription", E_INVALIDARG, S_OK, E_INVALIDARG,
                     ZORBIC_W("The description."), ZORBIC_W(""), ZORBIC_W("The description.")},
        message_case{"TrailingWhiteSpaceIsCut", E_ACCESSDENIED, S_OK, E_ACCESSDENIED, nullptr,
                     ZORBIC_W("  Two  words \t\r\n \v\f"), ZORBIC_W("  Two  words")},
        message_case{"DetailsOfAnotherCodeGiveSystemText", E_INVALIDARG, S_OK, E_FAIL,
                     ZORBIC_W("Other description."), ZORBIC_W("Other restricted."),
                     ZORBIC_W("The parameter is incorrect.")},
        message_case{"FailedDetailsQueryGivesSystemText", E_ACCESSDENIED, E_UNEXPECTED,
                     E_ACCESSDENIED, ZORBIC_W("Unused."), ZORBIC_W("Unused."),
                     ZORBIC_W("Access is denied.")},
        message_case{"DetailsWithoutTextGiveEmpty", E_INVALIDARG, S_OK, E_INVALIDARG, nullptr,
                     nullptr, ZORBIC_W("")},
        message_case{"UnknownCodeWithoutDetailsIsEmpty", unraisable_code, S_OK, E_FAIL,
                     ZORBIC_W("Other description."), nullptr, ZORBIC_W("")}),
    [](const testing::TestParamInfo<message_case>& info) { return info.param.name; });

// Errors raised through the platform's own origination: the restricted description is the
// caller's message when given; otherwise the description is the system's text.
TEST(OriginatedErrorMessage, IsTheCallersMessageOrTheSystemText) {
    struct originated_case {
        HRESULT code;
        const WCHAR* message;  // null: raised without a message
        const WCHAR* expected;
    };
    const originated_case cases[] = {
        {E_INVALIDARG, ZORBIC_W("Message from the caller.\r\n"),
         ZORBIC_W("Message from the caller.")},
        {E_INVALIDARG, nullptr, ZORBIC_W("The parameter is incorrect.")},
        {E_ACCESSDENIED, nullptr, ZORBIC_W("Access is denied.")},
        {unraisable_code, nullptr, ZORBIC_W("")},
        {unraisable_code, ZORBIC_W("Unraisable Python exception"),
         ZORBIC_W("Unraisable Python exception")},
    };
    // Each error takes its information off the thread, so none is left for the next.
    static_cast<void>(take_thread_error_info());
    for (const originated_case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << c.code << " with message " << (c.message != nullptr));
        try {
            if (c.message != nullptr) {
                throw_hresult(c.code, c.message);
            }
            // Reached only for a null message, since the overload above throws.
            throw_hresult(c.code);
        } catch (const hresult_error& e) {
            EXPECT_EQ(e.code(), c.code);
            // Fatal, because the next check dereferences the information.
            ASSERT_TRUE(e.error_info()) << "no error information was originated";
            EXPECT_EQ(details_of(e.error_info().get()).code, c.code);
            EXPECT_EQ(e.message(), wstring(c.expected));
        }
    }
}

TEST(HResultError, SuccessLeavesTheThreadsInformationAlone) {
    auto* info = new scripted_error_info(S_OK, E_FAIL, nullptr, nullptr);
    ASSERT_EQ(SetErrorInfo(0, static_cast<IErrorInfo*>(info)), S_OK);
    info->Release();
    check_hresult(S_OK);
    // S_FALSE is 1: any code that isn't negative is a success, not just zero.
    check_hresult(S_FALSE);
    // The thread held the last reference, so the object lives on in the temporary com_ptr until
    // the comparison is done.
    EXPECT_EQ(take_thread_error_info().get(), static_cast<IErrorInfo*>(info));
}

TEST(ThrowHResult, RaisesTheKindOfEachCode) {
    struct kind_case {
        HRESULT code;
        // std::type_info can't be copied into a table; std::type_index wraps it in a copyable,
        // comparable value.
        std::type_index kind;
    };
    const kind_case cases[] = {
        {as_hresult(0x8000000B), typeid(hresult_out_of_bounds)},
        {as_hresult(0x8000000C), typeid(hresult_changed_state)},
        {as_hresult(0x8000000D), typeid(hresult_illegal_state_change)},
        {as_hresult(0x8000000E), typeid(hresult_illegal_method_call)},
        {as_hresult(0x80000018), typeid(hresult_illegal_delegate_assignment)},
        {as_hresult(0x80004001), typeid(hresult_not_implemented)},
        {as_hresult(0x80004002), typeid(hresult_no_interface)},
        {as_hresult(0x8001010E), typeid(hresult_wrong_thread)},
        {as_hresult(0x80040111), typeid(hresult_class_not_available)},
        {as_hresult(0x80040154), typeid(hresult_class_not_registered)},
        {as_hresult(0x80070005), typeid(hresult_access_denied)},
        {as_hresult(0x80070057), typeid(hresult_invalid_argument)},
        {as_hresult(0x800704C7), typeid(hresult_canceled)},
        {E_FAIL, typeid(hresult_error)},
        {unraisable_code, typeid(hresult_error)},
        {CO_E_NOTINITIALIZED, typeid(hresult_error)},
    };
    for (const kind_case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code);
        try {
            throw_hresult(c.code);
        } catch (const hresult_error& e) {
            // Through a reference typeid gives the dynamic type, so a derived kind isn't taken for
            // hresult_error, nor the reverse. Catching by value would slice the error and lose
            // this.
            EXPECT_EQ(std::type_index(typeid(e)), c.kind) << typeid(e).name();
            EXPECT_EQ(e.code(), c.code);
        }
        static_cast<void>(take_thread_error_info());
    }
}

TEST(ThrowHResult, OutOfMemoryIsBadAlloc) {
    for (const bool with_message : {false, true}) {
        try {
            if (with_message) {
                throw_hresult(E_OUTOFMEMORY, ZORBIC_W("ignored"));
            }
            throw_hresult(E_OUTOFMEMORY);
        } catch (const std::bad_alloc& e) {
            // The standard leaves this text to the implementation, so the comparison fixes one
            // wording, and shows that the caller's message is dropped.
            EXPECT_STREQ(e.what(), "bad allocation");
        } catch (...) {
            ADD_FAILURE() << "0x8007000E didn't raise std::bad_alloc";
        }
    }
}

TEST(ThrowHResult, SuccessCodeIsNotReportedAsSuccess) {
    try {
        throw_hresult(S_OK);
    } catch (const hresult_error& e) {
        // Failure codes are negative. S_OK is 0, so passing it through unchanged would fail here,
        // and a callee's caller would take the error for a success.
        EXPECT_LT(e.code(), 0);
    }
    static_cast<void>(take_thread_error_info());
}

// What a platform callee's catch-all returns, and the error information it leaves behind.
TEST(ToHResult, HandsTheErrorBackToThePlatform) {
    HRESULT code = S_OK;
    // Keeps the information alive after the exception is destroyed, for the comparisons below.
    com_ptr<IRestrictedErrorInfo> raised;
    try {
        throw_hresult(E_ACCESSDENIED, ZORBIC_W("Handed back."));
    } catch (...) {
        try {
            // Rethrows the same exception object to reach it by type. When the inner handler ends,
            // the exception is still the outer handler's current one, which to_hresult needs.
            throw;
        } catch (const hresult_error& e) {
            raised = e.error_info();
        }
        code = to_hresult();
    }
    EXPECT_EQ(code, E_ACCESSDENIED);
    const com_ptr<IErrorInfo> current = take_thread_error_info();
    ASSERT_TRUE(current) << "the error's information wasn't made the thread's";
    // One object's interfaces can have different addresses, so the thread's IErrorInfo is
    // converted before the pointers are compared.
    EXPECT_EQ(current.try_as<IRestrictedErrorInfo>(), raised);
    EXPECT_EQ(details_of(raised.get()).restricted, wstring(ZORBIC_W("Handed back.")));

    // Other exceptions carry no information: a stale one must not go with their code.
    struct other_case {
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*raise)();
        HRESULT expected;
    };
    const other_case others[] = {
        {[] { throw std::bad_alloc(); }, E_OUTOFMEMORY},
        {[] { throw std::runtime_error("other"); }, E_FAIL},
        {[] { throw 42; }, E_FAIL},
    };
    for (const other_case& c : others) {
        // Planted before each raise with a code that none of the cases expects, so information
        // left over from an earlier failure is really there when to_hresult runs.
        auto* stale = new scripted_error_info(S_OK, E_INVALIDARG, nullptr, nullptr);
        ASSERT_EQ(SetErrorInfo(0, static_cast<IErrorInfo*>(stale)), S_OK);
        stale->Release();
        try {
            c.raise();
        } catch (...) {
            code = to_hresult();
        }
        EXPECT_EQ(code, c.expected);
        // Empty only if to_hresult cleared the planted object; otherwise E_OUTOFMEMORY, say, would
        // travel with details about E_INVALIDARG.
        EXPECT_FALSE(take_thread_error_info());
    }
}

}  // namespace
}  // namespace zorbic::tests
