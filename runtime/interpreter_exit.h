// Calls into Python from platform threads, guarded against the interpreter's exit.
//
// A platform thread may run a handler, or drop the last reference to one, at any moment, also
// while the interpreter is shutting down or after it is gone, when taking the interpreter lock
// would hang the thread or end it in the middle of a C++ frame. So every entry from a platform
// thread goes through a python_entry: the first handler made registers an atexit callback;
// when the interpreter runs it (still fully alive, before it finalises), no new entry is
// admitted, and the callback waits, with the lock released, until the entries in progress have
// left. After that, platform threads never touch Python again; a callable whose last reference
// is dropped then is left to the process's end.
#pragma once

#include <Python.h>

namespace py {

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

// Lock held. Makes sure the atexit callback is registered (once per module); throws
// python_exception if registering fails.
void watch_interpreter_exit();

}  // namespace py
