// The table follows the interpreter's Windows error map: each Win32 error names an errno, and
// the errno's value is taken on this host. Winsock errors (10000-11999): six of them stand for
// the C library's errno of the same number less 10000 (WSAEACCES is EACCES), the others are
// errno values of their own on Windows; of those, the ones that select an OSError subclass
// there are mapped to this host's errno of that subclass.
#include "runtime/winerror_errno.h"

#include <cerrno>

namespace py {

namespace {

int winsock_errno(int code) noexcept {
    switch (code) {
        case 10004:
            return EINTR;  // WSAEINTR
        case 10009:
            return EBADF;  // WSAEBADF
        case 10013:
            return EACCES;  // WSAEACCES
        case 10014:
            return EFAULT;  // WSAEFAULT
        case 10022:
            return EINVAL;  // WSAEINVAL
        case 10024:
            return EMFILE;  // WSAEMFILE
        case 10035:
            return EWOULDBLOCK;  // WSAEWOULDBLOCK
        case 10036:
            return EINPROGRESS;  // WSAEINPROGRESS
        case 10037:
            return EALREADY;  // WSAEALREADY
        case 10053:
            return ECONNABORTED;  // WSAECONNABORTED
        case 10054:
            return ECONNRESET;  // WSAECONNRESET
        case 10058:             // WSAESHUTDOWN
#if defined(ESHUTDOWN)
            return ESHUTDOWN;
#else
            return code;  // a C library without ESHUTDOWN (Windows'): the code is its errno
#endif
        case 10060:
            return ETIMEDOUT;  // WSAETIMEDOUT
        case 10061:
            return ECONNREFUSED;  // WSAECONNREFUSED
        default:
            return code;  // an errno of its own on Windows, no subclass
    }
}

}  // namespace

int errno_from_winerror(int winerror) noexcept {
    unsigned code = static_cast<unsigned>(winerror);
    if ((code & 0xFFFF0000u) == 0x80070000u) {
        code &= 0x0000FFFFu;
    }
    if (code >= 10000 && code < 12000) {
        return winsock_errno(static_cast<int>(code));
    }
    switch (code) {
        case 2:
        case 3:
        case 15:
        case 18:
        case 53:
        case 67:
        case 161:
        case 206:
            return ENOENT;
        case 10:
            return E2BIG;
        case 11:
        case 188:
        case 189:
        case 190:
        case 191:
        case 192:
        case 193:
        case 194:
        case 195:
        case 196:
        case 197:
        case 198:
        case 199:
        case 200:
        case 201:
        case 202:
            return ENOEXEC;
        case 6:
        case 114:
        case 130:
            return EBADF;
        case 128:
        case 129:
            return ECHILD;
        case 89:
        case 164:
        case 215:
            return EAGAIN;
        case 7:
        case 8:
        case 9:
        case 1816:
            return ENOMEM;
        case 5:
        case 16:
        case 19:
        case 20:
        case 21:
        case 22:
        case 23:
        case 24:
        case 25:
        case 26:
        case 27:
        case 28:
        case 29:
        case 30:
        case 31:
        case 32:
        case 33:
        case 34:
        case 35:
        case 36:
        case 65:
        case 82:
        case 83:
        case 108:
        case 132:
        case 158:
        case 167:
            return EACCES;
        case 80:
        case 183:
            return EEXIST;
        case 17:
            return EXDEV;
        case 267:
            return ENOTDIR;
        case 4:
            return EMFILE;
        case 112:
            return ENOSPC;
        case 109:
        case 232:
            return EPIPE;
        case 145:
            return ENOTEMPTY;
        case 1113:
            return EILSEQ;
        default:
            return EINVAL;
    }
}

}  // namespace py
