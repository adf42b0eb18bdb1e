"""Damaged media that once ran away or misjudged: a timestamp far beyond the source's end, damage
judged by where it sits, a sample size no file can hold, and what an out-of-memory failure leaves
behind; and a cancel that ends a run promptly whatever its threads are doing.

Clips (made once per module with the ffmpeg tool; 2.5 s of 160x120 H.264 + AAC unless said):
  far_ts / far_mp4   one video packet's presentation time moved 600 s ahead
  far_audio_ts       one audio packet's presentation time moved 600 s ahead
  restart_ts         two recordings joined: the second's timestamps start 600 s on
  still              two pictures 600 s apart: one picture held for ten minutes (valid);
                     still_15 the same 15 s apart
  silence_gap        FLAC whose packets resume after 600 s of nothing (valid); silence_gap_15
                     after 15 s
  stsz_mp4           the 19th audio sample's size in the index made about 721 MB
  stts_mp4           one byte of the video's time-to-sample table changed: pictures 77 s apart
"""

import gc
import shutil
import struct
import subprocess

import abi
import pytest
from child import in_fresh_interpreter
from support import standin
from transcode_support import (
    ENGINE,
    ERROR_CANCELLED,
    ERROR_INVALID_DATA,
    FFMPEG,
    FFPROBE,
    packet_sizes,
    prepare_file,
    probe,
    run,
)
from zorbic.windows.foundation import AsyncStatus

_VIDEO = ["-f", "lavfi", "-i", "testsrc=duration=2.5:size=160x120:rate=25"]
_TONE = ["-f", "lavfi", "-i", "sine=frequency=440:duration=2.5:sample_rate=44100"]
_AV = [*_VIDEO, *_TONE, "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"]
# The 31st packet of a stream shown 600 s late; its decoding time, and every other packet, as
# it was.
_FAR_PTS = "setts=pts=if(eq(N\\,30)\\,PTS+600/TB\\,PTS)"
SOURCE_S = 2.5
TOLERANCE_S = 0.3  # a frame or two of rounding at either end


def _tool(*arguments):
    subprocess.run([FFMPEG, "-loglevel", "error", "-y", *map(str, arguments)], check=True)


def _packet_times(path):
    """(when shown, how long) of each video packet of `path` as a reader sees them, in
    seconds."""
    result = subprocess.run(
        [FFPROBE, "-v", "error", "-select_streams", "v:0", "-show_entries",
         "packet=pts_time,duration_time", "-of", "csv=p=0", str(path)],
        capture_output=True, text=True, check=True)
    return [tuple(float(t) for t in line.split(",")[:2]) for line in result.stdout.split()]


def _patch_track_box(source, destination, handler, box, at, byte):
    """Copies the MP4 `source` with the byte `at` bytes into the `box` (b"stsz", b"stts") of the
    track whose handler is `handler` (b"soun", b"vide") made `byte`; returns the 4-byte field
    that holds it, as the box now says it."""
    data = bytearray(source.read_bytes())

    def boxes(start, end):
        while start + 8 <= end:
            size, kind = struct.unpack(">I4s", data[start:start + 8])
            yield kind, start, start + size
            start += size

    def find(start, end, found):
        """{box kind: offset} of the boxes under start..end, down to the sample tables."""
        for kind, offset, stop in boxes(start, end):
            found[kind] = offset
            if kind in (b"mdia", b"minf", b"stbl"):
                find(offset + 8, stop, found)
        return found

    (_, moov, moov_end), = [b for b in boxes(0, len(data)) if b[0] == b"moov"]
    for kind, offset, stop in boxes(moov + 8, moov_end):
        track = find(offset + 8, stop, {}) if kind == b"trak" else {}
        if track and data[track[b"hdlr"] + 16:track[b"hdlr"] + 20] == handler:
            data[track[box] + at] = byte
            destination.write_bytes(bytes(data))
            field = track[box] + at - at % 4
            return struct.unpack(">I", data[field:field + 4])[0]
    raise AssertionError(f"no {handler} track in {source}")


@pytest.fixture(scope="module")
def damaged(tmp_path_factory):
    folder = tmp_path_factory.mktemp("damaged")
    made = {}
    for extension in ("ts", "mp4"):
        clean = folder / f"clean.{extension}"
        _tool(*_AV, clean)
        made[f"far_{extension}"] = folder / f"far.{extension}"
        _tool("-i", clean, "-c", "copy", "-bsf:v", _FAR_PTS, made[f"far_{extension}"])
    made["far_audio_ts"] = folder / "far_audio.ts"
    # Each audio packet a PES packet of its own, so that its presentation time is kept.
    _tool("-i", folder / "clean.ts", "-c", "copy", "-bsf:a", _FAR_PTS, "-pes_payload_size", 0,
          made["far_audio_ts"])
    halves = []
    for number, offset in enumerate((0, 600)):
        half = folder / f"half{number}.ts"
        _tool(*[a.replace("2.5", "1.25") for a in _AV], "-output_ts_offset", offset, half)
        halves.append(half.read_bytes())
    made["restart_ts"] = folder / "restart.ts"
    made["restart_ts"].write_bytes(b"".join(halves))
    # Two pictures 1/25 s apart, each lasting 1/25 s; the still clips move the second one's
    # packet (its decoding time too) `gap` s on in a copy. Not with a filter (setpts) while
    # encoding: on the 7.1 tool (not 5.1) its frames come out without a duration, the last
    # picture's sample is written lasting 0 with the track's edit list ending where it starts,
    # and readers drop it: the clip would be one picture, shown for `gap` s.
    pair = folder / "pair.mp4"
    _tool("-f", "lavfi", "-i", "testsrc=duration=0.08:size=160x120:rate=25", "-c:v", "libx264",
          "-pix_fmt", "yuv420p", pair)
    for suffix, gap in (("", 600), ("_15", 15)):
        made[f"still{suffix}"] = folder / f"still{suffix}.mp4"
        _tool("-i", pair, "-c", "copy", "-bsf:v",
              f"setts=ts=TS+if(eq(N\\,1)\\,{gap}/TB-PTS\\,0)", made[f"still{suffix}"])
        assert _packet_times(made[f"still{suffix}"]) == [(0.0, gap), (gap, 0.04)]
        made[f"silence_gap{suffix}"] = folder / f"gap{suffix}.mkv"
        _tool("-f", "lavfi", "-i", "sine=frequency=440:duration=1:sample_rate=44100",
              "-af", f"asetpts='if(gte(N,5),PTS+{gap}/TB,PTS)'", "-c:a", "flac",
              made[f"silence_gap{suffix}"])
    # The top byte of the 19th audio sample's size (the box's header is 20 bytes).
    made["stsz_mp4"] = folder / "stsz.mp4"
    size = _patch_track_box(folder / "clean.mp4", made["stsz_mp4"], b"soun", b"stsz",
                            20 + 4 * 18, 0x2B)
    assert size > 700_000_000 > made["stsz_mp4"].stat().st_size
    # The second byte of the first time-to-sample delta: every picture about 77 s long.
    made["stts_mp4"] = folder / "stts.mp4"
    delta = _patch_track_box(folder / "clean.mp4", made["stts_mp4"], b"vide", b"stts", 21, 0x0F)
    assert delta > 20 * 12800
    return made


def duration_s(path):
    return float(probe(path)["format"]["duration"])


# ---- far timestamps ------------------------------------------------------------------------


# clip, profile, trim, how long the output lasts
FAR_CASES = {
    "mpeg-ts, one presentation time 600 s late": ("far_ts", "mp4 qvga", None, SOURCE_S),
    "mp4, one presentation time 600 s late": ("far_mp4", "mp4 qvga", None, SOURCE_S),
    "mp4, one presentation time 600 s late, trimmed": ("far_mp4", "mp4 qvga", (0.5, 0),
                                                       SOURCE_S - 0.5),
    "mpeg-ts, one audio packet shown 600 s late": ("far_audio_ts", "m4a high", None, SOURCE_S),
    "mpeg-ts whose timestamps restart 600 s on": ("restart_ts", "mp4 qvga", None, SOURCE_S),
    "mp4 whose index makes each picture last 77 s": ("stts_mp4", "mp4 qvga", None, SOURCE_S),
}


@pytest.mark.parametrize("case", list(FAR_CASES))
def test_a_timestamp_far_beyond_the_source_does_not_stretch_the_output(damaged, tmp_path, case):
    clip, profile, trim, expected_s = FAR_CASES[case]
    destination = tmp_path / "out"
    run(prepare_file(damaged[clip], destination, profile, trim))
    assert abs(duration_s(destination) - expected_s) <= TOLERANCE_S, duration_s(destination)
    for stream in probe(destination)["streams"]:
        assert float(stream["duration"]) <= expected_s + TOLERANCE_S, stream


@pytest.mark.parametrize("clip, profile", [("still_15", "mp4 qvga"),
                                           ("silence_gap_15", "m4a high")],
                         ids=["a picture held for 15 s", "15 s of silence between sounds"])
def test_a_valid_jump_within_the_source_s_duration_stays(damaged, tmp_path, clip, profile):
    # More than 10 s between two packets, but within the duration the source declares: the
    # second picture (or sound) still comes 15 s in.
    destination = tmp_path / "out"
    run(prepare_file(damaged[clip], destination, profile))
    assert duration_s(destination) >= 15.0, duration_s(destination)


# ---- a prompt cancel -----------------------------------------------------------------------


def cancel_at_first_percent(source, destination, profile):
    """Runs a transcode of `source` whose progress handler cancels it at the first percent past
    0, on the thread that wrote the packets that passed it; returns the status and the
    progress reported before and after the cancel."""
    from pathlib import Path

    prepared = prepare_file(Path(source), Path(destination), profile)
    before, after = [], []

    def on_progress(action, value):
        if before and before[-1] >= 1:
            after.append(value)
            return
        before.append(value)
        if value >= 1:
            action.cancel()

    action = prepared.transcode_async()
    action.progress = on_progress
    status = action.wait(600)
    try:
        action.get()
        code = 0
    except OSError as error:
        code = error.winerror
    return {"status": int(status), "code": code, "before": before, "after": after}


@pytest.mark.parametrize("clip, profile", [("still", "mp4 qvga"), ("silence_gap", "m4a high")],
                         ids=["a picture held for minutes", "minutes of silence filled in"])
def test_a_cancel_in_the_middle_of_a_long_filter_output_ends_the_run_at_once(damaged, tmp_path,
                                                                             clip, profile):
    # One frame in makes minutes of frames out (the frame rate's copies, the resampler's
    # silence): the cancel comes while the worker is in that stretch. At most a percent more
    # is written after it; before each loop checked the cancel, the run went on to 99.
    destination = tmp_path / "out"
    outcome = in_fresh_interpreter(cancel_at_first_percent, str(damaged[clip]),
                                   str(destination), profile, timeout=120).results
    assert outcome["status"] == int(AsyncStatus.CANCELED), outcome
    assert outcome["code"] == ERROR_CANCELLED
    assert outcome["before"][-1] >= 1
    assert all(value <= outcome["before"][-1] + 1 for value in outcome["after"]), outcome
    assert destination.stat().st_size == 0


# ---- the damage rule -----------------------------------------------------------------------


def _audio_damaged(first, last):
    """The AAC packets numbered first..last (from 0) overwritten."""
    return [*_AV, "-bsf:a", f"noise=amount=between(n\\,{first}\\,{last})"]


# damaged packets (first, last), whether the run completes
DAMAGE_CASES = {
    "16 at the start": ((0, 15), True),
    "16 near the end": ((90, 105), True),
    "more than half from the start": ((0, 59), False),
}


@pytest.mark.parametrize("case", list(DAMAGE_CASES))
def test_where_the_damage_sits_does_not_change_the_verdict(tmp_path, case):
    (first, last), completes = DAMAGE_CASES[case]
    source = tmp_path / "source.mp4"
    _tool(*_audio_damaged(first, last), source)
    total = len(packet_sizes(source, "a:0"))
    assert total > 2 * (last - first + 1) or not completes, "the clip holds enough packets"
    destination = tmp_path / "out.mp4"
    action = prepare_file(source, destination, "mp4 qvga").transcode_async()
    if completes:
        action.get()
        assert {s["codec_type"] for s in probe(destination)["streams"]} == {"video", "audio"}
        return
    with pytest.raises(OSError) as raised:
        action.get()
    assert raised.value.winerror == ERROR_INVALID_DATA
    words = raised.value.strerror
    assert words.startswith("the source's audio (stream 1, aac) can't be decoded: its decoder "
                            f"refused {total // 2 + 1} of its {total} packets"), words
    assert destination.stat().st_size == 0


# ---- sizes no file can hold, and running out of memory -------------------------------------


def test_a_sample_size_larger_than_the_source_is_damaged_data(damaged, tmp_path):
    destination = tmp_path / "out.mp4"
    action = prepare_file(damaged["stsz_mp4"], destination, "mp4 qvga").transcode_async()
    with pytest.raises(OSError) as raised:
        action.get()
    assert action.status == AsyncStatus.ERROR
    assert raised.value.winerror == ERROR_INVALID_DATA
    assert "the source's audio (stream 1, aac)" in raised.value.strerror, raised.value.strerror
    assert "packet 19" in raised.value.strerror
    assert destination.stat().st_size == 0


@pytest.mark.parametrize("point", ["ReadPacket", "EncodeVideo"],
                         ids=["on the reading thread", "on the video encoder's thread"])
def test_running_out_of_memory_raises_memory_error_and_leaves_nothing_alive(damaged, tmp_path,
                                                                           point):
    destination = tmp_path / "out.mp4"
    source = tmp_path / "source.mp4"
    shutil.copyfile(damaged["far_mp4"].with_name("clean.mp4"), source)
    prepared = prepare_file(source, destination, "mp4 qvga")
    gc.collect()
    standin.wait_idle(30)
    live = standin.live_objects()
    # An allocation of that step fails: the engine's own out-of-memory.
    standin.fail_next(ENGINE, point, 0x8007000E, message="no memory left")
    action = prepared.transcode_async()
    with pytest.raises(MemoryError) as raised:
        action.get()
    assert raised.value.args == ("bad allocation",)
    assert action.status == AsyncStatus.ERROR
    assert destination.stat().st_size == 0
    del action, raised
    gc.collect()
    standin.wait_idle(30)
    assert standin.live_objects() == live, "the failure left no platform object alive"
    assert not abi.take_error_info(), "no error information is left with the thread"
    run(prepared)  # the plan still works
    assert duration_s(destination) > 0
