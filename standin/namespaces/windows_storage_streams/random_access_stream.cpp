// _IRandomAccessStream and InMemoryRandomAccessStream: the type specs and their shared member
// tables (both hold an IRandomAccessStream reference; members probe the interface's name).
// InMemoryRandomAccessStream() activates the class of that name: its Python constructor is the
// activation protocol (py::activate_new_as), with the class name that the interface's
// projection can't carry.
#include "platform/factory_cache.h"
#include "runtime/projections/storage.h"
#include "runtime/pybase.h"
#include "standin/namespaces/windows_storage_streams/types.h"

namespace streams {

namespace {

using zorbic::abi::IRandomAccessStream;
using Self = IRandomAccessStream;

// Both stream types use this table, so a row added here appears on each. read_all and write_bytes
// are plain C functions entered directly, so their flags must match how they read their second
// argument: METH_O hands write_bytes the object itself, not a tuple. Writing 3 bytes at position 4
// returns 3 and leaves the position at 7.
PyMethodDef methods[] = {
    {"seek", py::method<Self, ZORBIC_W("Seek"), &IRandomAccessStream::Seek>, METH_VARARGS,
     "seek(position): moves the stream's position (past the end too)"},
    {"read_all", read_all, METH_NOARGS,
     "read_all() -> bytes: the stream's whole content, from offset 0, leaving the position "
     "alone. Stand-in only: Windows has no such member (a script reads through an input "
     "stream and a buffer there)."},
    {"write_bytes", write_bytes, METH_O,
     "write_bytes(data) -> int: writes a bytes-like object at the position and moves the "
     "position past it; returns the count. Stand-in only, as read_all."},
    {"_assign_array_", py::assign_array<Self>, METH_O | METH_STATIC, nullptr},
    {"_from", py::from<Self>, METH_O | METH_STATIC, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// Only size has a setter. Assigning to position raises AttributeError, and a script moves it with
// seek instead.
PyGetSetDef properties[] = {
    {"can_read", py::getter<Self, ZORBIC_W("CanRead"), &IRandomAccessStream::get_CanRead>, nullptr,
     nullptr, nullptr},
    {"can_write", py::getter<Self, ZORBIC_W("CanWrite"), &IRandomAccessStream::get_CanWrite>,
     nullptr, nullptr, nullptr},
    {"position", py::getter<Self, ZORBIC_W("Position"), &IRandomAccessStream::get_Position>,
     nullptr, nullptr, nullptr},
    {"size", py::getter<Self, ZORBIC_W("Size"), &IRandomAccessStream::get_Size>,
     py::setter<Self, ZORBIC_W("Size"), &IRandomAccessStream::put_Size>,
     "the size in bytes; setting it truncates or extends with zeros", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Differs from in_memory_slots only in the constructor and the doc text. Calling this type is
// refused, since an interface names no class to activate.
PyType_Slot interface_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(py::refuse_new<"_IRandomAccessStream">)},
    {Py_tp_dealloc, reinterpret_cast<void*>(py::projected_dealloc)},
    {Py_tp_methods, methods},
    {Py_tp_getset, properties},
    {Py_tp_doc, const_cast<char*>("Windows.Storage.Streams.IRandomAccessStream: a stream "
                                  "that the platform handed out, such as a file's.")},
    {0, nullptr},
};

// The class name is spelled out because Self names only the interface. The deallocator is the same
// as the interface type's, as both types have the ProjectedObject layout.
PyType_Slot in_memory_slots[] = {
    {Py_tp_new,
     reinterpret_cast<void*>(
         py::activate_new_as<Self,
                             ZORBIC_W("Windows.Storage.Streams.InMemoryRandomAccessStream")>)},
    {Py_tp_dealloc, reinterpret_cast<void*>(py::projected_dealloc)},
    {Py_tp_methods, methods},
    {Py_tp_getset, properties},
    {Py_tp_doc, const_cast<char*>("Windows.Storage.Streams.InMemoryRandomAccessStream(): a "
                                  "new, empty stream in memory.")},
    {0, nullptr},
};

}  // namespace

// Neither stream spec names a base type: the two share members through the common tables, not by
// inheritance.
PyType_Spec random_access_stream_spec = {
    "zorbic._zorbic_windows_storage_streams._IRandomAccessStream",
    sizeof(py::ProjectedObject),
    0,
    Py_TPFLAGS_DEFAULT,
    interface_slots,
};

// The instance size must stay that of ProjectedObject, or larger with it as the first part,
// because the shared members and deallocator treat self as one.
PyType_Spec in_memory_stream_spec = {
    "zorbic._zorbic_windows_storage_streams.InMemoryRandomAccessStream",
    sizeof(py::ProjectedObject),
    0,
    Py_TPFLAGS_DEFAULT,
    in_memory_slots,
};

}  // namespace streams
