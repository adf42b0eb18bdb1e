"""What a transcode does with what it can't do: every failure reason from prepare, the errors
that prepare raises (absurd trims, a destination that can't be written or is the source), the
failures mid-way (a truncated source, a full disk, a failing read), and Cancel. In every case
the source is left as it was, a refused or failed transcode leaves no output behind, and no
platform object outlives the test (the autouse leak check)."""

import os
import shutil
import subprocess
import tempfile
import threading
from datetime import timedelta

import pytest
from child import in_fresh_interpreter
from support import standin
from transcode_support import (
    E_ACCESSDENIED,
    E_INVALIDARG,
    ENGINE,
    ERROR_CANCELLED,
    ERROR_DISK_FULL,
    ERROR_INVALID_DATA,
    ERROR_READ_FAULT,
    FFMPEG,
    FILE_STREAM,
    MEMORY_STREAM,
    PROFILES,
    clips,  # noqa: F401  (the session fixture)
    first_packet_offset,
    get_file,
    memory,
    prepare_file,
    probe,
    run,
    unknown_codec_wav,
)
from zorbic.windows.foundation import AsyncStatus
from zorbic.windows.media.mediaproperties import MediaEncodingProfile
from zorbic.windows.media.transcoding import MediaTranscoder, TranscodeFailureReason
from zorbic.windows.storage import FileAccessMode, StorageFile

PREVIOUS = b"previous output"


@pytest.fixture
def place(tmp_path, clips):
    """Puts a source (a clip by name, bytes, or a maker of bytes given tmp_path) and a
    destination holding PREVIOUS in tmp_path; returns (source path, destination path)."""

    def put(source):
        path = tmp_path / "source"
        if callable(source):
            source = source(tmp_path)
        if isinstance(source, bytes):
            path.write_bytes(source)
        else:
            shutil.copyfile(clips[source], path)
        destination = tmp_path / "destination"
        destination.write_bytes(PREVIOUS)
        return path, destination

    return put


# ---- failure reasons -----------------------------------------------------------------------------


def profile_with(name, change):
    def make():
        profile = PROFILES[name]()
        change(profile)
        return profile
    return make


def set_attr(path, value):
    def change(profile):
        owner = profile
        *parents, last = path.split(".")
        for part in parents:
            owner = getattr(owner, part)
        setattr(owner, last, value)
    return change


def subtitles_only():
    """A source that is media, but neither audio nor video: SubRip subtitles."""
    return b"1\n00:00:00,000 --> 00:00:01,000\nonly words\n\n"


def video_declared_but_absent(folder):
    """An MPEG-TS whose program declares an H.264 stream none of whose packets are there, so
    its frame size can't be read: a clip of the tool's, without the packets of that stream."""
    clip = folder / "with video.ts"
    subprocess.run([FFMPEG, "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc=duration=0.2:size=64x48:rate=10", "-c:v", "libx264",
                    "-streamid", "0:0x100", "-f", "mpegts", str(clip)], check=True)
    data = clip.read_bytes()
    kept = [data[i:i + 188] for i in range(0, len(data), 188)
            if (data[i + 1] & 0x1F) << 8 | data[i + 2] != 0x100]
    assert len(kept) < len(data) // 188  # the stream's packets were there, and are gone
    return b"".join(kept)


NOT_MEDIA = "the source is not media the libraries can read " \
            "(Invalid data found when processing input)"

# name, source (clip, bytes or a maker of bytes in a folder), profile maker, transcoder set-up,
# reason, and why in words (what the command prints, zorbic.standin.last_refusal)
REASON_CASES = [
    ("no audio and no video", "av_wide", MediaEncodingProfile, None,
     TranscodeFailureReason.INVALID_PROFILE, "the profile has no audio and no video"),
    ("an odd frame width", "av_wide", profile_with("mp4 qvga", set_attr("video.width", 321)),
     None, TranscodeFailureReason.INVALID_PROFILE,
     "no video of 321x240 pixels can be encoded"),
    ("only a frame height", "av_wide", profile_with("mp4 qvga", set_attr("video.width", 0)),
     None, TranscodeFailureReason.INVALID_PROFILE, "no video of 0x240 pixels can be encoded"),
    ("a container that can't hold H.264", "av_wide",
     profile_with("mp4 qvga", set_attr("container.subtype", "WAVE")), None,
     TranscodeFailureReason.INVALID_PROFILE, 'the container can\'t hold video "H264"'),
    ("a container nobody knows", "av_wide",
     profile_with("mp4 qvga", set_attr("container.subtype", "NOPE")), None,
     TranscodeFailureReason.INVALID_PROFILE, 'no container "NOPE"'),
    ("a frame rate over 0", "av_wide",
     profile_with("mp4 qvga", set_attr("video.frame_rate.denominator", 0)), None,
     TranscodeFailureReason.INVALID_PROFILE, "the frame rate divides by 0"),
    ("a container that can't hold AAC", "av_wide",
     profile_with("m4a high", set_attr("container.subtype", "MP3")), None,
     TranscodeFailureReason.INVALID_PROFILE, 'the container can\'t hold audio "AAC"'),
    ("too many channels", "av_wide", profile_with("m4a high", set_attr("audio.channel_count", 9)),
     None, TranscodeFailureReason.INVALID_PROFILE,
     "no audio of 9 channels at 48000 Hz can be encoded"),
    ("a sample rate the encoder can't take", "av_wide",
     profile_with("m4a high", set_attr("audio.sample_rate", 11000)), None,
     TranscodeFailureReason.INVALID_PROFILE, "the audio encoder can't take 11000 Hz"),
    ("an audio profile for a video-only source", "video_only", PROFILES["m4a high"], None,
     TranscodeFailureReason.INVALID_PROFILE, "the profile asks for audio and the source has none"),
    ("a video profile for an audio-only source", "tone_wav",
     profile_with("mp4 qvga", lambda profile: setattr(profile, "audio", None)), None,
     TranscodeFailureReason.INVALID_PROFILE, "the profile asks for video and the source has none"),
    ("no encoder for the video subtype", "av_wide",
     profile_with("mp4 qvga", set_attr("video.subtype", "WVC1")), None,
     TranscodeFailureReason.CODEC_NOT_FOUND, 'no encoder for video "WVC1"'),
    ("no encoder for the audio subtype", "av_wide",
     profile_with("m4a high", set_attr("audio.subtype", "WMA9")), None,
     TranscodeFailureReason.CODEC_NOT_FOUND, 'no encoder for audio "WMA9" at 16 bits per sample'),
    ("no decoder for the source", unknown_codec_wav(), PROFILES["wav low"], None,
     TranscodeFailureReason.CODEC_NOT_FOUND,
     "the libraries have no decoder for the source's audio (stream 0, none)"),
    ("an unknown required video effect", "av_wide", PROFILES["mp4 qvga"],
     lambda t: t.add_video_effect("No.Such.Effect"), TranscodeFailureReason.CODEC_NOT_FOUND,
     'no video effect "No.Such.Effect"'),
    ("a video effect added as audio", "av_wide", PROFILES["mp4 qvga"],
     lambda t: t.add_audio_effect("Zorbic.Media.Effects.Grayscale"),
     TranscodeFailureReason.CODEC_NOT_FOUND, 'no audio effect "Zorbic.Media.Effects.Grayscale"'),
    ("a source that is text", b"this is not media, only text\n" * 400, PROFILES["mp4 qvga"],
     None, TranscodeFailureReason.UNKNOWN, NOT_MEDIA),
    ("an empty source", b"", PROFILES["wav low"], None, TranscodeFailureReason.UNKNOWN, NOT_MEDIA),
    ("a source of subtitles only", subtitles_only(), PROFILES["m4a high"], None,
     TranscodeFailureReason.UNKNOWN, "the source has no audio and no video"),
    ("a video stream whose frame size can't be read", video_declared_but_absent,
     PROFILES["mp4 qvga"], None, TranscodeFailureReason.UNKNOWN,
     "the frame size of the source's video (stream 0, h264) can't be read"),
]


@pytest.mark.parametrize("source, profile, set_up, reason, words",
                         [case[1:] for case in REASON_CASES], ids=[c[0] for c in REASON_CASES])
def test_prepare_gives_the_failure_reason_and_touches_nothing(place, source, profile, set_up,
                                                               reason, words):
    source_path, destination = place(source)
    before = source_path.read_bytes()
    transcoder = MediaTranscoder()
    if set_up:
        set_up(transcoder)
    prepared = transcoder.prepare_file_transcode_async(
        get_file(source_path), get_file(destination), profile()).get()
    assert (prepared.can_transcode, prepared.failure_reason) == (False, reason)
    assert standin.last_refusal() == words
    assert source_path.read_bytes() == before
    assert destination.read_bytes() == PREVIOUS


def test_a_source_cut_before_its_index_is_unknown(place, clips):
    whole = clips["av_wide"].read_bytes()  # its index is at the end
    source_path, destination = place(whole[: len(whole) // 2])
    prepared = MediaTranscoder().prepare_file_transcode_async(
        get_file(source_path), get_file(destination), PROFILES["mp4 qvga"]()).get()
    assert prepared.failure_reason == TranscodeFailureReason.UNKNOWN
    assert source_path.read_bytes() == whole[: len(whole) // 2]


def test_a_source_gone_since_it_was_looked_up_is_unknown(place):
    source_path, destination = place("tone_wav")
    source = get_file(source_path)
    source_path.unlink()
    prepared = MediaTranscoder().prepare_file_transcode_async(
        source, get_file(destination), PROFILES["wav low"]()).get()
    assert prepared.failure_reason == TranscodeFailureReason.UNKNOWN
    assert standin.last_refusal() == "the source can't be opened for reading"
    assert destination.read_bytes() == PREVIOUS


def test_a_path_that_does_not_exist_is_refused_by_the_lookup(tmp_path):
    with pytest.raises(FileNotFoundError):
        get_file(tmp_path / "no such file.mp4")


# ---- prepare errors --------------------------------------------------------------------------------


TRIM_CASES = [
    ("start after stop", 0.6, 0.3, "not after the trim start"),
    ("start at stop", 0.4, 0.4, "not after the trim start"),
    ("start beyond the end", 5.0, 0, "not before the end of the source"),
    ("start and stop beyond the end", 5.0, 6.0, "not before the end of the source"),
]


@pytest.mark.parametrize("start, stop, words", [c[1:] for c in TRIM_CASES],
                         ids=[c[0] for c in TRIM_CASES])
def test_absurd_trims_fail_the_prepare_with_invalid_argument(place, start, stop, words):
    source_path, destination = place("tone_wav")
    before = source_path.read_bytes()
    transcoder = MediaTranscoder()
    transcoder.trim_start_time = timedelta(seconds=start)
    transcoder.trim_stop_time = timedelta(seconds=stop)
    operation = transcoder.prepare_file_transcode_async(
        get_file(source_path), get_file(destination), PROFILES["wav low"]())
    with pytest.raises(OSError) as raised:
        operation.get()
    assert raised.value.winerror == E_INVALIDARG
    assert words in raised.value.strerror
    assert operation.status == AsyncStatus.ERROR
    assert source_path.read_bytes() == before
    assert destination.read_bytes() == PREVIOUS


def test_a_destination_opened_for_reading_is_refused_with_access_denied(place):
    source_path, destination = place("tone_wav")
    read_only = get_file(destination).open_async(FileAccessMode.READ).get()
    operation = MediaTranscoder().prepare_stream_transcode_async(
        memory(source_path.read_bytes()), read_only, PROFILES["wav low"]())
    with pytest.raises(PermissionError) as raised:
        operation.get()
    assert raised.value.winerror == E_ACCESSDENIED
    assert destination.read_bytes() == PREVIOUS


@pytest.mark.parametrize("kind", ["the same file", "the same stream"])
def test_the_source_as_destination_is_refused_and_left_whole(place, kind):
    source_path, _ = place("tone_wav")
    before = source_path.read_bytes()
    transcoder = MediaTranscoder()
    if kind == "the same file":
        operation = transcoder.prepare_file_transcode_async(
            get_file(source_path), get_file(source_path), PROFILES["wav low"]())
    else:
        stream = memory(before)
        operation = transcoder.prepare_stream_transcode_async(stream, stream,
                                                              PROFILES["wav low"]())
    with pytest.raises(OSError) as raised:
        operation.get()
    assert (raised.value.winerror, "is the source" in raised.value.strerror) == (E_INVALIDARG,
                                                                                True)
    assert source_path.read_bytes() == before


def read_only_destination(folder_path, source_path, destination_path):
    from zorbic.windows.media.mediaproperties import AudioEncodingQuality, MediaEncodingProfile
    from zorbic.windows.media.transcoding import MediaTranscoder
    from zorbic.windows.storage import StorageFile, StorageFolder

    def failure(call):
        try:
            call()
        except OSError as e:
            return [type(e).__name__, e.winerror & 0xFFFFFFFF]
        return None

    # Everything the interpreter loads is loaded before it gives up root (its own files may
    # not be readable to others), a failing call included.
    failure(lambda: StorageFile.get_file_from_path_async(folder_path + "/none").get())
    folder = StorageFolder.get_folder_from_path_async(folder_path).get()
    source = StorageFile.get_file_from_path_async(source_path).get()
    destination = StorageFile.get_file_from_path_async(destination_path).get()
    profile = MediaEncodingProfile.create_wav(AudioEncodingQuality.LOW)
    if os.geteuid() == 0:
        os.setuid(65534)
    return {
        "create": failure(lambda: folder.create_file_async("new.wav").get()),
        "prepare": failure(lambda: MediaTranscoder().prepare_file_transcode_async(
            source, destination, profile).get()),
    }


def test_a_destination_in_a_read_only_folder_is_refused(clips):
    """In a fresh interpreter that runs as an unprivileged user when the tests run as root (a
    root process may write anywhere): creating a file in the folder fails, and preparing into
    the read-only file already there fails with access denied."""
    folder = tempfile.mkdtemp(prefix="zorbic-read-only-")
    try:
        os.chmod(folder, 0o755)
        source = os.path.join(folder, "source.wav")
        destination = os.path.join(folder, "out.wav")
        shutil.copyfile(clips["tone_wav"], source)
        with open(destination, "wb") as f:
            f.write(PREVIOUS)
        os.chmod(source, 0o444)
        os.chmod(destination, 0o444)
        os.chmod(folder, 0o555)
        outcome = in_fresh_interpreter(read_only_destination, folder, source,
                                       destination).results
        assert outcome == {"create": ["PermissionError", 0x80070005],
                           "prepare": ["PermissionError", 0x80070005]}
        assert open(destination, "rb").read() == PREVIOUS
        assert open(source, "rb").read() == clips["tone_wav"].read_bytes()
    finally:
        os.chmod(folder, 0o755)
        shutil.rmtree(folder)


# ---- failures mid-way ----------------------------------------------------------------------------


def transcode_failure(prepared):
    action = prepared.transcode_async()
    with pytest.raises(OSError) as raised:
        action.get()
    assert action.status == AsyncStatus.ERROR
    return raised.value


def test_a_source_truncated_inside_its_data_fails_mid_way_and_leaves_no_output(place, clips):
    # Its index first: it survives the cut. Cut before any packet is whole, so the source holds
    # nothing to write (a cut further on keeps what is there: test_transcode_real_media).
    whole = clips["faststart"].read_bytes()
    cut = first_packet_offset(clips["faststart"]) + 16
    source_path, destination = place(whole[:cut])
    prepared = MediaTranscoder().prepare_file_transcode_async(
        get_file(source_path), get_file(destination), PROFILES["mp4 qvga"]()).get()
    assert prepared.can_transcode
    error = transcode_failure(prepared)
    assert error.winerror == ERROR_INVALID_DATA
    assert "truncated or corrupt" in error.strerror
    assert destination.stat().st_size == 0
    assert source_path.read_bytes() == whole[:cut]


# name: (ffmpeg arguments of a clip, its extension, the profile, the trim, what strerror says)
NOTHING_CASES = {
    # 4 samples: fewer than the resampler needs to make any at the profile's 48 kHz.
    "too short to resample": (
        ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-af", "atrim=end_sample=4",
         "-c:a", "pcm_s16le", "-ac", "1"], "wav", "m4a high", None,
        "the source's audio (stream 0, pcm_s16le) gave nothing that can be written: its filters "
        "made nothing of its 1 decoded frames (4 samples at 44100 Hz, too few for the resampler "
        "to make any at 48000 Hz)"),
    # Audio for the first half second of two: none of it within 1 s to 1.5 s.
    "outside the trim": (
        ["-f", "lavfi", "-i", "testsrc=duration=2:size=160x120:rate=25",
         "-f", "lavfi", "-i", "sine=frequency=440:duration=0.5", "-c:v", "libx264",
         "-pix_fmt", "yuv420p", "-c:a", "aac"], "mp4", "mp4 qvga", (1.0, 1.5),
        "the source's audio (stream 1, aac) gave nothing that can be written: none of its "),
}


@pytest.mark.parametrize("case", list(NOTHING_CASES))
def test_a_stream_that_gives_nothing_fails_the_run_naming_why(tmp_path, case):
    arguments, extension, profile, trim, words = NOTHING_CASES[case]
    source = tmp_path / f"source.{extension}"
    subprocess.run([FFMPEG, "-loglevel", "error", "-y", *arguments, str(source)], check=True)
    destination = tmp_path / "out"
    prepared = prepare_file(source, destination, profile, trim, previous=PREVIOUS)
    error = transcode_failure(prepared)
    assert error.winerror == ERROR_INVALID_DATA
    assert error.strerror.startswith(words), error.strerror
    assert destination.stat().st_size == 0


# stream member failed, its code, what strerror names
IO_CASES = [
    (MEMORY_STREAM, "WriteAt", ERROR_DISK_FULL, "writing the destination failed"),
    (FILE_STREAM, "ReadAt", ERROR_READ_FAULT, "reading the source failed"),
]


@pytest.mark.parametrize("stream_class, member, code, words", IO_CASES,
                         ids=["a full disk", "a failing read"])
def test_an_io_failure_mid_way_ends_the_action_with_its_code(place, stream_class, member, code,
                                                             words):
    source_path, _ = place("av_big")  # the transcode reads on past what the prepare read
    destination = memory(PREVIOUS)
    transcoder = MediaTranscoder()
    media = StorageFile.get_file_from_path_async(str(source_path)).get()
    from zorbic.windows.media.core import MediaSource
    prepared = transcoder.prepare_media_stream_source_transcode_async(
        MediaSource.create_from_storage_file(media), destination, PROFILES["mp4 qvga"]()).get()
    standin.fail_next(stream_class, member, code)
    error = transcode_failure(prepared)
    assert (error.winerror, words in error.strerror) == (code, True)
    assert destination.size == 0


def test_a_failure_mid_way_carries_its_message_to_python(place):
    source_path, destination = place("av_wide")
    prepared = MediaTranscoder().prepare_file_transcode_async(
        get_file(source_path), get_file(destination), PROFILES["m4a high"]()).get()
    standin.fail_next(ENGINE, "ReadPacket", 0x8007001F, message="the device stopped answering")
    error = transcode_failure(prepared)
    assert (error.winerror, error.strerror) == (0x8007001F - (1 << 32),
                                                "the device stopped answering")
    assert destination.stat().st_size == 0


# ---- cancel ----------------------------------------------------------------------------------


@pytest.mark.parametrize("destination_kind", ["file", "stream"])
def test_cancel_mid_way_stops_and_leaves_an_empty_destination(place, destination_kind):
    source_path, destination_path = place("av_long")
    before = source_path.read_bytes()
    stream = memory(PREVIOUS)
    transcoder = MediaTranscoder()
    if destination_kind == "file":
        operation = transcoder.prepare_file_transcode_async(
            get_file(source_path), get_file(destination_path), PROFILES["mp4 qvga"]())
    else:
        operation = transcoder.prepare_stream_transcode_async(memory(before), stream,
                                                              PROFILES["mp4 qvga"]())
    prepared = operation.get()
    standin.delay_next(ENGINE, "ReadPacket", 0.02, count=100000)  # a slow source
    started = threading.Event()
    progress = []

    def on_progress(_action, value):
        progress.append(value)
        if value >= 1:
            started.set()

    action = prepared.transcode_async()
    action.progress = on_progress
    assert started.wait(30), "the transcode got under way"
    action.cancel()
    assert action.wait(30) == AsyncStatus.CANCELED
    assert progress[-1] < 100
    with pytest.raises(OSError) as raised:
        action.get()
    assert raised.value.winerror == ERROR_CANCELLED
    size = destination_path.stat().st_size if destination_kind == "file" else stream.size
    assert size == 0
    assert source_path.read_bytes() == before


def test_a_prepared_result_runs_again_after_a_cancel(place):
    source_path, destination = place("av_wide")
    prepared = MediaTranscoder().prepare_file_transcode_async(
        get_file(source_path), get_file(destination), PROFILES["mp4 qvga"]()).get()
    standin.delay_next(ENGINE, "ReadPacket", 0.5)
    first = prepared.transcode_async()
    first.cancel()
    assert first.wait(30) == AsyncStatus.CANCELED
    standin.reset_injections()
    run(prepared)
    assert {s["codec_type"] for s in probe(destination)["streams"]} == {"video", "audio"}
