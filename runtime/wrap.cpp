/*
 * Links Python objects and platform objects in both directions: one function fetches the Python
 * object behind a platform reference, the other gives an owned IInspectable for a projected
 * instance.
 */
#include "runtime/wrap.h"

namespace py {

PyObject* detail::backing_object(IUnknown* reference) {
    // Only whether an interface came back matters, not the code.
    const auto source = zorbic::try_as<zorbic::abi::IPythonObjectSource>(reference);
    if (!source) {
        return nullptr;
    }
    PyObject* backing = nullptr;
    zorbic::check_hresult(source->GetBackingObject(&backing));
    return backing;
}

zorbic::com_ptr<IInspectable> inspectable_from(PyObject* obj) {
    require_object(obj);
    if (obj == Py_None) {
        return {};
    }
    // Must precede platform_object, which reads the instance's memory by the ProjectedObject
    // layout.
    if (!is_projected(obj)) {
        PyErr_SetString(PyExc_TypeError, "not a System.Object");
        throw python_exception{};
    }
    IInspectable* inner = platform_object(obj);
    if (inner == nullptr) {
        return {};
    }
    return zorbic::as<IInspectable>(inner);
}

}  // namespace py
