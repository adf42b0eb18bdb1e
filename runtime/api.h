// The process-wide pointer to the runtime module's record of entry points, and the lookups
// built on it. The pointer is written once, by a namespace module's initialisation, before any
// of its types exists; everything else only reads it. Lock held for every call here.
#pragma once

#include <Python.h>

#include <string_view>

#include "runtime/exceptions.h"
#include "runtime/runtime_api.h"

namespace py {

// Written by module initialisation (whatever the capsule import gave), never reset.
extern const RuntimeApi* runtime_api;

// The type registered under a dotted public name, borrowed; null with the lookup's error set.
inline PyObject* find_type(std::string_view dotted_name) noexcept {
    const TypeName name{dotted_name.data(), dotted_name.size()};
    return runtime_api->get_type_by_name(&name);
}

// As find_type, throwing python_exception on failure.
inline PyTypeObject* lookup_type(std::string_view dotted_name) {
    return reinterpret_cast<PyTypeObject*>(check(find_type(dotted_name)));
}

// The common base type of all projected objects, borrowed; throws python_exception.
inline PyTypeObject* object_type() { return check(runtime_api->get_object_type()); }

}  // namespace py
