// Python names of the Windows.Storage and Windows.Storage.Streams types that namespace modules
// exchange, and the platform names their members probe.
//
// An IStorageFile reference crosses as "_IStorageFile", the name the transcoding module looks
// up; the storage module binds that name to its StorageFile type, the one class of this system
// that implements the interface, so that files come back from operations as StorageFile. An
// IRandomAccessStream crosses as the interface type "_IRandomAccessStream", whose members (and
// InMemoryRandomAccessStream's, which are the same) probe the interface's platform name.
#pragma once

#include "platform/abi/storage.h"
#include "platform/abi/streams.h"
#include "runtime/projection.h"

PY_PROJECT_CLASS(zorbic::abi::IStorageFile, "zorbic.windows.storage._IStorageFile",
                 ZORBIC_W("Windows.Storage.StorageFile"));
PY_PROJECT_CLASS(zorbic::abi::IStorageFolder, "zorbic.windows.storage.StorageFolder",
                 ZORBIC_W("Windows.Storage.StorageFolder"));
PY_PROJECT_TYPE(zorbic::abi::CreationCollisionOption,
                "zorbic.windows.storage.CreationCollisionOption");
PY_PROJECT_TYPE(zorbic::abi::FileAccessMode, "zorbic.windows.storage.FileAccessMode");

PY_PROJECT_CLASS(zorbic::abi::IRandomAccessStream,
                 "zorbic.windows.storage.streams._IRandomAccessStream",
                 ZORBIC_W("Windows.Storage.Streams.IRandomAccessStream"));
