// Libraries of the stand-in system: LoadLibraryExW searches the system's own directory and the
// directories added with AddDllDirectory, never the current directory; the system's own module
// names stand for the system library itself. The search scenario changes the current directory
// and the process's search list, so it runs in a child.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "standin/system/core/strings.h"
#include "tests/cpp/system_test_support.h"

namespace zorbic::tests {
namespace {

[[noreturn]] void finish_child(const std::string& failure) {
    if (!failure.empty()) {
        std::fprintf(stderr, "%s\n", failure.c_str());
    }
    std::_Exit(failure.empty() ? 0 : 1);
}

constexpr const char16_t* probe_name = u"Zorbic.Probe.dll";

std::string search_scenario(const char* dir) {
    // A real shared object, named the Windows way, in a fresh directory that becomes the
    // current directory: a copy of the C maths library, which every process here has loaded.
    void* const cosine = dlsym(RTLD_DEFAULT, "cos");
    Dl_info info{};
    if (cosine == nullptr || dladdr(cosine, &info) == 0 || info.dli_fname == nullptr) {
        return "can't find the maths library";
    }
    std::filesystem::copy_file(info.dli_fname, std::string(dir) + "/Zorbic.Probe.dll");
    if (chdir(dir) != 0) {
        return "chdir failed";
    }
    for (const DWORD flags : {LOAD_LIBRARY_SEARCH_DEFAULT_DIRS, DWORD{0}}) {
        SetLastError(0);
        if (LoadLibraryExW(probe_name, nullptr, flags) != nullptr) {
            return "the current directory was searched";
        }
        if (GetLastError() != ERROR_MOD_NOT_FOUND) {
            return "a missing library didn't fail with ERROR_MOD_NOT_FOUND";
        }
    }
    if (AddDllDirectory(u"relative/directory") != nullptr ||
        GetLastError() != ERROR_INVALID_PARAMETER) {
        return "a relative directory was added";
    }
    const std::u16string dir16 = standin::from_utf8(dir);
    DLL_DIRECTORY_COOKIE cookie = AddDllDirectory(dir16.c_str());
    if (cookie == nullptr) {
        return "AddDllDirectory failed";
    }
    HMODULE probe = LoadLibraryExW(probe_name, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (probe == nullptr) {
        return "the library in the added directory was not found";
    }
    FARPROC found = GetProcAddress(probe, "cos");
    if (found == nullptr || reinterpret_cast<void*>(found) == cosine) {
        return "GetProcAddress didn't find the function in the loaded copy";
    }
    if (GetModuleHandleW(probe_name) != probe || GetModuleHandleW(u"ZORBIC.PROBE.DLL") != probe) {
        return "GetModuleHandleW doesn't know the loaded library";
    }
    if (!FreeLibrary(probe) || !RemoveDllDirectory(cookie) || RemoveDllDirectory(cookie)) {
        return "FreeLibrary / RemoveDllDirectory results";
    }
    if (LoadLibraryExW(probe_name, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS) != nullptr) {
        return "a removed directory was still searched";
    }
    return {};
}

class LibrariesDeathTest : public testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(LibrariesDeathTest, SearchCoversAddedDirectoriesAndNeverTheCurrentDirectory) {
    char pattern[] = "/tmp/zorbic-libraries-XXXXXX";
    const char* dir = mkdtemp(pattern);
    ASSERT_NE(dir, nullptr);
    // The child (which runs this test again up to here) works in a directory of its own.
    EXPECT_EXIT(
        {
            const std::string failure = search_scenario(dir);
            std::filesystem::remove_all(dir);
            finish_child(failure);
        },
        testing::ExitedWithCode(0), "");
    std::filesystem::remove_all(dir);
}

TEST(Libraries, SystemModuleNamesStandForTheSystemLibrary) {
    HMODULE combase = GetModuleHandleW(u"combase.dll");
    ASSERT_NE(combase, nullptr);
    EXPECT_EQ(LoadLibraryExW(u"combase.dll", nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS), combase);
    EXPECT_EQ(LoadLibraryExW(u"COMBASE", nullptr, 0), combase);
    EXPECT_EQ(GetProcAddress(combase, "CoIncrementMTAUsage"),
              reinterpret_cast<FARPROC>(&CoIncrementMTAUsage));
    EXPECT_EQ(GetProcAddress(combase, "NoSuchFunction"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_TRUE(FreeLibrary(combase));
    EXPECT_EQ(GetModuleHandleW(u"combase.dll"), combase);  // never unloaded
}

}  // namespace
}  // namespace zorbic::tests
