// StorageFolder: the type spec and member tables (see storage_file.cpp). The two overloads of
// CreateFileAsync are create_file_async (FailIfExists) and create_file_async_with_settings.
#include "runtime/projections/storage.h"
#include "runtime/pybase.h"
#include "runtime/static_members.h"
#include "standin/namespaces/windows_storage/types.h"

namespace storage {

namespace {

using zorbic::abi::IStorageFolder;
using zorbic::abi::IStorageFolderStatics;
using zorbic::abi::IStorageItem;
using Self = IStorageFolder;

// Both create rows probe the same platform name, CreateFileAsync, so the ABI function pointer
// alone tells the overloads apart: swapping the two pointers would still probe successfully but
// call with the wrong argument list. The all-null row ends the table, and new rows go above it.
PyMethodDef methods[] = {
    {"create_file_async",
     py::method<Self, ZORBIC_W("CreateFileAsync"),
                &IStorageFolder::CreateFileAsyncOverloadDefaultOptions>,
     METH_VARARGS,
     "create_file_async(name) -> operation giving the new file; fails if the name is taken"},
    {"create_file_async_with_settings",
     py::method<Self, ZORBIC_W("CreateFileAsync"), &IStorageFolder::CreateFileAsync>, METH_VARARGS,
     "create_file_async_with_settings(name, option: CreationCollisionOption) -> operation "
     "giving the file"},
    {"get_folder_from_path_async",
     py::static_method<Self, IStorageFolderStatics, ZORBIC_W("GetFolderFromPathAsync"),
                       &IStorageFolderStatics::GetFolderFromPathAsync>,
     METH_VARARGS | METH_STATIC,
     "get_folder_from_path_async(path) -> operation giving the StorageFolder at that absolute "
     "path"},
    {"_assign_array_", py::assign_array<Self>, METH_O | METH_STATIC, nullptr},
    {"_from", py::from<Self>, METH_O | METH_STATIC, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// The getters are IStorageItem's although Self is IStorageFolder. The null third field leaves an
// attribute without a setter, so assigning to name or path raises AttributeError.
PyGetSetDef properties[] = {
    {"name", py::getter<Self, ZORBIC_W("Name"), &IStorageItem::get_Name>, nullptr, nullptr,
     nullptr},
    {"path", py::getter<Self, ZORBIC_W("Path"), &IStorageItem::get_Path>, nullptr, nullptr,
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Py_tp_new has to be filled even though construction is refused: a heap type without it inherits
// object's, and StorageFolder() would then return an instance whose body is all zeros.
PyType_Slot slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(py::refuse_new<"StorageFolder">)},
    {Py_tp_dealloc, reinterpret_cast<void*>(py::projected_dealloc)},
    {Py_tp_methods, methods},
    {Py_tp_getset, properties},
    {Py_tp_doc, const_cast<char*>("Windows.Storage.StorageFolder: a folder, known by its path.")},
    {0, nullptr},
};

}  // namespace

// Python takes the text before the last dot as __module__ and the rest as __name__. Without
// Py_TPFLAGS_BASETYPE, scripts can't subclass the type.
PyType_Spec storage_folder_spec = {
    "zorbic._zorbic_windows_storage.StorageFolder",
    sizeof(py::ProjectedObject),
    0,
    Py_TPFLAGS_DEFAULT,
    slots,
};

}  // namespace storage
