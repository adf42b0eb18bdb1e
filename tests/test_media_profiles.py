"""Encoding profiles as the factories build them, their properties readable and writable, and
media sources over files and streams.
"""

import pytest
from zorbic.windows.media.core import MediaSource, _IMediaSource
from zorbic.windows.media.mediaproperties import (
    AudioEncodingProperties,
    AudioEncodingQuality,
    ContainerEncodingProperties,
    MediaEncodingProfile,
    MediaRatio,
    VideoEncodingProperties,
    VideoEncodingQuality,
)
from zorbic.windows.storage import StorageFile
from zorbic.windows.storage.streams import InMemoryRandomAccessStream

INVALID_ARG = 0x80070057 - (1 << 32)

FRAME_SIZES = [
    (VideoEncodingQuality.HD1080P, 1920, 1080),
    (VideoEncodingQuality.HD720P, 1280, 720),
    (VideoEncodingQuality.WVGA, 800, 480),
    (VideoEncodingQuality.NTSC, 720, 480),
    (VideoEncodingQuality.PAL, 720, 576),
    (VideoEncodingQuality.VGA, 640, 480),
    (VideoEncodingQuality.QVGA, 320, 240),
    (VideoEncodingQuality.UHD2160P, 3840, 2160),
    (VideoEncodingQuality.UHD4320P, 7680, 4320),
]

AUDIO_LEVELS = [  # quality, sample rate, channels, bit rate of the compressed formats
    (AudioEncodingQuality.HIGH, 48000, 2, 192000),
    (AudioEncodingQuality.MEDIUM, 44100, 2, 128000),
    (AudioEncodingQuality.LOW, 44100, 1, 96000),
]

AUDIO_FACTORIES = [  # factory, container subtype, audio subtype
    (MediaEncodingProfile.create_m4a, "MPEG4", "AAC"),
    (MediaEncodingProfile.create_mp3, "MP3", "MP3"),
    (MediaEncodingProfile.create_wav, "WAVE", "PCM"),
]


def described(profile):
    """Everything a profile says, as plain values (None for a missing part)."""
    video, audio = profile.video, profile.audio
    return {
        "container": (profile.container.type, profile.container.subtype),
        "video": None
        if video is None
        else (video.type, video.subtype, video.width, video.height,
              video.frame_rate.numerator, video.frame_rate.denominator),
        "audio": None
        if audio is None
        else (audio.type, audio.subtype, audio.sample_rate, audio.channel_count,
              audio.bits_per_sample),
    }


# ---- profiles ---------------------------------------------------------------------------------------


@pytest.mark.parametrize("quality, width, height", FRAME_SIZES)
def test_mp4_is_h264_at_the_quality_frame_size_with_aac_audio(quality, width, height):
    profile = MediaEncodingProfile.create_mp4(quality)
    assert described(profile) == {
        "container": ("Container", "MPEG4"),
        "video": ("Video", "H264", width, height, 30, 1),
        "audio": ("Audio", "AAC", 48000, 2, 16),
    }
    assert profile.video.bitrate > 0
    assert profile.audio.bitrate == 192000


def test_mp4_bit_rates_grow_with_the_frame_size():
    by_pixels = sorted(FRAME_SIZES, key=lambda row: row[1] * row[2])
    rates = [MediaEncodingProfile.create_mp4(q).video.bitrate for q, _, _ in by_pixels]
    assert rates == sorted(rates) and len(set(rates)) > 1


@pytest.mark.parametrize("factory, container, subtype", AUDIO_FACTORIES)
@pytest.mark.parametrize("quality, rate, channels, bitrate", AUDIO_LEVELS)
def test_audio_profiles_have_no_video_and_the_quality_level(
    factory, container, subtype, quality, rate, channels, bitrate
):
    profile = factory(quality)
    assert described(profile) == {
        "container": ("Container", container),
        "video": None,
        "audio": ("Audio", subtype, rate, channels, 16),
    }
    # PCM's bit rate is what the samples take; the compressed formats have the quality's.
    expected = rate * channels * 16 if subtype == "PCM" else bitrate
    assert profile.audio.bitrate == expected


@pytest.mark.parametrize(
    "factory",
    [MediaEncodingProfile.create_mp4, *(row[0] for row in AUDIO_FACTORIES)],
)
@pytest.mark.parametrize("quality", [42, -1])
def test_a_quality_outside_its_enum_is_an_invalid_argument(factory, quality):
    with pytest.raises(OSError) as raised:
        factory(quality)
    assert raised.value.winerror == INVALID_ARG


def test_the_profile_shares_the_properties_it_holds_and_they_are_writable():
    profile = MediaEncodingProfile.create_mp4(VideoEncodingQuality.VGA)
    video = profile.video
    video.width, video.height, video.bitrate, video.subtype = 1024, 576, 123, "HEVC"
    video.frame_rate.numerator, video.frame_rate.denominator = 25, 2
    audio = profile.audio
    audio.sample_rate, audio.channel_count, audio.bits_per_sample, audio.bitrate = 8000, 6, 24, 7
    profile.container.subtype = "MKV"
    assert described(profile) == {
        "container": ("Container", "MKV"),
        "video": ("Video", "HEVC", 1024, 576, 25, 2),
        "audio": ("Audio", "AAC", 8000, 6, 24),
    }
    assert (profile.video.bitrate, profile.audio.bitrate) == (123, 7)


def test_parts_can_be_removed_and_given_to_another_profile():
    source = MediaEncodingProfile.create_mp4(VideoEncodingQuality.QVGA)
    target = MediaEncodingProfile()
    assert (target.container, target.video, target.audio) == (None, None, None)
    target.video, target.audio, target.container = source.video, source.audio, source.container
    source.video = None
    source.audio = None
    assert (source.video, source.audio) == (None, None)
    assert described(target)["video"] == ("Video", "H264", 320, 240, 30, 1)
    target.video.width = 1  # the same object: shared, as on Windows
    assert described(target)["video"][2] == 1


@pytest.mark.parametrize(
    "cls, kind",
    [
        (VideoEncodingProperties, "Video"),
        (AudioEncodingProperties, "Audio"),
        (ContainerEncodingProperties, "Container"),
    ],
)
def test_properties_can_be_made_empty_and_filled_in(cls, kind):
    properties = cls()
    assert (properties.type, properties.subtype) == (kind, "")
    properties.subtype = "PCM"
    assert properties.subtype == "PCM"


@pytest.mark.parametrize(
    "act, error",
    [
        (lambda p: setattr(p.video, "width", -1), OverflowError),
        (lambda p: setattr(p.video, "width", 1 << 32), OverflowError),
        (lambda p: setattr(p.video, "width", 1.5), TypeError),
        (lambda p: setattr(p.video, "subtype", b"H264"), TypeError),
        (lambda p: setattr(p, "video", p.audio), OSError),  # no IVideoEncodingProperties
        (lambda p: setattr(p, "video", "H264"), TypeError),
        (lambda p: delattr(p, "audio"), AttributeError),
        (lambda p: setattr(p.video, "frame_rate", None), AttributeError),
    ],
)
def test_bad_values_are_refused_and_change_nothing(act, error):
    profile = MediaEncodingProfile.create_mp4(VideoEncodingQuality.VGA)
    before = described(profile)
    with pytest.raises(error):
        act(profile)
    assert described(profile) == before


def test_ratios_are_made_by_the_platform_only():
    with pytest.raises(TypeError, match="cannot create"):
        MediaRatio()


# ---- media sources ----------------------------------------------------------------------------------


def test_media_sources_are_made_over_files_and_streams(tmp_path):
    (tmp_path / "in.mp4").write_bytes(b"media")
    found = StorageFile.get_file_from_path_async(str(tmp_path / "in.mp4")).get()
    over_file = MediaSource.create_from_storage_file(found)
    over_stream = MediaSource.create_from_stream(InMemoryRandomAccessStream(), "video/mp4")
    assert type(over_file) is MediaSource and type(over_stream) is MediaSource
    # Each answers IMediaSource, under which the transcoder takes it.
    assert type(_IMediaSource._from(over_file)) is _IMediaSource
    assert type(_IMediaSource._from(over_stream)) is _IMediaSource


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda: MediaSource.create_from_storage_file(None), OSError),  # E_POINTER
        (lambda: MediaSource.create_from_stream(None, "video/mp4"), OSError),
        (lambda: MediaSource.create_from_storage_file(InMemoryRandomAccessStream()), OSError),
        (lambda: MediaSource.create_from_stream(InMemoryRandomAccessStream()), TypeError),
        (lambda: MediaSource.create_from_stream(InMemoryRandomAccessStream(), 5), TypeError),
        (lambda: MediaSource.create_from_storage_file("/tmp/in.mp4"), TypeError),
        (lambda: MediaSource(), TypeError),
    ],
)
def test_media_sources_refuse_what_they_cannot_be_made_over(call, error):
    with pytest.raises(error):
        call()
