"""Every profile over unusual but valid sources (mono, six channels, 8 and 11.025 kHz, 24-bit
and float samples, Opus, an odd frame size, non-square pixels, a variable frame rate, audio
only, video only): each output holds what the profile promises, read back with ffprobe, for the
whole length of the source; a profile the source can't serve is refused."""

import pytest
from media_clips import UNUSUAL, media_clips  # noqa: F401  (the session fixture)
from transcode_support import PROFILES, get_file, probe, run
from zorbic.windows.media.mediaproperties import (
    AudioEncodingQuality,
    MediaEncodingProfile,
    VideoEncodingQuality,
)
from zorbic.windows.media.transcoding import MediaTranscoder, TranscodeFailureReason

ALL_PROFILES = {
    **PROFILES,
    "mp4 auto": lambda: MediaEncodingProfile.create_mp4(VideoEncodingQuality.AUTO),
    "m4a auto": lambda: MediaEncodingProfile.create_m4a(AudioEncodingQuality.AUTO),
    "mp3 auto": lambda: MediaEncodingProfile.create_mp3(AudioEncodingQuality.AUTO),
}

# profile: (video: (width, height), or "source" for the source's size made even, or None;
#           audio: (codec, rate or "source", channels or "source"))
PROMISES = {
    "mp4 qvga": ((320, 240), ("aac", 48000, 2)),
    "mp4 vga": ((640, 480), ("aac", 48000, 2)),
    "mp4 auto": ("source", ("aac", 48000, 2)),
    "m4a high": (None, ("aac", 48000, 2)),
    "m4a auto": (None, ("aac", "source", "source")),
    "mp3 medium": (None, ("mp3", 44100, 2)),
    "mp3 auto": (None, ("mp3", "source", "stereo at most")),
    "wav low": (None, ("pcm_s16le", 44100, 1)),
    "wav auto": (None, ("pcm_s16le", "source", "source")),
}


def length(info, kind):
    stream = next(s for s in info["streams"] if s["codec_type"] == kind)
    return float(stream.get("duration", info["format"]["duration"]))


def expected_streams(profile, has):
    """{kind: {field: value}} that the output of `profile` must have for a source that `has`
    what UNUSUAL says; None when the profile can't be served."""
    video_size, (codec, rate, channels) = PROMISES[profile]
    expected = {}
    if video_size is not None and has["video"] is not None:
        width, height = has["video"] if video_size == "source" else video_size
        expected["video"] = {"codec_name": "h264", "width": width & ~1, "height": height & ~1,
                             "pix_fmt": "yuv420p", "r_frame_rate": "30/1"}
    if has["audio"] is not None:
        source_rate, source_channels = has["audio"]
        if channels == "source":
            channels = source_channels
        elif channels == "stereo at most":
            channels = min(source_channels, 2)
        expected["audio"] = {"codec_name": codec,
                             "sample_rate": str(source_rate if rate == "source" else rate),
                             "channels": channels}
    return expected or None


CASES = [(source, profile) for source in UNUSUAL for profile in ALL_PROFILES]


@pytest.mark.parametrize("source, profile", CASES, ids=[f"{p} from {s}" for s, p in CASES])
def test_every_profile_serves_an_unusual_source_or_refuses_it(media_clips, tmp_path, source,
                                                              profile):
    has = UNUSUAL[source][2]
    expected = expected_streams(profile, has)
    out = tmp_path / "out"
    out.write_bytes(b"")
    prepared = MediaTranscoder().prepare_file_transcode_async(
        get_file(media_clips[source]), get_file(out), ALL_PROFILES[profile]()).get()
    if expected is None:
        assert (prepared.can_transcode, prepared.failure_reason) == (
            False, TranscodeFailureReason.INVALID_PROFILE)
        return
    assert (prepared.can_transcode, prepared.failure_reason) == (True, TranscodeFailureReason.NONE)
    run(prepared)
    info, original = probe(out), probe(media_clips[source])
    streams = {s["codec_type"]: s for s in info["streams"]}
    assert set(streams) == set(expected)
    for kind, fields in expected.items():
        assert {k: streams[kind][k] for k in fields} == fields, kind
        # The whole source: to within a frame of the slowest frame rate (video), or two
        # encoder frames and the MP3 encoder's delay (audio: some 1600 samples at low rates,
        # as the ffmpeg tool's MP3 files have them too).
        tolerance = 1 / 15 if kind == "video" else max(0.08, 1600 / int(fields["sample_rate"]))
        assert abs(length(info, kind) - length(original, kind)) <= tolerance, kind
    if "video" in streams:
        assert streams["video"].get("sample_aspect_ratio", "1:1") == "1:1"
