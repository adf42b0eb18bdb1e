// The interface of the test component library: a Windows Runtime component that the
// activation factory cache finds by the name of its class's namespace when the system doesn't
// know the class. The same source builds the library that the tests add a search directory for
// and a decoy of the same file name that must never be loaded.
#pragma once

#include "platform/abi/base.h"

namespace zorbic::tests {

// The class the component's factory serves; its namespace names the library file,
// "Windows.Media.Transcoding.dll".
inline constexpr WCHAR test_widget_class[] = ZORBIC_W("Windows.Media.Transcoding.TestWidget");

// Which build of the component answered.
enum class component_origin : INT32 { search_directory = 1, decoy = 2 };

// The component's factory; it answers IAgileObject.
struct ITestWidgetFactory : IActivationFactory {
    virtual HRESULT STDMETHODCALLTYPE get_Origin(component_origin* origin) = 0;
};

// The component's DllGetActivationFactory refuses every other class with this code, after
// originating this message.
inline constexpr HRESULT component_refusal = CLASS_E_CLASSNOTAVAILABLE;
inline constexpr WCHAR component_refusal_message[] = ZORBIC_W("test component: no such class");

}  // namespace zorbic::tests

ZORBIC_IID(zorbic::tests::ITestWidgetFactory, "911EF717-907F-4FA4-BF02-715CDB9EF623");
