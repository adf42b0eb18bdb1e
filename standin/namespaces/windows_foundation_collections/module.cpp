// zorbic._zorbic_windows_foundation_collections: PropertySet, creatable from Python, and the
// interface type _IPropertySet under which property sets cross as parameters.
#include <Python.h>

#include "runtime/module_init.h"
#include "runtime/projections/collections.h"
#include "runtime/pybase.h"

namespace {

using zorbic::abi::IPropertySet;

PyMethodDef property_set_methods[] = {
    {"_assign_array_", py::assign_array<IPropertySet>, METH_O | METH_STATIC, nullptr},
    {"_from", py::from<IPropertySet>, METH_O | METH_STATIC, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot property_set_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(py::activate_new<IPropertySet>)},
    {Py_tp_dealloc, reinterpret_cast<void*>(py::projected_dealloc)},
    {Py_tp_methods, property_set_methods},
    {0, nullptr},
};

PyType_Spec property_set_spec = {
    "zorbic._zorbic_windows_foundation_collections.PropertySet",
    sizeof(py::ProjectedObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    property_set_slots,
};

PyType_Slot interface_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(py::refuse_new<"_IPropertySet">)},
    {Py_tp_dealloc, reinterpret_cast<void*>(py::projected_dealloc)},
    {Py_tp_methods, property_set_methods},
    {0, nullptr},
};

PyType_Spec interface_spec = {
    "zorbic._zorbic_windows_foundation_collections._IPropertySet",
    sizeof(py::ProjectedObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    interface_slots,
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_zorbic_windows_foundation_collections",
    "Windows.Foundation.Collections",
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__zorbic_windows_foundation_collections() {
    return py::create_module(&module_def, {&property_set_spec, &interface_spec});
}
