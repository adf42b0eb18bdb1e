// Fetching activation factories: the system's activation, the one retry after taking MTA usage,
// and the search for a component library. Any thread; no state of its own (the libraries it
// leaves loaded are the platform's to keep).
#include "platform/factory_cache.h"

#include <string>

#include "platform/hresult_error.h"
#include "platform/hstring.h"

namespace zorbic::detail {

namespace {

using CoIncrementMTAUsage_t = HRESULT(WINAPI*)(CO_MTA_USAGE_COOKIE* cookie);

// Gives the process MTA usage (an implicit MTA for every thread), with CoIncrementMTAUsage
// from combase.dll. False when the library or the function is missing, or the call fails.
bool increment_mta_usage() noexcept {
    HMODULE combase = GetModuleHandleW(ZORBIC_W("combase.dll"));
    if (combase == nullptr) {
        combase =
            LoadLibraryExW(ZORBIC_W("combase.dll"), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    }
    if (combase == nullptr) {
        return false;
    }
    const auto increment = reinterpret_cast<CoIncrementMTAUsage_t>(
        reinterpret_cast<void*>(GetProcAddress(combase, "CoIncrementMTAUsage")));
    if (increment == nullptr) {
        return false;
    }
    CO_MTA_USAGE_COOKIE cookie = nullptr;  // kept for the life of the process
    return increment(&cookie) >= 0;
}

// Asks the component library "<prefix>.dll" for the factory. On success the library stays
// loaded; otherwise it is freed (after every reference into it has been released).
bool factory_from_library(const std::basic_string<WCHAR>& library, HSTRING class_id, REFIID iid,
                          void** factory) noexcept {
    HMODULE module = LoadLibraryExW(library.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (module == nullptr) {
        return false;
    }
    bool found = false;
    if (const auto get_factory = reinterpret_cast<abi::DllGetActivationFactory_t>(
            reinterpret_cast<void*>(GetProcAddress(module, "DllGetActivationFactory")));
        get_factory != nullptr) {
        com_ptr<IActivationFactory> activation;
        if (get_factory(class_id, activation.put()) >= 0 && activation) {
            found = activation->QueryInterface(iid, factory) >= 0 && *factory != nullptr;
        }
    }
    if (!found) {
        *factory = nullptr;
        FreeLibrary(module);
    }
    return found;
}

}  // namespace

void fetch_activation_factory(const WCHAR* class_name, UINT32 length, REFIID iid, void** factory) {
    *factory = nullptr;
    const hstring_reference class_id(class_name, length);
    HRESULT hr = RoGetActivationFactory(class_id.get(), iid, factory);
    if (hr == CO_E_NOTINITIALIZED) {
        if (!increment_mta_usage()) {
            throw_hresult(hr);
        }
        // The first failure is handled: its error information, if the system recorded any, must
        // not linger on the thread to be taken for a later failure's.
        com_ptr<IErrorInfo> handled;
        (void)GetErrorInfo(0, handled.put());
        hr = RoGetActivationFactory(class_id.get(), iid, factory);
    }
    if (hr >= 0) {
        return;
    }
    *factory = nullptr;

    // The first failure's error information, restored if no component library helps.
    com_ptr<IErrorInfo> saved;
    if (GetErrorInfo(0, saved.put()) != S_OK) {
        saved = nullptr;
    }
    try {
        const std::basic_string<WCHAR> name(class_name, length);
        for (auto dot = name.rfind(WCHAR{'.'}); dot != std::basic_string<WCHAR>::npos && dot > 0;
             dot = name.rfind(WCHAR{'.'}, dot - 1)) {
            std::basic_string<WCHAR> library = name.substr(0, dot);
            library += ZORBIC_W(".dll");
            if (factory_from_library(library, class_id.get(), iid, factory)) {
                return;
            }
        }
    } catch (const std::bad_alloc&) {  // no memory to build a library name: report the first
    }
    SetErrorInfo(0, saved.get());
    throw_hresult(hr);
}

bool is_agile(IUnknown* factory) noexcept {
    com_ptr<IAgileObject> agile;
    if (factory->QueryInterface(abi::iid_v<IAgileObject>, agile.put_void()) < 0) {
        static_cast<void>(agile.detach());
        return false;
    }
    return static_cast<bool>(agile);
}

}  // namespace zorbic::detail
