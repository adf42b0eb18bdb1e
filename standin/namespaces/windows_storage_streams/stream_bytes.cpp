// The stand-in-only members of the stream types, read_all and write_bytes, through which tests
// and example scripts get bytes into and out of a stream without Windows' buffers. They reach
// the stream's bytes through the stand-in's private IStandinStreamAccess; a stream that isn't
// one of the stand-in's fails with E_NOINTERFACE.
//
// Both are called with the interpreter lock held and give it up for the platform calls: the
// bytes move between the stream and memory of their own (a vector, or the caller's buffer,
// which the buffer export keeps in place) while the lock is released.
#include <Python.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "platform/com_ptr.h"
#include "platform/hresult_error.h"
#include "runtime/pybase.h"
#include "standin/namespaces/windows_storage_streams/types.h"
#include "standin/stream_access.h"

namespace streams {

namespace {

using zorbic::abi::IRandomAccessStream;
using zorbic::standin::IStandinStreamAccess;

// Lock released.
zorbic::com_ptr<IStandinStreamAccess> access_of(IInspectable* stream) {
    return zorbic::as<IStandinStreamAccess>(stream);
}

// Releases a buffer export with the lock held, when its scope ends.
struct buffer_export {
    Py_buffer view{};
    bool held = false;
    ~buffer_export() {
        if (held) {
            PyBuffer_Release(&view);
        }
    }
};

}  // namespace

PyObject* read_all(PyObject* self, PyObject* /*unused*/) noexcept {
    return py::entry<nullptr>([&]() -> PyObject* {
        std::vector<BYTE> bytes;
        IInspectable* object = py::platform_object(self);
        {
            const py::release_gil unlocked;
            const auto access = access_of(object);
            UINT64 size = 0;
            zorbic::check_hresult(access->GetSize(&size));
            if (size > static_cast<UINT64>((std::numeric_limits<Py_ssize_t>::max)())) {
                zorbic::check_hresult(E_OUTOFMEMORY);
            }
            bytes.resize(static_cast<std::size_t>(size));
            UINT64 done = 0;
            while (done < size) {
                const auto want = static_cast<UINT32>(
                    (std::min<UINT64>)(size - done, (std::numeric_limits<UINT32>::max)()));
                UINT32 read = 0;
                zorbic::check_hresult(access->ReadAt(done, bytes.data() + done, want, &read));
                if (read == 0) {
                    break;  // shrank meanwhile
                }
                done += read;
            }
            bytes.resize(static_cast<std::size_t>(done));
        }
        return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()),
                                         static_cast<Py_ssize_t>(bytes.size()));
    });
}

PyObject* write_bytes(PyObject* self, PyObject* data) noexcept {
    return py::entry<nullptr>([&]() -> PyObject* {
        buffer_export buffer;
        if (PyObject_GetBuffer(data, &buffer.view, PyBUF_SIMPLE) != 0) {
            return nullptr;
        }
        buffer.held = true;
        const auto* bytes = static_cast<const BYTE*>(buffer.view.buf);
        const auto length = static_cast<UINT64>(buffer.view.len);
        IInspectable* object = py::platform_object(self);
        {
            const py::release_gil unlocked;
            const auto access = access_of(object);
            const auto stream = zorbic::as<IRandomAccessStream>(object);
            UINT64 position = 0;
            zorbic::check_hresult(stream->get_Position(&position));
            UINT64 done = 0;
            while (done < length) {
                const auto count = static_cast<UINT32>(
                    (std::min<UINT64>)(length - done, (std::numeric_limits<UINT32>::max)()));
                zorbic::check_hresult(access->WriteAt(position + done, bytes + done, count));
                done += count;
            }
            zorbic::check_hresult(stream->Seek(position + length));
        }
        return PyLong_FromSsize_t(buffer.view.len);
    });
}

}  // namespace streams
