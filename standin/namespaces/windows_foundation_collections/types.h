// The type specs of zorbic._zorbic_windows_foundation_collections, for module initialisation.
#pragma once

#include <Python.h>

namespace collections {

// PropertySet, the activatable class, and _IPropertySet, the type under which property sets
// cross as parameters and results. Both are mappings from str to values (property_set.cpp).
extern PyType_Spec property_set_spec;
extern PyType_Spec property_set_interface_spec;

}  // namespace collections
