// A Windows Runtime component library for the tests of the activation factory cache. It
// exports DllGetActivationFactory, which serves the test widget's factory (a process-wide,
// agile object that is never freed) and refuses any other class. Any thread.
#include <atomic>
#include <cstdint>

#include "tests/cpp/components/test_component.h"
#include "tests/cpp/platform_test_support.h"

#ifndef ZORBIC_TEST_COMPONENT_ORIGIN
#error "build with ZORBIC_TEST_COMPONENT_ORIGIN set to a component_origin value"
#endif

namespace zorbic::tests {
namespace {

class widget_factory final : public plain_inspectable<ITestWidgetFactory> {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (iid == abi::iid_v<IUnknown> || iid == abi::iid_v<IInspectable> ||
            iid == abi::iid_v<IActivationFactory> || iid == abi::iid_v<ITestWidgetFactory> ||
            iid == abi::iid_v<IAgileObject>) {
            *object = static_cast<ITestWidgetFactory*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The factory lives as long as the library: the count is kept only to stay honest.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override { return --references_; }
    HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable** instance) override {
        *instance = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_Origin(component_origin* origin) override {
        *origin = static_cast<component_origin>(ZORBIC_TEST_COMPONENT_ORIGIN);
        return S_OK;
    }

  private:
    std::atomic<ULONG> references_{1};
};

widget_factory factory;

bool is_widget_class(HSTRING name) {
    UINT32 length = 0;
    const WCHAR* text = WindowsGetStringRawBuffer(name, &length);
    const wstring_view wanted(test_widget_class);
    return text != nullptr && wstring_view(text, length) == wanted;
}

}  // namespace
}  // namespace zorbic::tests

#if defined(_WIN32)
#define ZORBIC_COMPONENT_EXPORT extern "C" __declspec(dllexport)
#else
#define ZORBIC_COMPONENT_EXPORT extern "C" __attribute__((visibility("default")))
#endif

ZORBIC_COMPONENT_EXPORT HRESULT STDMETHODCALLTYPE
DllGetActivationFactory(HSTRING activatableClassId, IActivationFactory** result) {
    using namespace zorbic::tests;
    if (!is_widget_class(activatableClassId)) {
        *result = nullptr;
        HSTRING message = nullptr;
        const zorbic::wstring_view text(component_refusal_message);
        WindowsCreateString(text.data(), static_cast<UINT32>(text.size()), &message);
        RoOriginateLanguageException(component_refusal, message, nullptr);
        WindowsDeleteString(message);
        return component_refusal;
    }
    factory.AddRef();
    *result = &factory;
    return S_OK;
}
