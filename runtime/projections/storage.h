// Python names of the Windows.Storage and Windows.Storage.Streams types that namespace modules
// exchange.
#pragma once

#include "platform/abi/storage.h"
#include "platform/abi/streams.h"
#include "runtime/projection.h"

PY_PROJECT_TYPE(zorbic::abi::IStorageFile, "zorbic.windows.storage._IStorageFile");
PY_PROJECT_TYPE(zorbic::abi::IRandomAccessStream,
                "zorbic.windows.storage.streams._IRandomAccessStream");
