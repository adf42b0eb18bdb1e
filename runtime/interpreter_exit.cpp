#include "runtime/interpreter_exit.h"

#include <Python.h>

#include <condition_variable>
#include <mutex>

#include "runtime/exceptions.h"
#include "runtime/guards.h"

namespace py {

namespace {

// The entry's state; its mutex guards every field but `watching`.
struct exit_state {
    std::mutex mutex;
    std::condition_variable idle;
    bool closing = false;
    unsigned in_progress = 0;
    bool watching = false;  // lock held: whether the exit watcher is registered
};

// Deliberately never destroyed: platform threads may use it during the process's exit.
exit_state& state() noexcept {
    static exit_state* s = new exit_state;
    return *s;
}

// Lock held, when the atexit module drops the watcher (after its last callback has run, the
// interpreter still whole): closes the entry and waits at most exit_grace for those in
// progress.
void close_entry(PyObject* /*capsule*/) noexcept {
    exit_state& s = state();
    const release_gil unlocked;
    std::unique_lock<std::mutex> lock(s.mutex);
    s.closing = true;
    s.idle.wait_for(lock, exit_grace, [&] { return s.in_progress == 0; });
}

// The watcher's call, among the atexit callbacks: nothing to do yet.
PyObject* on_exit(PyObject* /*capsule*/, PyObject* /*unused*/) noexcept { Py_RETURN_NONE; }

PyMethodDef on_exit_def = {"_zorbic_close_platform_entry", on_exit, METH_NOARGS, nullptr};

constexpr const char* watcher_name = "zorbic.platform_entry";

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
        try {
            gil_ = PyGILState_Ensure();
        } catch (...) {
            park_until_exit();  // admitted, then abandoned: the interpreter ended the thread
        }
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

PyObject* call_in_entry(PyObject* callable, PyObject* arguments) noexcept {
    try {
        return PyObject_CallObject(callable, arguments);
    } catch (...) {
        // Only the interpreter ending this thread leaves a call of the interpreter so.
        park_until_exit();
    }
}

void watch_interpreter_exit() {
    exit_state& s = state();
    if (s.watching) {
        return;
    }
    // The capsule is the watcher's self, so it goes when atexit drops the watcher. It closes
    // the entry then only once it is registered: a failed registration closes nothing.
    const pyobj_handle capsule(check(PyCapsule_New(&s, watcher_name, nullptr)), steal);
    const pyobj_handle atexit(check(PyImport_ImportModule("atexit")), steal);
    const pyobj_handle watcher(check(PyCFunction_New(&on_exit_def, capsule.get())), steal);
    const pyobj_handle done(
        check(PyObject_CallMethod(atexit.get(), "register", "O", watcher.get())), steal);
    if (PyCapsule_SetDestructor(capsule.get(), close_entry) != 0) {
        throw python_exception{};
    }
    s.watching = true;
}

}  // namespace py
