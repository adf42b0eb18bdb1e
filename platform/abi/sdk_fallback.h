// What Windows SDK headers older than the Windows 10 SDK's lack (mingw-w64 10's among them),
// declared from the platform's public documentation and used only where the SDK has no
// declaration of its own: the restricted error information (IRestrictedErrorInfo and the
// functions that record, take and originate it, from <roerrorapi.h> and
// <restrictederrorinfo.h>; libruntimeobject, the import library of combase.dll, exports them
// all) and the Windows Runtime's result codes of <winerror.h>. Included only by
// platform/abi/win32.h, after <windows.h> and <inspectable.h>.
#pragma once

#if !defined(_WIN32)
#error "platform/abi/sdk_fallback.h is for Windows builds only"
#endif

#if __has_include(<roerrorapi.h>)
#include <roerrorapi.h>  // includes <restrictederrorinfo.h>
#else

#if __has_include(<restrictederrorinfo.h>)
#include <restrictederrorinfo.h>
#else
// {82BA7092-4C88-427D-A7BC-16DD93FEB67E}; its IID is zorbic::abi::iid_v<IRestrictedErrorInfo>.
struct IRestrictedErrorInfo : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetErrorDetails(BSTR* description, HRESULT* error,
                                                      BSTR* restrictedDescription,
                                                      BSTR* capabilitySid) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetReference(BSTR* reference) = 0;
};
#endif

extern "C" {
// The thread's restricted error information (handed over and cleared); S_FALSE when none.
HRESULT WINAPI GetRestrictedErrorInfo(IRestrictedErrorInfo** info);
// Makes `info` (may be null) the thread's restricted error information.
HRESULT WINAPI SetRestrictedErrorInfo(IRestrictedErrorInfo* info);
// Records new error information for `error` with `message` (may be null) as its restricted
// description; `languageException` (may be null) is kept with it. TRUE when recorded.
BOOL WINAPI RoOriginateLanguageException(HRESULT error, HSTRING message,
                                         IUnknown* languageException);
}

#endif

// The Windows Runtime's result codes (<winerror.h> of the Windows 10 SDK).
#ifndef E_BOUNDS
#define E_BOUNDS _HRESULT_TYPEDEF_(0x8000000BL)
#endif
#ifndef E_CHANGED_STATE
#define E_CHANGED_STATE _HRESULT_TYPEDEF_(0x8000000CL)
#endif
#ifndef E_ILLEGAL_STATE_CHANGE
#define E_ILLEGAL_STATE_CHANGE _HRESULT_TYPEDEF_(0x8000000DL)
#endif
#ifndef E_ILLEGAL_METHOD_CALL
#define E_ILLEGAL_METHOD_CALL _HRESULT_TYPEDEF_(0x8000000EL)
#endif
#ifndef E_ILLEGAL_DELEGATE_ASSIGNMENT
#define E_ILLEGAL_DELEGATE_ASSIGNMENT _HRESULT_TYPEDEF_(0x80000018L)
#endif
#ifndef E_ASYNC_OPERATION_NOT_STARTED
#define E_ASYNC_OPERATION_NOT_STARTED _HRESULT_TYPEDEF_(0x80000019L)
#endif
