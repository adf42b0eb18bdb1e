// ABI of the COM base: IUnknown, IInspectable and the other unparameterised interfaces that the
// module and the stand-ins call, declared from their public documentation. An interface is an
// abstract class whose pure virtual functions stand in vtable slot order, without a virtual
// destructor, so its layout is the COM layout. `iid_v<I>` names each interface's IID.
#pragma once

#include "platform/abi/win32.h"

#include <algorithm>
#include <iterator>

// ---- IIDs ----------------------------------------------------------------------------------

namespace zorbic::abi {

namespace detail {
constexpr std::uint32_t hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<std::uint32_t>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<std::uint32_t>(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<std::uint32_t>(c - 'A' + 10);
    }
    throw "not a hexadecimal digit";  // compile-time error when used in a constant expression
}

constexpr std::uint64_t hex_field(const char* text, int digits) {
    std::uint64_t value = 0;
    for (int i = 0; i < digits; ++i) {
        value = (value << 4) | hex_digit(text[i]);
    }
    return value;
}
}  // namespace detail

// A GUID from its registry form without braces: "190C99D2-A0AA-4D34-86BC-EED1B12C2F5B".
template <std::size_t N>
constexpr GUID make_guid(const char (&text)[N]) {
    static_assert(N == 37, "a GUID has 36 characters");
    GUID g{};
    g.Data1 = static_cast<std::uint32_t>(detail::hex_field(text, 8));
    g.Data2 = static_cast<std::uint16_t>(detail::hex_field(text + 9, 4));
    g.Data3 = static_cast<std::uint16_t>(detail::hex_field(text + 14, 4));
    g.Data4[0] = static_cast<std::uint8_t>(detail::hex_field(text + 19, 2));
    g.Data4[1] = static_cast<std::uint8_t>(detail::hex_field(text + 21, 2));
    for (int i = 0; i < 6; ++i) {
        g.Data4[2 + i] = static_cast<std::uint8_t>(detail::hex_field(text + 24 + 2 * i, 2));
    }
    return g;
}

// GUID equality in constant expressions (the Windows SDK's operator== is not constexpr).
constexpr bool guid_equal(const GUID& a, const GUID& b) noexcept {
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           std::equal(std::begin(a.Data4), std::end(a.Data4), std::begin(b.Data4));
}

// The IID of interface I. Specialised next to each declaration (ZORBIC_IID) or, for generic
// interfaces, computed from the type signature (pinterface.h).
template <typename I>
inline constexpr GUID iid_v = I::iid_not_declared;

}  // namespace zorbic::abi

#define ZORBIC_IID(Interface, text) \
    template <>                     \
    inline constexpr GUID zorbic::abi::iid_v<Interface> = zorbic::abi::make_guid(text)

// ---- Interfaces ------------------------------------------------------------------------------

#if !defined(_WIN32)
struct IStream;

struct IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;
};

struct IInspectable : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetIids(ULONG* count, IID** iids) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* className) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* level) = 0;
};

struct IAgileObject : IUnknown {};

struct IMarshal : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetUnmarshalClass(REFIID iid, void* object, DWORD destContext,
                                                        void* reserved, DWORD flags,
                                                        CLSID* clsid) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMarshalSizeMax(REFIID iid, void* object, DWORD destContext,
                                                        void* reserved, DWORD flags,
                                                        DWORD* size) = 0;
    virtual HRESULT STDMETHODCALLTYPE MarshalInterface(IStream* stream, REFIID iid, void* object,
                                                       DWORD destContext, void* reserved,
                                                       DWORD flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnmarshalInterface(IStream* stream, REFIID iid,
                                                         void** object) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReleaseMarshalData(IStream* stream) = 0;
    virtual HRESULT STDMETHODCALLTYPE DisconnectObject(DWORD reserved) = 0;
};

struct IErrorInfo : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetGUID(GUID* guid) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSource(BSTR* source) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDescription(BSTR* description) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* helpFile) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* helpContext) = 0;
};

struct IRestrictedErrorInfo : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetErrorDetails(BSTR* description, HRESULT* error,
                                                      BSTR* restrictedDescription,
                                                      BSTR* capabilitySid) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetReference(BSTR* reference) = 0;
};

struct IActivationFactory : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable** instance) = 0;
};
#endif

ZORBIC_IID(IUnknown, "00000000-0000-0000-C000-000000000046");
ZORBIC_IID(IInspectable, "AF86E2E0-B12D-4C6A-9C5A-D7AA65101E90");
ZORBIC_IID(IAgileObject, "94EA2B94-E9CC-49E0-C0FF-EE64CA8F5B90");
ZORBIC_IID(IMarshal, "00000003-0000-0000-C000-000000000046");
ZORBIC_IID(IErrorInfo, "1CF2B120-547D-101B-8E65-08002B2BD119");
ZORBIC_IID(IRestrictedErrorInfo, "82BA7092-4C88-427D-A7BC-16DD93FEB67E");
ZORBIC_IID(IActivationFactory, "00000035-0000-0000-C000-000000000046");

struct _object;  // the interpreter's PyObject

namespace zorbic::abi {

// The entry point that a Windows Runtime component library exports.
using DllGetActivationFactory_t = HRESULT(STDMETHODCALLTYPE*)(HSTRING activatableClassId,
                                                              IActivationFactory** factory);

// A platform object that stands for a Python object hands that object back through this
// interface (a new reference in *object).
struct IPythonObjectSource : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetBackingObject(_object** object) = 0;
};

}  // namespace zorbic::abi

ZORBIC_IID(zorbic::abi::IPythonObjectSource, "9C3654BC-4ADC-463A-B392-D6BC9289C925");
