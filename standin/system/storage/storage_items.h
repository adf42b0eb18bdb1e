// What the storage stand-ins make for one another and for the transcode engine: storage files
// over host paths, and random-access streams over host files and memory. Any thread.
#pragma once

#include <string>

#include "platform/abi/storage.h"
#include "platform/abi/streams.h"
#include "standin/system/core/export.h"
#include "standin/system/core/ref.h"

namespace zorbic::standin {

// A Windows.Storage.StorageFile for `path`, a normal absolute path (host_files.h) of a file
// that existed when it was looked up. Throws std::bad_alloc.
ref<abi::IStorageFile> make_storage_file(std::string path);

// Opens the host file at `path` as a Windows.Storage.Streams.FileRandomAccessStream: Read opens
// it for reading only, ReadWrite for both; neither creates it. S_OK, or the Windows code of the
// host's error (HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) for a missing file). Exported for the
// engine's library.
STANDIN_EXPORT HRESULT open_file_stream(const std::string& path, abi::FileAccessMode mode,
                                        ref<abi::IRandomAccessStream>* stream) noexcept;

// A new, empty Windows.Storage.Streams.InMemoryRandomAccessStream. Throws std::bad_alloc.
ref<abi::IRandomAccessStream> make_memory_stream();

}  // namespace zorbic::standin
