// Python names of the Windows.Foundation.Collections types that namespace modules exchange.
#pragma once

#include "platform/abi/collections.h"
#include "runtime/projection.h"

PY_PROJECT_TYPE(zorbic::abi::IPropertySet, "zorbic.windows.foundation.collections._IPropertySet");
