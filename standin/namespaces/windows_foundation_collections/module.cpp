// zorbic._zorbic_windows_foundation_collections: PropertySet, creatable from Python, and the
// interface type _IPropertySet under which property sets cross as parameters and results.
// Single-phase initialisation, once per process, with the interpreter lock held.
#include <Python.h>

#include "runtime/module_init.h"
#include "standin/namespaces/windows_foundation_collections/types.h"

namespace {

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_zorbic_windows_foundation_collections",
    "Windows.Foundation.Collections: property sets, maps from str keys to values.",
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__zorbic_windows_foundation_collections() {
    return py::create_module(
        &module_def, {&collections::property_set_spec, &collections::property_set_interface_spec});
}
