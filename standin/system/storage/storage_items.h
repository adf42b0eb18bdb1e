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

// When a stream opened for writing claims its file as the file's one writer (file_stream.cpp):
// from its opening on (StorageFile.OpenAsync), or only from each BeginWriting to its
// EndWriting (the transcode engine's destination, claimed by each run).
enum class write_claim { at_open, while_writing };

// Opens the host file at `path` as a Windows.Storage.Streams.FileRandomAccessStream: Read opens
// it for reading only, ReadWrite for both; neither creates it. S_OK, or the Windows code of the
// host's error (HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) for a missing file), E_ACCESSDENIED
// for what is not a regular file, ERROR_SHARING_VIOLATION when another writer holds the file
// and `claim` is at_open. Exported for the engine's library.
STANDIN_EXPORT HRESULT open_file_stream(const std::string& path, abi::FileAccessMode mode,
                                        ref<abi::IRandomAccessStream>* stream,
                                        write_claim claim = write_claim::at_open) noexcept;

// A new, empty Windows.Storage.Streams.InMemoryRandomAccessStream. Throws std::bad_alloc.
ref<abi::IRandomAccessStream> make_memory_stream();

}  // namespace zorbic::standin
