// The interpreter's datetime C API (the "datetime.datetime_CAPI" capsule), imported once for the
// time span conversions and the boxing's timedelta test.
#pragma once

#include <Python.h>

#include <datetime.h>

namespace py {

// Lock held. The capsule's record: imported on first use and kept for the life of the process
// (borrowed). Null with the import's error set when it fails; the next call tries again.
PyDateTime_CAPI* datetime_capi() noexcept;

}  // namespace py
