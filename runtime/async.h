// The implementation objects behind the Python objects that stand for running platform
// operations. The host types of zorbic.windows.foundation (_IAsyncOperation and
// _IAsyncActionWithProgress) know nothing of result types: each instance carries, in
// `async_impl`, an object of this file's py::proj interfaces, made by the namespace module that
// wrapped the operation, and drives the operation only through its virtual operations. The
// order of those operations is an ABI contract with the host module, which is built with the
// same header.
//
// Every operation is called on a Python thread with the interpreter lock held and returns with
// it held; it releases the lock only around its platform calls and for the blocking part of get
// and wait (which the main thread cuts into short slices, taking the lock between them to run
// signal handlers), and never lets an exception escape.
#pragma once

#include <Python.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <string>

#include "platform/abi/foundation.h"
#include "platform/apartment.h"
#include "platform/com_ptr.h"
#include "platform/hresult_error.h"
#include "platform/wait.h"
#include "runtime/converters.h"
#include "runtime/entry.h"
#include "runtime/exceptions.h"
#include "runtime/guards.h"
#include "runtime/handlers.h"
#include "runtime/literals.h"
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

// The platform object's IAsyncInfo, asked for at every use; lock released.
template <typename Async>
zorbic::com_ptr<IAsyncInfo> async_info(Async* async) {
    return zorbic::as<IAsyncInfo>(async);
}

// A method of IAsyncInfo without arguments or result (Cancel, Close): the method protocol with
// arity 0, its own probe per instantiation, the call without the lock.
template <typename Async, wide_literal Type, wide_literal Name, typename Call>
PyObject* method0(Async* async, PyObject* args, Call&& call) noexcept {
    static probe_cache cache;
    return entry<nullptr>([&]() -> PyObject* {
        if (!admit_method(cache, Type.view(), Name.view(), args, 0)) {
            return nullptr;
        }
        {
            const release_gil unlocked;
            zorbic::check_hresult(call(async));
        }
        Py_RETURN_NONE;
    });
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
    return entry<nullptr>([&]() -> PyObject* {
        Value value{};
        {
            const release_gil unlocked;
            zorbic::check_hresult(read(*async_info(async), value));
        }
        return convert(value);
    });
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
    return entry<nullptr>([&]() -> PyObject* {
        zorbic::com_ptr<typename Handler::abi_type> handler;
        {
            const release_gil unlocked;
            zorbic::check_hresult(read(handler.put()));
        }
        PyErr_Format(PyExc_NotImplementedError,
                     "py::converter<%s>::convert() is not implemented for delegates",
                     Handler::name().c_str());
        return nullptr;
    });
}

// Assigning a handler made from any object; deletion refused. This operation's reference to
// the handler is released with the lock held (the platform keeps its own).
template <typename Handler, typename Assign>
int assign_handler(PyObject* value, Assign&& assign) noexcept {
    if (!refuse_deletion(value)) {
        return -1;
    }
    return entry<-1>([&] {
        const zorbic::com_ptr<typename Handler::abi_type> handler(Handler::get(value),
                                                                  zorbic::steal);
        {
            // A handler the platform runs inside this call, on this thread, takes the lock.
            const release_gil unlocked;
            zorbic::check_hresult(assign(handler.get()));
        }
        return 0;
    });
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

// Lock released. The operation's status.
template <typename Async>
AsyncStatus read_status(Async* async) {
    AsyncStatus status = AsyncStatus::Started;
    zorbic::check_hresult(async_info(async)->get_Status(&status));
    return status;
}

// How long the main thread blocks at a time while it waits: between slices it takes the lock
// and runs the signal handlers that are due, so that Ctrl-C interrupts the wait.
inline constexpr std::uint32_t signal_slice_milliseconds = 20;

// Lock held, the interpreter's main thread; releases the lock while it blocks. Waits through
// `waiting` at most `milliseconds` (0xFFFFFFFF: no limit) and gives the status then (Started
// when the time ran out first). Between slices it runs the pending signal handlers
// (PyErr_CheckSignals): an exception that one raises (KeyboardInterrupt) ends the wait as
// python_exception, and the operation runs on with the wait's handler assigned, so the caller
// can cancel it. On Windows the interpreter's SIGINT event wakes the wait at once as well; the
// slices still bound the wait for a signal that came just before the event was reset.
template <typename Wait>
AsyncStatus interruptible_wait(const Wait& waiting, std::uint32_t milliseconds) {
    using clock = std::chrono::steady_clock;
    const bool limited = milliseconds != 0xFFFFFFFFu;
    const clock::time_point deadline = clock::now() + std::chrono::milliseconds(milliseconds);
#ifdef _WIN32
    const HANDLE interrupt = static_cast<HANDLE>(_PyOS_SigintEvent());
#endif
    for (;;) {
        std::uint32_t slice = signal_slice_milliseconds;
        if (limited) {
            const std::int64_t left = static_cast<std::int64_t>(
                std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count());
            if (left < static_cast<std::int64_t>(slice)) {
                slice = left > 0 ? static_cast<std::uint32_t>(left) : 0;
            }
        }
        bool done = false;
        {
            const release_gil unlocked;
#ifdef _WIN32
            if (interrupt != nullptr) {
                ResetEvent(interrupt);
                done = waiting.wait_or(interrupt, slice) == 0;
            } else {
                done = waiting.wait(slice);
            }
#else
            done = waiting.wait(slice);
#endif
        }
        if (done) {
            return waiting.status();
        }
        if (PyErr_CheckSignals() != 0) {
            throw python_exception{};
        }
        if (limited && clock::now() >= deadline) {
            return waiting.status();
        }
    }
}

// Lock held; releases it while it blocks. The status once final, or Started when
// `milliseconds` have passed first. A final status (Completed, Canceled, Error) is taken as it
// is, without assigning a handler, so a finished operation can be waited for any number of
// times. While the operation runs, the wait assigns its one completion handler, and a second
// assignment is refused as the platform refuses it; a refusal that comes because the operation
// has just finished gives its status. The main thread waits interruptibly
// (interruptible_wait); any other thread in one wait, without the lock.
template <typename Async>
AsyncStatus status_when_final(Async* async, std::uint32_t milliseconds) {
    const bool main_thread = _PyOS_IsMainThread() != 0;
    std::optional<zorbic::completion_wait<Async>> waiting;
    {
        const release_gil unlocked;
        const AsyncStatus status = read_status(async);
        if (status != AsyncStatus::Started) {
            return status;
        }
        try {
            waiting.emplace(async);
        } catch (const zorbic::hresult_error& refused) {
            if (refused.code() != E_ILLEGAL_DELEGATE_ASSIGNMENT) {
                throw;
            }
            const AsyncStatus now = read_status(async);
            if (now == AsyncStatus::Started) {
                throw;
            }
            return now;
        }
        if (!main_thread) {
            waiting->wait(milliseconds);
            return waiting->status();
        }
    }
    return interruptible_wait(*waiting, milliseconds);
}

// `get`: refuses a single-threaded apartment, then: the status, a wait without limit while it
// is Started, the canceled error, and, without the lock, GetResults into `result`.
template <typename Async, typename Result>
void wait_for_results(Async* async, Result&& result) {
    const AsyncStatus status = status_when_final(async, 0xFFFFFFFFu);
    const release_gil unlocked;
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
    return entry<nullptr>([&] {
        const std::uint32_t milliseconds =
            timeout_milliseconds(converter<double>::convert_to(timeout));
        return converter<AsyncStatus>::convert(status_when_final(async, milliseconds));
    });
}

// The results of an operation (Result is its ABI result type) or an action (void): read by
// GetResults into the holder, converted with the lock held.
template <typename Result>
struct results {
    out_holder<Result> value;
    template <typename Async>
    HRESULT read(Async* async) {
        return async->GetResults(value.put());
    }
    PyObject* convert() { return value.convert(); }
};
template <>
struct results<void> {
    template <typename Async>
    HRESULT read(Async* async) {
        return async->GetResults();
    }
    PyObject* convert() { Py_RETURN_NONE; }
};

// The overrides that an operation and an action share, over Derived's one owned reference
// (Derived::platform()). No data of its own: Derived keeps the reference, and Interface, the
// host module's ABI, fixes the order of the virtual operations. Derived names its platform
// type name for GetResults' probe (result_type_name), its result type (result, void for an
// action) and its completion handler kind (completed_handler).
template <typename Derived, typename Interface>
class async_overrides : public Interface {
  public:
    PyObject* Cancel(PyObject* args) noexcept final { return cancel(platform(), args); }
    PyObject* Close(PyObject* args) noexcept final { return close(platform(), args); }
    PyObject* GetResults(PyObject* args) noexcept final {
        static probe_cache cache;
        return entry<nullptr>([&]() -> PyObject* {
            if (!admit_method(cache, Derived::result_type_name, ZORBIC_W("GetResults"), args, 0)) {
                return nullptr;
            }
            results<typename Derived::result> result;
            {
                const release_gil unlocked;
                zorbic::check_hresult(result.read(platform()));
            }
            return result.convert();
        });
    }
    PyObject* get_Completed() noexcept final {
        using handler = typename Derived::completed_handler;
        return refuse_handler_read<handler>(
            [this](typename handler::abi_type** out) { return platform()->get_Completed(out); });
    }
    int put_Completed(PyObject* value) noexcept final {
        using handler = typename Derived::completed_handler;
        return assign_handler<handler>(
            value, [this](typename handler::abi_type* h) { return platform()->put_Completed(h); });
    }
    PyObject* get_ErrorCode() noexcept final { return error_code(platform()); }
    PyObject* get_Id() noexcept final { return id(platform()); }
    PyObject* get_Status() noexcept final { return status(platform()); }
    PyObject* get() noexcept final {
        if (!may_block()) {
            return nullptr;
        }
        return entry<nullptr>([this] {
            results<typename Derived::result> result;
            wait_for_results(platform(), [&] { return result.read(platform()); });
            return result.convert();
        });
    }
    PyObject* wait(PyObject* timeout) noexcept final { return async::wait(platform(), timeout); }

  protected:
    async_overrides() = default;

  private:
    // Derived is complete only where a member is used, so its names are looked up there.
    auto* platform() const noexcept { return static_cast<const Derived*>(this)->platform(); }
};

}  // namespace py::detail::async

namespace py::impl::Windows::Foundation {

// The implementation object of an IAsyncOperation<T>: one owned reference to the operation.
template <typename T>
class IAsyncOperation final
    : public py::detail::async::async_overrides<IAsyncOperation<T>,
                                                py::proj::Windows::Foundation::IAsyncOperation> {
  public:
    using platform_type = zorbic::abi::IAsyncOperation<T>;
    using completed_handler = AsyncOperationCompletedHandler<T>;
    using result = zorbic::abi::abi_t<T>;
    static constexpr zorbic::wstring_view result_type_name =
        ZORBIC_W("Windows.Foundation.IAsyncOperation`1");

    explicit IAsyncOperation(platform_type* operation) noexcept
        : operation_(operation, zorbic::borrow) {}

    platform_type* platform() const noexcept { return operation_.get(); }

  private:
    zorbic::com_ptr<platform_type> operation_;
};

// The implementation object of an IAsyncActionWithProgress<P>: one owned reference; the
// progress handler is its own.
template <typename P>
class IAsyncActionWithProgress final
    : public py::detail::async::async_overrides<
          IAsyncActionWithProgress<P>, py::proj::Windows::Foundation::IAsyncActionWithProgress> {
  public:
    using platform_type = zorbic::abi::IAsyncActionWithProgress<P>;
    using completed_handler = AsyncActionWithProgressCompletedHandler<P>;
    using progress_handler = AsyncActionProgressHandler<P>;
    using result = void;
    static constexpr zorbic::wstring_view result_type_name =
        ZORBIC_W("Windows.Foundation.IAsyncActionWithProgress`1");

    explicit IAsyncActionWithProgress(platform_type* action) noexcept
        : action_(action, zorbic::borrow) {}

    platform_type* platform() const noexcept { return action_.get(); }

    PyObject* get_Progress() noexcept override {
        return py::detail::async::refuse_handler_read<progress_handler>(
            [&](typename progress_handler::abi_type** out) { return action_->get_Progress(out); });
    }
    int put_Progress(PyObject* value) noexcept override {
        return py::detail::async::assign_handler<progress_handler>(
            value,
            [&](typename progress_handler::abi_type* h) { return action_->put_Progress(h); });
    }

  private:
    zorbic::com_ptr<platform_type> action_;
};

}  // namespace py::impl::Windows::Foundation

namespace py {

namespace detail::async {

// Gives a wrapped instance its implementation object Impl over `reference` (which takes its own
// reference), stored as the host's interface Host. Lock held.
template <typename Host, typename Impl, typename Platform>
void attach_impl(PyObject* instance, Platform* reference) {
    auto* async = reinterpret_cast<AsyncProjectedObject*>(instance);
    async->async_impl = nullptr;
    Host* impl = new Impl(reference);
    async->async_impl = impl;
}

}  // namespace detail::async

// Wrapping an operation or an action: after `obj` is stored, the instance gets its
// implementation object over the same platform reference.
template <typename T>
struct wrap_extension<zorbic::abi::IAsyncOperation<T>> {
    static void attach(PyObject* instance, zorbic::abi::IAsyncOperation<T>* reference) {
        detail::async::attach_impl<py::proj::Windows::Foundation::IAsyncOperation,
                                   py::impl::Windows::Foundation::IAsyncOperation<T>>(instance,
                                                                                      reference);
    }
};

template <typename P>
struct wrap_extension<zorbic::abi::IAsyncActionWithProgress<P>> {
    static void attach(PyObject* instance, zorbic::abi::IAsyncActionWithProgress<P>* reference) {
        detail::async::attach_impl<py::proj::Windows::Foundation::IAsyncActionWithProgress,
                                   py::impl::Windows::Foundation::IAsyncActionWithProgress<P>>(
            instance, reference);
    }
};

}  // namespace py
