// _bench_async: the native side of the handler-dispatch and wake-up benchmarks.
//
// The binding's side: bench actions (bench_action.h) handed to Python through the runtime's own
// py::wrap, so that assigning `progress` and calling `get()` run the same handler objects and
// the same blocking wait as any operation the transcoding module returns. The floors: a native
// thread that takes the interpreter lock and calls a callable (keeping its thread state, and for
// comparison making one per call), and a condition-variable wake-up between two native threads.
//
// Every function here is entered with the interpreter lock held. The floors give it up while
// they wait for their native threads; the native threads take it only through
// PyGILState_Ensure.
#include <Python.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "bench/native/bench_action.h"
#include "runtime/module_init.h"
#include "runtime/pybase.h"

namespace {

using Action = zorbic::abi::IAsyncActionWithProgress<double>;

// A new bench action wrapped as the foundation module's action type. Lock held.
PyObject* wrap_new_action(bench::bench_action::kind kind, std::uint64_t count,
                          std::chrono::microseconds delay, bool start_now) noexcept {
    return py::entry<nullptr>([&]() -> PyObject* {
        const zorbic::com_ptr<bench::bench_action> action(
            new bench::bench_action(kind, count, delay), zorbic::steal);
        py::pyobj_handle wrapped(py::wrap(static_cast<Action*>(action.get())), py::steal);
        if (wrapped && start_now) {
            action->start();
        }
        return wrapped.release();
    });
}

// progress_action(n): an action that reports progress 0..n-1 to its progress handler, from one
// native thread, as soon as a handler is assigned, then completes.
PyObject* progress_action(PyObject* /*module*/, PyObject* arg) noexcept {
    const unsigned long long n = PyLong_AsUnsignedLongLong(arg);
    if (n == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) {
        return nullptr;
    }
    return wrap_new_action(bench::bench_action::kind::progress, n, {}, false);
}

// timed_action(delay_us): an action that completes `delay_us` microseconds after it is made.
PyObject* timed_action(PyObject* /*module*/, PyObject* arg) noexcept {
    const unsigned long long delay = PyLong_AsUnsignedLongLong(arg);
    if (delay == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) {
        return nullptr;
    }
    return wrap_new_action(bench::bench_action::kind::timed, 0,
                           std::chrono::microseconds(static_cast<std::int64_t>(delay)), true);
}

// The IBenchAction behind a wrapped bench action, owned; null with TypeError set.
zorbic::com_ptr<bench::IBenchAction> bench_action_of(PyObject* obj) {
    if (!py::is_projected(obj) || py::platform_object(obj) == nullptr) {
        PyErr_SetString(PyExc_TypeError, "not a bench action");
        return {};
    }
    auto action = zorbic::try_as<bench::IBenchAction>(py::platform_object(obj));
    if (!action) {
        PyErr_SetString(PyExc_TypeError, "not a bench action");
    }
    return action;
}

// action_report(action): (completion_ns, completed_into_handler, progress_accepted).
PyObject* action_report(PyObject* /*module*/, PyObject* obj) noexcept {
    return py::entry<nullptr>([&]() -> PyObject* {
        const zorbic::com_ptr<bench::IBenchAction> action = bench_action_of(obj);
        if (!action) {
            return nullptr;
        }
        return Py_BuildValue("(LOK)", static_cast<long long>(action->completion_ns()),
                             action->completed_into_handler() ? Py_True : Py_False,
                             static_cast<unsigned long long>(action->progress_accepted()));
    });
}

// native_dispatch(callable, first, n): for comparison, what a callback costs when each one makes
// and destroys a thread state. One native thread calls callable(first, float(i)) for i in 0..n-1,
// each time taking the interpreter lock with PyGILState_Ensure (and a new thread state, the thread
// having none between calls); the caller waits with the lock released. A call that raises goes to
// the unraisable hook, as a handler's would. Returns how many calls succeeded.
PyObject* native_dispatch(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs) noexcept {
    if (nargs != 3) {
        PyErr_SetString(PyExc_TypeError, "native_dispatch(callable, first, n)");
        return nullptr;
    }
    PyObject* callable = args[0];
    PyObject* first = args[1];
    const unsigned long long n = PyLong_AsUnsignedLongLong(args[2]);
    if (n == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) {
        return nullptr;
    }
    // The caller's references keep both objects alive until the thread is joined.
    unsigned long long accepted = 0;
    try {
        const py::release_gil unlocked;
        std::thread worker([&] {
            for (unsigned long long i = 0; i < n; ++i) {
                const PyGILState_STATE state = PyGILState_Ensure();
                PyObject* value = PyFloat_FromDouble(static_cast<double>(i));
                PyObject* result = nullptr;
                if (value != nullptr) {
                    PyObject* call_args[2] = {first, value};
                    result = PyObject_Vectorcall(callable, call_args, 2, nullptr);
                    Py_DECREF(value);
                }
                if (result == nullptr) {
                    PyErr_WriteUnraisable(callable);
                } else {
                    ++accepted;
                    Py_DECREF(result);
                }
                PyGILState_Release(state);
            }
        });
        worker.join();
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "can't start the dispatch thread");
        return nullptr;
    }
    return PyLong_FromUnsignedLongLong(accepted);
}

// native_dispatch_kept(callable, first, n): the dispatch floor. As native_dispatch, but the
// thread keeps one thread state for all its calls (PyGILState_Ensure once) and only takes and
// gives up the lock around each call, as the binding's handlers do on a platform thread: the
// least a callback costs, with none of the binding's work.
PyObject* native_dispatch_kept(PyObject* /*module*/, PyObject* const* args,
                               Py_ssize_t nargs) noexcept {
    if (nargs != 3) {
        PyErr_SetString(PyExc_TypeError, "native_dispatch_kept(callable, first, n)");
        return nullptr;
    }
    PyObject* callable = args[0];
    PyObject* first = args[1];
    const unsigned long long n = PyLong_AsUnsignedLongLong(args[2]);
    if (n == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) {
        return nullptr;
    }
    unsigned long long accepted = 0;
    try {
        const py::release_gil unlocked;
        std::thread worker([&] {
            const PyGILState_STATE state = PyGILState_Ensure();
            for (unsigned long long i = 0; i < n; ++i) {
                PyObject* value = PyFloat_FromDouble(static_cast<double>(i));
                PyObject* result = nullptr;
                if (value != nullptr) {
                    PyObject* call_args[2] = {first, value};
                    result = PyObject_Vectorcall(callable, call_args, 2, nullptr);
                    Py_DECREF(value);
                }
                if (result == nullptr) {
                    PyErr_WriteUnraisable(callable);
                } else {
                    ++accepted;
                    Py_DECREF(result);
                }
                // The lock goes between calls, as it would between two progress reports.
                Py_BEGIN_ALLOW_THREADS;
                Py_END_ALLOW_THREADS;
            }
            PyGILState_Release(state);
        });
        worker.join();
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "can't start the dispatch thread");
        return nullptr;
    }
    return PyLong_FromUnsignedLongLong(accepted);
}

// condvar_wakeup(delay_us): the wake-up floor. A native thread sleeps `delay_us`, notes the
// time and wakes the calling thread through a condition variable; the caller (lock released)
// notes the time it woke. Returns the nanoseconds between the two.
PyObject* condvar_wakeup(PyObject* /*module*/, PyObject* arg) noexcept {
    const unsigned long long delay = PyLong_AsUnsignedLongLong(arg);
    if (delay == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) {
        return nullptr;
    }
    std::int64_t latency = 0;
    try {
        const py::release_gil unlocked;
        std::mutex mutex;
        std::condition_variable woken;
        bool ready = false;         // mutex held
        std::int64_t notified = 0;  // mutex held
        std::thread notifier([&] {
            std::this_thread::sleep_for(
                std::chrono::microseconds(static_cast<std::int64_t>(delay)));
            const std::int64_t at = bench::steady_ns();
            {
                std::lock_guard lock(mutex);
                ready = true;
                notified = at;
            }
            woken.notify_all();
        });
        {
            std::unique_lock lock(mutex);
            woken.wait(lock, [&] { return ready; });
            latency = bench::steady_ns() - notified;
        }
        notifier.join();
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "can't start the notifying thread");
        return nullptr;
    }
    return PyLong_FromLongLong(latency);
}

// live_actions(): how many bench actions are alive (the memory benchmark's leak count).
PyObject* live_actions(PyObject* /*module*/, PyObject* /*unused*/) noexcept {
    return PyLong_FromLongLong(bench::bench_action::live());
}

// steady_ns(): the clock the native side stamps with.
PyObject* steady_ns(PyObject* /*module*/, PyObject* /*unused*/) noexcept {
    return PyLong_FromLongLong(bench::steady_ns());
}

PyMethodDef module_methods[] = {
    {"progress_action", progress_action, METH_O, nullptr},
    {"timed_action", timed_action, METH_O, nullptr},
    {"action_report", action_report, METH_O, nullptr},
    {"native_dispatch",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(native_dispatch)), METH_FASTCALL,
     nullptr},
    {"native_dispatch_kept",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(native_dispatch_kept)),
     METH_FASTCALL, nullptr},
    {"condvar_wakeup", condvar_wakeup, METH_O, nullptr},
    {"live_actions", live_actions, METH_NOARGS, nullptr},
    {"steady_ns", steady_ns, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_bench_async",
    "Bench actions wrapped by the binding runtime, and the native floors they are measured "
    "against.",
    0,
    module_methods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__bench_async() { return py::create_module(&module_def, {}); }
