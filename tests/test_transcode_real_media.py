"""What a transcode makes of the trouble real media brings: packet times that overlap, damaged
packets, truncated files, display rotation, streams that give nothing, surround sound; and the
words of its errors (the stream and the cause, never the libraries' log prefixes and pointers).
"""

import math
import re
import struct
import subprocess

import pytest
from media_clips import media_clips  # noqa: F401  (the session fixture)
from transcode_support import (
    ERROR_INVALID_DATA,
    FFMPEG,
    FFPROBE,
    PROFILES,
    clips,  # noqa: F401  (the session fixture)
    decoded,
    get_file,
    probe,
    streams_by_type,
)
from zorbic.windows.foundation import AsyncStatus
from zorbic.windows.media.mediaproperties import AudioEncodingQuality, MediaEncodingProfile
from zorbic.windows.media.transcoding import MediaTranscoder, TranscodeFailureReason


def transcode(source, destination, profile):
    """Prepares and runs a file transcode into `destination` (holding old bytes first);
    returns the action's status and its error (None on success)."""
    destination.write_bytes(b"previous output")
    prepared = MediaTranscoder().prepare_file_transcode_async(
        get_file(source), get_file(destination), profile).get()
    assert (prepared.can_transcode, prepared.failure_reason) == (True, TranscodeFailureReason.NONE)
    action = prepared.transcode_async()
    try:
        action.get()
    except OSError as error:
        return action.status, error
    return action.status, None


def completed(source, destination, profile):
    status, error = transcode(source, destination, profile)
    assert (status, error) == (AsyncStatus.COMPLETED, None)
    return streams_by_type(destination)


def duration(stream):
    return float(stream["duration"])


def packet_times(path, selector):
    result = subprocess.run(
        [FFPROBE, "-v", "error", "-select_streams", selector, "-show_entries", "packet=dts",
         "-of", "csv=p=0", str(path)], capture_output=True, text=True, check=True)
    return [int(line.strip(",")) for line in result.stdout.split()]


# ---- packet times that overlap -------------------------------------------------------------------


@pytest.mark.parametrize("profile, suffix", [("m4a high", ".m4a"), ("mp4 qvga", ".mp4"),
                                             ("mp3 medium", ".mp3")])
def test_overlapping_packet_times_give_the_whole_sound_in_order(media_clips, tmp_path, profile,
                                                                 suffix):
    out = tmp_path / f"out{suffix}"
    audio = completed(media_clips["wma_overlap"], out, PROFILES[profile]())["audio"]
    # Every sample is kept: the times come from the samples encoded, not from the packets.
    assert abs(duration(audio) - 1.0) <= 0.08
    times = packet_times(out, "a:0")
    assert all(b > a for a, b in zip(times, times[1:])), "strictly rising packet times"


# ---- damaged and truncated sources -------------------------------------------------------------


def prefix(path, share, folder):
    data = path.read_bytes()
    cut = folder / f"cut-{path.name}"
    cut.write_bytes(data[: int(len(data) * share)])
    return cut


# How the ffmpeg tool writes what each profile asks for, for a reference.
TOOL_ARGUMENTS = {
    "mp4 qvga": ["-s", "320x240", "-c:v", "libx264", "-c:a", "aac", "-ar", "48000"],
    "wav low": ["-c:a", "pcm_s16le", "-ac", "1", "-ar", "44100"],
    "mp3 medium": ["-c:a", "libmp3lame", "-ar", "44100"],
}

# source (a media clip, or a share of a transcode_support clip), profile, suffix, the kinds of
# stream the output has
DAMAGE_CASES = [
    ("the first and tenth audio packet", ("media", "aac_damaged"), "mp4 qvga", ".mp4",
     {"video", "audio"}),
    ("two flac frames", ("media", "flac_damaged"), "wav low", ".wav", {"audio"}),
    ("a wav cut at 60 %", ("cut", "tone_wav", 0.6), "wav low", ".wav", {"audio"}),
    ("a wav cut at 60 % into mp3", ("cut", "tone_wav", 0.6), "mp3 medium", ".mp3", {"audio"}),
    ("an mp4 cut at half its bytes", ("cut", "faststart", 0.5), "mp4 qvga", ".mp4",
     {"video", "audio"}),
]


@pytest.mark.parametrize("source, profile, suffix, kinds", [c[1:] for c in DAMAGE_CASES],
                         ids=[c[0] for c in DAMAGE_CASES])
def test_what_can_be_decoded_is_kept_and_the_damage_skipped(media_clips, clips, tmp_path, source,
                                                            profile, suffix, kinds):
    whole = media_clips[source[1]] if source[0] == "media" else clips[source[1]]
    path = whole if source[0] == "media" else prefix(whole, source[2], tmp_path)
    streams = completed(path, tmp_path / f"out{suffix}", PROFILES[profile]())
    assert set(streams) == kinds
    reference = tmp_path / f"tool{suffix}"
    subprocess.run([FFMPEG, "-loglevel", "quiet", "-y", "-i", str(path),
                    *TOOL_ARGUMENTS[profile], str(reference)], check=True)
    tool = streams_by_type(reference)
    original = probe(whole)
    for kind in kinds:
        # At least what the ffmpeg tool keeps; never more than the undamaged source holds.
        whole_length = float(next((s for s in original["streams"] if s["codec_type"] == kind),
                                  {}).get("duration", original["format"]["duration"]))
        assert duration(tool[kind]) - 0.05 <= duration(streams[kind]), kind
        assert duration(streams[kind]) <= whole_length + 0.08, kind
        assert duration(streams[kind]) > 0.15, kind


def ffmpeg_messages(path):
    """What the ffmpeg tool logs at error level decoding `path`, without its log prefixes."""
    result = subprocess.run([FFMPEG, "-v", "error", "-i", str(path), "-f", "null", "-"],
                            capture_output=True, text=True)
    return {re.sub(r"^\[[^]]*\] ", "", line).strip() for line in result.stderr.splitlines()}


def assert_words_for_users(text):
    assert not re.search(r"@ 0x|0x[0-9a-fA-F]{6,}|\[\w+ @", text), text
    assert "\n" not in text


# source, profile, what the description must name
GIVE_UP_CASES = [
    ("every audio packet damaged", "aac_ruined", "m4a high", ["audio", "stream 0", "aac"]),
    ("no picture can be decoded", "keyless", "mp4 qvga", ["video", "stream 0", "h264"]),
    ("the picture can't be decoded, the sound can", "av_keyless", "mp4 qvga",
     ["video", "stream 0", "h264"]),
]


@pytest.mark.parametrize("clip, profile, names", [c[1:] for c in GIVE_UP_CASES],
                         ids=[c[0] for c in GIVE_UP_CASES])
def test_a_stream_that_gives_nothing_fails_the_run_in_words_and_leaves_nothing(
        media_clips, tmp_path, clip, profile, names):
    out = tmp_path / "out"
    status, error = transcode(media_clips[clip], out, PROFILES[profile]())
    assert status == AsyncStatus.ERROR
    assert error.winerror == ERROR_INVALID_DATA
    for word in names:
        assert word in error.strerror
    assert_words_for_users(error.strerror)
    assert out.stat().st_size == 0, "nothing half-written is left"


def test_a_decoder_s_complaint_reaches_the_description_without_its_log_prefix(media_clips,
                                                                               tmp_path):
    status, error = transcode(media_clips["aac_ruined"], tmp_path / "out.m4a",
                              PROFILES["m4a high"]())
    assert status == AsyncStatus.ERROR
    messages = ffmpeg_messages(media_clips["aac_ruined"])
    assert any(message and message in error.strerror for message in messages), (
        error.strerror, messages)
    assert_words_for_users(error.strerror)


# ---- streams the source has but can't give -------------------------------------------------------


@pytest.mark.parametrize("profile", ["m4a high", "mp4 qvga"])
def test_a_track_that_can_t_be_read_is_refused_not_dropped(media_clips, tmp_path, profile):
    out = tmp_path / "out"
    out.write_bytes(b"previous output")
    prepared = MediaTranscoder().prepare_file_transcode_async(
        get_file(media_clips["silent_track"]), get_file(out), PROFILES[profile]()).get()
    assert (prepared.can_transcode, prepared.failure_reason) == (False,
                                                                 TranscodeFailureReason.UNKNOWN)
    assert out.read_bytes() == b"previous output"


# ---- rotation ------------------------------------------------------------------------------------

FIT_QVGA = ("scale=w=320:h=240:force_original_aspect_ratio=decrease:force_divisible_by=2,"
            "pad=320:240:(ow-iw)/2:(oh-ih)/2")


def first_picture(path, *, autorotate=True):
    rotate = [] if autorotate else ["-noautorotate"]
    return subprocess.run(
        [FFMPEG, "-loglevel", "error", *rotate, "-i", str(path), "-vf", FIT_QVGA,
         "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray", "-"],
        capture_output=True, check=True).stdout


def difference(a, b):
    assert len(a) == len(b)
    return sum(abs(x - y) for x, y in zip(a, b)) / len(a)


@pytest.mark.parametrize("degrees", [90, 180, 270])
def test_display_rotation_is_applied_before_the_picture_is_fitted(media_clips, tmp_path,
                                                                   degrees):
    source = media_clips[f"rotated_{degrees}"]
    out = tmp_path / "out.mp4"
    video = completed(source, out, PROFILES["mp4 qvga"]())["video"]
    assert (video["width"], video["height"]) == (320, 240)
    assert not video.get("side_data_list") and "rotate" not in video.get("tags", {}), (
        "the pixels are turned: no rotation is left to apply")
    ours = first_picture(out, autorotate=False)
    upright = first_picture(source)  # the ffmpeg tool turns the picture by the display matrix
    sideways = first_picture(source, autorotate=False)
    # Scalers and encoders differ a little; a picture turned the wrong way differs a lot.
    assert difference(ours, upright) * 4 < difference(ours, sideways)
    assert difference(ours, upright) < 15


# ---- pixel shape -----------------------------------------------------------------------------


def picture_box(path):
    """(width, height) of the picture inside the black bars, as the ffmpeg tool's cropdetect
    finds it over the whole clip."""
    result = subprocess.run(
        [FFMPEG, "-loglevel", "info", "-i", str(path), "-vf", "cropdetect=limit=24:round=2",
         "-f", "null", "-"], capture_output=True, text=True)
    width, height = re.findall(r"crop=(\d+):(\d+):", result.stderr)[-1]
    return int(width), int(height)


# clip, profile, the picture's box in the output
SHAPE_CASES = [
    # 352x288 pixels of 12:11 show a 4:3 picture: it fills a 4:3 frame
    ("non-square pixels", "mp4 qvga", (320, 240)),
    ("non-square pixels", "mp4 vga", (640, 480)),
    # a 4:3 picture turned a quarter shows 3:4: 180x240 of a 320x240 frame
    ("rotated_90", "mp4 qvga", (180, 240)),
]


@pytest.mark.parametrize("clip, profile, box", SHAPE_CASES,
                         ids=[f"{c} into {p}" for c, p, _ in SHAPE_CASES])
def test_the_picture_is_fitted_by_the_shape_it_is_shown_with(media_clips, tmp_path, clip,
                                                             profile, box):
    out = tmp_path / "out.mp4"
    video = completed(media_clips[clip], out, PROFILES[profile]())["video"]
    assert video.get("sample_aspect_ratio", "1:1") == "1:1"
    width, height = picture_box(out)
    assert abs(width - box[0]) <= 4 and abs(height - box[1]) <= 4, (width, height)


# ---- surround sound ------------------------------------------------------------------------------


def channel_rms(path, channel):
    """RMS of one channel of `path` decoded to 16-bit stereo (0: left) and of the source's
    centre for the source itself."""
    samples = decoded(path, "-f", "s16le", "-ac", "2") if channel is not None else decoded(
        path, "-f", "s16le", "-af", "pan=mono|c0=FC")
    values = struct.unpack(f"<{len(samples) // 2}h", samples)
    if channel is not None:
        values = values[channel::2]
    values = values[len(values) // 10: -len(values) // 10]  # away from the encoders' edges
    return math.sqrt(sum(v * v for v in values) / len(values))


@pytest.mark.parametrize("profile, suffix", [
    ("m4a high", ".m4a"), ("mp3 medium", ".mp3"), ("wav medium", ".wav")])
def test_surround_is_downmixed_with_the_standard_coefficients_for_every_profile(
        media_clips, tmp_path, profile, suffix):
    profiles = {**PROFILES,
                "wav medium": lambda: MediaEncodingProfile.create_wav(
                    AudioEncodingQuality.MEDIUM)}
    out = tmp_path / f"out{suffix}"
    audio = completed(media_clips["surround"], out, profiles[profile]())["audio"]
    assert audio["channels"] == 2
    centre = channel_rms(media_clips["surround"], None)
    # The centre goes into each side at -3 dB (1/sqrt 2), whatever the encoder's sample format.
    for side in (0, 1):
        assert channel_rms(out, side) / centre == pytest.approx(math.sqrt(0.5), rel=0.05)


def test_a_clip_the_tests_make_is_what_they_say(media_clips):
    """The damaged clips are damaged as described: the ffmpeg tool complains decoding them, and
    the rotated ones carry their rotation."""
    for name in ("aac_damaged", "flac_damaged", "aac_ruined"):
        assert any(ffmpeg_messages(media_clips[name])), name
    for degrees in (90, 180, 270):
        video = streams_by_type(media_clips[f"rotated_{degrees}"])["video"]
        rotations = [abs(int(d.get("rotation", 0))) for d in video.get("side_data_list", [])]
        assert rotations and rotations[0] in (degrees, 360 - degrees)
    assert probe(media_clips["silent_track"])["streams"][1]["sample_rate"] == "0"
