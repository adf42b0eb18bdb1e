// Handler objects made from Python callables, for the completion and progress handlers of
// asynchronous operations.
//
// Life cycle: made by a `get` with reference count 1 for the setter that assigns it; the
// platform adds its own reference and the setter drops its one; the platform invokes it zero or
// more times, on threads of its choosing; the last Release, on whatever thread it comes, frees
// it, and the callable's reference is dropped under the interpreter lock then.
//
// Concurrency: every invocation takes the interpreter lock itself (interpreter_admission), also on
// a thread that never ran Python and on the assigning thread inside the platform setter (which
// released the lock). A Python failure inside an invocation goes to the unraisable hook, while
// the invocation's arguments are still alive, and the platform gets 0xA0EE4005. Entries from
// platform threads are refused once the interpreter has begun to exit, and an invocation still
// running then is abandoned (interpreter_exit.h).
#pragma once

#include <Python.h>

#include <string>
#include <string_view>

#include "platform/abi/foundation.h"
#include "platform/com_ptr.h"
#include "platform/delegate.h"
#include "platform/hresult_error.h"
#include "runtime/converters.h"
#include "runtime/exceptions.h"
#include "runtime/guards.h"
#include "runtime/interpreter_exit.h"
#include "runtime/literals.h"
#include "runtime/projections/foundation.h"
#include "runtime/wrap.h"

namespace py {

// The one owned reference to a Python callable inside a handler. Destroyed on any thread, with
// or without the interpreter lock or a thread state: the drop takes the lock itself.
class callable_ref {
  public:
    explicit callable_ref(PyObject* callable) noexcept : callable_(Py_NewRef(callable)) {}
    ~callable_ref() {
        if (callable_ == nullptr) {
            return;
        }
        const interpreter_admission entered;
        if (!entered) {
            return;  // the interpreter is exiting: the reference goes with the process
        }
        Py_CLEAR(callable_);
    }
    callable_ref(const callable_ref&) = delete;
    callable_ref& operator=(const callable_ref&) = delete;

    PyObject* get() const noexcept { return callable_; }

  private:
    PyObject* callable_;
};

namespace detail {

// The function object of a handler: nothing but the callable.
struct handler_function {
    callable_ref callable;
};

// A handler of interface Interface whose Invoke receives an asynchronous object and a second
// value (a status or a progress value).
template <typename Interface, typename Async, typename Second>
class python_handler final
    : public zorbic::delegate_base<Interface, python_handler<Interface, Async, Second>> {
  public:
    explicit python_handler(PyObject* callable) noexcept : function_{callable_ref(callable)} {}

    HRESULT STDMETHODCALLTYPE Invoke(Async* async, Second second) noexcept override {
        try {
            const interpreter_admission entered;
            if (!entered) {
                return RPC_E_DISCONNECTED;
            }
            // Dropped in reverse, the lock held: the result, the tuple, the second and the
            // first argument; on the failure path only after the failure has been reported.
            pyobj_handle first;
            pyobj_handle value;
            pyobj_handle arguments;
            try {
                first = pyobj_handle(check(wrap(async)), steal);
                value = pyobj_handle(check(converter<Second>::convert(second)), steal);
                arguments = pyobj_handle(check(PyTuple_Pack(2, first.get(), value.get())), steal);
                const pyobj_handle result(
                    check(call_in_entry(function_.callable.get(), arguments.get())), steal);
            } catch (const python_exception&) {
                throw_unraisable();
            }
            return S_OK;
        } catch (...) {
            return zorbic::to_hresult();
        }
    }

  private:
    handler_function function_;
};

// The last component of a dotted name: "PrepareTranscodeResult".
inline std::string short_name(std::string_view dotted) {
    const auto dot = dotted.rfind('.');
    return std::string(dot == std::string_view::npos ? dotted : dotted.substr(dot + 1));
}

template <typename T>
std::string type_argument_name() {
    constexpr auto name = zorbic::abi::type_traits<T>::name();
    return short_name(std::string_view(name.text, name.size));
}

}  // namespace detail

}  // namespace py

namespace py::detail {

// The maker of one kind of handler: a Python callable as the platform handler interface Abi,
// whose Invoke receives an Async object and a Second value. Kind and TypeArgument name it in
// messages: "AsyncOperationCompletedHandler<PrepareTranscodeResult>".
template <typename Abi, typename Async, typename Second, narrow_literal Kind, typename TypeArgument>
struct handler_kind {
    using abi_type = Abi;
    using object = python_handler<Abi, Async, Second>;
    // Lock held. A new handler (count 1, the caller's) that calls `callable` (borrowed; any
    // object is accepted).
    static abi_type* get(PyObject* callable) {
        watch_interpreter_exit();
        return new object(callable);
    }
    static std::string name() {
        return std::string(Kind.text) + "<" + type_argument_name<TypeArgument>() + ">";
    }
};

}  // namespace py::detail

namespace py::impl::Windows::Foundation {

template <typename T>
using AsyncOperationCompletedHandler =
    py::detail::handler_kind<zorbic::abi::IAsyncOperationCompletedHandler<T>,
                             zorbic::abi::IAsyncOperation<T>, zorbic::abi::AsyncStatus,
                             "AsyncOperationCompletedHandler", T>;

template <typename P>
using AsyncActionWithProgressCompletedHandler =
    py::detail::handler_kind<zorbic::abi::IAsyncActionWithProgressCompletedHandler<P>,
                             zorbic::abi::IAsyncActionWithProgress<P>, zorbic::abi::AsyncStatus,
                             "AsyncActionWithProgressCompletedHandler", P>;

template <typename P>
using AsyncActionProgressHandler =
    py::detail::handler_kind<zorbic::abi::IAsyncActionProgressHandler<P>,
                             zorbic::abi::IAsyncActionWithProgress<P>, zorbic::abi::abi_t<P>,
                             "AsyncActionProgressHandler", P>;

}  // namespace py::impl::Windows::Foundation
