from datetime import timedelta
from typing import Any, final

from zorbic._zorbic import Array, Object
from zorbic._zorbic_windows_foundation import _IAsyncActionWithProgress, _IAsyncOperation
from zorbic._zorbic_windows_foundation_collections import _PropertySetMembers
from zorbic._zorbic_windows_media_core import MediaSource, _IMediaSource
from zorbic._zorbic_windows_media_mediaproperties import MediaEncodingProfile
from zorbic._zorbic_windows_storage import StorageFile
from zorbic._zorbic_windows_storage_streams import _RandomAccessStreamMembers
from zorbic.windows.media.transcoding import (
    MediaVideoProcessingAlgorithm,
    TranscodeFailureReason,
)

@final
class MediaTranscoder(Object):
    """Windows.Media.Transcoding.MediaTranscoder: transcodes files, streams and media sources."""

    trim_start_time: timedelta
    trim_stop_time: timedelta
    always_reencode: bool
    hardware_acceleration_enabled: bool
    @property
    def video_processing_algorithm(self) -> MediaVideoProcessingAlgorithm: ...
    @video_processing_algorithm.setter
    def video_processing_algorithm(self, value: int) -> None: ...
    def add_audio_effect(self, activatable_class_id: str, /) -> None: ...
    def add_audio_effect_with_settings(
        self,
        activatable_class_id: str,
        effect_required: bool,
        configuration: _PropertySetMembers | None,
        /,
    ) -> None: ...
    def add_video_effect(self, activatable_class_id: str, /) -> None: ...
    def add_video_effect_with_settings(
        self,
        activatable_class_id: str,
        effect_required: bool,
        configuration: _PropertySetMembers | None,
        /,
    ) -> None: ...
    def clear_effects(self) -> None: ...
    def prepare_file_transcode_async(
        self, source: StorageFile, destination: StorageFile, profile: MediaEncodingProfile, /
    ) -> _IAsyncOperation[PrepareTranscodeResult]: ...
    def prepare_stream_transcode_async(
        self,
        source: _RandomAccessStreamMembers,
        destination: _RandomAccessStreamMembers,
        profile: MediaEncodingProfile,
        /,
    ) -> _IAsyncOperation[PrepareTranscodeResult]: ...
    def prepare_media_stream_source_transcode_async(
        self,
        source: MediaSource | _IMediaSource,
        destination: _RandomAccessStreamMembers,
        profile: MediaEncodingProfile,
        /,
    ) -> _IAsyncOperation[PrepareTranscodeResult]: ...
    @staticmethod
    def _from(obj: Object, /) -> MediaTranscoder: ...
    @staticmethod
    def _assign_array_(array: Array[Any], /) -> None: ...

@final
class PrepareTranscodeResult(Object):
    """Windows.Media.Transcoding.PrepareTranscodeResult: whether a transcode can run; runs it."""

    @property
    def can_transcode(self) -> bool: ...
    @property
    def failure_reason(self) -> TranscodeFailureReason: ...
    def transcode_async(self) -> _IAsyncActionWithProgress[float]:
        """Starts the transcode; the action reports progress from 0.0 to 100.0."""
    @staticmethod
    def _from(obj: Object, /) -> PrepareTranscodeResult: ...
    @staticmethod
    def _assign_array_(array: Array[Any], /) -> None: ...
