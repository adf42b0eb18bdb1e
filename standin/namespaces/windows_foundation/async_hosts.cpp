// The asynchronous host types _IAsyncOperation and _IAsyncActionWithProgress. They serve
// operations of every result and progress type: each instance carries, in `async_impl`, the
// implementation object that the wrapping module made, and every member calls one of its
// virtual operations. `await` is provided by the package module (zorbic.windows.foundation),
// which drives the same members. Lock held in every member (the implementation objects release
// it around their platform calls).
#include <Python.h>

#include "runtime/async.h"
#include "runtime/object.h"
#include "runtime/pybase.h"
#include "standin/namespaces/windows_foundation/types.h"

namespace foundation {

namespace {

using Operation = py::proj::Windows::Foundation::IAsyncOperation;
using Action = py::proj::Windows::Foundation::IAsyncActionWithProgress;

// The implementation object of an instance, or null with TypeError set for an instance that
// wasn't made by wrapping a platform operation.
template <typename Impl>
Impl* impl_of(PyObject* self) noexcept {
    auto* impl = static_cast<Impl*>(reinterpret_cast<py::AsyncProjectedObject*>(self)->async_impl);
    if (impl == nullptr) {
        PyErr_SetString(PyExc_TypeError, "the object is not bound to a platform operation");
    }
    return impl;
}

template <typename Impl>
void host_dealloc(PyObject* self) noexcept {
    PyTypeObject* type = Py_TYPE(self);
    auto* async = reinterpret_cast<py::AsyncProjectedObject*>(self);
    delete static_cast<Impl*>(async->async_impl);
    async->async_impl = nullptr;
    if (IInspectable* obj = async->obj) {
        async->obj = nullptr;
        obj->Release();
    }
    type->tp_free(self);
    Py_DECREF(type);
}

// Members forwarding to the implementation object's virtual operations.
template <typename Impl, PyObject* (Impl::*Op)(PyObject*) noexcept>
PyObject* with_args(PyObject* self, PyObject* args) noexcept {
    Impl* impl = impl_of<Impl>(self);
    return impl == nullptr ? nullptr : (impl->*Op)(args);
}

template <typename Impl, PyObject* (Impl::*Op)() noexcept>
PyObject* no_args(PyObject* self, PyObject* /*unused*/) noexcept {
    Impl* impl = impl_of<Impl>(self);
    return impl == nullptr ? nullptr : (impl->*Op)();
}

template <typename Impl, PyObject* (Impl::*Op)() noexcept>
PyObject* read(PyObject* self, void* /*closure*/) noexcept {
    Impl* impl = impl_of<Impl>(self);
    return impl == nullptr ? nullptr : (impl->*Op)();
}

template <typename Impl, int (Impl::*Op)(PyObject*) noexcept>
int write(PyObject* self, PyObject* value, void* /*closure*/) noexcept {
    Impl* impl = impl_of<Impl>(self);
    return impl == nullptr ? -1 : (impl->*Op)(value);
}

template <typename Impl>
PyObject* wait(PyObject* self, PyObject* args) noexcept {
    PyObject* timeout = nullptr;
    if (PyArg_UnpackTuple(args, "wait", 1, 1, &timeout) == 0) {
        return nullptr;
    }
    Impl* impl = impl_of<Impl>(self);
    return impl == nullptr ? nullptr : impl->wait(timeout);
}

// __await__: the package module's coroutine over this operation.
PyObject* await_(PyObject* self) noexcept {
    const py::pyobj_handle package(PyImport_ImportModule("zorbic.windows.foundation"), py::steal);
    if (!package) {
        return nullptr;
    }
    const py::pyobj_handle coroutine(PyObject_CallMethod(package.get(), "_await", "O", self),
                                     py::steal);
    if (!coroutine) {
        return nullptr;
    }
    return PyObject_CallMethod(coroutine.get(), "__await__", nullptr);
}

// Rows both host types share, over the implementation interface Impl. __class_getitem__ makes
// the one host type of every result type subscriptable (IAsyncOperation[StorageFile]) for type
// annotations, as a class of a generic type would be.
#define COMMON_METHODS(Impl)                                                                 \
    {"cancel", with_args<Impl, &Impl::Cancel>, METH_VARARGS,                                 \
     "cancel(): asks the operation to stop."},                                               \
    {"close", with_args<Impl, &Impl::Close>, METH_VARARGS,                                   \
     "close(): releases the operation's resources; it must have finished."},                 \
    {"get_results", with_args<Impl, &Impl::GetResults>, METH_VARARGS,                        \
     "get_results(): the result of a finished operation."},                                  \
    {"get", no_args<Impl, &Impl::get>, METH_NOARGS,                                          \
     "get(): waits, without the interpreter lock, until the operation has finished and "     \
     "returns its result."},                                                                 \
    {"wait", wait<Impl>, METH_VARARGS,                                                       \
     "wait(timeout): waits at most `timeout` seconds and returns the status."},              \
    {"__class_getitem__", Py_GenericAlias, METH_O | METH_CLASS,                              \
     "__class_getitem__(item): the generic alias, for type annotations."}

#define COMMON_PROPERTIES(Impl)                                                              \
    {"completed", read<Impl, &Impl::get_Completed>, write<Impl, &Impl::put_Completed>,       \
     "The completion handler: a callable (operation, status), assignable once.", nullptr},   \
    {"error_code", read<Impl, &Impl::get_ErrorCode>, nullptr,                                \
     "The HResult of a failed operation.", nullptr},                                         \
    {"id", read<Impl, &Impl::get_Id>, nullptr, "The operation's id.", nullptr},              \
    {"status", read<Impl, &Impl::get_Status>, nullptr, "The AsyncStatus.", nullptr}

PyMethodDef operation_methods[] = {
    COMMON_METHODS(Operation),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef operation_properties[] = {
    COMMON_PROPERTIES(Operation),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef action_methods[] = {
    COMMON_METHODS(Action),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef action_properties[] = {
    {"progress", read<Action, &Action::get_Progress>, write<Action, &Action::put_Progress>,
     "The progress handler: a callable (action, progress).", nullptr},
    COMMON_PROPERTIES(Action),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot operation_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(py::refuse_new<"_IAsyncOperation">)},
    {Py_tp_dealloc, reinterpret_cast<void*>(host_dealloc<Operation>)},
    {Py_tp_methods, operation_methods},
    {Py_tp_getset, operation_properties},
    {Py_am_await, reinterpret_cast<void*>(await_)},
    {0, nullptr},
};

PyType_Slot action_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(py::refuse_new<"_IAsyncActionWithProgress">)},
    {Py_tp_dealloc, reinterpret_cast<void*>(host_dealloc<Action>)},
    {Py_tp_methods, action_methods},
    {Py_tp_getset, action_properties},
    {Py_am_await, reinterpret_cast<void*>(await_)},
    {0, nullptr},
};

}  // namespace

// _raise_canceled(): the error that get() raises for a canceled operation, for the awaiting
// code, which takes a finished operation's outcome without the blocking path.
PyObject* raise_canceled(PyObject* /*module*/, PyObject* /*unused*/) noexcept {
    return py::entry<nullptr>(
        []() -> PyObject* { zorbic::throw_hresult(HRESULT_FROM_WIN32(ERROR_CANCELLED)); });
}

PyType_Spec async_operation_spec = {
    "zorbic._zorbic_windows_foundation._IAsyncOperation",
    sizeof(py::AsyncProjectedObject),
    0,
    Py_TPFLAGS_DEFAULT,
    operation_slots,
};

PyType_Spec async_action_spec = {
    "zorbic._zorbic_windows_foundation._IAsyncActionWithProgress",
    sizeof(py::AsyncProjectedObject),
    0,
    Py_TPFLAGS_DEFAULT,
    action_slots,
};

}  // namespace foundation
