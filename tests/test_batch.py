"""Batches: zorbic-transcode SOURCE... -o OUTDIR, its plan (the mirrored tree, what it skips
when resumed), its displays and outcomes, and the library function transcode_file it runs."""

import fcntl
import io
import json
import os
import pickle
import pty
import re
import shlex
import shutil
import signal
import struct
import subprocess
import termios
import threading
import time
from pathlib import Path

import pytest

from batch_support import (
    argv,
    command,
    environment,
    json_lines,
    make_clips_of,
    make_library,
    outputs,
    partial_files,
)
from transcode_support import probe
from zorbic import batch, jobs
from zorbic.batch import (
    Batch,
    Event,
    Item,
    PlainDisplay,
    Settings,
    State,
    TerminalDisplay,
    fit,
    fit_name,
    printable,
    wants_batch,
    width,
)
from zorbic.jobs import TranscodeResult, partial_name, transcode_file

MIRRORED = ["a.mp4", "sub/b.mp4", "sub/deeper/c.mp4"]
#: Why a source that isn't media is refused, in the stand-in's words (the platform's reason
#: alone is UNKNOWN).
NOT_MEDIA = ("the source is not media the libraries can read "
             "(Invalid data found when processing input)")

#: Whole batches of longer clips: generous on two busy cores, or under a sanitizer.
SLOW = pytest.mark.timeout(600)


@pytest.fixture(scope="module")
def library(tmp_path_factory):
    top = tmp_path_factory.mktemp("library")
    make_library(top)
    return top


@pytest.fixture(scope="module")
def first_run(library, tmp_path_factory):
    """A batch of the library with --jobs 2 and plain lines (not a terminal)."""
    out = tmp_path_factory.mktemp("first") / "out"
    done = command(library, "-o", out, "--jobs", "2", cwd=library.parent)
    return out, done


def test_a_nested_folder_is_mirrored_and_a_broken_file_reported(library, first_run):
    out, done = first_run
    assert done.returncode == 3, done.stderr  # the worst outcome: a source that isn't media
    assert outputs(out) == MIRRORED  # no hidden file, nothing for the broken one
    assert partial_files(out) == []
    for name in MIRRORED:
        kinds = {s["codec_type"] for s in probe(out / name)["streams"]}
        assert kinds == ({"audio"} if name.endswith("c.mp4") else {"video", "audio"})
    lines = done.stderr.splitlines()
    assert "\r" not in done.stderr and "\x1b" not in done.stderr
    assert all(line.startswith("zorbic-transcode: ") for line in lines)
    assert f"zorbic-transcode: can't transcode sub/broken.mp4: {NOT_MEDIA}" in lines
    assert lines[-2].startswith("zorbic-transcode: 3 done, 0 failed, 1 can't be transcoded, "
                                "0 skipped, 0 cancelled, of 4")
    assert lines[-1] == f"zorbic-transcode:   {library / 'sub' / 'broken.mp4'}: {NOT_MEDIA}"


def test_the_journal_has_a_line_per_file_that_ended(library, first_run):
    out, _ = first_run
    entries = json_lines((out / batch.JOURNAL_NAME).read_text())
    assert sorted((e["output"], e["status"]) for e in entries) == [
        ("a.mp4", "done"), ("sub/b.mp4", "done"), ("sub/broken.mp4", "unsupported"),
        ("sub/deeper/c.mp4", "done")]
    assert all(e["profile"] == "mp4-720p" and os.path.isabs(e["source"]) for e in entries)


def _rerun(library, out, *extra):
    done = command(library, "-o", out, "--json", *extra, cwd=library.parent)
    events = json_lines(done.stdout)
    return done, events, {e["event"] for e in events}


def _copy(out, tmp_path):
    copy = tmp_path / "out"
    subprocess.run(["cp", "-a", str(out), str(copy)], check=True)
    return copy


@pytest.mark.parametrize("extra, started, status", [
    ([], [], 3),  # complete outputs and the failure before: nothing runs, the failure stays
    (["--retry-failed"], ["sub/broken.mp4"], 3),
    (["--overwrite"], ["a.mp4", "sub/b.mkv", "sub/broken.mp4", "sub/deeper/c.wav"], 3),
])
def test_a_second_run_skips_what_is_done(library, first_run, tmp_path, extra, started,
                                         status):
    out = _copy(first_run[0], tmp_path)
    before = {name: (out / name).stat().st_mtime_ns for name in MIRRORED}
    done, events, _ = _rerun(library, out, *extra)
    assert done.returncode == status, done.stderr
    assert sorted(os.path.relpath(e["source"], library) for e in events
                  if e["event"] == "started") == started
    unchanged = {n for n in MIRRORED if (out / n).stat().st_mtime_ns == before[n]}
    assert unchanged == (set() if "--overwrite" in extra else set(MIRRORED))
    assert partial_files(out) == []


def test_a_changed_source_or_other_settings_are_redone(library, first_run, tmp_path):
    out = _copy(first_run[0], tmp_path)
    changed = tmp_path / "lib"
    subprocess.run(["cp", "-a", str(library), str(changed)], check=True)
    os.utime(changed / "a.mp4")  # newer than its output now
    done, events, _ = _rerun(changed, out)
    assert [os.path.basename(e["source"]) for e in events if e["event"] == "done"] == ["a.mp4"]
    # The same suffix, another profile: the journal tells the outputs were made otherwise.
    done, events, _ = _rerun(changed, out, "--profile", "mp4-1080p")
    assert sorted(os.path.basename(e["source"]) for e in events if e["event"] == "done") == [
        "a.mp4", "b.mkv", "c.wav"]
    assert done.returncode == 3  # the broken one: another profile, so tried again


def test_json_lines_parse_and_say_what_happened(library, tmp_path):
    done = command(library, "-o", tmp_path / "out", "--json", "--jobs", "2", cwd=tmp_path)
    assert done.returncode == 3
    events = json_lines(done.stdout)  # every line is one JSON object
    kinds = [e["event"] for e in events]
    assert kinds[0] == "planned" and events[0]["total"] == 4
    assert kinds[-1] == "summary" and events[-1]["exit_status"] == 3
    assert events[-1]["done"] == 3 and events[-1]["unsupported"] == 1
    assert kinds.count("started") == 4 and kinds.count("done") == 3
    failed = [e for e in events if e["event"] == "unsupported"]
    assert [os.path.basename(e["source"]) for e in failed] == ["broken.mp4"]
    assert failed[0]["reason"] == NOT_MEDIA
    for e in events:
        if e["event"] == "progress":
            assert 0 <= e["percent"] <= 100 and 0 <= e["overall"] <= 100
        if e["event"] == "done":
            assert e["output_bytes"] == os.path.getsize(e["destination"]) > 0
    assert done.stderr == ""


def test_include_chooses_the_files_of_folders(library, tmp_path):
    done = command(library, "-o", tmp_path / "out", "--include", "*.mkv", "--include", "*.wav",
                   "--profile", "m4a", cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert outputs(tmp_path / "out") == ["sub/b.m4a", "sub/deeper/c.m4a"]


def test_files_and_folders_together_and_a_clash_of_names(library, tmp_path):
    # a.mp4 given as a file and within the folder, into one OUTDIR: a.m4a once, the second
    # refused with its reason; OUTDIR inside a SOURCE folder is not a source.
    out = library / "out-inside"
    try:
        done = command(library / "a.mp4", library, "-o", out, "--profile", "m4a", "--json",
                       cwd=tmp_path)
        events = json_lines(done.stdout)
        assert done.returncode == 3, done.stderr
        assert outputs(out) == ["a.m4a", "sub/b.m4a", "sub/deeper/c.m4a"]
        clash = [e for e in events if e["event"] == "failed"]
        assert len(clash) == 1 and clash[0]["reason"] == "a.mp4 has the same output"
        again = command(library, "-o", out, "--profile", "m4a", "--json", cwd=tmp_path)
        assert not [e for e in json_lines(again.stdout) if e["event"] == "started"]
    finally:
        subprocess.run(["rm", "-rf", str(out)], check=True)


def test_an_output_that_would_replace_its_source_is_refused(tmp_path):
    (clip,) = make_clips_of(tmp_path, 1, 0.3)
    before = clip.read_bytes()
    done = command(tmp_path, "-o", tmp_path, "--json", cwd=tmp_path)
    assert done.returncode == 1
    failed = [e for e in json_lines(done.stdout) if e["event"] == "failed"]
    assert [e["reason"] for e in failed] == ["the output would replace its source"]
    assert clip.read_bytes() == before


def test_batch_help_explains_every_option(tmp_path):
    done = command("-o", tmp_path / "out", "--help", cwd=tmp_path)
    assert done.returncode == 0 and done.stderr == ""
    for action in batch.parser()._actions:
        assert action.help, f"{action.dest} has no help"
        for name in action.option_strings or [action.metavar]:
            assert name in done.stdout
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize("args, message", [
    (["{lib}"], "several SOURCEs, a folder or batch options need -o OUTDIR"),
    (["{lib}", "--jobs", "2"], "several SOURCEs, a folder or batch options need -o OUTDIR"),
    (["{lib}", "-o", "{out}", "--jobs", "0"], "argument --jobs: not a count of jobs: '0'"),
    (["{lib}", "-o", "{out}", "--trim-start", "nan"], "not a number of seconds: 'nan'"),
    (["{lib}", "-o", "{out}", "--trim-start", "2", "--trim-stop", "1"],
     "--trim-stop must be after --trim-start"),
    (["{lib}/missing", "-o", "{out}"], "no such file or folder: "),
    (["{lib}", "-o", "{lib}/a.mp4"], "OUTDIR is not a folder: "),
    (["{lib}", "-o", "{out}", "--profile", "webm"], "argument --profile: invalid choice"),
])
def test_a_bad_batch_command_line_is_one_line_and_status_2(library, tmp_path, args, message):
    args = [a.format(lib=library, out=tmp_path / "out") for a in args]
    done = command(*args, cwd=tmp_path)
    assert (done.returncode, done.stdout) == (2, "")
    assert done.stderr.count("\n") == 1 and done.stderr.startswith("zorbic-transcode: error: ")
    assert message in done.stderr
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize("args, expected", [
    (["in.mp4"], False),
    (["in.mp4", "out.mp4", "--profile", "wav"], False),
    (["--trim-start", "1", "in.mp4", "out.mp4"], False),
    (["a.mp4", "b.mp4", "c.mp4"], True),  # more than SOURCE DEST
    (["{folder}"], True),
    (["{folder}", "out.mp4"], True),
    (["in.mp4", "-o", "out"], True),
    (["in.mp4", "-oout"], True),
    (["in.mp4", "--output-dir=out"], True),
    (["in.mp4", "--jobs", "2"], True),
    (["--profile", "{folder}", "in.mp4"], False),  # an option's value is no SOURCE
])
def test_which_command_lines_are_batches(tmp_path, args, expected):
    assert wants_batch([a.format(folder=tmp_path) for a in args]) is expected


# ---- Interrupted, then resumed ---------------------------------------------------------------

@SLOW
@pytest.mark.parametrize("sig, status, by", [(signal.SIGINT, 130, "interrupted"),
                                             (signal.SIGTERM, 143, "SIGTERM")])
def test_an_interrupted_batch_leaves_nothing_partial_and_resumes(tmp_path, sig, status, by):
    clips = tmp_path / "clips"
    clips.mkdir()
    make_clips_of(clips, 3, 4, size="640x360")
    out = tmp_path / "out"
    running = subprocess.Popen(argv(clips, "-o", out, "--json", "--jobs", "1", "--profile",
                                    "mp4-1080p"), cwd=tmp_path, env=environment(), text=True,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    try:
        seen = []
        for line in running.stdout:
            seen.append(json.loads(line))
            # The first file is done and the second has begun: stop there.
            if seen[-1]["event"] == "progress" and any(e["event"] == "done" for e in seen):
                break
        running.send_signal(sig)
        rest, errors = running.communicate(timeout=120)
    finally:
        running.kill()
        running.wait()
    events = seen + json_lines(rest)
    assert running.returncode == status, errors
    assert events[-1]["event"] == "summary" and events[-1]["cancelled_by"] == by
    done = [os.path.basename(e["destination"]) for e in events if e["event"] == "done"]
    cancelled = [os.path.basename(e["destination"]) for e in events if e["event"] == "cancelled"]
    assert done and cancelled and len(done) + len(cancelled) == 3
    assert outputs(out) == sorted(done)  # nothing partial, nothing under a final name unfinished
    finished = {name: (out / name).stat().st_mtime_ns for name in done}

    again = command(clips, "-o", out, "--json", "--profile", "mp4-1080p", cwd=tmp_path)
    assert again.returncode == 0, again.stderr
    events = json_lines(again.stdout)
    assert sorted(os.path.basename(e["destination"]) for e in events
                  if e["event"] == "done") == sorted(cancelled)  # nothing redone
    assert {name: (out / name).stat().st_mtime_ns for name in done} == finished
    assert outputs(out) == ["clip0.mp4", "clip1.mp4", "clip2.mp4"]


# ---- The library function --------------------------------------------------------------------

@pytest.fixture(scope="module")
def short_clip(tmp_path_factory):
    (clip,) = make_clips_of(tmp_path_factory.mktemp("short"), 1, 1)
    return clip


def test_transcode_file_replaces_the_destination_only_when_complete(short_clip, tmp_path):
    dest = tmp_path / "deeper" / "out.m4a"
    dest.parent.mkdir()
    dest.write_bytes(b"the old output")
    during = []

    def progress(percent):
        during.append((dest.read_bytes(), partial_name(dest).exists()))

    result = transcode_file(short_clip, dest, "m4a", progress=progress)
    assert (result.status, result.reason) == ("done", "")
    assert during and all(seen == (b"the old output", True) for seen in during)
    assert result.output_bytes == dest.stat().st_size > 0 and dest.read_bytes()[4:8] == b"ftyp"
    assert result.source_bytes == short_clip.stat().st_size and result.seconds > 0
    assert sorted(p.name for p in dest.parent.iterdir()) == ["out.m4a"]
    assert pickle.loads(pickle.dumps(result)) == result


@pytest.mark.parametrize("kind", ["event", "callable"])
def test_transcode_file_cancelled_removes_its_partial_file(short_clip, tmp_path, kind):
    dest = tmp_path / "out.mp4"
    flag = threading.Event()
    cancel = flag if kind == "event" else flag.is_set
    result = transcode_file(short_clip, dest, "mp4-1080p", progress=lambda _p: flag.set(),
                            cancel=cancel)
    assert result.status == "cancelled" and result.exit_status == 130
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("make, profile, status, reason", [
    (lambda d: d / "missing.mp4", "m4a", "failed", "No such file or directory"),
    (lambda d: _text(d / "notes.mp4"), "m4a", "unsupported", NOT_MEDIA),
    (lambda d: d / "out.mp4", "m4a", "failed", "the destination is the source itself"),
    (lambda d: _copied(d / os.fsdecode(b"caf\xe9.mp4")), "m4a", "failed",
     "the source's path isn't valid text (UTF-8), which the platform needs"),
])
def test_transcode_file_reports_failures_as_results(short_clip, tmp_path, make, profile,
                                                    status, reason):
    source = make(tmp_path)
    dest = tmp_path / "out.mp4"
    if reason.startswith("the destination"):
        dest.write_bytes(short_clip.read_bytes())
        source = dest
    before = sorted(p.name for p in tmp_path.iterdir())
    result = transcode_file(source, dest, profile)
    assert (result.status, reason in result.reason) == (status, True), result.reason
    assert sorted(p.name for p in tmp_path.iterdir()) == before  # nothing left behind


def _copied(path):
    (clip,) = make_clips_of(path.parent, 1, 0.3)
    clip.rename(path)
    return path


def _text(path):
    path.write_text("not media")
    return path


@pytest.mark.parametrize("kwargs, message", [
    ({"profile": "webm"}, "unknown profile 'webm'"),
    ({"trim_start": float("nan")}, "trim_start must be a finite number"),
    ({"trim_stop": -1.0}, "trim_stop must be a finite number"),
])
def test_transcode_file_refuses_bad_arguments(short_clip, tmp_path, kwargs, message):
    arguments = {"profile": "m4a", **kwargs}
    with pytest.raises(ValueError, match=message):
        transcode_file(short_clip, tmp_path / "out.m4a", arguments.pop("profile"), **arguments)
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("statuses, expected", [
    ([], 0), (["done", "skipped"], 0), (["done", "failed"], 1), (["failed", "unsupported"], 3),
    (["unsupported", "cancelled", "done"], 130),
])
def test_exit_status_is_the_worst_outcome(statuses, expected):
    assert jobs.exit_status(statuses) == expected


@pytest.mark.parametrize("cpus, expected", [(1, 1), (2, 1), (4, 1), (8, 2), (15, 3), (64, 16)])
def test_default_jobs(cpus, expected):
    assert batch.default_jobs(cpus) == expected


def test_usable_cpus_is_the_affinity_mask():
    expected = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    assert batch.usable_cpus() == expected


# ---- Text and the displays -------------------------------------------------------------------

@pytest.mark.parametrize("text, shown", [
    ("plain name.mp4", "plain name.mp4"),
    ("new\nline\x1b[2J.mp4", "new?line?[2J.mp4"),  # control characters can't steer the terminal
    (os.fsdecode(b"caf\xe9.mp4"), "caf\\xe9.mp4"),  # a name that isn't UTF-8
])
def test_printable(text, shown):
    assert printable(text) == shown


@pytest.mark.parametrize("text, columns, expected", [
    ("short", 10, "short"),
    ("exactly ten", 11, "exactly ten"),
    ("a longer line", 8, "a longe…"),
    ("日本語のファイル", 7, "日本語…"),  # wide characters take two columns
])
def test_fit(text, columns, expected):
    assert fit(text, columns) == expected and width(fit(text, columns)) <= columns


@pytest.mark.parametrize("columns, expected", [
    (60, " 50.0%  a/b/c/track.mp4"),
    (20, " 50.0%  …c/track.mp4"),  # the name loses its start
    (10, " 50.0%  a…"),  # too narrow for a name: the line is cut
])
def test_fit_name(columns, expected):
    line = fit_name(" 50.0%", "a/b/c/track.mp4", columns)
    assert line == expected and width(line) <= columns


class FakeClock:
    def __init__(self):
        self.now = 100.0

    def __call__(self):
        return self.now


def _state(clock, names=("a.mp4", "long/folder/name/b.mp4"), sizes=(100, 300)):
    items = [Item(n, f"/src/{name}", f"/out/{name}", name, size)
             for n, (name, size) in enumerate(zip(names, sizes))]
    return State(Batch(batch.Path("/out"), Settings(), todo=items), clock)


def test_the_overall_percent_is_weighted_by_the_sources_sizes():
    clock = FakeClock()
    state = _state(clock)
    state.apply(Event("started", 0))
    state.apply(Event("started", 1))
    state.apply(Event("progress", 1, 50.0))
    assert state.fraction() == pytest.approx(150 / 400)
    clock.now += 3
    assert state.left() == pytest.approx(3 * (1 - 150 / 400) / (150 / 400))
    state.apply(Event("finished", 0, result=TranscodeResult("/src/a.mp4", "/out/a.mp4", "done")))
    state.apply(Event("started", 0))  # a late word after its result: no longer running
    assert state.fraction() == pytest.approx(250 / 400) and list(state.running) == [1]


class Screen:
    """A terminal that rewraps its lines when narrowed (as VTE, iTerm2 do) or cuts them (xterm,
    tmux), enough for what the display writes: printable characters (wrapped at the last column), \\r, \\n,
    ESC [ n A, ESC [ J, ESC [ K."""

    def __init__(self, columns, rewraps=True):
        self.columns = columns
        self.rewraps = rewraps
        self.lines = [""]  # logical lines; the cursor is on the last one's row or below
        self.row, self.col = 0, 0  # the cursor in screen rows (across wrapped lines)

    def _rows(self):
        rows = []
        for line in self.lines:
            chunks = [line[i:i + self.columns] for i in range(0, max(len(line), 1),
                                                               self.columns)]
            rows.extend(chunks)
        return rows

    def resize(self, columns):
        if not self.rewraps:  # (xterm, tmux: the rows are cut)
            self.lines = [line[:columns] for line in self.lines]
        self.columns = columns
        rows = self._rows()
        self.row, self.col = len(rows) - 1, len(rows[-1]) if rows else 0
        if self.lines[-1] == "":
            self.col = 0

    def feed(self, text):
        rows = self._rows()
        i = 0
        while i < len(text):
            ch = text[i]
            if text.startswith("\x1b[", i):
                j = i + 2
                while text[j].isdigit():
                    j += 1
                count, final = int(text[i + 2:j] or 1), text[j]
                if final == "A":
                    self.row = max(0, self.row - count)
                elif final == "J":
                    rows = rows[:self.row] + [rows[self.row][:self.col]]
                elif final == "K":
                    rows[self.row] = rows[self.row][:self.col]
                i = j + 1
                continue
            if ch == "\r":
                self.col = 0
            elif ch == "\n":
                self.row += 1
                self.col = 0
                if self.row == len(rows):
                    rows.append("")
            else:
                if self.col == self.columns:  # wraps onto a row of its own
                    self.row, self.col = self.row + 1, 0
                    rows.insert(self.row, "")
                row = rows[self.row].ljust(self.col)
                rows[self.row] = row[:self.col] + ch + row[self.col + 1:]
                self.col += 1
            i += 1
        # (A line that stays may wrap; the redrawn ones never do, and only their rows are
        # rewrapped later: rows are lines again.)
        self.lines = rows

    def text(self):
        return [line.rstrip() for line in self.lines if line.strip()]


@pytest.mark.parametrize("rewraps", [True, False], ids=["rewrapping", "cutting"])
def test_the_terminal_display_fits_its_lines_and_leaves_nothing_stale(rewraps):
    clock, columns = FakeClock(), [80]
    state = _state(clock)
    out = io.StringIO()
    display = TerminalDisplay(out, columns=lambda: columns[0], interval=0, rewraps=rewraps)
    screen = Screen(80, rewraps)
    screen.feed("a line of the shell's, above\n")

    def show():
        screen.feed(out.getvalue())
        out.seek(0)
        out.truncate()
        return screen.text()

    display.begin(state)
    state.apply(Event("started", 0))
    state.apply(Event("started", 1))
    state.apply(Event("progress", 1, 12.5))
    clock.now += 20
    display.tick(state)
    assert show().pop(0) == "a line of the shell's, above"  # (kept to the end: checked there)
    lines = show()[1:]
    assert len(lines) == 3 and all(len(line) < 80 for line in lines)
    assert lines[2].endswith("long/folder/name/b.mp4") and "12.5%" in lines[2]
    # Narrowed to 30 columns: the old block rewraps into more rows, and all of them go.
    columns[0] = 30
    screen.resize(30)
    state.apply(Event("progress", 0, 100.0))
    clock.now += 1
    display.tick(state)
    lines = show()[1:]
    assert len(lines) == 3 and all(len(line) < 30 for line in lines), lines
    assert lines[2] == "   12.5%  …/folder/name/b.mp4"  # the percent alone: room for the name
    # A file ends: its line stays above the block, which loses that file's line.
    result = TranscodeResult("/src/a.mp4", "/out/a.mp4", "done", "", 2.0, 100, 5000)
    state.apply(Event("finished", 0, result=result))
    display.event(Event("finished", 0, result=result), state)
    lines = show()[1:]
    assert lines[:2] == ["zorbic-transcode: done a.mp4 (", "5000 bytes, 0:02.0)"]  # wrapped
    assert len(lines) == 4 and all(len(line) < 30 for line in lines[2:])
    assert lines[3].endswith("b.mp4")
    # Shorter figures than before leave no characters of the longer ones behind.
    columns[0] = 100
    screen.resize(100)
    state.apply(Event("progress", 1, 9.0))
    display.tick(state)
    lines = show()[1:]
    assert len(lines) == 4
    assert "  9.0%" in lines[3] and lines[3].split("  ")[-1] == "long/folder/name/b.mp4"
    display.close(state, None)
    lines = show()
    assert lines.pop(0) == "a line of the shell's, above"  # nothing above the block erased
    assert lines[2].startswith("zorbic-transcode: 1 done, 0 failed") and len(lines) == 3


def test_the_terminal_display_keeps_its_block_within_the_screen():
    clock = FakeClock()
    names = [f"file{n}.mp4" for n in range(5)]
    state = _state(clock, names, [100] * 5)
    out = io.StringIO()
    display = TerminalDisplay(out, columns=lambda: 60, rows=lambda: 5, rewraps=False)
    for n in range(5):
        state.apply(Event("started", n))
    display.begin(state)
    screen = Screen(60, rewraps=False)
    screen.feed(out.getvalue())
    lines = screen.text()
    assert len(lines) == 4 and lines[-1] == "  and 3 more running", lines
    assert [line.split()[-1] for line in lines[1:3]] == ["file0.mp4", "file1.mp4"]


@pytest.mark.parametrize("environ, expected", [
    ({"TERM": "xterm-256color", "VTE_VERSION": "7200"}, True),
    ({"TERM": "xterm", "XTERM_VERSION": "XTerm(379)"}, False),
    ({"TERM": "linux"}, False),
    ({"TERM": "tmux-256color", "TMUX": "/tmp/tmux-0/default,1,0", "XTERM_VERSION": "x"}, True),
])
def test_which_terminals_rewrap(environ, expected):
    assert batch.terminal_rewraps(environ) is expected


def test_the_plain_display_writes_a_line_per_file_and_an_overall_line_every_interval():
    clock = FakeClock()
    state = _state(clock)
    out = io.StringIO()
    display = PlainDisplay(out, interval=10)
    display.begin(state)
    for event in [Event("started", 0), Event("progress", 0, 50.0)]:
        state.apply(event)
        display.event(event, state)
        display.tick(state)
    clock.now += 11
    display.tick(state)
    lines = out.getvalue().splitlines()
    assert lines[0] == "zorbic-transcode: started a.mp4"
    assert lines[1].startswith("zorbic-transcode:  12.5%  left 1:17.0  0 done  0 failed  "
                               "0 skipped  of 2  elapsed 0:11.0")
    assert len(lines) == 2


# ---- On a real terminal: a pty, and tmux for a resize ----------------------------------------

#: The lines of the redrawn block: the overall line and those of the running files.
BLOCK_LINE = re.compile(r"^ *\d+\.\d%  (left|…| *$)|^ +\d+\.\d%")


def _on_a_pty(args, columns, cwd):
    """The command run with a pty of `columns` as its standard output and error; its exit
    status and everything it wrote there."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    running = subprocess.Popen(argv(*args), cwd=cwd, env=environment(), stdin=subprocess.DEVNULL,
                               stdout=slave, stderr=slave)
    os.close(slave)
    chunks = []
    try:
        while True:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # EIO: every writer has gone
                break
            if not chunk:
                break
            chunks.append(chunk)
        running.wait(timeout=240)
    finally:
        running.kill()
        running.wait()
        os.close(master)
    return running.returncode, b"".join(chunks).decode("utf-8", "replace")


@SLOW
def test_on_a_narrow_terminal_every_redrawn_line_fits(library, tmp_path):
    status, written = _on_a_pty([library, "-o", tmp_path / "out", "--jobs", "2"], 40, tmp_path)
    assert status == 3, written
    # (A pty turns \n into \r\n.)
    lines = [part for line in written.replace("\r\n", "\n").split("\n")
             for part in re.split(r"\r|\x1b\[\d*[AJK]", line)]
    block = [line for line in lines if BLOCK_LINE.match(line)]
    assert block, written  # the block was drawn (once at least: before anything started)
    assert all(width(line) < 40 for line in block), block
    screen = Screen(40)
    screen.feed(written.replace("\r\n", "\n"))
    shown = screen.text()
    assert not [line for line in shown if BLOCK_LINE.match(line)], shown  # nothing stale
    assert any(line.startswith("zorbic-transcode: 3 done, 0 failed") for line in shown)


def _tmux(*args, check=True):
    return subprocess.run([TMUX, "-L", _TMUX_SOCKET, "-f", "/dev/null", *args],
                          capture_output=True, text=True, timeout=30, check=check)


TMUX = shutil.which("tmux")
_TMUX_SOCKET = f"zorbic-batch-test-{os.getpid()}"


def _resize_between_draws(session, columns, rows):
    """Resizes the session's window while the command in it (the one child of its shell)
    is stopped, after tmux has taken all it wrote and before it goes on.

    A redraw fits the block to the width it reads when it starts; one that reaches tmux after
    the window was narrowed moves up by too few rows, whatever the command does. So the
    command is stopped (only the child: tmux goes on with its own stopped children), a title
    written to the pane behind its output shows when tmux has read all of it, and the command
    goes on once the pane's terminal reports the new size (tmux sets it after the rewrap).
    """
    def until(what, done):
        deadline = time.monotonic() + 60
        while not done():
            if time.monotonic() > deadline:
                raise AssertionError(f"{what}: never")
            time.sleep(0.01)

    shell, tty = _tmux("display", "-p", "-t", session, "#{pane_pid} #{pane_tty}").stdout.split()
    children = Path(f"/proc/{shell}/task/{shell}/children").read_text().split()
    assert len(children) == 1, children
    child = int(children[0])

    def state(task):
        try:
            return Path(task, "stat").read_text().rsplit(")", 1)[1].split()[0]
        except FileNotFoundError:  # a thread that ended meanwhile
            return "X"

    def stopped():
        return all(state(task) in "TZX" for task in Path(f"/proc/{child}/task").iterdir())

    pane_tty = os.open(tty, os.O_RDWR | os.O_NOCTTY)  # (never this process's terminal)
    try:
        os.kill(child, signal.SIGSTOP)
        try:
            until("the command stopped", stopped)
            mark = f"zorbic-test-{time.monotonic_ns()}"
            os.write(pane_tty, f"\x1b]2;{mark}\x1b\\".encode())
            until("tmux read what the command wrote",
                  lambda: _tmux("display", "-p", "-t", session,
                                "#{pane_title}").stdout.strip() == mark)
            _tmux("resize-window", "-t", session, "-x", str(columns), "-y", str(rows))
            until("the pane's new size",
                  lambda: os.get_terminal_size(pane_tty) == (columns, rows))
        finally:
            os.kill(child, signal.SIGCONT)
    finally:
        os.close(pane_tty)


@SLOW
def test_a_terminal_resized_while_it_runs_is_left_clean(tmp_path):
    # tmux rewraps a narrowed window's lines, as most terminals do: the block's old rows must
    # all go at the next redraw, whatever the width was when they were drawn, and nothing
    # above them.
    if TMUX is None:
        pytest.fail("the tmux tool is needed (scripts/bootstrap installs it)")
    clips = tmp_path / "clips"
    clips.mkdir()
    make_clips_of(clips, 6, 3, size="640x360")
    script = tmp_path / "run.sh"
    script.write_text(
        f"cd {shlex.quote(str(tmp_path))}\necho above\n"
        + " ".join(shlex.quote(a) for a in argv(clips, "-o", tmp_path / "out", "--jobs", "1",
                                                 "--profile", "mp4-1080p"))
        + "\necho EXIT=$?\nsleep 600\n")
    env = " ".join(f"{k}={shlex.quote(v)}" for k, v in environment().items()
                   if k in ("PYTHONPATH", "ASAN_OPTIONS", "LD_PRELOAD"))
    _tmux("new-session", "-d", "-s", "batch", "-x", "120", "-y", "50",
          f"env {env} TERM=screen bash {shlex.quote(str(script))}")
    try:
        def pane(*history):
            return _tmux("capture-pane", "-p", "-t", "batch", *history).stdout.splitlines()

        def wait_for(pattern):
            deadline = time.monotonic() + 200
            while time.monotonic() < deadline:
                lines = pane()
                if any(re.search(pattern, line) for line in lines):
                    return lines
                time.sleep(0.2)
            raise AssertionError(f"{pattern!r} never showed:\n" + "\n".join(pane()))

        wide = wait_for(r"^ +\d+\.\d%  left .*clip\d\.mp4$")  # a running file's full line
        assert max(len(line) for line in wide) > 40
        _resize_between_draws("batch", 40, 50)
        wait_for(r"^EXIT=\d+$")
        # tmux keeps the cursor's row when it rewraps: what the rewrap adds above it goes to
        # the history, out of reach, so only the window itself is sure to be clean. Its rows
        # joined where they wrapped (-J): each is a line that was meant to stay.
        lines = pane("-J")
        everything = pane("-J", "-S", "-")
    finally:
        _tmux("kill-server", check=False)
    assert "EXIT=0" in lines
    stale = [line for line in lines if line and line not in ("above", "EXIT=0")
             and not line.startswith("zorbic-transcode: ")]
    assert not stale, lines
    lines = everything
    assert any(line.startswith("zorbic-transcode: 6 done") for line in lines), lines
    # Nothing above the block was erased: a line for every file, and the shell's own.
    assert sorted(line.split()[2] for line in lines
                  if line.startswith("zorbic-transcode: done ")) == [f"clip{n}.mp4"
                                                                     for n in range(6)]
    assert "above" in lines
