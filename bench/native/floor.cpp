// _bench_floor: the floor of the call-overhead benchmark. A minimal hand-written extension type,
// Transcoder, with the benchmarked members of MediaTranscoder under the same Python names and
// calling conventions (METH_VARARGS methods, getset properties, tp_new), each doing only what
// the member must: the exact argument count, one availability answer kept in a static flag,
// the same conversions, the interpreter lock given up around the vtable call, the result.
//
// Instances have the projected layout (object head and one owned IMediaTranscoder reference,
// released at deallocation). Every entry point runs with the interpreter lock held and gives
// it up only around its platform call; the constructor and `_from` keep it throughout, as the
// module's do.
#include <Python.h>

#include "bench/native/comparator_support.h"

namespace {

using bench::IMediaTranscoder;
using bench::owned_hstring;
using bench::owned_ref;
using bench::probe_flag;

struct TranscoderObject {
    PyObject_HEAD
    IMediaTranscoder* obj;  // owned; set at construction, never changed
};

PyTypeObject* transcoder_type = nullptr;  // the module's type; written once at init

IMediaTranscoder* self_of(PyObject* self) noexcept {
    return reinterpret_cast<TranscoderObject*>(self)->obj;
}

bool check_count(PyObject* args, Py_ssize_t arity) noexcept {
    if (PyTuple_GET_SIZE(args) == arity) [[likely]] {
        return true;
    }
    PyErr_SetString(PyExc_TypeError, "Invalid parameter count");
    return false;
}

// A new instance owning `reference` (taken over). Lock held.
PyObject* wrap_owned(PyTypeObject* type, IMediaTranscoder* reference) noexcept {
    PyObject* instance = type->tp_alloc(type, 0);
    if (instance == nullptr) {
        reference->Release();
        return nullptr;
    }
    reinterpret_cast<TranscoderObject*>(instance)->obj = reference;
    return instance;
}

PyObject* transcoder_new(PyTypeObject* type, PyObject* args, PyObject* kwds) noexcept {
    if (kwds != nullptr && PyDict_GET_SIZE(kwds) != 0) {
        PyErr_SetString(PyExc_TypeError, "keyword arguments not supported");
        return nullptr;
    }
    if (!check_count(args, 0)) {
        return nullptr;
    }
    IMediaTranscoder* reference = nullptr;
    if (const HRESULT hr = bench::activate_transcoder(&reference); FAILED(hr)) {
        bench::set_platform_error(hr);
        return nullptr;
    }
    return wrap_owned(type, reference);
}

void transcoder_dealloc(PyObject* self) noexcept {
    PyTypeObject* type = Py_TYPE(self);
    if (IMediaTranscoder* obj = self_of(self)) {
        reinterpret_cast<TranscoderObject*>(self)->obj = nullptr;
        obj->Release();
    }
    type->tp_free(self);
    Py_DECREF(type);
}

PyObject* get_always_reencode(PyObject* self, void* /*closure*/) noexcept {
    static probe_flag flag;
    if (!bench::require_property(flag, u"AlwaysReencode")) {
        return nullptr;
    }
    boolean value = 0;
    HRESULT hr;
    Py_BEGIN_ALLOW_THREADS;
    hr = self_of(self)->get_AlwaysReencode(&value);
    Py_END_ALLOW_THREADS;
    if (FAILED(hr)) {
        bench::set_platform_error(hr);
        return nullptr;
    }
    return PyBool_FromLong(value);
}

int set_always_reencode(PyObject* self, PyObject* value, void* /*closure*/) noexcept {
    if (value == nullptr) {
        PyErr_SetString(PyExc_AttributeError, "can't delete attribute");
        return -1;
    }
    static probe_flag flag;
    if (!bench::require_property(flag, u"AlwaysReencode")) {
        return -1;
    }
    const int truth = PyObject_IsTrue(value);
    if (truth < 0) {
        return -1;
    }
    HRESULT hr;
    Py_BEGIN_ALLOW_THREADS;
    hr = self_of(self)->put_AlwaysReencode(static_cast<boolean>(truth));
    Py_END_ALLOW_THREADS;
    if (FAILED(hr)) {
        bench::set_platform_error(hr);
        return -1;
    }
    return 0;
}

PyObject* add_audio_effect(PyObject* self, PyObject* args) noexcept {
    static probe_flag flag;
    if (!check_count(args, 1) || !bench::require_method(flag, u"AddAudioEffect", 1)) {
        return nullptr;
    }
    owned_hstring id;
    if (!bench::hstring_from_str(PyTuple_GET_ITEM(args, 0), id)) {
        return nullptr;
    }
    HRESULT hr;
    Py_BEGIN_ALLOW_THREADS;
    hr = self_of(self)->AddAudioEffect(id.get());
    Py_END_ALLOW_THREADS;
    if (FAILED(hr)) {
        bench::set_platform_error(hr);
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject* add_audio_effect_with_settings(PyObject* self, PyObject* args) noexcept {
    static probe_flag flag;
    if (!check_count(args, 3) || !bench::require_method(flag, u"AddAudioEffect", 3)) {
        return nullptr;
    }
    owned_hstring id;
    if (!bench::hstring_from_str(PyTuple_GET_ITEM(args, 0), id)) {
        return nullptr;
    }
    const int required = PyObject_IsTrue(PyTuple_GET_ITEM(args, 1));
    if (required < 0) {
        return nullptr;
    }
    owned_ref<bench::IPropertySet> settings;
    if (!bench::property_set_from(PyTuple_GET_ITEM(args, 2), settings)) {
        return nullptr;
    }
    HRESULT hr;
    Py_BEGIN_ALLOW_THREADS;
    hr = self_of(self)->AddAudioEffectWithSettings(id.get(), static_cast<boolean>(required),
                                                   settings.get());
    Py_END_ALLOW_THREADS;
    if (FAILED(hr)) {
        bench::set_platform_error(hr);
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject* clear_effects(PyObject* self, PyObject* args) noexcept {
    static probe_flag flag;
    if (!check_count(args, 0) || !bench::require_method(flag, u"ClearEffects", 0)) {
        return nullptr;
    }
    HRESULT hr;
    Py_BEGIN_ALLOW_THREADS;
    hr = self_of(self)->ClearEffects();
    Py_END_ALLOW_THREADS;
    if (FAILED(hr)) {
        bench::set_platform_error(hr);
        return nullptr;
    }
    Py_RETURN_NONE;
}

// `_from(obj)`: a Transcoder (or None) cast to a new Transcoder over the same platform object.
PyObject* from(PyObject* /*unused*/, PyObject* obj) noexcept {
    if (obj == Py_None) {
        Py_RETURN_NONE;
    }
    if (!PyObject_TypeCheck(obj, transcoder_type)) {
        PyErr_SetString(PyExc_TypeError, "not a System.Object");
        return nullptr;
    }
    IMediaTranscoder* target = nullptr;
    if (const HRESULT hr = bench::transcoder_from(self_of(obj), &target); FAILED(hr)) {
        bench::set_platform_error(hr);
        return nullptr;
    }
    return wrap_owned(transcoder_type, target);
}

PyMethodDef transcoder_methods[] = {
    {"add_audio_effect", add_audio_effect, METH_VARARGS, nullptr},
    {"add_audio_effect_with_settings", add_audio_effect_with_settings, METH_VARARGS, nullptr},
    {"clear_effects", clear_effects, METH_VARARGS, nullptr},
    {"_from", from, METH_O | METH_STATIC, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef transcoder_properties[] = {
    {"always_reencode", get_always_reencode, set_always_reencode, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot transcoder_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(transcoder_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(transcoder_dealloc)},
    {Py_tp_methods, transcoder_methods},
    {Py_tp_getset, transcoder_properties},
    {0, nullptr},
};

PyType_Spec transcoder_spec = {
    "_bench_floor.Transcoder", sizeof(TranscoderObject), 0, Py_TPFLAGS_DEFAULT, transcoder_slots,
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_bench_floor",
    "The hand-written floor of the call-overhead benchmark.",
    -1,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__bench_floor() {
    PyObject* module = PyModule_Create(&module_def);
    if (module == nullptr) {
        return nullptr;
    }
    PyObject* type = PyType_FromSpec(&transcoder_spec);
    if (type == nullptr || PyModule_AddObjectRef(module, "Transcoder", type) < 0) {
        Py_XDECREF(type);
        Py_DECREF(module);
        return nullptr;
    }
    transcoder_type = reinterpret_cast<PyTypeObject*>(type);  // the module's reference keeps it
    Py_DECREF(type);
    return module;
}
