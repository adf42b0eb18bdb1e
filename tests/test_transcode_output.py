"""What a real transcode writes: each profile's codecs, frame size, sample rate, channels and
duration as ffprobe reads them back; trims to within a frame; streams copied when they already
match and re-encoded when asked to; files, streams and media sources as sources, with await
and get; progress; effects; the scaler that the video processing algorithm selects."""

import asyncio
import math
import os
import struct
import subprocess
import threading
from datetime import timedelta

import pytest
from support import standin
from transcode_support import (
    ENGINE,
    FFMPEG,
    PROFILES,
    clips,  # noqa: F401  (the session fixture)
    decoded,
    get_file,
    memory,
    packet_sizes,
    prepare_file,
    probe,
    run,
    streams_by_type,
)
from zorbic.windows.foundation.collections import PropertySet
from zorbic.windows.media.core import MediaSource
from zorbic.windows.media.transcoding import (
    MediaTranscoder,
    MediaVideoProcessingAlgorithm,
    TranscodeFailureReason,
)


def transcode_file(source, destination, profile, transcoder=None):
    """Prepares and runs a file transcode into `destination` (made empty first)."""
    destination.write_bytes(b"")
    transcoder = transcoder or MediaTranscoder()
    prepared = transcoder.prepare_file_transcode_async(
        get_file(source), get_file(destination), profile).get()
    assert (prepared.can_transcode, prepared.failure_reason) == (True, TranscodeFailureReason.NONE)
    run(prepared)
    return destination


def duration(stream):
    return float(stream["duration"])


# ---- each profile ------------------------------------------------------------------------------

# profile, clip, what the output's streams must be: {type: {field: value}}
PROFILE_CASES = [
    ("mp4 qvga", "av_wide", {"video": {"codec_name": "h264", "width": 320, "height": 240,
                                       "pix_fmt": "yuv420p", "r_frame_rate": "30/1"},
                             "audio": {"codec_name": "aac", "sample_rate": "48000",
                                       "channels": 2}}),
    ("mp4 vga", "av_qvga", {"video": {"codec_name": "h264", "width": 640, "height": 480},
                            "audio": {"codec_name": "aac", "sample_rate": "48000"}}),
    ("m4a high", "av_wide", {"audio": {"codec_name": "aac", "sample_rate": "48000",
                                       "channels": 2}}),
    ("mp3 medium", "av_wide", {"audio": {"codec_name": "mp3", "sample_rate": "44100",
                                         "channels": 2}}),
    ("wav low", "av_qvga", {"audio": {"codec_name": "pcm_s16le", "sample_rate": "44100",
                                      "channels": 1, "bits_per_sample": 16}}),
    ("wav auto", "av_wide", {"audio": {"codec_name": "pcm_s16le", "sample_rate": "44100",
                                       "channels": 1}}),
    ("mp4 qvga", "video_only", {"video": {"codec_name": "h264", "width": 320, "height": 240}}),
]


@pytest.mark.parametrize("profile, clip, expected", PROFILE_CASES,
                         ids=[f"{p} from {c}" for p, c, _ in PROFILE_CASES])
def test_each_profile_writes_the_codecs_sizes_and_rates_it_promises(
        clips, tmp_path, profile, clip, expected):
    suffix = {"m4a high": ".m4a", "mp3 medium": ".mp3"}.get(profile, ".wav")
    suffix = ".mp4" if profile.startswith("mp4") else suffix
    out = transcode_file(clips[clip], tmp_path / f"out{suffix}", PROFILES[profile]())
    streams = streams_by_type(out)
    assert set(streams) == set(expected), "exactly the profile's kinds of stream"
    source = streams_by_type(clips[clip])
    for kind, fields in expected.items():
        assert {k: streams[kind][k] for k in fields} == fields
        # The whole source, to within one frame (video) or two encoder frames (audio: AAC and
        # MP3 pad their last frame, and an MP3 file counts its encoder delay in, as the ffmpeg
        # tool's does).
        tolerance = 1 / 25 if kind == "video" else 0.08
        assert abs(duration(streams[kind]) - duration(source[kind])) <= tolerance


# ---- trims -------------------------------------------------------------------------------------


@pytest.mark.parametrize("start, stop", [(0.2, 0.7), (0.5, 0), (0, 0.3), (0.04, 0.96)])
@pytest.mark.parametrize("profile, clip, suffix, audio_frame", [
    # The AAC source decodes to whole frames of 1024 samples, the last one padded.
    ("mp4 qvga", "av_wide", ".mp4", 1024 / 44100),
    ("wav low", "tone_wav", ".wav", 1 / 44100),
])
def test_trims_cut_the_output_to_within_a_frame(clips, tmp_path, start, stop, profile, clip,
                                                 suffix, audio_frame):
    transcoder = MediaTranscoder()
    transcoder.trim_start_time = timedelta(seconds=start)
    transcoder.trim_stop_time = timedelta(seconds=stop)
    out = transcode_file(clips[clip], tmp_path / f"out{suffix}", PROFILES[profile](), transcoder)
    source = streams_by_type(clips[clip])
    for kind, stream in streams_by_type(out).items():
        end = stop or duration(source[kind])
        frame = 1 / 30 if kind == "video" else audio_frame
        assert abs(duration(stream) - (end - start)) <= frame + 1e-6, kind
        assert float(stream.get("start_time", 0)) <= frame


# ---- stream copy -------------------------------------------------------------------------------


@pytest.mark.parametrize("always_reencode", [False, True])
def test_matching_streams_are_copied_unless_reencoding_is_forced(clips, tmp_path, always_reencode):
    transcoder = MediaTranscoder()
    transcoder.always_reencode = always_reencode
    out = transcode_file(clips["av_qvga"], tmp_path / "out.mp4", PROFILES["mp4 qvga"](),
                         transcoder)
    for selector in ("v:0", "a:0"):
        copied = packet_sizes(out, selector) == packet_sizes(clips["av_qvga"], selector)
        assert copied is not always_reencode, selector


def test_a_trim_or_an_effect_makes_a_matching_stream_re_encoded(clips, tmp_path):
    trimmed = MediaTranscoder()
    trimmed.trim_start_time = timedelta(seconds=0.1)
    out = transcode_file(clips["av_qvga"], tmp_path / "trimmed.mp4", PROFILES["mp4 qvga"](),
                         trimmed)
    assert packet_sizes(out, "v:0") != packet_sizes(clips["av_qvga"], "v:0")

    with_effect = MediaTranscoder()
    with_effect.add_audio_effect("Zorbic.Media.Effects.Volume")
    out = transcode_file(clips["av_qvga"], tmp_path / "effect.mp4", PROFILES["mp4 qvga"](),
                         with_effect)
    assert packet_sizes(out, "v:0") == packet_sizes(clips["av_qvga"], "v:0"), "video still copied"
    assert packet_sizes(out, "a:0") != packet_sizes(clips["av_qvga"], "a:0")


def test_a_wav_that_matches_is_copied_sample_for_sample(clips, tmp_path):
    out = transcode_file(clips["tone_wav"], tmp_path / "out.wav", PROFILES["wav low"]())
    assert decoded(out, "-f", "s16le") == decoded(clips["tone_wav"], "-f", "s16le")


def write_calls():
    """The write system calls this process has made so far (Linux's count, every thread's)."""
    with open("/proc/self/io", encoding="ascii") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("syscw:"))


@pytest.mark.skipif(not os.path.exists("/proc/self/io"), reason="counts Linux's write calls")
def test_a_copy_writes_its_destination_in_whole_buffers_not_one_write_a_packet(tmp_path):
    # 30 s of mono PCM: 646 packets of 4 KiB, 2.6 MB; whole 64 KiB writes and one at each new
    # percent of progress make at most 41 + 99.
    source = tmp_path / "tone.wav"
    subprocess.run([FFMPEG, "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "sine=frequency=440:duration=30:sample_rate=44100", "-c:a", "pcm_s16le",
                    "-ac", "1", str(source)], check=True)
    packets = len(packet_sizes(source, "a:0"))
    out = tmp_path / "out.wav"
    prepared = prepare_file(source, out, "wav low")
    before = write_calls()
    run(prepared)
    writes = write_calls() - before
    assert decoded(out, "-f", "s16le") == decoded(source, "-f", "s16le")
    assert writes < packets / 2, f"{writes} writes for {packets} packets"


# ---- sources of each kind, await and get ---------------------------------------------------------


def prepare_from(kind, clip_path, destination):
    transcoder = MediaTranscoder()
    profile = PROFILES["m4a high"]()
    if kind == "file":
        return transcoder.prepare_file_transcode_async(get_file(clip_path), destination[0],
                                                       profile)
    if kind == "stream":
        return transcoder.prepare_stream_transcode_async(memory(clip_path.read_bytes()),
                                                         destination[1], profile)
    if kind == "media source over a file":
        source = MediaSource.create_from_storage_file(get_file(clip_path))
    else:
        source = MediaSource.create_from_stream(memory(clip_path.read_bytes()), "video/mp4")
    return transcoder.prepare_media_stream_source_transcode_async(source, destination[1], profile)


@pytest.mark.parametrize("wait", ["get", "await"])
@pytest.mark.parametrize("kind", ["file", "stream", "media source over a file",
                                  "media source over a stream"])
def test_every_kind_of_source_transcodes_with_get_and_with_await(clips, tmp_path, kind, wait):
    out = tmp_path / "out.m4a"
    out.write_bytes(b"old content")
    destination = (get_file(out), memory(b"old content"))

    async def both():
        prepared = await prepare_from(kind, clips["av_wide"], destination)
        await prepared.transcode_async()

    if wait == "await":
        asyncio.run(both())
    else:
        run(prepare_from(kind, clips["av_wide"], destination).get())
    if kind != "file":
        out.write_bytes(destination[1].read_all())
    audio = streams_by_type(out)["audio"]
    assert (audio["codec_name"], audio["sample_rate"]) == ("aac", "48000")


# ---- progress ----------------------------------------------------------------------------------


def test_progress_rises_by_at_most_a_few_percent_from_0_to_100(clips, tmp_path):
    out = tmp_path / "out.mp4"
    out.write_bytes(b"")
    prepared = MediaTranscoder().prepare_file_transcode_async(
        get_file(clips["av_long"]), get_file(out), PROFILES["mp4 qvga"]()).get()
    # The first packet waits, so the handler is in place before any progress is reported.
    standin.delay_next(ENGINE, "ReadPacket", 0.5)
    progress, threads = [], set()

    def on_progress(_action, value):
        progress.append(value)
        threads.add(threading.get_ident())

    action = prepared.transcode_async()
    action.progress = on_progress
    action.get()
    assert progress[0] == 0.0 and progress[-1] == 100.0
    assert all(b > a for a, b in zip(progress, progress[1:])), "strictly rising"
    # 2 s of 25 fps video and 44.1 kHz AAC: each packet is well under 2 % of the clip.
    assert max(b - a for a, b in zip(progress, progress[1:])) <= 2.0
    assert threading.get_ident() not in threads, "reported on the platform's threads"


def _progress_with_file(source, out, profile, trim=None):
    """Runs a transcode of `source` into `out`, reading the file at each progress report (the
    writing thread waits in the handler meanwhile): [(percent, bytes then)], the final bytes."""
    prepared = prepare_file(source, out, profile, trim)
    standin.delay_next(ENGINE, "ReadPacket", 0.5)  # the handler is in place before the first
    seen = []
    action = prepared.transcode_async()
    action.progress = lambda _action, value: seen.append((value, out.read_bytes()))
    action.get()
    return seen, out.read_bytes()


@pytest.mark.parametrize("trim", [None, (0.5, 1.5)], ids=["whole", "trimmed"])
def test_progress_is_the_share_of_the_output_written(clips, tmp_path, trim):
    # PCM in WAV: the bytes of samples written are the time written. The source's audio is far
    # quicker to read than to write, so a share of what was read would run well ahead.
    seen, final = _progress_with_file(clips["av_long"], tmp_path / "out.wav", "wav low", trim)
    samples_at = final.index(b"data") + 8
    total = len(final) - samples_at
    percents = [value for value, _ in seen]
    assert percents[0] == 0.0 and percents[-1] == 100.0
    assert all(b > a for a, b in zip(percents, percents[1:])), "strictly rising"
    middle = [(value, content) for value, content in seen if 40 <= value <= 60]
    assert middle, percents
    for value, content in middle:
        written = 100.0 * max(len(content) - samples_at, 0) / total
        assert abs(written - value) <= 3.0, (value, written)


@pytest.mark.parametrize("source, out, profile", [
    ("av_long", "out.mp4", "mp4 qvga"),  # re-encoded
    ("av_qvga", "out.mp4", "mp4 qvga"),  # copied
    ("av_long", "out.wav", "wav low"),
], ids=["reencoded_mp4", "copied_mp4", "wav"])
def test_progress_reaches_100_only_with_the_file_complete(clips, tmp_path, source, out, profile):
    seen, final = _progress_with_file(clips[source], tmp_path / out, profile)
    assert [value for value, _ in seen].count(100.0) == 1
    assert seen[-1] == (100.0, final), "at 100 the file is complete"
    assert all(content != final for value, content in seen[:-1]), "complete only at 100"


# ---- effects -----------------------------------------------------------------------------------


def chroma_spread(path):
    """How far the first frame's chroma strays from grey (0 for a grey picture)."""
    frame = decoded(path, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "yuv420p")
    luma = 320 * 240
    chroma = frame[luma:]
    return max(abs(b - 128) for b in chroma)


def loudness(path):
    samples = decoded(path, "-f", "s16le", "-ac", "1")
    values = struct.unpack(f"<{len(samples) // 2}h", samples)
    return math.sqrt(sum(v * v for v in values) / len(values))


def test_effects_from_the_table_are_applied_and_unknown_optional_ones_skipped(clips, tmp_path):
    plain = transcode_file(clips["av_wide"], tmp_path / "plain.mp4", PROFILES["mp4 qvga"]())
    transcoder = MediaTranscoder()
    transcoder.add_video_effect("Zorbic.Media.Effects.Grayscale")
    transcoder.add_audio_effect("Zorbic.Media.Effects.Volume")
    transcoder.add_video_effect_with_settings("No.Such.Effect", False, None)
    treated = transcode_file(clips["av_wide"], tmp_path / "treated.mp4", PROFILES["mp4 qvga"](),
                             transcoder)
    assert chroma_spread(plain) > 40, "the test picture is colourful"
    assert chroma_spread(treated) <= 3, "the grayscale effect removed the colour"
    ratio = loudness(treated) / loudness(plain)
    assert 0.45 <= ratio <= 0.55, "the volume effect halves the amplitude by default"


@pytest.mark.parametrize("settings, expected", [
    ({"volume": 0.25}, 0.25),
    ({"volume": 2}, 2.0),           # an int reads as the number it is
    ({"volume": "loud"}, 0.5),      # of another type: the default
    ({"volume": -1.0}, 0.5),        # out of range: the default
    ({}, 0.5),
])
def test_an_effect_reads_its_settings_from_its_property_set(clips, tmp_path, settings, expected):
    plain = transcode_file(clips["tone_wav"], tmp_path / "plain.wav", PROFILES["wav low"]())
    configuration = PropertySet()
    for key, value in settings.items():
        configuration[key] = value
    transcoder = MediaTranscoder()
    transcoder.add_audio_effect_with_settings("Zorbic.Media.Effects.Volume", True, configuration)
    treated = transcode_file(clips["tone_wav"], tmp_path / "treated.wav", PROFILES["wav low"](),
                             transcoder)
    assert loudness(treated) / loudness(plain) == pytest.approx(expected, rel=0.02)


# ---- the scaler ----------------------------------------------------------------------------------


def test_the_video_processing_algorithm_selects_a_different_scaler(clips, tmp_path):
    frames = []
    for algorithm in (MediaVideoProcessingAlgorithm.DEFAULT,
                      MediaVideoProcessingAlgorithm.MRF_CRF444):
        transcoder = MediaTranscoder()
        transcoder.video_processing_algorithm = algorithm
        out = transcode_file(clips["av_qvga"], tmp_path / f"{algorithm.name}.mp4",
                             PROFILES["mp4 vga"](), transcoder)
        frames.append(decoded(out, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray"))
    assert len(frames[0]) == len(frames[1]) == 640 * 480
    assert frames[0] != frames[1]


def test_the_output_opens_as_the_container_the_profile_names(clips, tmp_path):
    names = {"mp4 qvga": "mov", "m4a high": "mov", "mp3 medium": "mp3", "wav low": "wav"}
    for profile, container in names.items():
        out = transcode_file(clips["av_wide"], tmp_path / f"{container}-{profile[:3]}",
                             PROFILES[profile]())
        assert probe(out)["format"]["format_name"].split(",")[0] == container
