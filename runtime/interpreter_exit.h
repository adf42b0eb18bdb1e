// Calls into Python from platform threads, guarded against the interpreter's exit, each platform
// thread with one Python thread state of its own for all its calls.
//
// A platform thread may run a handler, or drop the last reference to one, at any moment, also
// while the interpreter is shutting down or after it is gone, when taking the interpreter lock
// would hang the thread or end it in the middle of a C++ frame. So every entry from a platform
// thread goes through an interpreter_admission.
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
//
// Thread states: making and destroying a Python thread state costs many times what all the rest of
// a progress callback costs, so a platform thread keeps the one its first entry made. That entry,
// on a thread that has no thread state at all, takes one PyGILState_Ensure of its own before the
// entry's and keeps it (the outer hold), giving back only the lock. The interpreter's own
// bookkeeping then knows the thread by that state: every entry's PyGILState_Ensure finds it and
// only takes the lock (no state is made), PyGILState_Release only gives the lock back (the outer
// hold keeps the count above zero), and what Python keeps per thread state (threading.local values,
// the context of contextvars) lasts from one call to the next. Nesting, an entry on a thread that
// holds the lock already and another copy of this runtime in a second module on the same thread are
// all PyGILState's own counting. A thread that has a thread state already (a Python thread, the
// main thread, a thread another library attached) keeps nothing: its own state serves every entry,
// and its owner ends it.
//
// The kept state is given back when its thread ends (a thread_local holder's destructor): the
// release is an entry like any other, admitted only while entries are, counted as in progress while
// it takes the lock with the kept state and ends the outer hold (PyGILState_Release, which clears
// and deletes the state then, on its own thread, as the interpreter requires). A thread that ends
// once the entry has closed leaves its state alone: from the close on the pointer is never used
// again, since finalisation deletes the states of all other threads itself (including those of
// threads still alive, which are then never entered again). A forked child has only the forking
// thread; the interpreter deletes the other threads' states there, and their holders never run. On
// Windows the holder's destructor runs at thread exit too, under the loader lock: code that holds
// the interpreter lock while it waits for the loader lock would wait for such a thread (the
// interpreter gives its lock up around its own library loads).
#pragma once

#include <Python.h>

#include <chrono>

namespace py {

// How long the closing waits for the entries in progress.
inline constexpr std::chrono::milliseconds exit_grace{1500};

// The one way in from a platform thread: admitted into the interpreter, lock held. Any thread,
// with or without the interpreter lock or a thread state. True while entries are admitted; then
// the scope counts as in progress and holds the interpreter lock (PyGILState_Ensure, with the
// thread's kept state on a platform thread) until it ends, when it gives the lock back first and
// then leaves. False once the interpreter has begun to exit: nothing is taken, and nothing may
// touch Python in the scope.
class interpreter_admission {
  public:
    interpreter_admission() noexcept;
    ~interpreter_admission();
    interpreter_admission(const interpreter_admission&) = delete;
    interpreter_admission& operator=(const interpreter_admission&) = delete;

    explicit operator bool() const noexcept { return admitted_; }

  private:
    bool admitted_;
    PyGILState_STATE gil_{};
};

// Lock held, inside an interpreter_admission that admitted. PyObject_CallObject(callable,
// arguments) for a call that may outlast the entry's close: when the interpreter, finalising, ends
// the thread on its way back into it (a forced unwind, where the platform's threads end so), the
// thread parks until the process ends instead of unwinding through frames that would touch Python.
// New reference, or null with the Python error set.
PyObject* call_in_entry(PyObject* callable, PyObject* arguments) noexcept;

// Lock held. Makes sure the exit watcher is registered (once per module); throws
// python_exception if registering fails.
void watch_interpreter_exit();

}  // namespace py
