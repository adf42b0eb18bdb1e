#include "runtime/interpreter_exit.h"

#include <Python.h>

#include <condition_variable>
#include <mutex>

#include "runtime/exceptions.h"
#include "runtime/guards.h"

namespace py {

namespace {

struct exit_state {
    std::mutex mutex;
    std::condition_variable idle;
    bool closing = false;
    unsigned in_progress = 0;
    bool watching = false;  // lock held: whether the atexit callback is registered
};

// Deliberately never destroyed: platform threads may use it during the process's exit.
exit_state& state() noexcept {
    static exit_state* s = new exit_state;
    return *s;
}

// Lock held, at the interpreter's exit. Closes the entry and waits for those in progress.
PyObject* on_exit(PyObject* /*self*/, PyObject* /*unused*/) noexcept {
    exit_state& s = state();
    Py_BEGIN_ALLOW_THREADS {
        std::unique_lock<std::mutex> lock(s.mutex);
        s.closing = true;
        s.idle.wait(lock, [&] { return s.in_progress == 0; });
    }
    Py_END_ALLOW_THREADS Py_RETURN_NONE;
}

PyMethodDef on_exit_def = {"_zorbic_close_platform_entry", on_exit, METH_NOARGS, nullptr};

}  // namespace

python_entry::python_entry() noexcept {
    exit_state& s = state();
    {
        const std::lock_guard<std::mutex> lock(s.mutex);
        admitted_ = !s.closing;
        if (admitted_) {
            ++s.in_progress;
        }
    }
    if (admitted_) {
        gil_ = PyGILState_Ensure();
    }
}

python_entry::~python_entry() {
    if (!admitted_) {
        return;
    }
    PyGILState_Release(gil_);
    exit_state& s = state();
    const std::lock_guard<std::mutex> lock(s.mutex);
    if (--s.in_progress == 0 && s.closing) {
        s.idle.notify_all();
    }
}

void watch_interpreter_exit() {
    exit_state& s = state();
    if (s.watching) {
        return;
    }
    const pyobj_handle atexit(check(PyImport_ImportModule("atexit")), steal);
    const pyobj_handle callback(check(PyCFunction_New(&on_exit_def, nullptr)), steal);
    const pyobj_handle done(
        check(PyObject_CallMethod(atexit.get(), "register", "O", callback.get())), steal);
    s.watching = true;
}

}  // namespace py
