"""A transcode run's stream workers: each re-encoded stream decodes, filters and encodes on a
thread of its own, fed by the reading thread through a bounded queue. What that must not change:
a stream that fails mid-way while the other stream still has much to do ends the run with its own
description (and ends it, rather than leaving a thread waiting on a full queue); a cancel while
the queues are full ends the run promptly with nothing written; the first run, which reads on
from what the prepare read of the source, writes the same bytes as a later run, which opens the
source anew.
"""

import pytest
from transcode_support import (
    ERROR_CANCELLED,
    ERROR_INVALID_DATA,
    clips,  # noqa: F401  (the session fixture)
    make_clips,
    packet_sizes,
    prepare_file,
)
from zorbic.windows.foundation import AsyncStatus

_LONG_VIDEO = ["-f", "lavfi", "-i", "testsrc=duration=8:size=320x240:rate=25"]
_LONG_TONE = ["-f", "lavfi", "-i", "sine=frequency=440:duration=8:sample_rate=44100"]
_AV = ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"]

# Each 8 s: far more packets of each stream than a worker's queue holds.
_CLIPS = {
    "long": [*_LONG_VIDEO, *_LONG_TONE, *_AV],
    "audio_ruined": [*_LONG_VIDEO, *_LONG_TONE, *_AV, "-bsf:a", "noise=amount=1"],
}


@pytest.fixture(scope="module")
def long_clips(tmp_path_factory):
    folder = tmp_path_factory.mktemp("long_clips")
    return make_clips(folder, _CLIPS)


def prepare(source, destination, profile="mp4 qvga", trim=None):
    return prepare_file(source, destination, profile, trim, previous=b"previous output")


def test_a_stream_failing_mid_way_ends_the_run_with_its_own_description(long_clips, tmp_path):
    # The audio worker gives up once more than half of the packets its container counts were
    # refused, while the video worker still has half of the source before it.
    destination = tmp_path / "out.mp4"
    total = len(packet_sizes(long_clips["audio_ruined"], "a:0"))
    action = prepare(long_clips["audio_ruined"], destination).transcode_async()
    assert action.wait(60) == AsyncStatus.ERROR, "the run ends, no thread left waiting"
    with pytest.raises(OSError) as raised:
        action.get()
    assert raised.value.winerror == ERROR_INVALID_DATA
    assert raised.value.strerror.startswith(
        "the source's audio (stream 1, aac) can't be decoded: its decoder refused "
        f"{total // 2 + 1} of its {total} packets (the last at ")
    assert destination.stat().st_size == 0


def test_a_cancel_while_the_queues_are_full_ends_the_run_with_nothing_written(long_clips,
                                                                               tmp_path):
    destination = tmp_path / "out.mp4"
    prepared = prepare(long_clips["long"], destination)
    action = prepared.transcode_async()
    progress = []

    def on_progress(_action, value):
        if value >= 50 and not any(p >= 50 for p in progress):
            # Reading is far quicker than encoding: the reading thread is this far on only with
            # the video worker's queue full behind it.
            _action.cancel()
        progress.append(value)

    action.progress = on_progress
    assert action.wait(60) == AsyncStatus.CANCELED
    with pytest.raises(OSError) as raised:
        action.get()
    assert raised.value.winerror == ERROR_CANCELLED
    assert progress[-1] < 100
    assert destination.stat().st_size == 0
    prepared.transcode_async().get()  # the source opened anew: the plan still works
    assert destination.stat().st_size > 0


@pytest.mark.parametrize("trim", [None, (2, 5)], ids=["whole", "trimmed"])
def test_the_first_run_and_a_later_one_write_the_same_bytes(long_clips, tmp_path, trim):
    destination = tmp_path / "out.mp4"
    prepared = prepare(long_clips["long"], destination, trim=trim)
    prepared.transcode_async().get()  # from what the prepare read
    first = destination.read_bytes()
    prepared.transcode_async().get()  # the source opened and probed anew
    assert first and destination.read_bytes() == first
