from typing import Any, final

from zorbic._zorbic import Array, Object
from zorbic._zorbic_windows_foundation import _IAsyncOperation
from zorbic._zorbic_windows_storage_streams import _IRandomAccessStream
from zorbic.windows.storage import CreationCollisionOption, FileAccessMode

@final
class StorageFile(Object):
    """Windows.Storage.StorageFile: a file, known by its path."""

    @staticmethod
    def get_file_from_path_async(path: str, /) -> _IAsyncOperation[StorageFile]: ...
    def open_async(self, mode: FileAccessMode, /) -> _IAsyncOperation[_IRandomAccessStream]: ...
    @property
    def file_type(self) -> str:
        """The extension, dot included."""
    @property
    def name(self) -> str: ...
    @property
    def path(self) -> str: ...
    @staticmethod
    def _from(obj: Object, /) -> StorageFile: ...
    @staticmethod
    def _assign_array_(array: Array[Any], /) -> None: ...

@final
class StorageFolder(Object):
    """Windows.Storage.StorageFolder: a folder, known by its path."""

    @staticmethod
    def get_folder_from_path_async(path: str, /) -> _IAsyncOperation[StorageFolder]: ...
    def create_file_async(self, desired_name: str, /) -> _IAsyncOperation[StorageFile]:
        """Fails if the name is taken."""
    def create_file_async_with_settings(
        self, desired_name: str, options: CreationCollisionOption, /
    ) -> _IAsyncOperation[StorageFile]: ...
    @property
    def name(self) -> str: ...
    @property
    def path(self) -> str: ...
    @staticmethod
    def _from(obj: Object, /) -> StorageFolder: ...
    @staticmethod
    def _assign_array_(array: Array[Any], /) -> None: ...
