// The binding runtime that every projected namespace module uses: object layouts, the runtime
// module's record, guards, exception translation, converters, the call protocol of members and
// the hooks every projected class carries.
#pragma once

#include "runtime/api.h"
#include "runtime/array.h"
#include "runtime/async.h"
#include "runtime/boxing.h"
#include "runtime/class_hooks.h"
#include "runtime/com_array.h"
#include "runtime/converters.h"
#include "runtime/exceptions.h"
#include "runtime/guards.h"
#include "runtime/handlers.h"
#include "runtime/interpreter_exit.h"
#include "runtime/members.h"
#include "runtime/object.h"
#include "runtime/probe.h"
#include "runtime/projection.h"
#include "runtime/runtime_api.h"
#include "runtime/wrap.h"
