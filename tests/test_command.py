"""The command zorbic-transcode (python -m zorbic.transcode): its command line, its progress
report on a terminal and in a log, and real transcodes, with and without a source of its own."""

import io
import os
import signal
import stat
import subprocess
import sys
import time
import tomllib
from importlib import import_module
from pathlib import Path

import pytest

from support import PACKAGE_DIR
from transcode_support import unknown_codec_wav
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


#: The command as it runs where no stand-in stands in for Windows: zorbic.standin can't be
#: imported.
WITHOUT_STANDIN = ["-c", "import sys; sys.modules['zorbic.standin'] = None; "
                         "from zorbic.transcode import main; sys.exit(main())"]


def command(*args, cwd, interruptible=False, env=None, without_standin=False, **popen):
    """zorbic-transcode with `args`, from the build's package tree, run in `cwd`, with `env`
    added to its environment. Interruptible: started with SIGINT at its default disposition, as
    from a terminal, also when this process inherited it ignored (a background job of a
    non-interactive shell), which the interpreter would otherwise keep. Without the stand-in:
    as on Windows (WITHOUT_STANDIN)."""
    env = {**child_environment(), **(env or {})}
    how = WITHOUT_STANDIN if without_standin else ["-m", "zorbic.transcode"]
    argv = [sys.executable, *how, *map(str, args)]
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
        (["--trim-start", "nan"], "argument --trim-start: not a time in seconds"),
        (["--trim-stop", "inf"], "argument --trim-stop: not a time in seconds"),
        (["--trim-start", "1e308"], "argument --trim-start: not a time in seconds"),
        (["--trim-start=-1"], "argument --trim-start: not a time in seconds"),
        (["{clip}", "bad\udcff.mp4"], "DEST's name is not text"),  # bytes that are no UTF-8
        (["bad\udcff.mp4"], "SOURCE's name is not text"),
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


@pytest.mark.parametrize("dest_before", [None, b"the old content"], ids=["new", "existing"])
def test_a_source_that_is_not_media_cannot_be_transcoded(tmp_path, dest_before):
    source = tmp_path / "notes.mp4"
    source.write_text("not media at all")
    dest = tmp_path / "out.mp4"
    if dest_before is not None:
        dest.write_bytes(dest_before)
    before = listing(tmp_path)
    done = command(source, dest, cwd=tmp_path)
    assert done.returncode == 3
    assert done.stderr.startswith(f"zorbic-transcode: can't transcode {source}: ")
    assert listing(tmp_path) == before  # an existing DEST as it was, nothing else made


def video_only_clip(folder):
    path = folder / "silent.mp4"
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc=duration=0.2:size=64x48:rate=10", "-c:v", "libx264", str(path)],
                   check=True)
    return path.read_bytes()


# name, the source's bytes (or their maker, given a folder), profile, the stand-in's words, and
# the reason's line where the platform answers the reason alone
REFUSAL_CASES = [
    ("not media", lambda _folder: b"not media at all\n", "mp4-720p",
     "the source is not media the libraries can read (Invalid data found when processing input)",
     "the source isn't media, or can't be read"),
    ("no audio for an audio profile", video_only_clip, "m4a",
     "the profile asks for audio and the source has none",
     "the profile asks for something the source can't give"),
    ("no decoder for the source", lambda _folder: unknown_codec_wav(), "wav",
     "the libraries have no decoder for the source's audio (stream 0, none)",
     "no codec for the source or for the profile"),
]


@pytest.mark.parametrize("without_standin", [False, True], ids=["stand-in", "no stand-in"])
@pytest.mark.parametrize("content, profile, words, line", [c[1:] for c in REFUSAL_CASES],
                         ids=[c[0] for c in REFUSAL_CASES])
def test_a_refusal_is_told_in_the_platforms_words_where_it_has_them(
        tmp_path, content, profile, words, line, without_standin):
    source = tmp_path / "source.media"
    source.write_bytes(content(tmp_path))
    dest = tmp_path / f"out{transcode.PROFILES[profile][1]}"
    done = command(source, dest, "--profile", profile, cwd=tmp_path,
                   without_standin=without_standin)
    assert done.returncode == 3
    told = line if without_standin else words
    assert done.stderr == f"zorbic-transcode: can't transcode {source}: {told}\n"
    assert not dest.exists()


def listing(folder):
    """Every name under `folder` with what it is: a link's target, a file's content."""
    found = {}
    for path in sorted(folder.rglob("*")):
        name = path.relative_to(folder).as_posix()
        if path.is_symlink():
            found[name] = ("link", os.readlink(path))
        elif path.is_file():
            found[name] = ("file", path.read_bytes())
        else:
            found[name] = ("other", stat.S_IFMT(path.stat().st_mode))
    return found


def test_a_link_as_dest_writes_the_file_it_points_to_and_nothing_else(tmp_path, clip):
    (tmp_path / "a").mkdir()
    (tmp_path / "b").mkdir()
    (tmp_path / "b" / "target.mp4").write_bytes(b"the link's target")
    (tmp_path / "b" / "out.mp4").write_bytes(b"unrelated")
    (tmp_path / "a" / "out.mp4").symlink_to(Path("..", "b", "target.mp4"))
    done = command(clip, Path("a", "out.mp4"), cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    written = (tmp_path / "b" / "target.mp4").read_bytes()
    assert written[4:8] == b"ftyp"
    assert done.stdout == f"zorbic-transcode: wrote a/out.mp4 ({len(written)} bytes)\n"
    assert listing(tmp_path) == {
        "a": ("other", stat.S_IFDIR),
        "a/out.mp4": ("link", str(Path("..", "b", "target.mp4"))),
        "b": ("other", stat.S_IFDIR),
        "b/out.mp4": ("file", b"unrelated"),
        "b/target.mp4": ("file", written),
    }


@pytest.mark.parametrize("kind", ["fifo", "folder"])
def test_a_dest_that_is_no_regular_file_is_refused_and_kept(tmp_path, clip, kind):
    dest = tmp_path / "out.mp4"
    if kind == "fifo":
        os.mkfifo(dest)
    else:
        dest.mkdir()
    before = listing(tmp_path)
    done = command(clip, dest, cwd=tmp_path)
    assert done.returncode == 2 and done.stderr.count("\n") == 1, done.stderr
    assert done.stderr.startswith("zorbic-transcode: error: DEST is ")
    assert listing(tmp_path) == before


@pytest.fixture(scope="module")
def long_clip(tmp_path_factory):
    return transcode.make_test_clip(tmp_path_factory.mktemp("long-clip"), seconds=30)


# A stand-in for the ffmpeg or ffprobe tool that shows it has started, then runs until killed.
STUCK_TOOL = """#!/bin/sh
: > "$ZORBIC_TEST_STARTED"
exec sleep 600
"""


def wait_until_started(marker, process):
    deadline = time.monotonic() + 60  # a bound for a hang, not a measure
    while not marker.exists():
        assert process.poll() is None and time.monotonic() < deadline, "the tool never started"
        time.sleep(0.05)


@pytest.mark.parametrize(
    "signum, phase, dest_before",
    [
        (signal.SIGINT, "transcode", None),
        (signal.SIGTERM, "transcode", b"the old content"),
        (signal.SIGINT, "probe", b"the old content"),
        (signal.SIGTERM, "probe", None),
        (signal.SIGINT, "clip", None),
    ],
    ids=["ctrl-c transcoding", "sigterm transcoding", "ctrl-c probing", "sigterm probing",
         "ctrl-c making the clip"],
)
def test_a_signal_cancels_and_leaves_dest_as_it_was(tmp_path, long_clip, signum, phase,
                                                     dest_before):
    # Transcoding, probing the source's length or making the test clip (the tools stuck here
    # until killed): Ctrl-C is status 130, SIGTERM 143, and neither leaves partial output.
    work = tmp_path / "work"
    work.mkdir()
    dest = work / ("transcoded.mp4" if phase == "clip" else "out.mp4")  # no SOURCE: the default
    if dest_before is not None:
        dest.write_bytes(dest_before)
    before = listing(work)
    started = tmp_path / "started"
    env = {}
    if phase != "transcode":
        tools = tmp_path / "tools"
        tools.mkdir()
        stuck = tools / ("ffmpeg" if phase == "clip" else "ffprobe")
        stuck.write_text(STUCK_TOOL)
        stuck.chmod(0o755)
        env = {"PATH": f"{tools}{os.pathsep}{os.environ['PATH']}",
               "ZORBIC_TEST_STARTED": str(started)}
    args = [] if phase == "clip" else [long_clip, dest, "--profile", "mp4-1080p"]
    running = command(*args, cwd=work, interruptible=True, env=env, stdout=subprocess.PIPE,
                      stderr=subprocess.PIPE)
    try:
        if phase == "transcode":
            first = running.stderr.readline()  # the first progress line: the transcode runs
            assert "%" in first, first
        else:
            wait_until_started(started, running)
        running.send_signal(signum)
        _out, rest = running.communicate(timeout=60)
    finally:
        running.kill()
        running.wait()
    assert running.returncode == 128 + signum, rest
    assert rest.splitlines()[-1] == "zorbic-transcode: cancelled"
    assert "Traceback" not in rest
    assert listing(work) == before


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


def test_progress_on_a_terminal_fits_its_width_at_every_redraw(monkeypatch):
    # A longer line, then a shorter one (speed 20.12x, then 6.21x), while the terminal narrows
    # from 100 to 40 columns and widens to 72: each drawing fits the width it was drawn at (a
    # line that wraps can't be redrawn in place) and clears what the one before left behind.
    clock, out = FakeClock(), io.StringIO()
    progress = Progress(out, media_seconds=100.0, interactive=True, clock=clock)
    for columns, elapsed, percent, speed in [(100, 1.0, 20.12, "speed 20.12x"),
                                             (72, 9.0, 62.1, "speed 6.21x"),
                                             (40, 100.0, 99.0, None)]:
        monkeypatch.setenv("COLUMNS", str(columns))
        clock.now += elapsed
        progress.update(percent)
        drawn = out.getvalue().split("\r")[-1]
        assert drawn.endswith("\x1b[K"), "what a longer line left behind is cleared"
        assert len(drawn) - len("\x1b[K") < columns
        if speed is not None:
            assert speed in drawn


def test_progress_that_never_started_writes_nothing():
    for interactive in (True, False):
        out = io.StringIO()
        Progress(out, media_seconds=1.0, interactive=interactive).finish()
        assert out.getvalue() == ""
