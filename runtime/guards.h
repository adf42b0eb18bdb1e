// Scope guards around the interpreter lock and Python references. Each does its work when its
// scope ends, also when an exception leaves the scope; none can be copied.
#pragma once

#include <Python.h>

#include <chrono>
#include <thread>
#include <utility>

#include "platform/ownership.h"

namespace py {

// A thread that comes back into the interpreter while it finalises (a daemon thread returning
// from a platform call, a handler abandoned at exit) is ended by the interpreter. Where that is a
// forced unwind (pthread_exit), it would meet a noexcept frame or an entry point's catch-all
// and abort the whole process, or run destructors that touch Python; called from the catch that
// stops it, this makes the thread wait for the process's end instead, holding nothing, as later
// interpreters make such threads do anyway. Never returns, so the unwind is never resumed.
[[noreturn]] inline void park_until_exit() noexcept {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::hours(1));
    }
}

// Gives up the interpreter lock for its scope (PyEval_SaveThread) and takes it back at the
// end. Lock held on construction; nothing may touch a Python object inside the scope.
class release_gil {
  public:
    release_gil() noexcept : state_(PyEval_SaveThread()) {}
    ~release_gil() { restore(); }
    release_gil(const release_gil&) = delete;
    release_gil& operator=(const release_gil&) = delete;

    // Takes the lock back early; the destructor then does nothing.
    void restore() noexcept {
        if (state_ != nullptr) {
            PyThreadState* state = std::exchange(state_, nullptr);
            try {
                PyEval_RestoreThread(state);
            } catch (...) {
                park_until_exit();  // the interpreter is finalising and ended this thread
            }
        }
    }

  private:
    PyThreadState* state_;
};

// Takes the interpreter lock for its scope on any thread, with or without a thread state
// (PyGILState_Ensure), and gives it back with the state it got (PyGILState_Release).
class ensure_gil {
  public:
    ensure_gil() noexcept : state_(PyGILState_Ensure()) {}
    ~ensure_gil() { PyGILState_Release(state_); }
    ensure_gil(const ensure_gil&) = delete;
    ensure_gil& operator=(const ensure_gil&) = delete;

  private:
    PyGILState_STATE state_;
};

// The holders' tag pair (platform/ownership.h): steal takes over the caller's reference, borrow
// adds one of the holder's own.
using zorbic::borrow;
using zorbic::borrow_t;
using zorbic::steal;
using zorbic::steal_t;

// Owns one Python reference (or none) and drops it at the end of its scope. release() hands the
// reference on to the caller instead, as unique_ptr's does (com_ptr and hstring call that
// detach). Lock held wherever it is created, moved or destroyed.
class pyobj_handle {
  public:
    pyobj_handle() noexcept = default;
    pyobj_handle(PyObject* object, steal_t) noexcept : object_(object) {}
    pyobj_handle(PyObject* object, borrow_t) noexcept : object_(Py_XNewRef(object)) {}
    pyobj_handle(pyobj_handle&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    pyobj_handle& operator=(pyobj_handle&& other) noexcept {
        if (this != &other) {
            Py_XSETREF(object_, std::exchange(other.object_, nullptr));
        }
        return *this;
    }
    pyobj_handle(const pyobj_handle&) = delete;
    pyobj_handle& operator=(const pyobj_handle&) = delete;
    ~pyobj_handle() { Py_XDECREF(object_); }

    PyObject* get() const noexcept { return object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }
    // Hands the reference on to the caller; the holder is empty afterwards.
    [[nodiscard]] PyObject* release() noexcept { return std::exchange(object_, nullptr); }

  private:
    PyObject* object_ = nullptr;
};

}  // namespace py
