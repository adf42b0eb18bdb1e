import enum

from zorbic._zorbic_windows_media_mediaproperties import (
    AudioEncodingProperties as AudioEncodingProperties,
    ContainerEncodingProperties as ContainerEncodingProperties,
    MediaEncodingProfile as MediaEncodingProfile,
    MediaRatio as MediaRatio,
    VideoEncodingProperties as VideoEncodingProperties,
)

__all__ = [
    "AudioEncodingProperties",
    "AudioEncodingQuality",
    "ContainerEncodingProperties",
    "MediaEncodingProfile",
    "MediaRatio",
    "VideoEncodingProperties",
    "VideoEncodingQuality",
]

class AudioEncodingQuality(enum.IntEnum):
    AUTO = 0
    HIGH = 1
    MEDIUM = 2
    LOW = 3

class VideoEncodingQuality(enum.IntEnum):
    AUTO = 0
    HD1080P = 1
    HD720P = 2
    WVGA = 3
    NTSC = 4
    PAL = 5
    VGA = 6
    QVGA = 7
    UHD2160P = 8
    UHD4320P = 9
