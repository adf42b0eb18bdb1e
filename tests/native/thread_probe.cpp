// _thread_probe: a test-only extension whose native threads invoke the runtime's own progress
// handler objects, as a platform's threads would, and then end: what Python alone can't make
// (the stand-in system's pool threads never end). Each function makes an
// AsyncActionProgressHandler<double> from a Python callable through the runtime (the same
// handler objects as an operation's progress handler) and invokes it with a null action (the
// callable gets None) and the values 0, 1, ... n-1; the thread that invoked it also drops the
// handler's last reference.
//
// Every function is entered with the interpreter lock held; those that wait for their thread
// give the lock up while they wait. The native threads touch Python only through the handler.
#include <Python.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/module_init.h"
#include "runtime/pybase.h"

namespace {

using handler_kind = py::impl::Windows::Foundation::AsyncActionProgressHandler<double>;
using handler_type = handler_kind::abi_type;

// Invokes `handler` with 0..n-1, then drops the reference the caller handed over. Any thread.
// Returns how many invocations returned S_OK.
unsigned long long invoke_and_drop(handler_type* handler, unsigned long long n) noexcept {
    unsigned long long accepted = 0;
    for (unsigned long long i = 0; i < n; ++i) {
        accepted += handler->Invoke(nullptr, static_cast<double>(i)) == S_OK ? 1 : 0;
    }
    handler->Release();
    return accepted;
}

// The frame of every function here: parses (callable, n), makes the handler (count 1) and,
// with the lock released, hands it to `calls(handler, n)`, which has a thread invoke it n times
// and drop it, and returns how many invocations returned S_OK. Lock held. A `calls` that throws
// (no thread could be made) never took the handler, which is dropped here then.
template <typename Calls>
PyObject* run_handler(PyObject* const* args, Py_ssize_t nargs, const char* usage,
                      Calls calls) noexcept {
    if (nargs != 2) {
        PyErr_SetString(PyExc_TypeError, usage);
        return nullptr;
    }
    const unsigned long long n = PyLong_AsUnsignedLongLong(args[1]);
    if (n == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) {
        return nullptr;
    }
    handler_type* handler = py::entry<nullptr>([&] { return handler_kind::get(args[0]); });
    if (handler == nullptr) {
        return nullptr;
    }
    unsigned long long accepted = 0;
    try {
        const py::release_gil unlocked;
        accepted = calls(handler, n);
    } catch (...) {
        handler->Release();
        PyErr_SetString(PyExc_RuntimeError, "can't start the thread");
        return nullptr;
    }
    return PyLong_FromUnsignedLongLong(accepted);
}

// calls_on_a_new_thread(callable, n): a new native thread invokes the handler n times, drops
// it and ends; returns, once that thread has ended, how many invocations returned S_OK.
PyObject* calls_on_a_new_thread(PyObject* /*module*/, PyObject* const* args,
                                Py_ssize_t nargs) noexcept {
    return run_handler(args, nargs, "calls_on_a_new_thread(callable, n)",
                       [](handler_type* handler, unsigned long long n) {
                           unsigned long long accepted = 0;
                           std::thread worker([&] { accepted = invoke_and_drop(handler, n); });
                           worker.join();  // the thread has ended, its thread_local destructors run
                           return accepted;
                       });
}

// calls_on_this_thread(callable, n): the calling thread invokes the handler n times with the
// lock released, as a platform call made with the lock given up runs a handler on the caller's
// own thread; returns how many invocations returned S_OK.
PyObject* calls_on_this_thread(PyObject* /*module*/, PyObject* const* args,
                               Py_ssize_t nargs) noexcept {
    return run_handler(args, nargs, "calls_on_this_thread(callable, n)", invoke_and_drop);
}

// The threads of calls_then_end_at_exit: each waits, after its calls, until the interpreter
// finalises or the process exits, then ends. The process's exit (a C atexit function, which
// runs after the interpreter has finalised) joins them all, so that each thread's end falls
// inside the interpreter's exit and never after the process is gone. Never destroyed: the exit
// function uses it.
struct late_threads {
    std::mutex mutex;
    std::condition_variable exit_began;
    bool exiting = false;              // mutex held
    std::vector<std::thread> threads;  // mutex held
};

late_threads& lates() {
    static auto* threads = new late_threads;
    return *threads;
}

void join_late_threads() {
    late_threads& l = lates();
    std::vector<std::thread> threads;
    {
        const std::lock_guard lock(l.mutex);
        l.exiting = true;
        threads.swap(l.threads);
    }
    l.exit_began.notify_all();
    for (std::thread& thread : threads) {
        thread.join();
    }
}

// The body of a late thread: the calls, then the wait for the exit.
void late_thread(handler_type* handler, unsigned long long n,
                 std::promise<unsigned long long> calls) {
    calls.set_value(invoke_and_drop(handler, n));
    late_threads& l = lates();
    std::unique_lock lock(l.mutex);
    while (!l.exiting && _Py_IsFinalizing() == 0) {  // (3.12's name; any thread)
        l.exit_began.wait_for(lock, std::chrono::milliseconds(1));
    }
    // The thread ends now: its kept thread state, if any, meets the interpreter's exit.
}

// calls_then_end_at_exit(callable, n): a new native thread invokes the handler n times and
// drops it, then stays until the interpreter finalises (or the process exits) and ends then.
// Returns once the calls are done, with how many returned S_OK.
PyObject* calls_then_end_at_exit(PyObject* /*module*/, PyObject* const* args,
                                 Py_ssize_t nargs) noexcept {
    static const bool registered = std::atexit(join_late_threads) == 0;
    if (!registered) {
        PyErr_SetString(PyExc_RuntimeError, "can't register the exit function");
        return nullptr;
    }
    return run_handler(args, nargs, "calls_then_end_at_exit(callable, n)",
                       [](handler_type* handler, unsigned long long n) {
                           std::promise<unsigned long long> calls;
                           std::future<unsigned long long> done = calls.get_future();
                           {
                               late_threads& l = lates();
                               const std::lock_guard lock(l.mutex);
                               l.threads.emplace_back(late_thread, handler, n, std::move(calls));
                           }
                           return done.get();
                       });
}

PyMethodDef module_methods[] = {
    {"calls_on_a_new_thread",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(calls_on_a_new_thread)),
     METH_FASTCALL, nullptr},
    {"calls_on_this_thread",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(calls_on_this_thread)),
     METH_FASTCALL, nullptr},
    {"calls_then_end_at_exit",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(calls_then_end_at_exit)),
     METH_FASTCALL, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_thread_probe",
    "Native threads that invoke the runtime's progress handlers and then end (tests only).",
    0,
    module_methods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__thread_probe() { return py::create_module(&module_def, {}); }
