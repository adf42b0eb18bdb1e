#include "runtime/interpreter_exit.h"

#include <Python.h>

#include <condition_variable>
#include <mutex>
#include <utility>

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

// Admits an entry (counted as in progress) unless the entry has closed. Any thread.
bool admit() noexcept {
    exit_state& s = state();
    const std::lock_guard<std::mutex> lock(s.mutex);
    if (s.closing) {
        return false;
    }
    ++s.in_progress;
    return true;
}

// Ends an admitted entry, after its lock was given back. Any thread.
void leave() noexcept {
    exit_state& s = state();
    const std::lock_guard<std::mutex> lock(s.mutex);
    if (--s.in_progress == 0 && s.closing) {
        s.idle.notify_all();
    }
}

// The calling thread's kept thread state, or null: set by its first entry when the thread had
// none, cleared when the thread ends. Trivially destructible, so valid until the thread is gone,
// also inside the holder's destructor.
thread_local PyThreadState* kept_state = nullptr;
// Set when the calling thread's holder has run: the thread is ending and keeps nothing more.
thread_local bool thread_ending = false;

// Gives the thread's kept state back when the thread ends (the opening comment of the header).
class kept_state_holder {
  public:
    kept_state_holder() noexcept = default;
    ~kept_state_holder() {
        thread_ending = true;
        PyThreadState* const kept = std::exchange(kept_state, nullptr);
        if (kept == nullptr || !admit()) {
            return;  // nothing kept, or the entry has closed: the pointer is never used again
        }
        try {
            PyEval_RestoreThread(kept);
        } catch (...) {
            park_until_exit();  // admitted, then abandoned: the interpreter ended the thread
        }
        // The outer hold's end: clears and deletes the state, giving up the lock.
        PyGILState_Release(PyGILState_UNLOCKED);
        leave();
    }
    kept_state_holder(const kept_state_holder&) = delete;
    kept_state_holder& operator=(const kept_state_holder&) = delete;
};

// Inside an admitted entry, lock not held by this thread's entry yet. On a thread with no thread
// state, makes the one the thread keeps (the outer hold) and gives the lock back; on any other
// thread does nothing. Throws only the interpreter's forced unwind of this thread.
void keep_thread_state() {
    if (kept_state != nullptr || thread_ending || PyGILState_GetThisThreadState() != nullptr) {
        return;
    }
    // Made on the thread's first keep; its destructor runs when the thread ends.
    static thread_local kept_state_holder holder;
    // The thread had no state, so the outer hold is always PyGILState_UNLOCKED: the holder
    // releases it with that.
    (void)PyGILState_Ensure();
    kept_state = PyEval_SaveThread();
}

// The watcher's call, among the atexit callbacks: nothing to do yet.
PyObject* on_exit(PyObject* /*capsule*/, PyObject* /*unused*/) noexcept { Py_RETURN_NONE; }

PyMethodDef on_exit_def = {"_zorbic_close_platform_entry", on_exit, METH_NOARGS, nullptr};

constexpr const char* watcher_name = "zorbic.platform_entry";

}  // namespace

interpreter_admission::interpreter_admission() noexcept : admitted_(admit()) {
    if (admitted_) {
        try {
            keep_thread_state();
            gil_ = PyGILState_Ensure();
        } catch (...) {
            park_until_exit();  // admitted, then abandoned: the interpreter ended the thread
        }
    }
}

interpreter_admission::~interpreter_admission() {
    if (!admitted_) {
        return;
    }
    PyGILState_Release(gil_);
    leave();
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
