// Windows.Storage.Streams.FileRandomAccessStream (agile), as StorageFile.OpenAsync and the
// transcode engine open it: a random-access stream over one open host file descriptor, read
// and written with pread/pwrite at the offsets asked for.
//
// Only regular files open as streams: a FIFO, a device, a socket or a folder is refused with
// E_ACCESSDENIED, and never opened in a way that could block (a FIFO's open waits for the other
// end) or take a terminal. A file has one writer at a time, as Windows' sharing rules have it:
// the writer holds an exclusive advisory lock (flock) on its open file, so a second writer, in
// this process or another, is refused with HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION) until
// the first lets go. The writer is the stream itself, from its opening on, when StorageFile's
// OpenAsync opened it (write_claim::at_open); for the transcode engine's destination it is
// each run, from BeginWriting to EndWriting (write_claim::while_writing), so that a prepared
// transcode that is not running keeps nobody out. Readers take no lock.
//
// Life cycle: the descriptor is opened by open_file_stream and closed when the last reference
// goes (which ends its lock). Concurrency: the stream's mutex (random_access_stream.h)
// serialises the calls that use the descriptor; any thread.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "standin/system/storage/host_files.h"
#include "standin/system/storage/random_access_stream.h"
#include "standin/system/storage/storage_items.h"

namespace zorbic::standin {
namespace {

// Makes the open file `fd` this process's one writer of it; S_OK, or ERROR_SHARING_VIOLATION
// when another open file holds the lock. A file system that keeps no such locks can't keep
// writers apart: the open goes ahead there, as it did before locks were taken.
HRESULT take_write_lock(int fd) noexcept {
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return S_OK;
        }
        if (errno == EWOULDBLOCK) {
            return HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION);
        }
        if (errno != EINTR) {
            return S_OK;
        }
    }
}

class file_stream final : public random_access_stream<file_stream> {
  public:
    static constexpr const char* class_name = "Windows.Storage.Streams.FileRandomAccessStream";

    // `fd` is locked already when the stream writes from its opening on.
    file_stream(int fd, bool writable, write_claim claim) noexcept
        : fd_(fd), writable_(writable), claim_(claim) {}
    ~file_stream() { ::close(fd_); }

    bool readable() const noexcept { return true; }
    bool writable() const noexcept { return writable_; }

    // Lock held, for all four.
    HRESULT read_at(UINT64 offset, BYTE* buffer, UINT32 count, UINT32* read) noexcept {
        if (offset > static_cast<UINT64>(INT64_MAX)) {
            return S_OK;  // past any end a host file can have
        }
        for (;;) {
            const ssize_t n = ::pread(fd_, buffer, count, static_cast<off_t>(offset));
            if (n >= 0) {
                *read = static_cast<UINT32>(n);
                return S_OK;
            }
            if (errno != EINTR) {
                return io_error(errno);
            }
        }
    }
    HRESULT write_at(UINT64 offset, const BYTE* buffer, UINT32 count) noexcept {
        if (offset + count > static_cast<UINT64>(INT64_MAX)) {
            return E_INVALIDARG;
        }
        while (count > 0) {
            const ssize_t n = ::pwrite(fd_, buffer, count, static_cast<off_t>(offset));
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return io_error(errno);
            }
            buffer += n;
            offset += static_cast<UINT64>(n);
            count -= static_cast<UINT32>(n);
        }
        return S_OK;
    }
    HRESULT size(UINT64* size) const noexcept {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) {
            return io_error(errno);
        }
        *size = static_cast<UINT64>(st.st_size);
        return S_OK;
    }
    HRESULT resize(UINT64 size) noexcept {
        if (size > static_cast<UINT64>(INT64_MAX)) {
            return E_INVALIDARG;
        }
        if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
            return io_error(errno);
        }
        return S_OK;
    }
    // Lock held, for both.
    HRESULT claim_writer() noexcept {
        return claim_ == write_claim::while_writing ? take_write_lock(fd_) : S_OK;
    }
    void release_writer() noexcept {
        if (claim_ == write_claim::while_writing) {
            ::flock(fd_, LOCK_UN);
        }
    }
    // No lock needed: the descriptor never changes.
    HRESULT file_identity(UINT64* device, UINT64* file) const noexcept {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) {
            return io_error(errno);
        }
        *device = static_cast<UINT64>(st.st_dev);
        *file = static_cast<UINT64>(st.st_ino);
        return S_OK;
    }

  private:
    static HRESULT io_error(int error) noexcept {
        return error == EIO ? HRESULT_FROM_WIN32(ERROR_IO_DEVICE) : hresult_from_errno(error);
    }

    static constexpr DWORD ERROR_IO_DEVICE = 1117;

    const int fd_;
    const bool writable_;
    const write_claim claim_;
};

}  // namespace

HRESULT open_file_stream(const std::string& path, abi::FileAccessMode mode,
                         ref<abi::IRandomAccessStream>* stream, write_claim claim) noexcept {
    *stream = nullptr;
    const bool writable = mode == abi::FileAccessMode::ReadWrite;
    if (!writable && mode != abi::FileAccessMode::Read) {
        return E_INVALIDARG;
    }
    // Look before opening, so that a device is not even opened; then open without blocking
    // and look at what was opened, in case the name changed in between.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return hresult_from_errno(errno);
    }
    if (!S_ISREG(st.st_mode)) {
        return E_ACCESSDENIED;  // a folder, a FIFO, a device: not a file that opens as a stream
    }
    const int fd =
        ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return hresult_from_errno(errno);
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return E_ACCESSDENIED;
    }
    // A regular file's reads and writes never block; the flag goes all the same.
    if (const int flags = ::fcntl(fd, F_GETFL);
        flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const HRESULT hr = hresult_from_errno(errno);
        ::close(fd);
        return hr;
    }
    if (writable && claim == write_claim::at_open) {
        if (const HRESULT hr = take_write_lock(fd); FAILED(hr)) {
            ::close(fd);
            return hr;
        }
    }
    try {
        *stream = ref<abi::IRandomAccessStream>(new file_stream(fd, writable, claim), steal);
        return S_OK;
    } catch (...) {
        ::close(fd);
        return E_OUTOFMEMORY;
    }
}

}  // namespace zorbic::standin
