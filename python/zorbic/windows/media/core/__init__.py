"""Windows.Media.Core: media sources.

``MediaSource.create_from_storage_file(file)`` and
``MediaSource.create_from_stream(stream, content_type)`` make a source over a file or a stream,
for ``MediaTranscoder.prepare_media_stream_source_transcode_async``.
"""

from zorbic._zorbic_windows_media_core import MediaSource, _IMediaSource

__all__ = ["MediaSource"]
