// The activation factory cache against the system's own activation (the stand-in's or the
// OS's), without the stand-in's controls: a system class's statics, and, on Windows, a class the
// system doesn't know served by the component library beside the program (the application's
// folder is one of the default search directories).
#include <gtest/gtest.h>

#include "platform/abi/foundation.h"
#include "platform/factory_cache.h"
#include "platform/hresult_error.h"
#include "tests/cpp/components/test_component.h"
#include "tests/cpp/platform_test_support.h"

namespace zorbic::tests {
namespace {

// No apartment is entered and no MTA usage taken first: where the system refuses activation
// for that, the cache takes MTA usage itself and asks again.
class SystemFactory : public testing::Test {};

TEST_F(SystemFactory, ApiInformationStaticsComeThroughTheCache) {
    static factory_slot<abi::IApiInformationStatics> slot{
        ZORBIC_W("Windows.Foundation.Metadata.ApiInformation")};
    const com_ptr<abi::IApiInformationStatics> first = slot.get();
    ASSERT_TRUE(first);
    const com_ptr<abi::IApiInformationStatics> second = slot.get();
    ASSERT_TRUE(second);
    if (detail::is_agile(first.get())) {
        EXPECT_EQ(first, second) << "an agile factory was fetched twice";
    }
    com_ptr<IUnknown> identity;
    EXPECT_EQ(first->QueryInterface(abi::iid_v<abi::IApiInformationStatics>, identity.put_void()),
              S_OK);
}

#if defined(_WIN32)
TEST_F(SystemFactory, ComponentBesideTheProgramServesAClassTheSystemLacks) {
    static factory_slot<ITestWidgetFactory> slot{test_widget_class};
    const com_ptr<ITestWidgetFactory> factory = slot.get();
    ASSERT_TRUE(factory);
    component_origin origin{};
    ASSERT_EQ(factory->get_Origin(&origin), S_OK);
    EXPECT_EQ(origin, component_origin::search_directory);
    EXPECT_EQ(slot.get(), factory) << "the component's agile factory wasn't cached";
    EXPECT_NE(GetModuleHandleW(ZORBIC_W("Windows.Media.Transcoding.dll")), nullptr)
        << "the library that served the factory didn't stay loaded";
}

TEST_F(SystemFactory, WhenTheComponentRefusesTooTheSystemsFailureIsRaised) {
    static factory_slot<IActivationFactory> slot{
        ZORBIC_W("Windows.Media.Transcoding.Missing.Widget")};
    try {
        static_cast<void>(slot.get());
        ADD_FAILURE() << "a factory was found";
    } catch (const hresult_error& e) {
        EXPECT_EQ(e.code(), REGDB_E_CLASSNOTREG) << "not the system's failure";
    }
    static_cast<void>(take_thread_error_info());
}
#endif

}  // namespace
}  // namespace zorbic::tests
