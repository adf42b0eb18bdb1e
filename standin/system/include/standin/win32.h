// The flat Windows API of this host: the types, constants and functions of the Windows Runtime
// and its COM base that platform/ calls, under their Windows names and signatures. On Windows
// these come from the OS headers; here the stand-in system library (libzorbic_combase.so)
// exports them. Only platform/ and the stand-ins include this header.
//
// Every function here may be called from any thread unless its comment says otherwise.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#error "standin/win32.h is the stand-in of the Windows headers; include the OS headers on Windows"
#endif

// Lets code written against Windows names compile on this host: fixed-width types and constants
// come first, then the functions built on them. Each function has C linkage and default
// visibility, so it is found by its plain name in the library. Most functions report an HRESULT,
// whose sign separates success from failure, and deliver their product through a trailing out
// pointer. Handles, strings and cookies are opaque, and go back to the matching release function.
#define ZORBIC_SYSTEM_API extern "C" __attribute__((visibility("default")))
#define STDMETHODCALLTYPE
#define WINAPI

// ---- Basic types -------------------------------------------------------------------------

using HRESULT = std::int32_t;
using BOOL = std::int32_t;
using boolean = std::uint8_t;
using BYTE = std::uint8_t;
using UINT16 = std::uint16_t;
using UINT32 = std::uint32_t;
using INT32 = std::int32_t;
using INT64 = std::int64_t;
using UINT64 = std::uint64_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
using WCHAR = char16_t;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using PCWSTR = const WCHAR*;
using PCNZWCH = const WCHAR*;
using LPCSTR = const char*;
using HANDLE = void*;
using HLOCAL = void*;
using BSTR = WCHAR*;
using LCID = DWORD;
using LPVOID = void*;

// Not defined in this header, so HMODULE is a pointer type of its own: the compiler refuses an
// HSTRING in its place, which a plain void* would accept.
struct HINSTANCE__;
using HMODULE = HINSTANCE__*;
using FARPROC = void (*)();
using DLL_DIRECTORY_COOKIE = void*;

struct HSTRING__;
using HSTRING = HSTRING__*;

// Storage for a fast-pass string: the caller owns it, and it must outlive every use of the
// HSTRING that WindowsCreateStringReference made in it.
struct HSTRING_HEADER {
    // The pointer member gives the storage pointer alignment and the array fixes its size at 24
    // bytes, so callers can place a header on the stack.
    union {
        void* Reserved1;
        char Reserved2[24];
    } Reserved;
};

// 4 + 2 + 2 + 8 bytes make 16 with no padding. The first three fields are integers in host byte
// order, so on a little-endian host their bytes in memory do not follow the written form.
struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

// Compares by field, which keeps it usable in constant expressions where memcmp is not. Two ids
// that differ only in Data4[7] pass the first test and are told apart in the loop's last round.
constexpr bool operator==(const GUID& a, const GUID& b) noexcept {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) {
        return false;
    }
    for (int i = 0; i < 8; ++i) {
        if (a.Data4[i] != b.Data4[i]) {
            return false;
        }
    }
    return true;
}

using CO_MTA_USAGE_COOKIE = void*;

enum APTTYPE : std::int32_t {
    APTTYPE_CURRENT = -1,
    APTTYPE_STA = 0,
    APTTYPE_MTA = 1,
    APTTYPE_NA = 2,
    APTTYPE_MAINSTA = 3,
};

// Refines an APTTYPE: a thread that never initialised COM but runs while an MTA exists reports
// APTTYPE_MTA with IMPLICIT_MTA, which the type alone cannot show.
enum APTTYPEQUALIFIER : std::int32_t {
    APTTYPEQUALIFIER_NONE = 0,
    APTTYPEQUALIFIER_IMPLICIT_MTA = 1,
    APTTYPEQUALIFIER_NA_ON_MTA = 2,
    APTTYPEQUALIFIER_NA_ON_STA = 3,
    APTTYPEQUALIFIER_NA_ON_IMPLICIT_MTA = 4,
    APTTYPEQUALIFIER_NA_ON_MAINSTA = 5,
    APTTYPEQUALIFIER_APPLICATION_STA = 6,
    APTTYPEQUALIFIER_RESERVED_1 = 7,
};

// Multithreaded is 0, so it cannot be tested with a bitwise and; test for the apartment-threaded
// bit instead.
enum COINIT : DWORD {
    COINIT_MULTITHREADED = 0x0,
    COINIT_APARTMENTTHREADED = 0x2,
};

enum TrustLevel : std::int32_t {
    BaseTrust = 0,
    PartialTrust = 1,
    FullTrust = 2,
};

// ---- Result codes ------------------------------------------------------------------------

constexpr HRESULT hresult_of(std::uint32_t code) noexcept { return static_cast<HRESULT>(code); }

constexpr HRESULT S_OK = 0;
// A success code too: SUCCEEDED(S_FALSE) is true, so callers that care about the difference must
// compare with S_OK.
constexpr HRESULT S_FALSE = 1;
// The top bit makes the signed value negative: 0x8000000B becomes -2147483637, which FAILED
// recognises.
constexpr HRESULT E_BOUNDS = hresult_of(0x8000000B);
constexpr HRESULT E_CHANGED_STATE = hresult_of(0x8000000C);
constexpr HRESULT E_ILLEGAL_STATE_CHANGE = hresult_of(0x8000000D);
constexpr HRESULT E_ILLEGAL_METHOD_CALL = hresult_of(0x8000000E);
constexpr HRESULT E_ILLEGAL_DELEGATE_ASSIGNMENT = hresult_of(0x80000018);
constexpr HRESULT E_ASYNC_OPERATION_NOT_STARTED = hresult_of(0x80000019);
constexpr HRESULT E_NOTIMPL = hresult_of(0x80004001);
constexpr HRESULT E_NOINTERFACE = hresult_of(0x80004002);
constexpr HRESULT E_POINTER = hresult_of(0x80004003);
constexpr HRESULT E_ABORT = hresult_of(0x80004004);
constexpr HRESULT E_FAIL = hresult_of(0x80004005);
constexpr HRESULT E_UNEXPECTED = hresult_of(0x8000FFFF);
constexpr HRESULT RPC_E_WRONG_THREAD = hresult_of(0x8001010E);
constexpr HRESULT RPC_E_CHANGED_MODE = hresult_of(0x80010106);
constexpr HRESULT RPC_E_DISCONNECTED = hresult_of(0x80010108);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = hresult_of(0x80040111);
constexpr HRESULT REGDB_E_CLASSNOTREG = hresult_of(0x80040154);
constexpr HRESULT CO_E_NOTINITIALIZED = hresult_of(0x800401F0);
// This code and the three below equal HRESULT_FROM_WIN32 of errors 5, 6, 14 and 87, so either
// spelling compares equal.
constexpr HRESULT E_ACCESSDENIED = hresult_of(0x80070005);
constexpr HRESULT E_HANDLE = hresult_of(0x80070006);
constexpr HRESULT E_OUTOFMEMORY = hresult_of(0x8007000E);
constexpr HRESULT E_INVALIDARG = hresult_of(0x80070057);

// Win32 errors are unsigned and small, so FAILED(5) is false; convert them with HRESULT_FROM_WIN32
// before testing or returning them as an HRESULT.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
// Converts to 0x80070008, which differs from E_OUTOFMEMORY (0x8007000E); a check for one misses
// the other.
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_OUTOFMEMORY = 14;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_HANDLE_EOF = 38;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_CANCELLED = 1223;

// Keeps the low 16 bits, then adds facility 7 and the failure bit: 32 gives 0x80070020. Zero is
// handled apart, since it would otherwise become the failure 0x80070000.
constexpr HRESULT HRESULT_FROM_WIN32(DWORD error) noexcept {
    return error == 0 ? S_OK
                      : static_cast<HRESULT>((error & 0x0000FFFFu) | (7u << 16) | 0x80000000u);
}

constexpr bool SUCCEEDED(HRESULT hr) noexcept { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) noexcept { return hr < 0; }

// ---- FormatMessageW, events, libraries ---------------------------------------------------

constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
// Leaves sequences such as %1 in the text; without it FormatMessageW would look for their values
// in its arguments.
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x00000400;
constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x00000800;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
constexpr DWORD LANG_NEUTRAL_SUBLANG_DEFAULT = 0x400;  // MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT)

// Same bits as WAIT_FAILED, but this is a timeout passed in and that is a result coming back.
constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 0x102;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

constexpr DWORD LOAD_LIBRARY_SEARCH_APPLICATION_DIR = 0x00000200;
constexpr DWORD LOAD_LIBRARY_SEARCH_USER_DIRS = 0x00000400;
constexpr DWORD LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x00000800;
// Stands for the three directories above together, yet is a bit of its own and not their union,
// 0xE00.
constexpr DWORD LOAD_LIBRARY_SEARCH_DEFAULT_DIRS = 0x00001000;

struct SECURITY_ATTRIBUTES;
struct IUnknown;
struct IErrorInfo;
struct IRestrictedErrorInfo;

// ---- Exported functions ------------------------------------------------------------------

// Strings. HSTRINGs are immutable, counted UTF-16; null is the empty string.
ZORBIC_SYSTEM_API HRESULT WindowsCreateString(PCNZWCH source, UINT32 length, HSTRING* string);
// The text is not copied: it must stay alive and unchanged as long as the header, and
// source[length] must be a null character.
ZORBIC_SYSTEM_API HRESULT WindowsCreateStringReference(PCWSTR source, UINT32 length,
                                                       HSTRING_HEADER* header, HSTRING* string);
ZORBIC_SYSTEM_API HRESULT WindowsDeleteString(HSTRING string);
// Duplicating a fast-pass string makes a real copy, so the duplicate may outlive the header. Each
// duplicate needs its own WindowsDeleteString.
ZORBIC_SYSTEM_API HRESULT WindowsDuplicateString(HSTRING string, HSTRING* duplicate);
// The buffer belongs to the string and must not be freed. Text may contain null characters, so
// rely on the length.
ZORBIC_SYSTEM_API PCWSTR WindowsGetStringRawBuffer(HSTRING string, UINT32* length);
ZORBIC_SYSTEM_API UINT32 WindowsGetStringLen(HSTRING string);
ZORBIC_SYSTEM_API BSTR SysAllocString(const WCHAR* source);
ZORBIC_SYSTEM_API BSTR SysAllocStringLen(const WCHAR* source, UINT32 length);
ZORBIC_SYSTEM_API void SysFreeString(BSTR string);
ZORBIC_SYSTEM_API UINT32 SysStringLen(BSTR string);

// Error information, per thread.
ZORBIC_SYSTEM_API HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** info);
ZORBIC_SYSTEM_API HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info);
// Takes the information off the thread; SetRestrictedErrorInfo puts it back for a later reader.
ZORBIC_SYSTEM_API HRESULT GetRestrictedErrorInfo(IRestrictedErrorInfo** info);
ZORBIC_SYSTEM_API HRESULT SetRestrictedErrorInfo(IRestrictedErrorInfo* info);
ZORBIC_SYSTEM_API BOOL RoOriginateLanguageException(HRESULT error, HSTRING message,
                                                    IUnknown* languageException);
// Returns a BOOL, not an HRESULT: 0 means failure, and FAILED would never notice it.
ZORBIC_SYSTEM_API BOOL RoOriginateError(HRESULT error, HSTRING message);
ZORBIC_SYSTEM_API DWORD FormatMessageW(DWORD flags, const void* source, DWORD messageId,
                                       DWORD languageId, LPWSTR buffer, DWORD size,
                                       va_list* arguments);
// Releases the buffer that FormatMessageW allocates under FORMAT_MESSAGE_ALLOCATE_BUFFER.
ZORBIC_SYSTEM_API HLOCAL LocalFree(HLOCAL memory);
ZORBIC_SYSTEM_API DWORD GetLastError();
ZORBIC_SYSTEM_API void SetLastError(DWORD error);

// Apartments.
ZORBIC_SYSTEM_API HRESULT CoInitializeEx(void* reserved, DWORD coInit);
// Balances each successful CoInitializeEx on the same thread, S_FALSE included; a call that failed
// with RPC_E_CHANGED_MODE must not be balanced.
ZORBIC_SYSTEM_API void CoUninitialize();
ZORBIC_SYSTEM_API HRESULT CoGetApartmentType(APTTYPE* type, APTTYPEQUALIFIER* qualifier);
ZORBIC_SYSTEM_API HRESULT CoIncrementMTAUsage(CO_MTA_USAGE_COOKIE* cookie);
ZORBIC_SYSTEM_API HRESULT CoDecrementMTAUsage(CO_MTA_USAGE_COOKIE cookie);

// Activation.
ZORBIC_SYSTEM_API HRESULT RoGetActivationFactory(HSTRING activatableClassId, REFIID iid,
                                                 void** factory);

// Libraries. The default search never includes the current directory.
ZORBIC_SYSTEM_API HMODULE LoadLibraryExW(LPCWSTR fileName, HANDLE reserved, DWORD flags);
// Adds no reference, so the result must not be passed to FreeLibrary.
ZORBIC_SYSTEM_API HMODULE GetModuleHandleW(LPCWSTR moduleName);
// The result must be cast to the function's real signature before the call, and is valid only
// while the module stays loaded.
ZORBIC_SYSTEM_API FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
ZORBIC_SYSTEM_API BOOL FreeLibrary(HMODULE module);
ZORBIC_SYSTEM_API DLL_DIRECTORY_COOKIE AddDllDirectory(PCWSTR newDirectory);
ZORBIC_SYSTEM_API BOOL RemoveDllDirectory(DLL_DIRECTORY_COOKIE cookie);

// Events and waiting.
ZORBIC_SYSTEM_API HANDLE CreateEventW(SECURITY_ATTRIBUTES* attributes, BOOL manualReset,
                                      BOOL initialState, LPCWSTR name);
ZORBIC_SYSTEM_API BOOL SetEvent(HANDLE event);
ZORBIC_SYSTEM_API BOOL ResetEvent(HANDLE event);
// A successful wait on an auto-reset event consumes its signal; a timeout of 0 only polls.
ZORBIC_SYSTEM_API DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
ZORBIC_SYSTEM_API BOOL CloseHandle(HANDLE handle);

// Task memory.
ZORBIC_SYSTEM_API LPVOID CoTaskMemAlloc(std::size_t size);
ZORBIC_SYSTEM_API void CoTaskMemFree(LPVOID memory);

// The free-threaded marshaler, aggregated by `outer`.
ZORBIC_SYSTEM_API HRESULT CoCreateFreeThreadedMarshaler(IUnknown* outer, IUnknown** marshal);
