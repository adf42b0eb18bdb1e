from zorbic._zorbic_windows_storage_streams import (
    InMemoryRandomAccessStream as InMemoryRandomAccessStream,
    _IRandomAccessStream as _IRandomAccessStream,
)

__all__ = ["InMemoryRandomAccessStream"]
