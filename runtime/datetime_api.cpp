#include "runtime/datetime_api.h"

namespace py {

namespace {

// Null until the first import succeeds. Lock held.
PyDateTime_CAPI* datetime_api = nullptr;

}  // namespace

PyDateTime_CAPI* datetime_capi() noexcept {
    if (datetime_api == nullptr) {
        datetime_api = static_cast<PyDateTime_CAPI*>(PyCapsule_Import(PyDateTime_CAPSULE_NAME, 0));
    }
    return datetime_api;
}

}  // namespace py
