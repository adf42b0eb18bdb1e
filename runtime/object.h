// Instance layouts of projected objects, shared by every namespace module and the runtime
// module: the interpreter's object head and one owned reference to the platform object's
// default interface. No dictionary, no weak-reference list, no garbage-collector header.
#pragma once

#include <Python.h>

#include "platform/abi/base.h"

namespace py {

struct ProjectedObject {
    PyObject_HEAD
    // One owned reference to the default interface; set right after allocation, never changed
    // afterwards; null only in an instance that was never filled in.
    IInspectable* obj;
};

// The layout of the asynchronous host types: a ProjectedObject followed by the owned
// implementation object that drives the operation (a py::proj interface; null until set).
struct AsyncProjectedObject {
    PyObject_HEAD
    IInspectable* obj;
    void* async_impl;
};

static_assert(offsetof(AsyncProjectedObject, obj) == offsetof(ProjectedObject, obj));

}  // namespace py
