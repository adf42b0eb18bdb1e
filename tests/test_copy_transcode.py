"""The transcode engine that stands in until the media work is real: preparing accepts usable
sources and destinations with a profile that has audio or video and gives the documented
failure reason otherwise; transcoding copies the source's bytes, reporting progress from 0 to
100, honours Cancel and reports I/O failures, leaving no partial output behind.

Slow and failing I/O is arranged through the stand-in streams' own members (ReadAt, WriteAt),
which the control surface can delay or fail like any platform member.
"""

import threading

import pytest
import standin
from zorbic.windows.foundation import AsyncStatus
from zorbic.windows.media.core import MediaSource
from zorbic.windows.media.mediaproperties import (
    AudioEncodingQuality,
    MediaEncodingProfile,
    VideoEncodingQuality,
)
from zorbic.windows.media.transcoding import MediaTranscoder, TranscodeFailureReason
from zorbic.windows.storage import FileAccessMode, StorageFile
from zorbic.windows.storage.streams import InMemoryRandomAccessStream

MEMORY_STREAM = "Windows.Storage.Streams.InMemoryRandomAccessStream"
CONTENT = bytes(range(251)) * 4177  # about 1 MiB: 16 chunks, not a multiple of the chunk size


def get_file(path):
    return StorageFile.get_file_from_path_async(str(path)).get()


def mp4():
    return MediaEncodingProfile.create_mp4(VideoEncodingQuality.QVGA)


def memory(content=b""):
    stream = InMemoryRandomAccessStream()
    stream.write_bytes(content)
    return stream


@pytest.fixture
def folder(tmp_path):
    """A folder with in.mp4 (CONTENT) and out.mp4. Fixtures hand out no platform objects: the
    leak check runs before pytest lets go of fixture values."""
    (tmp_path / "in.mp4").write_bytes(CONTENT)
    (tmp_path / "out.mp4").write_bytes(b"previous output")
    return tmp_path


def files(folder):
    return folder, get_file(folder / "in.mp4"), get_file(folder / "out.mp4")


def run(prepared):
    """Transcodes a prepared result, returning the progress values reported."""
    progress = []
    action = prepared.transcode_async()
    action.progress = lambda _action, value: progress.append(value)
    action.get()
    return progress


def check_progress(progress):
    assert progress[0] == 0.0 and progress[-1] == 100.0
    assert progress == sorted(set(progress)), "progress goes up, each value once"


# ---- whole transcodes ----------------------------------------------------------------------------


@pytest.mark.parametrize(
    "profile",
    [mp4, lambda: MediaEncodingProfile.create_wav(AudioEncodingQuality.LOW)],
    ids=["video and audio", "audio only"],
)
def test_a_file_transcode_copies_the_source_and_reports_progress(folder, profile):
    _, source, destination = files(folder)
    prepared = MediaTranscoder().prepare_file_transcode_async(source, destination, profile()).get()
    assert (prepared.can_transcode, prepared.failure_reason) == (True, TranscodeFailureReason.NONE)
    check_progress(run(prepared))
    assert (folder / "out.mp4").read_bytes() == CONTENT


def test_a_stream_transcode_copies_the_source_stream():
    source, destination = memory(CONTENT), memory(b"old bytes, longer than nothing")
    prepared = MediaTranscoder().prepare_stream_transcode_async(source, destination, mp4()).get()
    check_progress(run(prepared))
    assert destination.read_all() == CONTENT


@pytest.mark.parametrize("over", ["file", "stream"])
def test_a_media_source_transcode_reads_what_the_source_was_made_over(folder, over):
    _, source_file, _ = files(folder)
    if over == "file":
        media = MediaSource.create_from_storage_file(source_file)
    else:
        media = MediaSource.create_from_stream(memory(CONTENT), "video/mp4")
    destination = InMemoryRandomAccessStream()
    transcoder = MediaTranscoder()
    prepared = transcoder.prepare_media_stream_source_transcode_async(media, destination, mp4())
    check_progress(run(prepared.get()))
    assert destination.read_all() == CONTENT


def test_an_empty_source_gives_an_empty_destination_and_full_progress():
    destination = memory(b"old")
    prepared = MediaTranscoder().prepare_stream_transcode_async(memory(), destination, mp4()).get()
    assert run(prepared) == [0.0, 100.0]
    assert destination.size == 0


# ---- what prepare refuses ---------------------------------------------------------------------------


def empty_profile(files):
    return files[1], files[2], MediaEncodingProfile()


def emptied_profile(files):
    profile = mp4()
    profile.video = None
    profile.audio = None
    return files[1], files[2], profile


def source_gone(files):
    (files[0] / "in.mp4").unlink()
    return files[1], files[2], mp4()


def destination_gone(files):
    (files[0] / "out.mp4").unlink()
    return files[1], files[2], mp4()


@pytest.mark.parametrize(
    "arrange, reason",
    [
        (empty_profile, TranscodeFailureReason.INVALID_PROFILE),
        (emptied_profile, TranscodeFailureReason.INVALID_PROFILE),
        (source_gone, TranscodeFailureReason.UNKNOWN),
        (destination_gone, TranscodeFailureReason.UNKNOWN),
    ],
)
def test_file_prepare_refusals(folder, arrange, reason):
    source, destination, profile = arrange(files(folder))
    prepared = MediaTranscoder().prepare_file_transcode_async(source, destination, profile).get()
    assert (prepared.can_transcode, prepared.failure_reason) == (False, reason)


def test_a_stream_opened_for_reading_is_no_destination(folder):
    _, _, destination = files(folder)
    read_only = destination.open_async(FileAccessMode.READ).get()
    prepared = MediaTranscoder().prepare_stream_transcode_async(memory(CONTENT), read_only, mp4())
    result = prepared.get()
    assert (result.can_transcode, result.failure_reason) == (False, TranscodeFailureReason.UNKNOWN)
    assert (folder / "out.mp4").read_bytes() == b"previous output"


# ---- cancellation and failures ------------------------------------------------------------------------


def test_cancel_stops_the_copy_and_truncates_the_destination():
    destination = memory(b"old")
    prepared = MediaTranscoder().prepare_stream_transcode_async(memory(CONTENT), destination, mp4())
    standin.delay_next(MEMORY_STREAM, "ReadAt", 0.05, count=100)
    action = prepared.get().transcode_async()
    progress, started = [], threading.Event()

    def on_progress(_action, value):
        progress.append(value)
        if value > 0:
            started.set()

    action.progress = on_progress
    assert started.wait(10), "the copy reports progress"
    action.cancel()
    assert action.wait(10) == AsyncStatus.CANCELED
    assert progress[-1] < 100.0
    assert destination.size == 0
    with pytest.raises(OSError) as raised:
        action.get()
    assert raised.value.winerror == 0x800704C7 - (1 << 32)


@pytest.mark.parametrize(
    "member, code",
    [("ReadAt", 0x8007001E), ("WriteAt", 0x80070070)],  # ERROR_READ_FAULT, ERROR_DISK_FULL
)
def test_an_io_failure_ends_the_transcode_with_its_code(member, code):
    destination = memory(b"old")
    prepared = MediaTranscoder().prepare_stream_transcode_async(memory(CONTENT), destination, mp4())
    result = prepared.get()
    standin.fail_next(MEMORY_STREAM, member, code)
    action = result.transcode_async()
    with pytest.raises(OSError) as raised:
        action.get()
    assert raised.value.winerror == code - (1 << 32)
    assert action.status == AsyncStatus.ERROR
    assert destination.size == 0
