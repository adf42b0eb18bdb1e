// The stand-ins' private access to the bytes behind the project's storage objects, for the
// transcode engine and the tests (through the namespace modules' stand-in-only members). Never
// documented outward and never used by the transcoding module: on Windows none of this exists.
//
//   IStandinStreamAccess   every random-access stream of the stand-in (memory and file
//                          streams): synchronous, positional reads and writes, the size, the
//                          identity of the host file behind it, and the claim of one writer.
//                          The stream's own Position is neither used nor moved.
//   IStandinStorageItem    storage files and folders: the item's path in the host's file system.
//   IStandinMediaSource    media sources: what the source was created over.
//
// Each member starts with STANDIN_ENTER under the implementing runtime class's name and the
// member's name below ("ReadAt", "WriteAt", ...), so a test can fail or slow them with
// zorbic.standin's fail_next / delay_next. Every member may be called from any thread.
#pragma once

#include "platform/abi/base.h"
#include "platform/abi/media_core.h"
#include "platform/abi/storage.h"
#include "platform/abi/streams.h"

namespace zorbic::standin {

struct IStandinStreamAccess : IUnknown {
    // Reads up to `count` bytes at `offset` into `buffer`; *read is 0 at or past the end.
    virtual HRESULT STDMETHODCALLTYPE ReadAt(UINT64 offset, BYTE* buffer, UINT32 count,
                                             UINT32* read) = 0;
    // Writes `count` bytes at `offset`, growing the stream (with zeros) as needed. Fails with
    // E_ACCESSDENIED on a stream opened for reading only.
    virtual HRESULT STDMETHODCALLTYPE WriteAt(UINT64 offset, const BYTE* buffer, UINT32 count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSize(UINT64* size) = 0;
    // Truncates or extends (with zeros); E_ACCESSDENIED on a read-only stream.
    virtual HRESULT STDMETHODCALLTYPE SetSize(UINT64 size) = 0;
    // The host file the stream reads and writes, by the identity the host's file system gives
    // it (the same through every path, hard link or symbolic link to it): S_OK with its device
    // and file number, S_FALSE with both 0 for a stream over memory.
    virtual HRESULT STDMETHODCALLTYPE GetFileIdentity(UINT64* device, UINT64* file) = 0;
    // Claims the stream for one writer (a transcode run) until EndWriting. Fails with
    // HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION) while another claim on this stream holds it,
    // or, for a stream over a host file, while another open file writes that file (a stream
    // opened for writing, a run through another stream; in any process); with E_ACCESSDENIED
    // on a stream opened for reading.
    virtual HRESULT STDMETHODCALLTYPE BeginWriting() = 0;
    // Ends the claim that BeginWriting made; E_ILLEGAL_METHOD_CALL when there is none.
    virtual HRESULT STDMETHODCALLTYPE EndWriting() = 0;
};

struct IStandinStorageItem : IUnknown {
    // The item's path (UTF-8), valid as long as the item: items are immutable.
    virtual HRESULT STDMETHODCALLTYPE GetHostPath(const char** path) = 0;
};

struct IStandinMediaSource : IUnknown {
    // What the source was created over: exactly one of *file and *stream is set (new
    // references).
    virtual HRESULT STDMETHODCALLTYPE GetContent(abi::IStorageFile** file,
                                                 abi::IRandomAccessStream** stream) = 0;
};

}  // namespace zorbic::standin

ZORBIC_IID(zorbic::standin::IStandinStreamAccess, "3B8E5C71-2D4A-4F0E-9A61-7C5D2E8B4F13");
ZORBIC_IID(zorbic::standin::IStandinStorageItem, "6A1F0D92-5B3C-4E87-8D24-9F0E3C6B1A57");
ZORBIC_IID(zorbic::standin::IStandinMediaSource, "C45E9B08-7F16-4A2D-B3E9-0D8A6C5F2E91");
