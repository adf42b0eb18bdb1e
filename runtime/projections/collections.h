// Python names of the Windows.Foundation.Collections types that namespace modules exchange.
// IPropertySet is both an interface parameter (its Python type "_IPropertySet") and the
// default interface of the activatable class PropertySet.
#pragma once

#include "platform/abi/collections.h"
#include "runtime/projection.h"

PY_PROJECT_CLASS(zorbic::abi::IPropertySet, "zorbic.windows.foundation.collections._IPropertySet",
                 ZORBIC_W("Windows.Foundation.Collections.PropertySet"));
