// The implementation objects behind the Python objects that stand for running platform
// operations. The host types of zorbic.windows.foundation (_IAsyncOperation and
// _IAsyncActionWithProgress) know nothing of result types: each instance carries, in
// `async_impl`, an object of this file's py::proj interfaces, made by the namespace module that
// wrapped the operation, and drives the operation only through its virtual operations. The
// order of those operations is an ABI contract with the host module.
//
// Every operation is called on a Python thread with the interpreter lock held and returns with
// it held; it releases the lock only around its platform calls (and for the whole blocking
// part of get and wait), and never lets an exception escape.
#pragma once

#include <Python.h>

#include <cmath>
#include <string>

#include "platform/abi/foundation.h"
#include "platform/apartment.h"
#include "platform/com_ptr.h"
#include "platform/hresult_error.h"
#include "platform/wait.h"
#include "runtime/converters.h"
#include "runtime/exceptions.h"
#include "runtime/guards.h"
#include "runtime/handlers.h"
#include "runtime/members.h"
#include "runtime/object.h"
#include "runtime/probe.h"
#include "runtime/projections/foundation.h"
#include "runtime/wrap.h"

namespace py::proj::Windows::Foundation {

class IAsyncOperation {
  public:
    virtual ~IAsyncOperation() {}
    virtual PyObject* Cancel(PyObject* args) noexcept = 0;
    virtual PyObject* Close(PyObject* args) noexcept = 0;
    virtual PyObject* GetResults(PyObject* args) noexcept = 0;
    virtual PyObject* get_Completed() noexcept = 0;
    virtual int put_Completed(PyObject* value) noexcept = 0;
    virtual PyObject* get_ErrorCode() noexcept = 0;
    virtual PyObject* get_Id() noexcept = 0;
    virtual PyObject* get_Status() noexcept = 0;
    virtual PyObject* get() noexcept = 0;
    virtual PyObject* wait(PyObject* timeout) noexcept = 0;
};

class IAsyncActionWithProgress {
  public:
    virtual ~IAsyncActionWithProgress() {}
    virtual PyObject* Cancel(PyObject* args) noexcept = 0;
    virtual PyObject* Close(PyObject* args) noexcept = 0;
    virtual PyObject* GetResults(PyObject* args) noexcept = 0;
    virtual PyObject* get_Progress() noexcept = 0;
    virtual int put_Progress(PyObject* value) noexcept = 0;
    virtual PyObject* get_Completed() noexcept = 0;
    virtual int put_Completed(PyObject* value) noexcept = 0;
    virtual PyObject* get_ErrorCode() noexcept = 0;
    virtual PyObject* get_Id() noexcept = 0;
    virtual PyObject* get_Status() noexcept = 0;
    virtual PyObject* get() noexcept = 0;
    virtual PyObject* wait(PyObject* timeout) noexcept = 0;
};

}  // namespace py::proj::Windows::Foundation

namespace py::detail::async {

using zorbic::abi::AsyncStatus;
using zorbic::abi::IAsyncInfo;

inline constexpr zorbic::wstring_view async_info_name = ZORBIC_W("Windows.Foundation.IAsyncInfo");

// The platform object's IAsyncInfo, asked for at every use; lock released.
template <typename Async>
zorbic::com_ptr<IAsyncInfo> async_info(Async* async) {
    zorbic::com_ptr<IAsyncInfo> info;
    zorbic::check_hresult(async->QueryInterface(zorbic::abi::iid_v<IAsyncInfo>, info.put_void()));
    return info;
}

// A method without arguments or result (Cancel, Close, the action's GetResults): the method
// protocol with arity 0, its own probe per instantiation, the call without the lock.
template <typename Async, wide_literal Type, wide_literal Name, typename Call>
PyObject* method0(Async* async, PyObject* args, Call&& call) noexcept {
    static probe_cache cache;
    try {
        if (!check_arity(args, 0)) {
            return nullptr;
        }
        if (!method_present(cache, Type.view(), Name.view(), 0)) {
            set_method_absent(0);
            return nullptr;
        }
        {
            const release_gil unlocked;
            zorbic::check_hresult(call(async));
        }
        Py_RETURN_NONE;
    } catch (...) {
        translate_exception();
        return nullptr;
    }
}

template <typename Async>
PyObject* cancel(Async* async, PyObject* args) noexcept {
    return method0<Async, ZORBIC_W("Windows.Foundation.IAsyncInfo"), ZORBIC_W("Cancel")>(
        async, args, [](Async* a) { return async_info(a)->Cancel(); });
}

template <typename Async>
PyObject* close(Async* async, PyObject* args) noexcept {
    return method0<Async, ZORBIC_W("Windows.Foundation.IAsyncInfo"), ZORBIC_W("Close")>(
        async, args, [](Async* a) { return async_info(a)->Close(); });
}

// A property of IAsyncInfo, read without the lock and converted with it.
template <typename Value, typename Async, typename Read, typename Convert>
PyObject* info_property(Async* async, Read&& read, Convert&& convert) noexcept {
    try {
        Value value{};
        {
            const release_gil unlocked;
            zorbic::check_hresult(read(*async_info(async), value));
        }
        return convert(value);
    } catch (...) {
        translate_exception();
        return nullptr;
    }
}

template <typename Async>
PyObject* error_code(Async* async) noexcept {
    return info_property<HRESULT>(
        async, [](IAsyncInfo& info, HRESULT& v) { return info.get_ErrorCode(&v); },
        [](HRESULT v) { return converter<HResult>::convert(HResult{v}); });
}

template <typename Async>
PyObject* id(Async* async) noexcept {
    return info_property<UINT32>(
        async, [](IAsyncInfo& info, UINT32& v) { return info.get_Id(&v); },
        [](UINT32 v) { return converter<std::uint32_t>::convert(v); });
}

template <typename Async>
PyObject* status(Async* async) noexcept {
    return info_property<AsyncStatus>(
        async, [](IAsyncInfo& info, AsyncStatus& v) { return info.get_Status(&v); },
        [](AsyncStatus v) { return converter<AsyncStatus>::convert(v); });
}

// Reading a handler back: the platform getter runs (its failure is what is raised), then the
// refusal; the handler obtained is released with the lock held.
template <typename Handler, typename Read>
PyObject* refuse_handler_read(Read&& read) noexcept {
    try {
        zorbic::com_ptr<typename Handler::interface> handler;
        {
            const release_gil unlocked;
            zorbic::check_hresult(read(handler.put()));
        }
        PyErr_Format(PyExc_NotImplementedError,
                     "py::converter<%s>::convert() is not implemented for delegates",
                     Handler::name().c_str());
        return nullptr;
    } catch (...) {
        translate_exception();
        return nullptr;
    }
}

// Assigning a handler made from any object; deletion refused. This operation's reference to
// the handler is released with the lock held (the platform keeps its own).
template <typename Handler, typename Assign>
int assign_handler(PyObject* value, Assign&& assign) noexcept {
    if (value == nullptr) {
        PyErr_SetString(PyExc_AttributeError, "can't delete attribute");
        return -1;
    }
    try {
        const zorbic::com_ptr<typename Handler::interface> handler(Handler::get(value),
                                                                   zorbic::take_ownership);
        {
            // A handler the platform runs inside this call, on this thread, takes the lock.
            const release_gil unlocked;
            zorbic::check_hresult(assign(handler.get()));
        }
        return 0;
    } catch (...) {
        translate_exception();
        return -1;
    }
}

// Whether the calling thread may block; false with RuntimeError set when it must not.
inline bool may_block() noexcept {
    if (zorbic::in_single_threaded_apartment()) {
        PyErr_SetString(PyExc_RuntimeError,
                        "Cannot call blocking method from single-threaded apartment.");
        return false;
    }
    return true;
}

// The wait's millisecond count for a timeout in seconds: ticks truncated toward zero, then
// milliseconds truncated toward zero. Timeouts that have no such count (negative, NaN, or
// reaching 0xFFFFFFFF milliseconds, the count that means no limit) are refused rather than
// wrapped around. Lock held; throws python_exception.
std::uint32_t timeout_milliseconds(double seconds);

// `get`: refuses a single-threaded apartment, then, without the lock: the status, a wait
// without limit while it is Started, the canceled error, GetResults into `result`.
template <typename Async, typename Result>
void wait_for_results(Async* async, Result&& result) {
    const release_gil unlocked;
    AsyncStatus status = AsyncStatus::Started;
    zorbic::check_hresult(async_info(async)->get_Status(&status));
    if (status == AsyncStatus::Started) {
        status = zorbic::wait_for_completed(async, 0xFFFFFFFFu);
    }
    if (status == AsyncStatus::Canceled) {
        zorbic::throw_hresult(HRESULT_FROM_WIN32(ERROR_CANCELLED));
    }
    zorbic::check_hresult(result());
}

template <typename Async>
PyObject* wait(Async* async, PyObject* timeout) noexcept {
    if (!may_block()) {
        return nullptr;
    }
    try {
        const std::uint32_t milliseconds =
            timeout_milliseconds(converter<double>::convert_to(timeout));
        AsyncStatus status = AsyncStatus::Started;
        {
            const release_gil unlocked;
            status = zorbic::wait_for_completed(async, milliseconds);
        }
        return converter<AsyncStatus>::convert(status);
    } catch (...) {
        translate_exception();
        return nullptr;
    }
}

}  // namespace py::detail::async

namespace py::impl::Windows::Foundation {

// The implementation object of an IAsyncOperation<T>: one owned reference to the operation.
template <typename T>
class IAsyncOperation final : public py::proj::Windows::Foundation::IAsyncOperation {
  public:
    using platform_type = zorbic::abi::IAsyncOperation<T>;
    using handler = AsyncOperationCompletedHandler<T>;

    explicit IAsyncOperation(platform_type* operation) noexcept
        : operation_(operation, zorbic::borrow) {}

    PyObject* Cancel(PyObject* args) noexcept override {
        return py::detail::async::cancel(operation_.get(), args);
    }
    PyObject* Close(PyObject* args) noexcept override {
        return py::detail::async::close(operation_.get(), args);
    }
    PyObject* GetResults(PyObject* args) noexcept override {
        static probe_cache cache;
        try {
            if (!py::detail::check_arity(args, 0)) {
                return nullptr;
            }
            if (!method_present(cache, ZORBIC_W("Windows.Foundation.IAsyncOperation`1"),
                                ZORBIC_W("GetResults"), 0)) {
                py::detail::set_method_absent(0);
                return nullptr;
            }
            py::detail::out_holder<zorbic::abi::abi_t<T>> result;
            {
                const release_gil unlocked;
                zorbic::check_hresult(operation_->GetResults(result.put()));
            }
            return result.convert();
        } catch (...) {
            translate_exception();
            return nullptr;
        }
    }
    PyObject* get_Completed() noexcept override {
        return py::detail::async::refuse_handler_read<handler>(
            [&](typename handler::interface** out) { return operation_->get_Completed(out); });
    }
    int put_Completed(PyObject* value) noexcept override {
        return py::detail::async::assign_handler<handler>(
            value, [&](typename handler::interface* h) { return operation_->put_Completed(h); });
    }
    PyObject* get_ErrorCode() noexcept override {
        return py::detail::async::error_code(operation_.get());
    }
    PyObject* get_Id() noexcept override { return py::detail::async::id(operation_.get()); }
    PyObject* get_Status() noexcept override { return py::detail::async::status(operation_.get()); }
    PyObject* get() noexcept override {
        if (!py::detail::async::may_block()) {
            return nullptr;
        }
        try {
            py::detail::out_holder<zorbic::abi::abi_t<T>> result;
            py::detail::async::wait_for_results(
                operation_.get(), [&] { return operation_->GetResults(result.put()); });
            return result.convert();
        } catch (...) {
            translate_exception();
            return nullptr;
        }
    }
    PyObject* wait(PyObject* timeout) noexcept override {
        return py::detail::async::wait(operation_.get(), timeout);
    }

  private:
    zorbic::com_ptr<platform_type> operation_;
};

// The implementation object of an IAsyncActionWithProgress<P>: one owned reference.
template <typename P>
class IAsyncActionWithProgress final
    : public py::proj::Windows::Foundation::IAsyncActionWithProgress {
  public:
    using platform_type = zorbic::abi::IAsyncActionWithProgress<P>;
    using completed_handler = AsyncActionWithProgressCompletedHandler<P>;
    using progress_handler = AsyncActionProgressHandler<P>;

    explicit IAsyncActionWithProgress(platform_type* action) noexcept
        : action_(action, zorbic::borrow) {}

    PyObject* Cancel(PyObject* args) noexcept override {
        return py::detail::async::cancel(action_.get(), args);
    }
    PyObject* Close(PyObject* args) noexcept override {
        return py::detail::async::close(action_.get(), args);
    }
    PyObject* GetResults(PyObject* args) noexcept override {
        return py::detail::async::method0<platform_type,
                                          ZORBIC_W("Windows.Foundation.IAsyncActionWithProgress`1"),
                                          ZORBIC_W("GetResults")>(
            action_.get(), args, [](platform_type* a) { return a->GetResults(); });
    }
    PyObject* get_Progress() noexcept override {
        return py::detail::async::refuse_handler_read<progress_handler>(
            [&](typename progress_handler::interface** out) { return action_->get_Progress(out); });
    }
    int put_Progress(PyObject* value) noexcept override {
        return py::detail::async::assign_handler<progress_handler>(
            value,
            [&](typename progress_handler::interface* h) { return action_->put_Progress(h); });
    }
    PyObject* get_Completed() noexcept override {
        return py::detail::async::refuse_handler_read<completed_handler>(
            [&](typename completed_handler::interface** out) {
                return action_->get_Completed(out);
            });
    }
    int put_Completed(PyObject* value) noexcept override {
        return py::detail::async::assign_handler<completed_handler>(
            value,
            [&](typename completed_handler::interface* h) { return action_->put_Completed(h); });
    }
    PyObject* get_ErrorCode() noexcept override {
        return py::detail::async::error_code(action_.get());
    }
    PyObject* get_Id() noexcept override { return py::detail::async::id(action_.get()); }
    PyObject* get_Status() noexcept override { return py::detail::async::status(action_.get()); }
    PyObject* get() noexcept override {
        if (!py::detail::async::may_block()) {
            return nullptr;
        }
        try {
            py::detail::async::wait_for_results(action_.get(),
                                                [&] { return action_->GetResults(); });
            Py_RETURN_NONE;
        } catch (...) {
            translate_exception();
            return nullptr;
        }
    }
    PyObject* wait(PyObject* timeout) noexcept override {
        return py::detail::async::wait(action_.get(), timeout);
    }

  private:
    zorbic::com_ptr<platform_type> action_;
};

}  // namespace py::impl::Windows::Foundation

namespace py {

// Wrapping an operation or an action: after `obj` is stored, the instance gets its
// implementation object over the same platform reference (which takes its own reference).
template <typename T>
struct wrap_extension<zorbic::abi::IAsyncOperation<T>> {
    static void attach(PyObject* instance, zorbic::abi::IAsyncOperation<T>* reference) {
        auto* async = reinterpret_cast<AsyncProjectedObject*>(instance);
        async->async_impl = nullptr;
        py::proj::Windows::Foundation::IAsyncOperation* impl =
            new py::impl::Windows::Foundation::IAsyncOperation<T>(reference);
        async->async_impl = impl;
    }
};

template <typename P>
struct wrap_extension<zorbic::abi::IAsyncActionWithProgress<P>> {
    static void attach(PyObject* instance, zorbic::abi::IAsyncActionWithProgress<P>* reference) {
        auto* async = reinterpret_cast<AsyncProjectedObject*>(instance);
        async->async_impl = nullptr;
        py::proj::Windows::Foundation::IAsyncActionWithProgress* impl =
            new py::impl::Windows::Foundation::IAsyncActionWithProgress<P>(reference);
        async->async_impl = impl;
    }
};

}  // namespace py
