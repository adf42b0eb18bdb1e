// Python names of the Windows.Foundation types that namespace modules exchange.
#pragma once

#include "platform/abi/foundation.h"
#include "runtime/projection.h"

PY_PROJECT_TYPE(zorbic::abi::AsyncStatus, "zorbic.windows.foundation.AsyncStatus");
