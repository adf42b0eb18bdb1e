#include "runtime/wrap.h"

namespace py {

PyObject* detail::backing_object(IUnknown* reference) {
    zorbic::com_ptr<zorbic::abi::IPythonObjectSource> source;
    // Only whether an interface came back matters, not the code.
    (void)reference->QueryInterface(zorbic::abi::iid_v<zorbic::abi::IPythonObjectSource>,
                                    source.put_void());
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
    if (!is_projected(obj)) {
        PyErr_SetString(PyExc_TypeError, "not a System.Object");
        throw python_exception{};
    }
    IInspectable* inner = platform_object(obj);
    if (inner == nullptr) {
        return {};
    }
    zorbic::com_ptr<IInspectable> result;
    zorbic::check_hresult(
        inner->QueryInterface(zorbic::abi::iid_v<IInspectable>, result.put_void()));
    return result;
}

}  // namespace py
