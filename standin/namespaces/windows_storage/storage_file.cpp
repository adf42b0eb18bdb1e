// StorageFile: the type spec and member tables. Each row names the Python member, the platform
// member it probes and the ABI function it calls; the call protocol, the conversions and the
// lock rules come from runtime/members.h and runtime/static_members.h.
#include "runtime/projections/storage.h"
#include "runtime/pybase.h"
#include "runtime/static_members.h"
#include "standin/namespaces/windows_storage/types.h"

namespace storage {

namespace {

using zorbic::abi::IStorageFile;
using zorbic::abi::IStorageFileStatics;
using zorbic::abi::IStorageItem;
using Self = IStorageFile;

PyMethodDef methods[] = {
    {"get_file_from_path_async",
     py::static_method<Self, IStorageFileStatics, ZORBIC_W("GetFileFromPathAsync"),
                       &IStorageFileStatics::GetFileFromPathAsync>,
     METH_VARARGS | METH_STATIC,
     "get_file_from_path_async(path) -> operation giving the StorageFile at that absolute path"},
    {"open_async", py::method<Self, ZORBIC_W("OpenAsync"), &IStorageFile::OpenAsync>, METH_VARARGS,
     "open_async(mode: FileAccessMode) -> operation giving a random-access stream"},
    {"_assign_array_", py::assign_array<Self>, METH_O | METH_STATIC, nullptr},
    {"_from", py::from<Self>, METH_O | METH_STATIC, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef properties[] = {
    {"file_type", py::getter<Self, ZORBIC_W("FileType"), &IStorageFile::get_FileType>, nullptr,
     "the extension, dot included", nullptr},
    {"name", py::getter<Self, ZORBIC_W("Name"), &IStorageItem::get_Name>, nullptr, nullptr,
     nullptr},
    {"path", py::getter<Self, ZORBIC_W("Path"), &IStorageItem::get_Path>, nullptr, nullptr,
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(py::refuse_new<"StorageFile">)},
    {Py_tp_dealloc, reinterpret_cast<void*>(py::projected_dealloc)},
    {Py_tp_methods, methods},
    {Py_tp_getset, properties},
    {Py_tp_doc, const_cast<char*>("Windows.Storage.StorageFile: a file, known by its path.")},
    {0, nullptr},
};

}  // namespace

PyType_Spec storage_file_spec = {
    "zorbic._zorbic_windows_storage.StorageFile",
    sizeof(py::ProjectedObject),
    0,
    Py_TPFLAGS_DEFAULT,
    slots,
};

}  // namespace storage
