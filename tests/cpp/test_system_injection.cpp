// Injected failures and delays: fail_next fails exactly the next calls of one member (with the
// message as the restricted description when one is given, with no stale error information
// otherwise), delay_next delays them, QueryInterface of a runtime class is injectable except
// for the IIDs every caller needs, generic interface members and system functions are keyed by
// their own type names, and reset forgets everything.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/abi/transcoding.h"
#include "standin/system/core/async.h"
#include "standin/system/core/injection.h"
#include "tests/cpp/system_test_support.h"

namespace zorbic::tests {
namespace {

// Narrow form of the class name, the key under which injections are stored. Activation takes the
// same name as UTF-16, so the two spellings must agree.
constexpr const char* transcoder = "Windows.Media.Transcoding.MediaTranscoder";

// Gives each test a fresh transcoder and no pending injections. The reset runs on both sides of a
// test: before it, so that nothing left over hits the activation in SetUp, and after it, so that a
// test that stops halfway doesn't make a later one fail.
class Injection : public testing::Test {
  protected:
    void SetUp() override {
        standin_reset_injections();
        t_ = activate<abi::IMediaTranscoder>(u"Windows.Media.Transcoding.MediaTranscoder");
        ASSERT_TRUE(t_);
    }
    void TearDown() override { standin_reset_injections(); }

    // Takes the thread's error information, which also clears it. Every result other than S_OK,
    // S_FALSE included, becomes an empty ref.
    static ref<IRestrictedErrorInfo> take_error() {
        ref<IRestrictedErrorInfo> info;
        if (GetRestrictedErrorInfo(info.put()) != S_OK) {
            return nullptr;
        }
        return info;
    }

    ref<abi::IMediaTranscoder> t_;
};

TEST_F(Injection, FailNextFailsExactlyTheNextCallsOfThatMember) {
    literal_string stale(u"stale");
    RoOriginateError(E_FAIL, stale.get());  // left over from an earlier failure
    // Two failures without a message. The call to put_TrimStopTime must not use one up: the next
    // two calls to put_TrimStartTime fail, and the third stores 6, which the getter then reads
    // back.
    standin_fail_next(transcoder, "put_TrimStartTime", E_ACCESSDENIED, nullptr, 0, 2);

    EXPECT_EQ(t_->put_TrimStopTime({7}), S_OK);  // another member
    EXPECT_EQ(t_->put_TrimStartTime({5}), E_ACCESSDENIED);
    // Read directly after the first failure: if the injected failure had left the thread's slot
    // alone, "stale" would turn up here.
    EXPECT_FALSE(take_error());  // no message: the thread has no error information
    EXPECT_EQ(t_->put_TrimStartTime({5}), E_ACCESSDENIED);
    EXPECT_EQ(t_->put_TrimStartTime({6}), S_OK);
    abi::TimeSpan value{};
    EXPECT_EQ(t_->get_TrimStartTime(&value), S_OK);
    EXPECT_EQ(value.Duration, 6);
    EXPECT_EQ(standin::injections_armed.load(), 0);  // back on the fast path
}

TEST_F(Injection, MessageBecomesTheRestrictedDescription) {
    const char16_t message[] = u"the trim is out of range";
    // The length is passed in characters without the NUL, hence char_traits::length and not the
    // size of the array.
    standin_fail_next(transcoder, "get_AlwaysReencode", E_INVALIDARG, message,
                      static_cast<UINT32>(std::char_traits<char16_t>::length(message)), 1);
    boolean value = 0;
    ASSERT_EQ(t_->get_AlwaysReencode(&value), E_INVALIDARG);

    ref<IRestrictedErrorInfo> info = take_error();
    ASSERT_TRUE(info);
    BSTR description = nullptr, restricted = nullptr, capability = nullptr;
    HRESULT code = S_OK;
    ASSERT_EQ(info->GetErrorDetails(&description, &code, &restricted, &capability), S_OK);
    EXPECT_EQ(code, E_INVALIDARG);
    // The injected message takes the restricted slot, while the ordinary description stays the
    // system text for E_INVALIDARG.
    EXPECT_EQ(take_bstr(restricted), u"the trim is out of range");
    EXPECT_EQ(take_bstr(description), u"The parameter is incorrect.");
    take_bstr(capability);
}

TEST_F(Injection, DelayNextDelaysTheCallBeforeItsFailure) {
    // The delay and the failure are armed separately, with a count of one each, and the same call
    // uses up both. It takes at least 0.2 s = 200 ms and then returns E_ABORT; the call after it
    // has neither.
    standin_delay_next(transcoder, "get_TrimStopTime", 0.2, 1);
    standin_fail_next(transcoder, "get_TrimStopTime", E_ABORT, nullptr, 0, 1);
    abi::TimeSpan value{};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(t_->get_TrimStopTime(&value), E_ABORT);
    // A lower bound alone, so a slow machine can't break the test.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_EQ(standin::injections_armed.load(), 0);
    EXPECT_EQ(t_->get_TrimStopTime(&value), S_OK);
}

TEST_F(Injection, QueryInterfaceOfARuntimeClassSparesTheIidsEveryCallerNeeds) {
    // A single failure is armed and must survive the five queries of the loop. If one of them used
    // it up, the first query for IMediaTranscoder2 would succeed.
    standin_fail_next(transcoder, "QueryInterface", E_ACCESSDENIED, nullptr, 0, 1);
    struct spared {
        const char* name;
        GUID iid;
        HRESULT result;
    };
    // Each result is what the transcoder answers without an injection. For the last two that is
    // E_NOINTERFACE, which differs from the injected E_ACCESSDENIED and so shows that the object
    // itself refused.
    const spared cases[] = {
        {"IUnknown", abi::iid_v<IUnknown>, S_OK},
        {"IInspectable", abi::iid_v<IInspectable>, S_OK},
        {"IAgileObject", abi::iid_v<IAgileObject>, S_OK},
        {"IMarshal", abi::iid_v<IMarshal>, E_NOINTERFACE},
        {"IPythonObjectSource", abi::iid_v<abi::IPythonObjectSource>, E_NOINTERFACE},
    };
    for (const spared& c : cases) {
        ref<IUnknown> p;
        // COM interfaces derive from IUnknown, so a ref<IUnknown> can hold and release whichever
        // one is returned.
        EXPECT_EQ(t_->QueryInterface(c.iid, reinterpret_cast<void**>(p.put())), c.result) << c.name;
    }
    ref<abi::IMediaTranscoder2> second;
    EXPECT_EQ(t_->QueryInterface(abi::iid_v<abi::IMediaTranscoder2>,
                                 reinterpret_cast<void**>(second.put())),
              E_ACCESSDENIED);
    EXPECT_FALSE(second);
    EXPECT_EQ(t_->QueryInterface(abi::iid_v<abi::IMediaTranscoder2>,
                                 reinterpret_cast<void**>(second.put())),
              S_OK);
}

TEST_F(Injection, GenericMembersAndSystemFunctionsHaveTheirOwnTypeNames) {
    ref<abi::IAsyncOperation<std::uint32_t>> op = standin::make_async_operation<std::uint32_t>(
        [](const standin::async_context&) -> standin::async_outcome<std::uint32_t> { return 1u; });
    // Queried before the failures are armed, so that getting the interface can't disturb them.
    ref<abi::IAsyncInfo> info = op.try_as<abi::IAsyncInfo>();
    standin_fail_next("Windows.Foundation.IAsyncInfo", "get_Status", E_BOUNDS, nullptr, 0, 1);
    // The key is the name of the generic interface with its arity suffix, not the type argument
    // used here, std::uint32_t.
    standin_fail_next("Windows.Foundation.IAsyncOperation`1", "put_Completed", E_CHANGED_STATE,
                      nullptr, 0, 1);
    standin_fail_next("kernel32", "CreateEventW", E_ACCESSDENIED, nullptr, 0, 1);

    abi::AsyncStatus status{};
    EXPECT_EQ(info->get_Status(&status), E_BOUNDS);
    EXPECT_EQ(op->put_Completed(nullptr), E_CHANGED_STATE);
    EXPECT_EQ(op->put_Completed(nullptr), S_OK);  // the failed call assigned nothing

    // CreateEventW has no HRESULT to return: the injected failure shows as a null handle, and
    // E_ACCESSDENIED arrives in GetLastError as the Win32 code ERROR_ACCESS_DENIED. The reset to 0
    // rules out an older value.
    SetLastError(0);
    EXPECT_EQ(CreateEventW(nullptr, 1, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    HANDLE event = CreateEventW(nullptr, 1, 0, nullptr);
    EXPECT_NE(event, nullptr);
    CloseHandle(event);
}

TEST_F(Injection, ResetForgetsPendingFailuresAndDelays) {
    // Five failures and five long delays are pending. Had the reset missed either kind, the call
    // below would fail or stall, and the armed counter would not be back at 0.
    standin_fail_next(transcoder, "ClearEffects", E_FAIL, nullptr, 0, 5);
    standin_delay_next(transcoder, "ClearEffects", 30, 5);
    standin_reset_injections();
    EXPECT_EQ(t_->ClearEffects(), S_OK);
    EXPECT_EQ(standin::injections_armed.load(), 0);
}

}  // namespace
}  // namespace zorbic::tests
