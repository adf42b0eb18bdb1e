// The system's own libraries beside it: loading one of the files that ship next to a library of
// the system (the transcode engine beside combase, the engine's filters beside the engine), as
// Windows loads its media libraries from its own directory. The flat API (LoadLibraryExW,
// GetProcAddress, ...) is in libraries.cpp.
//
// Concurrency: any thread. A library loaded here is never unloaded (its handle is kept for the
// life of the process; the libraries are linked -z nodelete), since pool threads may run its
// code until the process ends.
#pragma once

#include <string>
#include <string_view>

#include "standin/system/core/export.h"
#include "standin/win32.h"

namespace zorbic::standin {

// A library that loaded, or why it did not: `code` is S_OK with `handle` set, or the Windows
// code of the failure with `reason` saying what the loader found (the file is missing, is not
// a library, lacks a library it needs).
struct library_load {
    HMODULE handle = nullptr;
    HRESULT code = S_OK;
    std::string reason;
};

// Loads `path`: an absolute path, or a bare file name looked for only in the directory of the
// library that contains `address` (never a search). Binds every symbol at once, keeps the
// library's symbols to itself, and registers it so that GetModuleHandleW finds it by file name.
STANDIN_EXPORT library_load load_library_beside(const void* address, std::string_view path);

// A text slot of the calling thread for the libraries loaded here (the engine keeps the last
// error its libraries logged on the thread there), since they load while the system's threads
// already run and so keep no thread-locals of their own: AddressSanitizer's leak check misreads
// the thread-local blocks of a library loaded after a thread started (its tracer crashed at exit).
// This one is combase's, which loads before any thread of the system starts. Calling thread;
// the text goes when the thread ends.
STANDIN_EXPORT std::string& library_thread_text() noexcept;

}  // namespace zorbic::standin
