// The type specs of zorbic._zorbic_windows_storage, for module initialisation.
#pragma once

#include <Python.h>

namespace storage {

extern PyType_Spec storage_file_spec;
extern PyType_Spec storage_folder_spec;

}  // namespace storage
