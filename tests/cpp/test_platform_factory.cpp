// The activation factory cache: agile factories are fetched once and shared by every thread,
// other factories are fetched at every use; a process without MTA usage takes it and retries
// once; a class the system doesn't know is looked for in a component library of the default
// search directories (never the current directory), and when that fails too the first failure
// is what is raised. Scenarios that need a process of their own (no MTA usage yet, a library
// search path, a current directory) run in a child process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/abi/base.h"
#include "platform/factory_cache.h"
#include "platform/hresult_error.h"
#include "standin/control.h"
#include "tests/cpp/components/test_component.h"
#include "tests/cpp/platform_test_support.h"

namespace zorbic::tests {
namespace {

constexpr WCHAR transcoder_class[] = ZORBIC_W("Windows.Media.Transcoding.MediaTranscoder");
constexpr const char* transcoder_class_narrow = "Windows.Media.Transcoding.MediaTranscoder";
constexpr const char* widget_class_narrow = "Windows.Media.Transcoding.TestWidget";
// Unknown to the system and to the component, whose library its namespace still names.
constexpr WCHAR missing_class[] = ZORBIC_W("Windows.Media.Transcoding.Missing.Widget");

// Restores the default agility of a class's factory when it ends.
struct factory_agility {
    explicit factory_agility(bool agile) {
        standin_set_factory_agile(transcoder_class_narrow, agile);
    }
    ~factory_agility() { standin_set_factory_agile(transcoder_class_narrow, 1); }
};

// The in-process cases run with MTA usage, so that the first fetch isn't refused.
class FactoryCache : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        static CO_MTA_USAGE_COOKIE cookie = nullptr;
        if (cookie == nullptr) {
            ASSERT_EQ(CoIncrementMTAUsage(&cookie), S_OK);
        }
    }
};

TEST_F(FactoryCache, AgileFactoryIsFetchedOnceForEveryThread) {
    factory_slot<IActivationFactory> slot{transcoder_class};
    const UINT64 before = standin_activations(transcoder_class_narrow);
    const com_ptr<IActivationFactory> first = slot.get();
    ASSERT_TRUE(first);
    ASSERT_EQ(standin_activations(transcoder_class_narrow), before + 1);

    constexpr int threads = 8;
    constexpr int rounds = 500;
    std::vector<IActivationFactory*> seen(threads, nullptr);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int r = 0; r < rounds; ++r) {
                const com_ptr<IActivationFactory> factory = slot.get();
                if (factory.get() != first.get()) {
                    seen[t] = factory.get();
                    return;
                }
            }
            seen[t] = first.get();
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    for (IActivationFactory* factory : seen) {
        EXPECT_EQ(factory, first.get());
    }
    EXPECT_EQ(standin_activations(transcoder_class_narrow), before + 1);

    // The cached factory works.
    com_ptr<IInspectable> instance;
    EXPECT_EQ(slot.get()->ActivateInstance(instance.put()), S_OK);
    EXPECT_TRUE(instance);
}

TEST_F(FactoryCache, ThreadsRacingToInstallAllGetTheWinnersFactory) {
    factory_slot<IActivationFactory> slot{transcoder_class};
    constexpr int threads = 8;
    std::vector<com_ptr<IActivationFactory>> got(threads);
    std::atomic<int> ready{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < threads) {
                std::this_thread::yield();
            }
            got[t] = slot.get();
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    const com_ptr<IActivationFactory> installed = slot.get();
    for (const com_ptr<IActivationFactory>& factory : got) {
        EXPECT_EQ(factory, installed);
    }
}

TEST_F(FactoryCache, FactoryThatIsNotAgileIsFetchedAtEveryUse) {
    const factory_agility not_agile(false);
    factory_slot<IActivationFactory> slot{transcoder_class};
    const UINT64 before = standin_activations(transcoder_class_narrow);
    constexpr int uses = 5;
    for (int i = 0; i < uses; ++i) {
        const com_ptr<IActivationFactory> factory = slot.get();
        ASSERT_TRUE(factory);
        EXPECT_FALSE(factory.try_as<IAgileObject>());
    }
    EXPECT_EQ(standin_activations(transcoder_class_narrow), before + uses);
}

// The reference count of `object`, read by taking a reference and giving it back.
ULONG references(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

TEST_F(FactoryCache, UseLendsTheInstalledFactoryWithoutTakingAReference) {
    factory_slot<IActivationFactory> slot{transcoder_class};
    const com_ptr<IActivationFactory> installed = slot.get();
    ASSERT_TRUE(installed.try_as<IAgileObject>());
    const UINT64 fetched = standin_activations(transcoder_class_narrow);
    const ULONG held = references(installed.get());
    IActivationFactory* lent = nullptr;
    const ULONG during = slot.use([&](IActivationFactory* factory) {
        lent = factory;
        return references(factory);
    });
    EXPECT_EQ(lent, installed.get());
    EXPECT_EQ(during, held);
    EXPECT_EQ(references(installed.get()), held);
    EXPECT_EQ(standin_activations(transcoder_class_narrow), fetched);
}

TEST_F(FactoryCache, UseFetchesAFactoryThatIsNotAgileForTheCallAndReleasesIt) {
    const factory_agility not_agile(false);
    factory_slot<IActivationFactory> slot{transcoder_class};
    const UINT64 before = standin_activations(transcoder_class_narrow);
    com_ptr<IActivationFactory> kept;
    slot.use([&](IActivationFactory* factory) { kept.copy_from(factory); });
    ASSERT_TRUE(kept);
    EXPECT_EQ(references(kept.get()), 1U);  // the slot gave its reference back
    EXPECT_EQ(standin_activations(transcoder_class_narrow), before + 1);

    // Also when the body throws.
    com_ptr<IActivationFactory> second;
    EXPECT_THROW(slot.use([&](IActivationFactory* factory) {
        second.copy_from(factory);
        throw_hresult(E_FAIL);
    }),
                 hresult_error);
    ASSERT_TRUE(second);
    EXPECT_NE(second, kept);
    EXPECT_EQ(references(second.get()), 1U);
    EXPECT_EQ(standin_activations(transcoder_class_narrow), before + 2);
}

// ---- Scenarios in a process of their own -----------------------------------------------------

// Ends the child process: 0 when `failure` is empty, else 1 after printing it.
[[noreturn]] void finish_child(const std::string& failure) {
    if (!failure.empty()) {
        std::fprintf(stderr, "%s\n", failure.c_str());
    }
    std::fflush(stderr);
    _exit(failure.empty() ? 0 : 1);
}

wstring widen(const std::string& text) { return wstring(text.begin(), text.end()); }

// Whether the file at `path` is mapped into this process.
bool is_mapped(const std::string& path) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr) {
        return false;
    }
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.size() >= std::strlen(resolved) &&
            line.compare(line.size() - std::strlen(resolved), std::string::npos, resolved) == 0) {
            return true;
        }
    }
    return false;
}

const std::string search_library =
    std::string(ZORBIC_TEST_SEARCH_DIR) + "/Windows.Media.Transcoding.dll";
const std::string decoy_library =
    std::string(ZORBIC_TEST_DECOY_DIR) + "/Windows.Media.Transcoding.dll";

void add_search_directory() {
    const wstring directory = widen(ZORBIC_TEST_SEARCH_DIR);
    if (AddDllDirectory(directory.c_str()) == nullptr) {
        finish_child("AddDllDirectory failed");
    }
}

// The widget factory's origin, or a description of what went wrong.
std::string widget_origin(component_origin expected) {
    factory_slot<ITestWidgetFactory> slot{test_widget_class};
    try {
        const com_ptr<ITestWidgetFactory> factory = slot.get();
        component_origin origin{};
        if (!factory || factory->get_Origin(&origin) != S_OK) {
            return "no usable widget factory";
        }
        if (origin != expected) {
            return "the factory came from the wrong library";
        }
        // Agile: installed in the slot, so no second fetch.
        const UINT64 fetched = standin_activations(widget_class_narrow);
        if (slot.get() != factory || standin_activations(widget_class_narrow) != fetched) {
            return "the component's agile factory wasn't cached";
        }
        return {};
    } catch (const hresult_error& e) {
        return "raised " + std::to_string(e.code());
    }
}

class FactoryCacheDeathTest : public testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(FactoryCacheDeathTest, WithoutMtaUsageTakesItAndRetriesOnce) {
    EXPECT_EXIT(
        {
            APTTYPE type{};
            APTTYPEQUALIFIER qualifier{};
            if (CoGetApartmentType(&type, &qualifier) == S_OK) {
                finish_child("the child process already has an apartment");
            }
            const UINT64 before = standin_activations(transcoder_class_narrow);
            factory_slot<IActivationFactory> slot{transcoder_class};
            try {
                if (!slot.get()) {
                    finish_child("no factory");
                }
            } catch (const hresult_error& e) {
                finish_child("raised " + std::to_string(e.code()));
            }
            if (standin_activations(transcoder_class_narrow) != before + 2) {
                finish_child("not exactly one retry after the refusal");
            }
            if (CoGetApartmentType(&type, &qualifier) != S_OK || type != APTTYPE_MTA ||
                qualifier != APTTYPEQUALIFIER_IMPLICIT_MTA) {
                finish_child("the process didn't take MTA usage");
            }
            finish_child({});
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(FactoryCacheDeathTest, ComponentLibraryIsFoundInAnAddedSearchDirectory) {
    EXPECT_EXIT(
        {
            add_search_directory();
            std::string failure = widget_origin(component_origin::search_directory);
            if (failure.empty() && !is_mapped(search_library)) {
                failure = "the library that served the factory didn't stay loaded";
            }
            finish_child(failure);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(FactoryCacheDeathTest, ComponentLibraryIsNeverLoadedFromTheCurrentDirectory) {
    // Without the search directory: the decoy in the current directory must not answer.
    EXPECT_EXIT(
        {
            if (chdir(ZORBIC_TEST_DECOY_DIR) != 0) {
                finish_child("chdir failed");
            }
            factory_slot<ITestWidgetFactory> slot{test_widget_class};
            try {
                static_cast<void>(slot.get());
                finish_child("a factory was found");
            } catch (const hresult_class_not_registered&) {
            } catch (const hresult_error& e) {
                finish_child("raised " + std::to_string(e.code()) + ", not the first failure");
            }
            finish_child(is_mapped(decoy_library) ? "the decoy was loaded" : "");
        },
        testing::ExitedWithCode(0), "");
    // With it: the added directory's library answers, still not the decoy.
    EXPECT_EXIT(
        {
            if (chdir(ZORBIC_TEST_DECOY_DIR) != 0) {
                finish_child("chdir failed");
            }
            add_search_directory();
            std::string failure = widget_origin(component_origin::search_directory);
            if (failure.empty() && is_mapped(decoy_library)) {
                failure = "the decoy was loaded";
            }
            finish_child(failure);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(FactoryCacheDeathTest, WhenEveryWayFailsTheFirstFailureIsRaised) {
    EXPECT_EXIT(
        {
            add_search_directory();
            factory_slot<IActivationFactory> slot{missing_class};
            try {
                static_cast<void>(slot.get());
                finish_child("a factory was found");
            } catch (const hresult_class_not_registered& e) {
                // The component refused with its own code and information; what is raised is
                // the system's failure, with the information the thread had after it.
                if (!e.error_info()) {
                    finish_child("no error information");
                }
                const error_details details = details_of(e.error_info().get());
                if (details.code != REGDB_E_CLASSNOTREG) {
                    finish_child("the error information is of another failure");
                }
                if (e.message() == wstring(component_refusal_message)) {
                    finish_child("the component's message leaked into the first failure");
                }
            } catch (const hresult_error& e) {
                finish_child("raised " + std::to_string(e.code()) + ", not the first failure");
            }
            finish_child(is_mapped(search_library) ? "the refusing library stayed loaded" : "");
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zorbic::tests
