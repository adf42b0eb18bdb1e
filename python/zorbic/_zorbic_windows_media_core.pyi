from typing import Any, final

from zorbic._zorbic import Array, Object
from zorbic._zorbic_windows_storage import StorageFile
from zorbic._zorbic_windows_storage_streams import _RandomAccessStreamMembers

@final
class MediaSource(Object):
    """Windows.Media.Core.MediaSource: media to play or transcode, over a file or a stream."""

    @staticmethod
    def create_from_storage_file(file: StorageFile, /) -> MediaSource: ...
    @staticmethod
    def create_from_stream(
        stream: _RandomAccessStreamMembers, content_type: str, /
    ) -> MediaSource: ...
    @staticmethod
    def _from(obj: Object, /) -> MediaSource: ...
    @staticmethod
    def _assign_array_(array: Array[Any], /) -> None: ...

@final
class _IMediaSource(Object):
    """Windows.Media.Core.IMediaSource."""

    @staticmethod
    def _from(obj: Object, /) -> _IMediaSource: ...
    @staticmethod
    def _assign_array_(array: Array[Any], /) -> None: ...
