"""Windows.Media.MediaProperties: encoding profiles and their properties.

``MediaEncodingProfile.create_mp4(VideoEncodingQuality...)`` gives H.264 video at the quality's
frame size (HD1080P 1920x1080, HD720P 1280x720, VGA 640x480, QVGA 320x240, ...), 30 frames per
second, with AAC audio at 48 kHz in stereo; ``create_m4a``, ``create_mp3`` and ``create_wav``
take an ``AudioEncodingQuality`` and give audio-only profiles (AAC in MPEG4, MP3, PCM in WAVE).
A profile's ``container``, ``video`` and ``audio`` are readable and writable; ``None`` means
none. Their properties (``subtype``, ``width``, ``height``, ``bitrate``, ``frame_rate`` with
``numerator`` and ``denominator``, ``sample_rate``, ``channel_count``, ``bits_per_sample``) are
readable and writable too.
"""

import enum

from zorbic._zorbic_windows_media_mediaproperties import (
    AudioEncodingProperties,
    ContainerEncodingProperties,
    MediaEncodingProfile,
    MediaRatio,
    VideoEncodingProperties,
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
    """The quality of an audio profile."""

    AUTO = 0
    HIGH = 1
    MEDIUM = 2
    LOW = 3


class VideoEncodingQuality(enum.IntEnum):
    """The quality (frame size) of a video profile."""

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
