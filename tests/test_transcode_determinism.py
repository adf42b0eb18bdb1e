"""The same job writes the same bytes, whatever else goes on: another transcode running beside
it or finishing as it starts, a stream whose worker is held back while the other goes on, and
whatever the process's memory held before (a child with MALLOC_PERTURB_ set, which fills the
memory the C library hands out with a byte of its own, as memory reused after other work holds
old bytes). A run's codecs take thread counts that nothing but the usable CPUs decide, its
packets go into the container in an order that depends on their times alone, and its codecs
never see memory that depends on what ran before. A damaged H.264 source, whose pictures a
decoder with frame threads conceals in an order its threads' timing decides, writes what it
writes with one decoding thread.
"""

import ctypes
import ctypes.util
import hashlib
import json
import subprocess
import threading
from pathlib import Path

import pytest
from child import in_fresh_interpreter
from support import standin
from transcode_support import ENGINE, FFPROBE, PROFILES, get_file, make_clips
from zorbic.windows.media.transcoding import MediaTranscoder

_AV = ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"]
_CLIPS = {
    # 8 s: enough for x264's frame threads and look-ahead to matter.
    "long": ["-f", "lavfi", "-i", "testsrc=duration=8:size=320x240:rate=25",
             "-f", "lavfi", "-i", "sine=frequency=440:duration=8:sample_rate=44100", *_AV],
    # 2 pictures a second: x264's look-ahead of 40 pictures puts the video 20 s of media behind
    # the audio, and a worker's queue holds 32 s of it.
    "sparse": ["-f", "lavfi", "-i", "testsrc=duration=40:size=160x120:rate=2",
               "-f", "lavfi", "-i", "sine=frequency=440:duration=40:sample_rate=44100", *_AV],
}


@pytest.fixture(scope="module")
def clips(tmp_path_factory):
    folder = tmp_path_factory.mktemp("determinism")
    made = make_clips(folder, {**_CLIPS, "intact": _INTACT})
    made["damaged"] = folder / "damaged.mp4"
    _damage_pictures(made.pop("intact"), made["damaged"])
    return made


# 4 s of 320x240 with a key frame every 2 s: the pictures between them refer to the ones before.
_INTACT = ["-f", "lavfi", "-i", "testsrc=duration=4:size=320x240:rate=25",
           "-f", "lavfi", "-i", "sine=frequency=440:duration=4:sample_rate=44100",
           "-g", "50", *_AV]


def _damage_pictures(source, destination):
    """Copies `source` with 16 bytes in the middle of every tenth picture from the sixth on
    overwritten: the decoder conceals the damage, and later pictures refer to what it made."""
    result = subprocess.run([FFPROBE, "-v", "error", "-select_streams", "v:0", "-show_entries",
                             "packet=pos,size", "-of", "json", str(source)],
                            capture_output=True, text=True, check=True)
    data = bytearray(source.read_bytes())
    packets = json.loads(result.stdout)["packets"]
    for packet in packets[5::10]:
        middle = int(packet["pos"]) + int(packet["size"]) // 2
        data[middle:middle + 16] = b"\x55" * 16
    destination.write_bytes(data)


def _prepared(source, destination):
    destination.write_bytes(b"")
    prepared = MediaTranscoder().prepare_file_transcode_async(
        get_file(source), get_file(destination), PROFILES["mp4 qvga"]()).get()
    assert prepared.can_transcode
    return prepared


def transcoded(source, destination):
    """The bytes a transcode of `source` to MP4 QVGA writes (one prepare, one run)."""
    _prepared(source, destination).transcode_async().get()
    return destination.read_bytes()


def digest(content):
    return hashlib.sha256(content).hexdigest()


def _transcode_in_child(source, destination):
    # A fresh interpreter's run (this module is importable there).
    return {"sha256": digest(transcoded(source, Path(destination)))}


def _transcode_decoding_on_one_thread(source, destination):
    # FFmpeg's decoders take their automatic thread count from its CPU count, which this makes 1
    # for the process; x264 counts the CPUs itself, so the encoder's threads stay as they were.
    ctypes.CDLL(ctypes.util.find_library("avutil")).av_cpu_force_count(1)
    return _transcode_in_child(source, destination)


@pytest.mark.parametrize("held_at", ["start", "end"], ids=["while_another_runs",
                                                           "as_another_finishes"])
def test_a_job_writes_the_same_bytes_whatever_runs_beside_it(clips, tmp_path, held_at):
    alone = transcoded(clips["long"], tmp_path / "alone.mp4")

    # The other run is held in its progress handler (which runs on its reading thread): at its
    # first report, or at 100, once its file is complete and it has yet to end.
    other = _prepared(clips["long"], tmp_path / "other.mp4").transcode_async()
    reached, go_on = threading.Event(), threading.Event()

    def hold(_action, percent):
        if (held_at == "start" or percent == 100) and not reached.is_set():
            reached.set()
            go_on.wait(120)

    other.progress = hold
    try:
        assert reached.wait(120), "the other run reports progress"
        beside = transcoded(clips["long"], tmp_path / "beside.mp4")
    finally:
        go_on.set()
    other.get()
    assert digest(beside) == digest(alone)
    assert (tmp_path / "other.mp4").read_bytes() == alone


def test_a_stream_held_back_does_not_change_the_order_of_the_packets(clips, tmp_path):
    alone = transcoded(clips["sparse"], tmp_path / "alone.mp4")
    # The first picture waits while the reading thread fills the video worker's queue and the
    # audio worker encodes all it is given.
    standin.delay_next(ENGINE, "EncodeVideo", 2.0)
    held = transcoded(clips["sparse"], tmp_path / "held.mp4")
    assert digest(held) == digest(alone)


def test_a_job_writes_the_same_bytes_whatever_the_memory_held_before(clips, tmp_path):
    alone = transcoded(clips["long"], tmp_path / "alone.mp4")
    child = in_fresh_interpreter(_transcode_in_child, str(clips["long"]),
                                 str(tmp_path / "child.mp4"), timeout=300,
                                 env={"MALLOC_PERTURB_": "165"})
    assert child.results["sha256"] == digest(alone)


def test_a_damaged_source_writes_what_one_decoding_thread_writes(clips, tmp_path):
    threaded = transcoded(clips["damaged"], tmp_path / "threaded.mp4")
    one = in_fresh_interpreter(_transcode_decoding_on_one_thread, str(clips["damaged"]),
                               str(tmp_path / "one.mp4"), timeout=300)
    assert one.results["sha256"] == digest(threaded)
    assert transcoded(clips["damaged"], tmp_path / "again.mp4") == threaded
