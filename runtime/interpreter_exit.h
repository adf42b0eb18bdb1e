// Calls into Python from platform threads, guarded against the interpreter's exit.
//
// A platform thread may run a handler, or drop the last reference to one, at any moment, also
// while the interpreter is shutting down or after it is gone, when taking the interpreter lock
// would hang the thread or end it in the middle of a C++ frame. So every entry from a platform
// thread goes through a python_entry.
//
// Life cycle: the first handler made registers an exit watcher with atexit. The entry stays
// open while Python's atexit callbacks run (one of them may wait for a handler); it closes when
// the atexit module lets go of its callbacks, right after the last one has run and before the
// interpreter begins to finalise (the watcher's own call does nothing; its release closes the
// entry). From then on no new entry is admitted, and the closing waits, with the lock released,
// a bounded time (exit_grace) for the entries in progress to leave. Entries still in progress
// after that are abandoned, as daemon threads are: the interpreter finalises without them, and
// one that comes back into the interpreter parks its thread until the process ends
// (park_until_exit) instead of running on. After the close, platform threads never touch Python
// again; a callable whose last reference is dropped then is left to the process's end.
#pragma once

#include <Python.h>

#include <chrono>

namespace py {

// How long the closing waits for the entries in progress.
inline constexpr std::chrono::milliseconds exit_grace{1500};

// The one way in from a platform thread: admitted into the interpreter, lock held. Any thread,
// with or without the interpreter lock or a thread state. True while entries are admitted; then
// the scope counts as in progress and holds the interpreter lock (PyGILState_Ensure) until it
// ends, when it gives the lock back first and then leaves. False once the interpreter has begun
// to exit: nothing is taken, and nothing may touch Python in the scope.
class python_entry {
  public:
    python_entry() noexcept;
    ~python_entry();
    python_entry(const python_entry&) = delete;
    python_entry& operator=(const python_entry&) = delete;

    explicit operator bool() const noexcept { return admitted_; }

  private:
    bool admitted_;
    PyGILState_STATE gil_{};
};

// Lock held, inside an admitted python_entry. PyObject_CallObject(callable, arguments) for a
// call that may outlast the entry's close: when the interpreter, finalising, ends the thread on
// its way back into it (a forced unwind, where the platform's threads end so), the thread parks
// until the process ends instead of unwinding through frames that would touch Python. New
// reference, or null with the Python error set.
PyObject* call_in_entry(PyObject* callable, PyObject* arguments) noexcept;

// Lock held. Makes sure the exit watcher is registered (once per module); throws
// python_exception if registering fails.
void watch_interpreter_exit();

}  // namespace py
