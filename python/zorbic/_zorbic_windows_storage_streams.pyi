from collections.abc import Buffer
from typing import Any, final, type_check_only

from zorbic._zorbic import Array, Object

@type_check_only
class _RandomAccessStreamMembers(Object):
    # Stub only: the members that InMemoryRandomAccessStream and _IRandomAccessStream share;
    # parameters typed by it take either.
    def seek(self, position: int, /) -> None: ...
    def read_all(self) -> bytes:
        """Stand-in only: the whole content, from offset 0, leaving the position alone."""
    def write_bytes(self, data: Buffer, /) -> int:
        """Stand-in only: writes data at the position and moves past it; returns the count."""
    @property
    def can_read(self) -> bool: ...
    @property
    def can_write(self) -> bool: ...
    @property
    def position(self) -> int: ...
    @property
    def size(self) -> int: ...
    @size.setter
    def size(self, value: int) -> None: ...
    @staticmethod
    def _assign_array_(array: Array[Any], /) -> None: ...

@final
class InMemoryRandomAccessStream(_RandomAccessStreamMembers):
    """A new, empty stream in memory."""

    @staticmethod
    def _from(obj: Object, /) -> InMemoryRandomAccessStream: ...

@final
class _IRandomAccessStream(_RandomAccessStreamMembers):
    """Windows.Storage.Streams.IRandomAccessStream: a stream that the platform handed out."""

    @staticmethod
    def _from(obj: Object, /) -> _IRandomAccessStream: ...
