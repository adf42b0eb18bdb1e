"""Windows.Storage.Streams: random-access streams over files and memory.

``InMemoryRandomAccessStream()`` is a new, empty stream; ``StorageFile.open_async`` gives a
file's stream as ``_IRandomAccessStream``. Both have ``size`` (settable), ``position``,
``seek(position)``, ``can_read`` and ``can_write``.

Stand-in only (Windows has no such members; a script there reads and writes through input and
output streams and buffers): ``read_all()`` returns the stream's whole content as bytes, from
offset 0, leaving the position alone; ``write_bytes(data)`` writes a bytes-like object at the
position and moves the position past it.
"""

from zorbic._zorbic_windows_storage_streams import InMemoryRandomAccessStream, _IRandomAccessStream

__all__ = ["InMemoryRandomAccessStream"]
