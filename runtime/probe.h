// The per-member availability cache: each wrapper that probes owns one process-wide pair of
// flags, written once by its first successful probe and never reset. Read and written only with
// the interpreter lock held, so the flags need no synchronisation of their own.
#pragma once

#include <cstdint>

#include "platform/abi/win32.h"

namespace py {

struct probe_cache {
    bool probed = false;
    bool present = false;
};

// Lock held. Whether the method with this many input parameters exists on the running system,
// asked of ApiInformation once per cache. A failing probe raises the platform error and stores
// nothing, so the next call asks again. The names must outlive the call (static text).
bool method_present(probe_cache& cache, zorbic::wstring_view type_name,
                    zorbic::wstring_view method_name, std::uint32_t arity);

// Lock held. As method_present, for a property.
bool property_present(probe_cache& cache, zorbic::wstring_view type_name,
                      zorbic::wstring_view property_name);

}  // namespace py
