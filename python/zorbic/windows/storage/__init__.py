"""Windows.Storage: files and folders, found by their path.

``StorageFile.get_file_from_path_async(path)`` and ``StorageFolder.get_folder_from_path_async(path)``
return operations (``get()``, ``wait(timeout)``, ``await``) that give the item; a missing one
fails with ``FileNotFoundError`` (winerror 0x80070002). ``folder.create_file_async(name)``
creates a file in the folder and fails if the name is taken;
``create_file_async_with_settings(name, option)`` takes a ``CreationCollisionOption``. A name
holding a path separator, or ``"."`` or ``".."``, is refused (winerror 0x8007007B) and creates
nothing. ``file.open_async(mode)`` opens a random-access stream (``FileAccessMode``).
"""

import enum

from zorbic._zorbic_windows_storage import StorageFile, StorageFolder

__all__ = ["CreationCollisionOption", "FileAccessMode", "StorageFile", "StorageFolder"]

# Files cross as IStorageFile references. StorageFile is the one class here that implements the
# interface, and operations such as get_file_from_path_async are typed by the class, so the
# interface's type is the class's: files always come back as StorageFile.
_IStorageFile = StorageFile


class CreationCollisionOption(enum.IntEnum):
    """What creating an item does when its name is already taken."""

    GENERATE_UNIQUE_NAME = 0
    REPLACE_EXISTING = 1
    FAIL_IF_EXISTS = 2
    OPEN_IF_EXISTS = 3


class FileAccessMode(enum.IntEnum):
    """How a file is opened."""

    READ = 0
    READ_WRITE = 1
