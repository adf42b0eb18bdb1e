// zorbic._zorbic_windows_storage: StorageFile and StorageFolder. Single-phase initialisation,
// once per process, with the interpreter lock held.
#include <Python.h>

#include "runtime/module_init.h"
#include "standin/namespaces/windows_storage/types.h"

namespace {

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_zorbic_windows_storage",
    "Windows.Storage: files and folders of the file system, found by path.",
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__zorbic_windows_storage() {
    return py::create_module(&module_def,
                             {&storage::storage_file_spec, &storage::storage_folder_spec});
}
