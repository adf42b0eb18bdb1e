"""The command zorbic-transcode (python -m zorbic.transcode): its command line, its progress
report on a terminal and in a log, and real transcodes, with and without a source of its own."""

import io
import os
import signal
import subprocess
import sys
import time
import tomllib
from importlib import import_module
from pathlib import Path

import pytest

from support import PACKAGE_DIR
from zorbic import transcode
from zorbic.transcode import Progress, clock_text, progress_text, transcoded_seconds

ROOT = Path(__file__).resolve().parent.parent


def child_environment():
    """The environment of a command run: the build's package tree; under scripts/sanitize,
    AddressSanitizer without its leak check, whose walk of the threads' dynamic TLS crashes at
    the exit of some of these processes (the in-process tests check the same code for leaks)."""
    env = dict(os.environ, PYTHONPATH=str(PACKAGE_DIR))
    if "ASAN_OPTIONS" in env:
        env["ASAN_OPTIONS"] += ":detect_leaks=0"
    return env


def command(*args, cwd, interruptible=False, **popen):
    """zorbic-transcode with `args`, from the build's package tree, run in `cwd`. Interruptible:
    started with SIGINT at its default disposition, as from a terminal, also when this process
    inherited it ignored (a background job of a non-interactive shell), which the interpreter
    would otherwise keep."""
    env = child_environment()
    argv = [sys.executable, "-m", "zorbic.transcode", *map(str, args)]
    if interruptible:
        argv = ["env", "--default-signal=INT", *argv]
    if popen:
        return subprocess.Popen(argv, cwd=cwd, env=env, text=True, stdin=subprocess.DEVNULL,
                                **popen)
    return subprocess.run(argv, cwd=cwd, env=env, text=True, capture_output=True, timeout=100,
                          stdin=subprocess.DEVNULL)


def duration_of(path):
    found = subprocess.run(
        ["ffprobe", "-v", "error", "-show_entries", "format=duration",
         "-of", "default=noprint_wrappers=1:nokey=1", str(path)],
        capture_output=True, text=True, check=True)
    return float(found.stdout)


@pytest.fixture(scope="module")
def clip(tmp_path_factory):
    return transcode.make_test_clip(tmp_path_factory.mktemp("clip"))


def test_the_console_script_is_the_command():
    scripts = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]["scripts"]
    module, _, name = scripts["zorbic-transcode"].partition(":")
    assert getattr(import_module(module), name) is transcode.main


def test_help_explains_every_option(tmp_path):
    done = command("--help", cwd=tmp_path)
    assert done.returncode == 0 and done.stderr == ""
    for action in transcode.parser()._actions:
        assert action.help, f"{action.dest} has no help"
        for name in action.option_strings or [action.metavar]:
            assert name in done.stdout
    for profile in transcode.PROFILES:
        assert profile in done.stdout


@pytest.mark.parametrize(
    "args, message",
    [
        (["--profile", "webm"], "argument --profile: invalid choice: 'webm'"),
        (["missing.mp4"], "no such file: missing.mp4"),
        (["."], "a folder or batch options need -o OUTDIR"),  # a folder: a batch's
        (["--trim-start", "soon"], "argument --trim-start: invalid float value: 'soon'"),
        (["{clip}", "no/such/folder/out.mp4"], "no such folder for DEST"),
        (["a", "b", "c"], "several SOURCEs, a folder or batch options need -o OUTDIR"),
        (["transcoded.mp4"], "DEST is SOURCE itself"),  # the default DEST
    ],
)
def test_a_bad_command_line_is_one_line_and_status_2(tmp_path, clip, args, message):
    (tmp_path / "transcoded.mp4").write_bytes(b"a source")
    done = command(*(a.format(clip=clip) for a in args), cwd=tmp_path)
    assert done.returncode == 2
    assert done.stdout == ""
    assert done.stderr.count("\n") == 1 and done.stderr.startswith("zorbic-transcode: error: ")
    assert message in done.stderr
    assert [p.name for p in tmp_path.iterdir()] == ["transcoded.mp4"]  # nothing written
    assert (tmp_path / "transcoded.mp4").read_bytes() == b"a source"


def test_with_no_arguments_it_transcodes_a_clip_of_its_own(tmp_path):
    done = command(cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    written = tmp_path / "transcoded.mp4"
    assert written.read_bytes()[4:8] == b"ftyp"
    assert abs(duration_of(written) - transcode.CLIP_SECONDS) < 0.2
    assert sorted(p.name for p in tmp_path.iterdir()) == ["transcoded.mp4"]  # no clip left
    assert f"wrote {written}" in done.stdout
    # Not a terminal: plain lines, no carriage returns, the last one at 100% with a speed
    # (the clip's length is known) and nothing left to do.
    assert "\r" not in done.stderr
    lines = done.stderr.splitlines()
    assert lines and all(line.startswith("zorbic-transcode: ") for line in lines)
    assert "100.0%" in lines[-1] and "left 0:00.0" in lines[-1]
    speed = lines[-1].split("speed ")[1].split()[0]
    assert speed.endswith("x") and float(speed[:-1]) > 0


def test_a_trimmed_audio_transcode_of_a_given_source(tmp_path, clip):
    dest = tmp_path / "part.wav"
    done = command(clip, dest, "--profile", "wav", "--trim-start", "0.5", "--trim-stop", "1.5",
                   cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert dest.read_bytes()[:4] == b"RIFF"
    assert abs(duration_of(dest) - 1.0) < 0.1


def test_a_source_that_is_not_media_cannot_be_transcoded(tmp_path):
    source = tmp_path / "notes.mp4"
    source.write_text("not media at all")
    done = command(source, tmp_path / "out.mp4", cwd=tmp_path)
    assert done.returncode == 3
    assert done.stderr.startswith(f"zorbic-transcode: can't transcode {source}: ")


def test_ctrl_c_cancels_and_leaves_no_destination(tmp_path):
    long_clip = transcode.make_test_clip(tmp_path, seconds=30)
    dest = tmp_path / "out.mp4"
    running = command(long_clip, dest, "--profile", "mp4-1080p", cwd=tmp_path,
                      interruptible=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        first = running.stderr.readline()  # the first progress line: the transcode runs
        assert "%" in first, first
        running.send_signal(signal.SIGINT)
        _out, rest = running.communicate(timeout=60)
    finally:
        running.kill()
        running.wait()
    assert running.returncode == 130, rest
    assert rest.splitlines()[-1] == "zorbic-transcode: cancelled"
    assert not dest.exists()


# ---- The progress report -------------------------------------------------------------------


@pytest.mark.parametrize(
    "percent, elapsed, media_seconds, expected",
    [
        (50.0, 2.0, 8.0, " 50.0%  elapsed 0:02.0  speed 2.00x  left 0:02.0"),
        (25.0, 3.0, None, " 25.0%  elapsed 0:03.0  speed ?  left 0:09.0"),  # length unknown
        (0.0, 1.0, 8.0, "  0.0%  elapsed 0:01.0  speed ?  left ?"),  # nothing done yet
        (100.0, 4.0, 2.0, "100.0%  elapsed 0:04.0  speed 0.50x  left 0:00.0"),
    ],
)
def test_progress_text(percent, elapsed, media_seconds, expected):
    assert progress_text(percent, elapsed, media_seconds) == expected


@pytest.mark.parametrize("seconds, expected", [(0, "0:00.0"), (61.5, "1:01.5"),
                                               (3599.9, "59:59.9"), (3725, "1:02:05")])
def test_clock_text(seconds, expected):
    assert clock_text(seconds) == expected


@pytest.mark.parametrize(
    "duration, start, stop, expected",
    [
        (10.0, None, None, 10.0),
        (10.0, 2.0, None, 8.0),
        (10.0, 2.0, 5.0, 3.0),
        (10.0, None, 20.0, 10.0),  # a stop past the end ends at the end
        (3.0, 5.0, None, 0.0),  # a start past the end leaves nothing
        (None, 1.0, 4.0, 3.0),  # the stop is enough
        (None, 1.0, None, None),  # the length is unknown
    ],
)
def test_transcoded_seconds(duration, start, stop, expected):
    assert transcoded_seconds(duration, start, stop) == expected


class FakeClock:
    def __init__(self):
        self.now = 100.0

    def __call__(self):
        return self.now


def test_progress_in_a_log_is_a_plain_line_every_interval_and_one_at_the_end():
    clock, out = FakeClock(), io.StringIO()
    progress = Progress(out, media_seconds=10.0, interactive=False, interval=5.0, clock=clock)
    for when, percent in [(0.5, 0.0), (1, 10.0), (3, 30.0), (6, 60.0), (7, 70.0), (9, 90.0)]:
        clock.now = 100.0 + when
        progress.update(percent)
    clock.now = 110.0
    progress.update(100.0)  # 4 s after the last line: not yet another
    progress.finish()
    lines = out.getvalue().splitlines()
    assert "\r" not in out.getvalue()
    assert [line.split("%")[0].split()[-1] for line in lines] == ["10.0", "60.0", "100.0"]
    assert lines[-1] == "zorbic-transcode: 100.0%  elapsed 0:10.0  speed 1.00x  left 0:00.0"


def test_progress_in_a_log_ends_without_repeating_its_last_line():
    clock, out = FakeClock(), io.StringIO()
    progress = Progress(out, media_seconds=None, interactive=False, clock=clock)
    clock.now += 1
    progress.update(100.0)
    progress.finish()
    assert out.getvalue().count("\n") == 1


def test_progress_on_a_terminal_redraws_one_line():
    clock, out = FakeClock(), io.StringIO()
    progress = Progress(out, media_seconds=4.0, interactive=True, clock=clock)
    for percent in (10.0, 10.01, 50.0):  # 10.01 shows as 10.0: no redraw
        clock.now += 1
        progress.update(percent)
    progress.finish()
    text = out.getvalue()
    assert text.count("\r") == 3 and text.endswith("\n") and text.count("\n") == 1
    last = text.rstrip("\n").split("\r")[-1]
    assert last.startswith("[" + "#" * 10 + "-" * 10 + "]") and "50.0%" in last
    assert "speed 0.67x" in last  # 2 s of media in 3 s
    assert len(last) < 80  # a line that wraps can't be redrawn


def test_progress_that_never_started_writes_nothing():
    for interactive in (True, False):
        out = io.StringIO()
        Progress(out, media_seconds=1.0, interactive=interactive).finish()
        assert out.getvalue() == ""
