import enum

from zorbic._zorbic_windows_storage import StorageFile as StorageFile, StorageFolder as StorageFolder

__all__ = ["CreationCollisionOption", "FileAccessMode", "StorageFile", "StorageFolder"]

_IStorageFile = StorageFile

class CreationCollisionOption(enum.IntEnum):
    GENERATE_UNIQUE_NAME = 0
    REPLACE_EXISTING = 1
    FAIL_IF_EXISTS = 2
    OPEN_IF_EXISTS = 3

class FileAccessMode(enum.IntEnum):
    READ = 0
    READ_WRITE = 1
