from zorbic._zorbic_windows_media_core import MediaSource as MediaSource, _IMediaSource as _IMediaSource

__all__ = ["MediaSource"]
