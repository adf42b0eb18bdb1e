// The binding runtime that every projected namespace module uses: object layouts, the runtime
// module's record, guards, exception translation, converters, the call protocol of members and
// the hooks every projected class carries.
//
// The shorthand of every comment in runtime/, module/ and the namespace modules:
// - "lock held": the caller holds the interpreter lock (the GIL) on entry, and it is held again
//   on return, even where the function gives it up in between (release_gil).
// - "any thread": callable on any thread, with or without the lock or a thread state; such code
//   touches no Python object unless it first enters through an interpreter_admission.
// - "raises the platform error": throws the C++ form of a failing platform code (hresult_error,
//   or std::bad_alloc for out of memory); the entry point turns it into the OSError Windows
//   would raise. "Raises" alone means a Python error is set and python_exception is thrown.
// - "borrowed reference": the callee neither gives nor takes a reference; the caller's stays
//   valid for the call. "New reference": the receiver owns one reference and must release it.
//   Holders take a raw reference with `steal` or `borrow` (platform/ownership.h).
// - "noexcept entry point": a function the interpreter or the platform calls. It lets no
//   exception out: it has exactly one catch-all (py::entry, runtime/entry.h, for the
//   interpreter's slots; to_hresult for platform callbacks) and reports failure as its slot
//   wants (null, -1, false or an HRESULT) with the Python error set.
#pragma once

#include "runtime/api.h"
#include "runtime/array.h"
#include "runtime/async.h"
#include "runtime/boxing.h"
#include "runtime/class_hooks.h"
#include "runtime/com_array.h"
#include "runtime/converters.h"
#include "runtime/entry.h"
#include "runtime/exceptions.h"
#include "runtime/guards.h"
#include "runtime/handlers.h"
#include "runtime/interpreter_exit.h"
#include "runtime/literals.h"
#include "runtime/members.h"
#include "runtime/object.h"
#include "runtime/probe.h"
#include "runtime/projection.h"
#include "runtime/runtime_api.h"
#include "runtime/wrap.h"
