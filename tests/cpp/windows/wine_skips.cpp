// The main of the Windows platform tests, and the one list of tests that Wine can't pass.
//
// On Windows every test runs. Under Wine (found by ntdll's wine_get_version) the tests listed
// here are left out with a line each that names the test and the reason, and the run fails if
// a listed name matches no test, so that the list can't go stale. Each reason is a limit of
// Wine's own Windows Runtime, never of the code under test. ZORBIC_WINE_SKIPS=0 in the
// environment runs the listed tests too (to see whether a newer Wine passes them).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/abi/win32.h"

namespace {

struct wine_skip {
    const char* test;  // a GoogleTest full name, or a pattern of it
    const char* reason;
};

constexpr wine_skip wine_skips[] = {
    {"Cases/ErrorMessage.ComesFromTheCapturedDetailsOrTheSystem/"
     "DetailsOfAnotherCodeGiveSystemText",
     "Wine's FormatMessageW text for E_INVALIDARG is \"Invalid parameter.\", not Windows' "
     "\"The parameter is incorrect.\""},
    {"Cases/ErrorMessage.ComesFromTheCapturedDetailsOrTheSystem/"
     "FailedDetailsQueryGivesSystemText",
     "Wine's FormatMessageW text for E_ACCESSDENIED is \"Access denied.\", not Windows' "
     "\"Access is denied.\""},
    {"OriginatedErrorMessage.IsTheCallersMessageOrTheSystemText",
     "Wine's RoOriginateLanguageException is a stub that records no error information"},
    {"ToHResult.HandsTheErrorBackToThePlatform",
     "Wine's RoOriginateLanguageException records no error information, so there is none to "
     "hand back (and Wine's SetRestrictedErrorInfo, the hand-back's other path, aborts the "
     "process)"},
};

bool under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr &&
           GetProcAddress(ntdll, "wine_get_version") != nullptr;  // only Wine's ntdll has it
}

// Whether `pattern` (GoogleTest's filter syntax: * and ?) matches `name`.
bool matches(const char* pattern, const char* name) {
    if (*pattern == '\0') {
        return *name == '\0';
    }
    if (*pattern == '*') {
        return matches(pattern + 1, name) || (*name != '\0' && matches(pattern, name + 1));
    }
    return *name != '\0' && (*pattern == '?' || *pattern == *name) &&
           matches(pattern + 1, name + 1);
}

// False when a listed name matches none of the program's tests.
bool every_skip_names_a_test() {
    const testing::UnitTest& tests = *testing::UnitTest::GetInstance();
    bool all_found = true;
    for (const wine_skip& skip : wine_skips) {
        bool found = false;
        for (int s = 0; s < tests.total_test_suite_count() && !found; ++s) {
            const testing::TestSuite& suite = *tests.GetTestSuite(s);
            for (int t = 0; t < suite.total_test_count() && !found; ++t) {
                const testing::TestInfo& info = *suite.GetTestInfo(t);
                const std::string full = std::string(info.test_suite_name()) + "." + info.name();
                found = matches(skip.test, full.c_str());
            }
        }
        if (!found) {
            std::fprintf(stderr, "wine skip list: \"%s\" names no test\n", skip.test);
            all_found = false;
        }
    }
    return all_found;
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const char* skips = std::getenv("ZORBIC_WINE_SKIPS");
    if (under_wine() && (skips == nullptr || std::strcmp(skips, "0") != 0)) {
        if (!every_skip_names_a_test()) {
            return 1;
        }
        std::string filter = GTEST_FLAG_GET(filter);
        filter += filter.find('-') == std::string::npos ? "-" : ":";
        for (const wine_skip& skip : wine_skips) {
            std::printf("[ WINE SKIP ] %s\n              %s\n", skip.test, skip.reason);
            filter += skip.test;
            filter += ":";
        }
        GTEST_FLAG_SET(filter, filter);
        std::printf("[ WINE SKIP ] %zu tests skipped under Wine, listed above\n",
                    sizeof wine_skips / sizeof wine_skips[0]);
    }
    return RUN_ALL_TESTS();
}
