"""Testing your own code on the stand-in, with the pytest plugin zorbic.testing.

    pytest -p zorbic.testing examples/test_with_standin.py

The plugin resets the stand-in's controls after every test and fails a test that leaves
platform objects alive; zorbic.standin makes the platform misbehave on demand.
"""

from __future__ import annotations

from datetime import timedelta

from zorbic import standin
from zorbic.windows.foundation import AsyncStatus
from zorbic.windows.media.transcoding import MediaTranscoder
from zorbic.windows.storage import StorageFile

TRANSCODER = "Windows.Media.Transcoding.MediaTranscoder"


# The code under test: two helpers a script might have.


def trimming_transcoder(seconds: float) -> MediaTranscoder | None:
    """A transcoder that skips the first `seconds`, or None when the platform refuses."""
    transcoder = MediaTranscoder()
    try:
        transcoder.trim_start_time = timedelta(seconds=seconds)
    except OSError:
        return None
    return transcoder


def file_within(path: str, timeout: float) -> StorageFile | None:
    """The file at `path`, or None when finding it takes longer than `timeout` seconds."""
    operation = StorageFile.get_file_from_path_async(path)
    if operation.wait(timeout) != AsyncStatus.COMPLETED:
        operation.cancel()
        return None
    return operation.get_results()


# The tests.


def test_trimming_transcoder_trims() -> None:
    transcoder = trimming_transcoder(1.5)
    assert transcoder is not None
    assert transcoder.trim_start_time == timedelta(seconds=1.5)


def test_trimming_transcoder_copes_with_a_failing_platform_call() -> None:
    standin.fail_next(TRANSCODER, "put_TrimStartTime", 0x80070005)  # E_ACCESSDENIED, once
    assert trimming_transcoder(1.5) is None
    assert trimming_transcoder(1.5) is not None  # only the next call failed


def test_file_within_gives_up_on_a_slow_platform() -> None:
    standin.hold()  # asynchronous work started from now on doesn't finish (the plugin releases)
    assert file_within(__file__, timeout=0.1) is None
