// ABI of Windows.Foundation and Windows.Foundation.Metadata as far as the project uses it: the
// asynchronous interfaces and their handlers (generic over their type arguments, with the IIDs
// of the Windows Runtime's rule), TimeSpan, and the ApiInformation statics.
#pragma once

#include "platform/abi/base.h"
#include "platform/abi/pinterface.h"

namespace zorbic::abi {

// Declares the vtable shapes and IIDs through which asynchronous work is started, watched and
// read. A caller gives a handler to put_Completed; the operation later calls the handler's Invoke
// with itself and an AsyncStatus, and the handler reads the outcome back through GetResults. Each
// generic interface needs a type_traits specialisation for its argument, which supplies both the
// ABI type in the signatures and the text hashed into the IID. The order of the virtual functions
// is the binary contract, so they must not be reordered, removed or overloaded.
enum class AsyncStatus : std::int32_t {
    Started = 0,
    Completed = 1,
    Canceled = 2,
    Error = 3,
};

struct TimeSpan {
    // Signed, so a span can be negative. One second is 10,000,000 ticks; 1.5 seconds is
    // 15,000,000.
    INT64 Duration;  // 100-nanosecond ticks
};

// IAsyncOperation and IAsyncActionWithProgress derive from IInspectable, not from this interface,
// so status, error code and cancellation are reached by QueryInterface with iid_v<IAsyncInfo>, not
// by a cast.
struct IAsyncInfo : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Id(UINT32* id) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Status(AsyncStatus* status) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ErrorCode(HRESULT* errorCode) = 0;
    // Only requests cancellation; the work may still be running when this returns, and the final
    // state is what get_Status or the completed handler reports.
    virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
};

// Declared ahead because the types refer to each other: a handler's Invoke takes the operation,
// and the operation's put_Completed takes the handler.
template <typename T>
struct IAsyncOperation;
template <typename P>
struct IAsyncActionWithProgress;

// Handlers are delegates and derive from IUnknown alone, which puts Invoke in slot 3, right after
// Release. With IInspectable as the base it would move to slot 6 and the platform would call the
// wrong function.
template <typename T>
struct IAsyncOperationCompletedHandler : IUnknown {
    // The result is not passed along; the handler fetches it from asyncInfo, and status tells
    // whether there is one to fetch.
    virtual HRESULT STDMETHODCALLTYPE Invoke(IAsyncOperation<T>* asyncInfo, AsyncStatus status) = 0;
};

template <typename T>
struct IAsyncOperation : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE
    put_Completed(IAsyncOperationCompletedHandler<T>* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    get_Completed(IAsyncOperationCompletedHandler<T>** handler) = 0;
    // abi_t<T> decides the out type: for double this is double*, for a runtime class it is a
    // pointer to a default interface pointer, whose reference the caller then owns.
    virtual HRESULT STDMETHODCALLTYPE GetResults(abi_t<T>* results) = 0;
};

// Unlike the completed handler, this can be invoked many times for one action. The progress value
// arrives by value in its ABI form, a plain double when P is double.
template <typename P>
struct IAsyncActionProgressHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(IAsyncActionWithProgress<P>* asyncInfo,
                                             abi_t<P> progressInfo) = 0;
};

// Has the same shape as IAsyncOperationCompletedHandler but is a separate interface with its own
// generic GUID, so one cannot stand in for the other.
template <typename P>
struct IAsyncActionWithProgressCompletedHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(IAsyncActionWithProgress<P>* asyncInfo,
                                             AsyncStatus status) = 0;
};

template <typename P>
struct IAsyncActionWithProgress : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE put_Progress(IAsyncActionProgressHandler<P>* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Progress(IAsyncActionProgressHandler<P>** handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    put_Completed(IAsyncActionWithProgressCompletedHandler<P>* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    get_Completed(IAsyncActionWithProgressCompletedHandler<P>** handler) = 0;
    // An action yields no value, so there is no out parameter; the HRESULT alone carries the
    // outcome.
    virtual HRESULT STDMETHODCALLTYPE GetResults() = 0;
};

// The generic interfaces' own IIDs, from which the instances' IIDs derive.
namespace generic {
inline constexpr GUID IAsyncOperation = make_guid("9FC2B0BB-E446-44E2-AA61-9CAB8F636AF2");
inline constexpr GUID AsyncOperationCompletedHandler =
    make_guid("FCDCF02C-E5D8-4478-915A-4D90B74B83A5");
inline constexpr GUID IAsyncActionWithProgress = make_guid("1F6DB258-E803-48A1-9546-EB7353398884");
inline constexpr GUID AsyncActionWithProgressCompletedHandler =
    make_guid("9C029F91-CC84-44FD-AC26-0A6C4E555281");
inline constexpr GUID AsyncActionProgressHandler =
    make_guid("6D844858-0CFF-4590-AE89-95A5A5C8B4B8");
}  // namespace generic

// For T = double the hashed text is pinterface({9fc2b0bb-e446-44e2-aa61-9cab8f636af2};f8). Without
// this partial specialisation, iid_v would fall back to the primary template, which fails to
// compile.
template <typename T>
inline constexpr GUID iid_v<IAsyncOperation<T>> =
    pinterface_iid(pinterface_signature<T>(generic::IAsyncOperation));
// The argument is T itself, not IAsyncOperation<T>; hashing the latter would give an IID that the
// platform does not know.
template <typename T>
inline constexpr GUID iid_v<IAsyncOperationCompletedHandler<T>> =
    pinterface_iid(pinterface_signature<T>(generic::AsyncOperationCompletedHandler));
template <typename P>
inline constexpr GUID iid_v<IAsyncActionWithProgress<P>> =
    pinterface_iid(pinterface_signature<P>(generic::IAsyncActionWithProgress));
template <typename P>
inline constexpr GUID iid_v<IAsyncActionWithProgressCompletedHandler<P>> =
    pinterface_iid(pinterface_signature<P>(generic::AsyncActionWithProgressCompletedHandler));
template <typename P>
inline constexpr GUID iid_v<IAsyncActionProgressHandler<P>> =
    pinterface_iid(pinterface_signature<P>(generic::AsyncActionProgressHandler));

// Windows.Foundation.Metadata.ApiInformation, its statics.
struct IApiInformationStatics : IInspectable {
    // The answer comes in *value, while the HRESULT only says whether the query itself worked, so
    // a caller has to look at both.
    virtual HRESULT STDMETHODCALLTYPE IsTypePresent(HSTRING typeName, boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsMethodPresent(HSTRING typeName, HSTRING methodName,
                                                      boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsMethodPresentWithArity(HSTRING typeName, HSTRING methodName,
                                                               UINT32 inputParameterCount,
                                                               boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsEventPresent(HSTRING typeName, HSTRING eventName,
                                                     boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsPropertyPresent(HSTRING typeName, HSTRING propertyName,
                                                        boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsReadOnlyPropertyPresent(HSTRING typeName,
                                                                HSTRING propertyName,
                                                                boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsWriteablePropertyPresent(HSTRING typeName,
                                                                 HSTRING propertyName,
                                                                 boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsEnumNamedValuePresent(HSTRING enumTypeName,
                                                              HSTRING valueName,
                                                              boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsApiContractPresentByMajor(HSTRING contractName,
                                                                  UINT16 majorVersion,
                                                                  boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsApiContractPresentByMajorAndMinor(HSTRING contractName,
                                                                          UINT16 majorVersion,
                                                                          UINT16 minorVersion,
                                                                          boolean* value) = 0;
};

}  // namespace zorbic::abi

// These interfaces are not generic, so their IIDs are written out, not computed. The macro
// specialises a template by its qualified name and therefore stands outside the namespace.
ZORBIC_IID(zorbic::abi::IAsyncInfo, "00000036-0000-0000-C000-000000000046");
ZORBIC_IID(zorbic::abi::IApiInformationStatics, "997439FE-F681-4A11-B416-C13A47E8BA36");
