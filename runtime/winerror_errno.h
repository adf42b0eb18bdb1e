// The interpreter's Windows mapping of an error code to an errno (a FACILITY_WIN32 code is
// unwrapped to its Win32 error first; the default is EINVAL), given as this host's errno
// values so that OSError picks the subclass it picks on Windows.
#pragma once

namespace py {

// Any thread; pure.
int errno_from_winerror(int winerror) noexcept;

}  // namespace py
