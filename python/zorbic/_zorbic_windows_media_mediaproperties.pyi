from typing import Any, final, type_check_only

from zorbic._zorbic import Array, Object
from zorbic.windows.media.mediaproperties import AudioEncodingQuality, VideoEncodingQuality

@type_check_only
class _EncodingPropertiesMembers(Object):
    # Stub only: what the three kinds of encoding properties share.
    @property
    def type(self) -> str:
        """"Video", "Audio" or "Container"."""
    @property
    def subtype(self) -> str:
        """The format: "H264", "AAC", "MPEG4", ..."""
    @subtype.setter
    def subtype(self, value: str) -> None: ...
    @staticmethod
    def _assign_array_(array: Array[Any], /) -> None: ...

@final
class MediaRatio(Object):
    """numerator / denominator."""

    numerator: int
    denominator: int
    @staticmethod
    def _from(obj: Object, /) -> MediaRatio: ...
    @staticmethod
    def _assign_array_(array: Array[Any], /) -> None: ...

@final
class VideoEncodingProperties(_EncodingPropertiesMembers):
    bitrate: int
    width: int
    height: int
    @property
    def frame_rate(self) -> MediaRatio:
        """Frames per second, a MediaRatio that belongs to these properties."""
    @property
    def pixel_aspect_ratio(self) -> MediaRatio: ...
    @staticmethod
    def _from(obj: Object, /) -> VideoEncodingProperties: ...

@final
class AudioEncodingProperties(_EncodingPropertiesMembers):
    bitrate: int
    bits_per_sample: int
    channel_count: int
    sample_rate: int
    @staticmethod
    def _from(obj: Object, /) -> AudioEncodingProperties: ...

@final
class ContainerEncodingProperties(_EncodingPropertiesMembers):
    @staticmethod
    def _from(obj: Object, /) -> ContainerEncodingProperties: ...

@final
class MediaEncodingProfile(Object):
    """How to encode, as container, video and audio properties; None for none."""

    audio: AudioEncodingProperties | None
    container: ContainerEncodingProperties | None
    video: VideoEncodingProperties | None
    @staticmethod
    def create_m4a(quality: AudioEncodingQuality, /) -> MediaEncodingProfile:
        """AAC in MPEG-4."""
    @staticmethod
    def create_mp3(quality: AudioEncodingQuality, /) -> MediaEncodingProfile: ...
    @staticmethod
    def create_mp4(quality: VideoEncodingQuality, /) -> MediaEncodingProfile:
        """H.264 video at the quality's frame size, AAC audio, in MPEG-4."""
    @staticmethod
    def create_wav(quality: AudioEncodingQuality, /) -> MediaEncodingProfile:
        """PCM in WAVE."""
    @staticmethod
    def _from(obj: Object, /) -> MediaEncodingProfile: ...
    @staticmethod
    def _assign_array_(array: Array[Any], /) -> None: ...
