// standin.python_backed(projected, backing): makes a platform object stand for a Python object,
// as a platform object implemented in Python would. A small COM object implementing
// IPythonObjectSource, which hands out `backing`, is attached to the platform object behind
// `projected`; the result is a second projected object of the same Python type over the same
// platform object.
//
// Life cycle and threads: the source object holds one reference to `backing` and is itself
// reference-counted with atomics; the platform keeps it while it is attached and may release
// it on any thread (a pool thread that drops the platform object last). It therefore takes the
// interpreter lock (PyGILState_Ensure) to hand out or drop its Python reference. Once the
// interpreter is finalizing it no longer touches Python and leaks the reference instead, since
// taking the lock then could hang or terminate a platform thread. It belongs to the project,
// not to the stand-in, so it has its own IUnknown and is not counted as a live stand-in object.
#include <Python.h>

#include <atomic>
#include <new>

#include "platform/abi/base.h"
#include "platform/com_ptr.h"
#include "platform/hresult_error.h"
#include "runtime/entry.h"
#include "runtime/exceptions.h"
#include "runtime/guards.h"
#include "runtime/object.h"
#include "runtime/runtime_api.h"
#include "standin/control.h"
#include "standin/control/functions.h"

namespace zorbic::control {
namespace {

class PythonObjectSource final : public abi::IPythonObjectSource {
  public:
    // Lock held. Takes a reference of its own to `backing`.
    explicit PythonObjectSource(PyObject* backing) noexcept : backing_(Py_NewRef(backing)) {}
    PythonObjectSource(const PythonObjectSource&) = delete;
    PythonObjectSource& operator=(const PythonObjectSource&) = delete;

    // Any thread.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (iid == abi::iid_v<IUnknown> || iid == abi::iid_v<abi::IPythonObjectSource> ||
            iid == abi::iid_v<IAgileObject>) {
            AddRef();
            *object = static_cast<abi::IPythonObjectSource*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Any thread.
    ULONG STDMETHODCALLTYPE AddRef() override {
        return references_.fetch_add(1, std::memory_order_relaxed) + 1;
    }
    // Any thread; the last release drops `backing` (taking the lock) and frees the object.
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG remaining = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (remaining == 0) {
            delete this;
        }
        return remaining;
    }
    // Any thread; takes the lock to hand out a new reference to `backing`.
    HRESULT STDMETHODCALLTYPE GetBackingObject(_object** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        py::ensure_gil locked;
        *object = Py_NewRef(backing_);
        return S_OK;
    }

  private:
    ~PythonObjectSource() {
        if (!Py_IsInitialized() || _Py_IsFinalizing()) {
            return;  // the interpreter is going away: leak `backing` rather than touch it
        }
        py::ensure_gil locked;
        Py_DECREF(backing_);
    }

    std::atomic<ULONG> references_{1};
    PyObject* backing_;  // owned
};

// The runtime's projected-object base type, fetched on first use. Lock held.
PyTypeObject* projected_base_type() {
    static PyTypeObject* base = nullptr;
    if (base == nullptr) {
        auto* api =
            static_cast<const py::RuntimeApi*>(PyCapsule_Import(py::runtime_capsule_name, 0));
        if (api == nullptr) {
            return nullptr;
        }
        base = api->get_object_type();
    }
    return base;
}

}  // namespace

PyObject* python_backed(PyObject*, PyObject* args, PyObject* kwargs) {
    const char* kwlist[] = {"projected", "backing", nullptr};
    PyObject* projected = nullptr;
    PyObject* backing = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO:python_backed", const_cast<char**>(kwlist),
                                     &projected, &backing)) {
        return nullptr;
    }
    PyTypeObject* base = projected_base_type();
    if (base == nullptr) {
        return nullptr;
    }
    if (!PyObject_TypeCheck(projected, base)) {
        PyErr_Format(PyExc_TypeError, "python_backed: expected a projected object, not %s",
                     Py_TYPE(projected)->tp_name);
        return nullptr;
    }
    IInspectable* platform_object = reinterpret_cast<py::ProjectedObject*>(projected)->obj;
    if (platform_object == nullptr) {
        PyErr_SetString(PyExc_ValueError,
                        "python_backed: the projected object has no platform object");
        return nullptr;
    }

    PyTypeObject* type = Py_TYPE(projected);
    py::pyobj_handle result(type->tp_alloc(type, 0), py::steal);
    if (!result) {
        return nullptr;
    }
    com_ptr<abi::IPythonObjectSource> source(new (std::nothrow) PythonObjectSource(backing), steal);
    if (!source) {
        return PyErr_NoMemory();
    }
    HRESULT hr = S_OK;
    {
        py::release_gil unlocked;
        hr = standin_attach_object_source(platform_object, source.get());
    }
    return py::entry<nullptr>([&] {
        check_hresult(hr);
        platform_object->AddRef();
        reinterpret_cast<py::ProjectedObject*>(result.get())->obj = platform_object;
        return result.release();
    });
}

}  // namespace zorbic::control
