// Apartments of the stand-in system: no apartment until CoInitializeEx, the main STA, the MTA
// and the implicit MTA that exists while the process holds MTA usage or some thread is an
// explicit MTA member; activation refuses threads without an apartment. The scenario needs a
// process with no MTA yet, so it runs in a child. The control surface's per-thread override is
// checked in this process.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "tests/cpp/system_test_support.h"

namespace zorbic::tests {
namespace {

[[noreturn]] void finish_child(const std::string& failure) {
    if (!failure.empty()) {
        std::fprintf(stderr, "%s\n", failure.c_str());
    }
    std::_Exit(failure.empty() ? 0 : 1);
}

struct apartment {
    HRESULT hr;
    APTTYPE type;
    APTTYPEQUALIFIER qualifier;
    bool operator==(const apartment&) const = default;
};

apartment query() {
    apartment a{S_OK, APTTYPE_CURRENT, APTTYPEQUALIFIER_NONE};
    a.hr = CoGetApartmentType(&a.type, &a.qualifier);
    return a;
}

template <typename F>
auto on_new_thread(F f) {
    decltype(f()) result{};
    std::thread([&] { result = f(); }).join();
    return result;
}

HRESULT activation() {
    literal_string name(u"Windows.Media.Transcoding.MediaTranscoder");
    ref<IActivationFactory> factory;
    return RoGetActivationFactory(name.get(), abi::iid_v<IActivationFactory>,
                                  reinterpret_cast<void**>(factory.put()));
}

constexpr apartment none{CO_E_NOTINITIALIZED, APTTYPE_CURRENT, APTTYPEQUALIFIER_NONE};
constexpr apartment implicit_mta{S_OK, APTTYPE_MTA, APTTYPEQUALIFIER_IMPLICIT_MTA};

std::string apartment_scenario() {
    if (!(query() == none)) {
        return "the child starts with an apartment";
    }
    if (activation() != CO_E_NOTINITIALIZED) {
        return "activation without an apartment didn't fail with CO_E_NOTINITIALIZED";
    }
    // The first STA of the process is the main STA; calls nest; the mode can't change.
    if (CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) != S_OK ||
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) != S_FALSE ||
        CoInitializeEx(nullptr, COINIT_MULTITHREADED) != RPC_E_CHANGED_MODE) {
        return "CoInitializeEx results on the main thread";
    }
    if (!(query() == apartment{S_OK, APTTYPE_MAINSTA, APTTYPEQUALIFIER_NONE})) {
        return "the first STA is not the main STA";
    }
    const apartment other_sta = on_new_thread([] {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        return query();
    });
    if (!(other_sta == apartment{S_OK, APTTYPE_STA, APTTYPEQUALIFIER_NONE})) {
        return "a second STA is not a plain STA";
    }
    if (!(on_new_thread(query) == none)) {
        return "STAs made an implicit MTA";
    }

    // An explicit MTA member makes the implicit MTA exist while it stays.
    std::string failure;
    std::thread([&failure] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        if (!(query() == apartment{S_OK, APTTYPE_MTA, APTTYPEQUALIFIER_NONE})) {
            failure = "an explicit member is not in the MTA";
        } else if (!(on_new_thread(query) == implicit_mta)) {
            failure = "no implicit MTA while a thread is an explicit member";
        }
        CoUninitialize();
    }).join();
    if (!failure.empty()) {
        return failure;
    }
    if (!(on_new_thread(query) == none)) {
        return "the implicit MTA outlived its last explicit member";
    }

    // MTA usage: every thread without an apartment of its own is in the implicit MTA.
    CO_MTA_USAGE_COOKIE cookie = nullptr;
    if (CoIncrementMTAUsage(&cookie) != S_OK || cookie == nullptr) {
        return "CoIncrementMTAUsage failed";
    }
    if (!(on_new_thread(query) == implicit_mta) || on_new_thread(activation) != S_OK) {
        return "MTA usage didn't put other threads in the implicit MTA";
    }
    if (!(query() == apartment{S_OK, APTTYPE_MAINSTA, APTTYPEQUALIFIER_NONE})) {
        return "MTA usage changed a thread's own apartment";
    }
    if (CoDecrementMTAUsage(cookie) != S_OK || CoDecrementMTAUsage(cookie) != E_INVALIDARG) {
        return "CoDecrementMTAUsage results";
    }
    if (!(on_new_thread(query) == none)) {
        return "the implicit MTA outlived the MTA usage";
    }

    // Leaving the main STA frees the title for the next STA.
    CoUninitialize();
    CoUninitialize();
    if (!(query() == none)) {
        return "the main thread still has an apartment after balancing its calls";
    }
    const apartment next = on_new_thread([] {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        return query();
    });
    if (!(next == apartment{S_OK, APTTYPE_MAINSTA, APTTYPEQUALIFIER_NONE})) {
        return "the next STA did not become the main STA";
    }
    return {};
}

class ApartmentsDeathTest : public testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ApartmentsDeathTest, ThreadsHaveNoApartmentUntilTheyOrTheProcessMakeOne) {
    EXPECT_EXIT(finish_child(apartment_scenario()), testing::ExitedWithCode(0), "");
}

TEST(Apartments, ControlSurfaceOverridesOnlyTheCallingThreadsAnswer) {
    ensure_mta();
    const apartment real = query();
    standin_set_apartment(APTTYPE_NA, APTTYPEQUALIFIER_NA_ON_STA);
    EXPECT_EQ(query(), (apartment{S_OK, APTTYPE_NA, APTTYPEQUALIFIER_NA_ON_STA}));
    EXPECT_EQ(on_new_thread(query), implicit_mta);  // other threads see the truth

    standin_fail_apartment_query();
    EXPECT_EQ(query().hr, CO_E_NOTINITIALIZED);
    EXPECT_EQ(activation(), S_OK);  // activation sees the real apartment

    standin_clear_apartment();
    EXPECT_EQ(query(), real);
}

}  // namespace
}  // namespace zorbic::tests
