"""zorbic-transcode SOURCE... -o OUTDIR: many files, resumable, with a display of them all.

    zorbic-transcode SOURCE... -o OUTDIR [--profile NAME] [--jobs N] [--include GLOB]...
                     [--retry-failed] [--overwrite] [--json] [--dask ADDRESS]

Each SOURCE is a file or a folder (its files, recursively, hidden ones left out; ``--include``
chooses them by name). Folders are mirrored under OUTDIR, each output named as its source with
the profile's suffix. Every output is written under a temporary name in its own folder and
renamed when complete (``zorbic.jobs.transcode_file``), so a name that looks done is done.

Resuming: OUTDIR's journal, ``.zorbic-transcode.jsonl``, has a line for every file that ended
(done, failed, can't be transcoded) with the source's size and time and the settings. A run
skips an output that exists and is newer than its source (unless the journal says it was made
with other settings), and a source that failed before and hasn't changed since (unless
``--retry-failed``); ``--overwrite`` redoes everything. Ctrl-C or SIGTERM cancels every running
transcode, removes their partial files and prints the summary.

Displays, on standard error: on a terminal an overall line and a line per running file, fitted
to the terminal's width at each redraw; elsewhere plain lines. ``--json`` writes one JSON
object a line on standard output instead. Exit status: the worst outcome (0 all done or
skipped, 1 a platform or file error, 3 a source that can't be transcoded, 130 cancelled).
"""

from __future__ import annotations

import argparse
import dataclasses
import fnmatch
import json
import math
import os
import queue
import signal
import sys
import threading
import time
import unicodedata
from collections.abc import Callable, Iterator, Mapping, Sequence
from concurrent.futures import ThreadPoolExecutor
from dataclasses import asdict, dataclass, field
from pathlib import Path
from types import FrameType
from typing import Final, Literal, NoReturn, Protocol, TextIO

from zorbic.jobs import (
    PROFILE_NAMES,
    Cancel,
    Status,
    TranscodeResult,
    cancel_requested,
    exit_status,
    partial_name,
    profile_suffix,
    transcode_file,
)
from zorbic.transcode import PROG, clock_text

__all__ = [
    "JOURNAL_NAME",
    "Batch",
    "Event",
    "Item",
    "Settings",
    "default_jobs",
    "is_complete",
    "main",
    "plan",
    "run_batch",
    "run_item",
    "usable_cpus",
    "wants_batch",
]

#: The journal of finished files, in OUTDIR.
JOURNAL_NAME: Final = ".zorbic-transcode.jsonl"


def usable_cpus() -> int:
    """The CPUs this process may run on (its affinity mask where the system has one)."""
    if hasattr(os, "sched_getaffinity"):
        return max(1, len(os.sched_getaffinity(0)))
    return max(1, os.cpu_count() or 1)


def default_jobs(cpus: int | None = None) -> int:
    """How many files to transcode at once: one per four usable CPUs, at least one. Each
    transcode's codecs already take a thread per CPU (x264 keeps about 1.5 CPUs busy per
    core it is given), so more parallel files than this only share the same CPUs."""
    return max(1, (usable_cpus() if cpus is None else cpus) // 4)


@dataclass(frozen=True)
class Settings:
    """What every file of a batch is transcoded with."""

    profile: str = "mp4-720p"
    trim_start: float | None = None
    trim_stop: float | None = None


@dataclass(frozen=True)
class Item:
    """One planned file: where it comes from and goes, its name for display, its size."""

    index: int
    source: str
    destination: str
    name: str
    source_bytes: int
    #: An output older than this (ns since the epoch) is not this batch's: set when the plan
    #: replaces an output that exists (--overwrite, other settings).
    not_before_ns: int = 0


@dataclass
class Batch:
    """A plan: the items to transcode, those skipped (with why, and the earlier outcome when
    a failure is not retried) and those refused before starting (results)."""

    outdir: Path
    settings: Settings
    todo: list[Item] = field(default_factory=list)
    skipped: list[tuple[Item, str, Status]] = field(default_factory=list)
    refused: list[TranscodeResult] = field(default_factory=list)

    @property
    def total(self) -> int:
        return len(self.todo) + len(self.skipped) + len(self.refused)


# ---- The journal ----------------------------------------------------------------------------

def _journal_key(outdir: Path, destination: str) -> str:
    return os.path.relpath(destination, outdir)


def read_journal(outdir: Path) -> dict[str, dict[str, object]]:
    """The journal's last line for each output (by its path under OUTDIR); a torn last line
    (a run that was killed while writing it) is passed over."""
    entries: dict[str, dict[str, object]] = {}
    try:
        with open(outdir / JOURNAL_NAME, encoding="utf-8", errors="surrogateescape") as journal:
            for line in journal:
                try:
                    entry = json.loads(line)
                except ValueError:
                    continue
                if isinstance(entry, dict) and isinstance(entry.get("output"), str):
                    entries[entry["output"]] = entry
    except FileNotFoundError:
        pass
    return entries


class Journal:
    """Appends a line for each file that ended; each line is written and flushed at once."""

    def __init__(self, outdir: Path, settings: Settings) -> None:
        self._outdir = outdir
        self._settings = settings
        self._file: TextIO | None = None

    def record(self, result: TranscodeResult) -> None:
        if result.status not in ("done", "failed", "unsupported"):
            return
        try:
            stat = os.stat(result.source)
            size, mtime = stat.st_size, stat.st_mtime_ns
        except OSError:
            size, mtime = -1, -1
        entry = {"output": _journal_key(self._outdir, result.destination),
                 "source": os.path.abspath(result.source), "status": result.status, "reason": result.reason,
                 "source_bytes": size, "source_mtime_ns": mtime, **asdict(self._settings)}
        if self._file is None:
            self._outdir.mkdir(parents=True, exist_ok=True)
            self._file = open(self._outdir / JOURNAL_NAME, "a", encoding="utf-8")
        self._file.write(json.dumps(entry) + "\n")
        self._file.flush()

    def close(self) -> None:
        if self._file is not None:
            self._file.close()
            self._file = None


def _same_settings(entry: dict[str, object], settings: Settings) -> bool:
    return all(entry.get(k) == v for k, v in asdict(settings).items())


# ---- Planning -------------------------------------------------------------------------------

def _files_of(top: Path, includes: Sequence[str], outdir: Path) -> Iterator[Path]:
    """The files under `top`, in name order, hidden ones and OUTDIR (if inside) left out."""
    skip_dir = outdir.resolve()
    for folder, dirs, files in os.walk(top):
        dirs[:] = sorted(d for d in dirs if not d.startswith(".")
                         and Path(folder, d).resolve() != skip_dir)
        for name in sorted(files):
            if name.startswith("."):
                continue
            if includes and not any(fnmatch.fnmatch(name, g) for g in includes):
                continue
            yield Path(folder, name)


def is_complete(source: str, destination: str, not_before_ns: int = 0) -> bool:
    """An output that exists and is at least as new as its source (a name under which only
    complete files are ever put) and as `not_before_ns`."""
    try:
        made = os.stat(destination).st_mtime_ns
        return made >= os.stat(source).st_mtime_ns and made >= not_before_ns
    except OSError:
        return False


def plan(sources: Sequence[Path], outdir: Path, settings: Settings, *,
         includes: Sequence[str] = (), overwrite: bool = False,
         retry_failed: bool = False) -> Batch:
    """The batch for `sources` (files, and folders taken recursively) into `outdir`."""
    suffix = profile_suffix(settings.profile)
    batch = Batch(outdir, settings)
    journal = {} if overwrite else read_journal(outdir)
    taken: dict[Path, str] = {}
    index = 0
    for top in sources:
        pairs: list[tuple[Path, Path]]
        if top.is_dir():
            pairs = [(f, f.relative_to(top)) for f in _files_of(top, includes, outdir)]
        else:
            pairs = [(top, Path(top.name))]
        for source, relative in pairs:
            destination = outdir / relative.parent / (relative.stem + suffix)
            name = str(relative)
            try:
                source_bytes = source.stat().st_size
            except OSError as error:
                source_bytes = 0
                batch.refused.append(TranscodeResult(
                    str(source), str(destination), "failed", error.strerror or str(error)))
                continue
            item = Item(index, str(source), str(destination), name, source_bytes)
            index += 1
            resolved = destination.resolve()
            if resolved == source.resolve():
                batch.refused.append(TranscodeResult(
                    item.source, item.destination, "failed",
                    "the output would replace its source", 0.0, source_bytes))
                continue
            if resolved in taken:
                batch.refused.append(TranscodeResult(
                    item.source, item.destination, "failed",
                    f"{taken[resolved]} has the same output", 0.0, source_bytes))
                continue
            taken[resolved] = name
            decision = None if overwrite else _resume(item, settings, journal.get(
                _journal_key(outdir, item.destination)), retry_failed)
            if decision is None:
                if os.path.exists(item.destination):
                    item = dataclasses.replace(item, not_before_ns=time.time_ns())
                batch.todo.append(item)
            else:
                batch.skipped.append((item, *decision))
                # What a killed run was writing for it is of no use now.
                partial_name(item.destination).unlink(missing_ok=True)
    return batch


def _resume(item: Item, settings: Settings, entry: dict[str, object] | None,
            retry_failed: bool) -> tuple[str, Status] | None:
    """Why `item` is skipped and the outcome it keeps, or None when it is to be transcoded."""
    if os.path.exists(item.destination):
        if entry is not None and entry.get("status") == "done" \
                and not _same_settings(entry, settings):
            return None  # made with other settings: redone
        if is_complete(item.source, item.destination):
            return "complete", "skipped"
        return None  # the source changed since
    if entry is None or retry_failed or entry.get("status") not in ("failed", "unsupported") \
            or not _same_settings(entry, settings):
        return None
    stat = os.stat(item.source)
    if (entry.get("source_bytes"), entry.get("source_mtime_ns")) != (stat.st_size,
                                                                      stat.st_mtime_ns):
        return None  # the source changed since it failed
    status: Status = "failed" if entry["status"] == "failed" else "unsupported"
    return f"failed before ({entry.get('reason')}); --retry-failed tries again", status


# ---- Running one item -----------------------------------------------------------------------

def run_item(item: Item, settings: Settings, *, cancel: Cancel | None = None,
             progress: Callable[[float], object] | None = None,
             started: Callable[[], object] | None = None) -> TranscodeResult:
    """Transcodes one planned item, unless its output is complete already: a worker may get
    an item again after another worker finished it and then died before saying so."""
    if is_complete(item.source, item.destination, item.not_before_ns):
        return TranscodeResult(item.source, item.destination, "done", "complete already", 0.0,
                               item.source_bytes, os.path.getsize(item.destination))
    if cancel_requested(cancel):
        return TranscodeResult(item.source, item.destination, "cancelled", "not started", 0.0,
                               item.source_bytes)
    if started is not None:
        started()
    return transcode_file(item.source, item.destination, settings.profile,
                          trim_start=settings.trim_start, trim_stop=settings.trim_stop,
                          progress=progress, cancel=cancel)


# ---- Events and the batch's state -----------------------------------------------------------

EventKind = Literal["started", "progress", "finished"]


@dataclass(frozen=True)
class Event:
    """What a runner tells the display: an item started or progressed, or its result."""

    kind: EventKind
    index: int
    percent: float = 0.0
    result: TranscodeResult | None = None
    worker: str = ""


@dataclass
class _Running:
    item: Item
    started: float
    percent: float = 0.0


class State:
    """The batch as the displays show it: counts, the running files and the overall percent
    (weighted by the sources' sizes, which is what can be known of their lengths without
    reading them)."""

    def __init__(self, batch: Batch, clock: Callable[[], float] = time.monotonic) -> None:
        self.batch = batch
        self.clock = clock
        self.start = clock()
        self.items = {item.index: item for item in batch.todo}
        self.running: dict[int, _Running] = {}
        self.results: list[TranscodeResult] = list(batch.refused)
        self.counts: dict[str, int] = {s: 0 for s in ("done", "failed", "unsupported",
                                                      "cancelled")}
        self.counts["failed"] += len(batch.refused)
        self.skipped = len(batch.skipped)
        #: What cancelled the batch ("interrupted", "SIGTERM"), None if nothing did.
        self.cancelled: str | None = None
        self._weight = sum(max(i.source_bytes, 1) for i in batch.todo)
        self._finished_weight = 0
        self._ended: set[int] = set()

    def apply(self, event: Event) -> None:
        now = self.clock()
        if event.index in self._ended:
            return  # (a runner's late word on a file whose result is in)
        if event.kind == "started":
            self.running[event.index] = _Running(self.items[event.index], now)
        elif event.kind == "progress":
            running = self.running.get(event.index)
            if running is not None:
                running.percent = event.percent
        elif event.result is not None:
            self.running.pop(event.index, None)
            self._ended.add(event.index)
            self.results.append(event.result)
            self.counts[event.result.status if event.result.status != "skipped" else "done"] \
                += 1
            self._finished_weight += max(self.items[event.index].source_bytes, 1)

    def fraction(self) -> float:
        """The overall part done, 0 to 1."""
        if self._weight == 0:
            return 1.0
        running = sum(max(r.item.source_bytes, 1) * min(max(r.percent, 0.0), 100.0) / 100
                      for r in self.running.values())
        return min((self._finished_weight + running) / self._weight, 1.0)

    def elapsed(self) -> float:
        return self.clock() - self.start

    def left(self) -> float | None:
        """Time left, extrapolated from the part done so far; None before anything is."""
        done = self.fraction()
        return self.elapsed() * (1 - done) / done if done > 0 else None

    def statuses(self) -> list[Status]:
        return [r.status for r in self.results] + [s for _, _, s in self.batch.skipped]


def _left_text(seconds: float | None) -> str:
    return "?" if seconds is None else clock_text(seconds)


def overall_text(state: State) -> str:
    """The overall figures, the most wanted first (a narrow terminal cuts the end)."""
    c = state.counts
    return (f"{state.fraction() * 100:5.1f}%  left {_left_text(state.left())}  "
            f"{c['done']} done  {c['failed'] + c['unsupported']} failed  "
            f"{state.skipped} skipped  of {state.batch.total}  "
            f"elapsed {clock_text(state.elapsed())}")


def file_text(running: _Running, now: float, short: bool = False) -> str:
    """A running file's figures: percent, time left and elapsed (from the platform's percent:
    the media's length is not known here); `short`: the percent alone."""
    if short:
        return f"{running.percent:5.1f}%"
    elapsed = now - running.started
    done = min(max(running.percent, 0.0), 100.0) / 100
    left = elapsed * (1 - done) / done if done > 0 else None
    return f"{running.percent:5.1f}%  left {_left_text(left)}  elapsed {clock_text(elapsed)}"


# ---- Text for people: printable names, widths -----------------------------------------------

def printable(text: str) -> str:
    """`text` safe to show: control characters as "?", bytes that are no text (file names
    that aren't UTF-8) as \\xNN."""
    out = []
    for ch in text:
        code = ord(ch)
        if 0xDC80 <= code <= 0xDCFF:
            out.append(f"\\x{code - 0xDC00:02x}")
        elif unicodedata.category(ch) in ("Cc", "Cf", "Cs", "Co", "Cn"):
            out.append("?")
        else:
            out.append(ch)
    return "".join(out)


def _char_width(ch: str) -> int:
    if unicodedata.combining(ch):
        return 0
    return 2 if unicodedata.east_asian_width(ch) in ("W", "F") else 1


def width(text: str) -> int:
    """The columns `text` takes on a terminal."""
    return sum(_char_width(ch) for ch in text)


def fit(text: str, columns: int) -> str:
    """`text` cut to `columns` (an ellipsis where it was cut)."""
    if width(text) <= columns:
        return text
    out, used = [], 0
    for ch in text:
        w = _char_width(ch)
        if used + w > columns - 1:
            break
        out.append(ch)
        used += w
    return "".join(out) + "…" if columns > 0 else ""


def fit_name(figures: str, name: str, columns: int) -> str:
    """Figures then a name, cut to `columns`: the name loses its start first (the file's own
    name at its end is what tells files apart), then the figures their end."""
    room = columns - width(figures) - 2
    if room >= 8 or width(name) <= room:
        if width(name) > room:
            kept: list[str] = []
            used = 1
            for ch in reversed(name):
                used += _char_width(ch)
                if used > room:
                    break
                kept.append(ch)
            name = "…" + "".join(reversed(kept))
        return f"{figures}  {name}"
    return fit(f"{figures}  {name}", columns)


# ---- Displays -------------------------------------------------------------------------------

class Display(Protocol):
    """What shows a batch: told once before it runs, of each event, now and then (`tick`),
    when it is being cancelled and when it has ended."""

    def begin(self, state: State) -> None: ...
    def event(self, event: Event, state: State) -> None: ...
    def tick(self, state: State) -> None: ...
    def cancelling(self, state: State) -> None: ...
    def close(self, state: State, cancelled: str | None) -> None: ...


def _outcome_line(result: TranscodeResult, name: str) -> str:
    if result.status == "done":
        return f"done {name} ({result.output_bytes} bytes, {clock_text(result.seconds)})"
    if result.status == "unsupported":
        return f"can't transcode {name}: {result.reason}"
    if result.status == "cancelled":
        return f"cancelled {name}"
    return f"failed {name}: {result.reason}"


def _summary_lines(state: State, cancelled: str | None) -> list[str]:
    c = state.counts
    lines = [f"{c['done']} done, {c['failed']} failed, {c['unsupported']} can't be transcoded, "
             f"{state.skipped} skipped, {c['cancelled']} cancelled, of {state.batch.total} "
             f"in {clock_text(state.elapsed())}"]
    if cancelled:
        lines.append(f"cancelled ({cancelled}): partial files removed")
    for result in state.results:
        if result.status in ("failed", "unsupported"):
            lines.append(f"  {printable(result.source)}: {printable(result.reason)}")
    for item, reason, status in state.batch.skipped:
        if status != "skipped":
            lines.append(f"  {printable(item.source)}: {printable(reason)}")
    return lines


def _name(state: State, index: int) -> str:
    return printable(state.items[index].name)


class PlainDisplay:
    """For a log or a pipe: a line per file that starts or ends, and an overall line every
    `interval` seconds."""

    def __init__(self, stream: TextIO, interval: float = 10.0) -> None:
        self._stream = stream
        self._interval = interval
        self._last: float | None = None

    def _write(self, text: str) -> None:
        self._stream.write(f"{PROG}: {text}\n")
        self._stream.flush()

    def begin(self, state: State) -> None:
        self._last = state.clock()
        if state.skipped:
            self._write(f"skipping {state.skipped} of {state.batch.total} "
                        "(complete, or failed before)")
        for result in state.batch.refused:
            self._write(_outcome_line(result, printable(result.source)))

    def event(self, event: Event, state: State) -> None:
        if event.kind == "started":
            self._write(f"started {_name(state, event.index)}")
        elif event.kind == "finished" and event.result is not None:
            self._write(_outcome_line(event.result, _name(state, event.index)))

    def tick(self, state: State) -> None:
        now = state.clock()
        if self._last is None or now - self._last >= self._interval:
            self._last = now
            self._write(overall_text(state))

    def cancelling(self, state: State) -> None:
        self._write("cancelling")

    def close(self, state: State, cancelled: str | None) -> None:
        for line in _summary_lines(state, cancelled):
            self._write(line)


def terminal_rewraps(environ: Mapping[str, str] | None = None) -> bool:
    """Whether the terminal rewraps its lines when its window is narrowed, so that a line
    drawn at the old width takes more rows: most do (tmux, screen, VTE, Konsole, kitty,
    iTerm2, Windows Terminal, ...); xterm and the Linux console cut the lines instead (inside
    tmux or screen, theirs is the behaviour that counts)."""
    env = os.environ if environ is None else environ
    if "TMUX" in env or "STY" in env:
        return True
    return env.get("TERM") != "linux" and "XTERM_VERSION" not in env


class TerminalDisplay:
    """On a terminal: lines that stay (a file done or failed) above a block that is redrawn,
    an overall line and one per running file, each fitted to the terminal's width as it is at
    that redraw. The cursor waits at the start of the line below the block, so a redraw moves
    up by the rows the block takes now, clears to the end of the screen and draws anew. Drawn
    lines never reach the last column, so they take a row each, unless the window has been
    narrowed since on a terminal that rewraps (`rewraps`, default: terminal_rewraps())."""

    def __init__(self, stream: TextIO, columns: Callable[[], int] | None = None,
                 interval: float = 0.2, rewraps: bool | None = None,
                 rows: Callable[[], int] | None = None) -> None:
        self._stream = stream
        self._columns = columns or (lambda: _terminal_size(stream).columns)
        self._rows = rows or (lambda: _terminal_size(stream).lines)
        self._interval = interval
        self._rewraps = terminal_rewraps() if rewraps is None else rewraps
        self._drawn: list[int] = []  # the widths of the block's lines as drawn
        self._pending: list[str] = []
        self._last: float | None = None

    def begin(self, state: State) -> None:
        if state.skipped:
            self._pending.append(f"{PROG}: skipping {state.skipped} of {state.batch.total} "
                                 "(complete, or failed before)")
        for result in state.batch.refused:
            self._pending.append(f"{PROG}: {_outcome_line(result, printable(result.source))}")
        self._draw(state)

    def event(self, event: Event, state: State) -> None:
        if event.kind == "finished" and event.result is not None:
            self._pending.append(f"{PROG}: "
                                 f"{_outcome_line(event.result, _name(state, event.index))}")
            self._draw(state)

    def tick(self, state: State) -> None:
        now = state.clock()
        if self._last is None or now - self._last >= self._interval:
            self._draw(state)

    def cancelling(self, state: State) -> None:
        self._pending.append(f"{PROG}: cancelling")
        self._draw(state)

    def close(self, state: State, cancelled: str | None) -> None:
        self._pending.extend(f"{PROG}: {line}" for line in _summary_lines(state, cancelled))
        self._draw(state, block=False)

    def _draw(self, state: State, block: bool = True) -> None:
        self._last = state.clock()
        columns = max(self._columns(), 2)
        rows = sum(max(1, math.ceil(w / columns)) if self._rewraps else 1 for w in self._drawn)
        parts = [f"\x1b[{rows}A" if rows else "", "\r\x1b[J"]
        parts.extend(line + "\n" for line in self._pending)
        self._pending.clear()
        self._drawn = []
        if block:
            now = state.clock()
            lines = [fit(overall_text(state), columns - 1)]
            running_files = sorted(state.running.values(), key=lambda r: r.started)
            room = max(self._rows() - 2, 1)  # (a block taller than the screen can't be redrawn)
            if len(running_files) > room:
                more = len(running_files) - room + 1
                running_files = running_files[:room - 1]
            else:
                more = 0
            for running in running_files:
                name = printable(running.item.name)
                figures = "  " + file_text(running, now)
                if columns - 1 - width(figures) - 2 < min(width(name), 12):
                    figures = "  " + file_text(running, now, short=True)
                lines.append(fit_name(figures, name, columns - 1))
            if more:
                lines.append(fit(f"  and {more} more running", columns - 1))
            parts.extend(line + "\n" for line in lines)
            self._drawn = [width(line) for line in lines]
        self._stream.write("".join(parts))
        self._stream.flush()


def _terminal_size(stream: TextIO) -> os.terminal_size:
    try:
        return os.get_terminal_size(stream.fileno())
    except (OSError, ValueError):
        return os.terminal_size((80, 24))


class JsonDisplay:
    """For programs: one JSON object a line ("event": planned, skipped, started, progress,
    done, failed, unsupported, cancelled, summary)."""

    def __init__(self, stream: TextIO) -> None:
        self._stream = stream

    def _write(self, **fields: object) -> None:
        self._stream.write(json.dumps(fields) + "\n")
        self._stream.flush()

    def begin(self, state: State) -> None:
        self._write(event="planned", total=state.batch.total, todo=len(state.batch.todo),
                    skipped=state.skipped, failed=len(state.batch.refused))
        for item, reason, status in state.batch.skipped:
            self._write(event="skipped", source=item.source, destination=item.destination,
                        reason=reason, outcome=status)
        for result in state.batch.refused:
            self._result(result)

    def _result(self, result: TranscodeResult) -> None:
        self._write(event=result.status, source=result.source,
                    destination=result.destination, reason=result.reason,
                    seconds=round(result.seconds, 3), source_bytes=result.source_bytes,
                    output_bytes=result.output_bytes)

    def event(self, event: Event, state: State) -> None:
        item = state.items[event.index]
        if event.kind == "started":
            self._write(event="started", source=item.source, destination=item.destination,
                        worker=event.worker)
        elif event.kind == "progress":
            self._write(event="progress", source=item.source, percent=event.percent,
                        overall=round(state.fraction() * 100, 2))
        elif event.result is not None:
            self._result(event.result)

    def tick(self, state: State) -> None:
        pass

    def cancelling(self, state: State) -> None:
        self._write(event="cancelling")

    def close(self, state: State, cancelled: str | None) -> None:
        self._write(event="summary", total=state.batch.total, skipped=state.skipped,
                    cancelled_by=cancelled, seconds=round(state.elapsed(), 3),
                    exit_status=exit_status(state.statuses()), **state.counts)


# ---- Runners --------------------------------------------------------------------------------

class Runner(Protocol):
    """Where the items run: started with a queue for its events, told to cancel."""

    def start(self, items: list[Item], settings: Settings,
              events: queue.SimpleQueue[Event]) -> None: ...
    def cancel(self) -> None: ...
    def close(self) -> None: ...


class LocalRunner:
    """`jobs` threads of this process, each running one item at a time (the transcodes run
    on the platform's threads; these wait without the interpreter lock)."""

    def __init__(self, jobs: int) -> None:
        self._pool = ThreadPoolExecutor(max_workers=jobs, thread_name_prefix="zorbic-batch")
        self._cancel = threading.Event()

    def start(self, items: list[Item], settings: Settings,
              events: queue.SimpleQueue[Event]) -> None:
        for item in items:
            self._pool.submit(self._run, item, settings, events)

    def _run(self, item: Item, settings: Settings, events: queue.SimpleQueue[Event]) -> None:
        index = item.index
        try:
            result = run_item(item, settings, cancel=self._cancel,
                              progress=lambda p: events.put(Event("progress", index, p)),
                              started=lambda: events.put(Event("started", index)))
        except Exception as error:  # noqa: BLE001 - one file's fault is that file's outcome
            result = TranscodeResult(item.source, item.destination, "failed",
                                     f"{type(error).__name__}: {error}")
        events.put(Event("finished", index, result=result))

    def cancel(self) -> None:
        self._cancel.set()

    def close(self) -> None:
        # (All ended, or cancelled and waited for: a transcode that would not stop is not
        # waited for again.)
        self._pool.shutdown(wait=False, cancel_futures=True)


class _Terminated(Exception):
    """SIGTERM, turned into an exception on the main thread."""


#: How long a cancelled batch waits for its running transcodes to stop, in seconds.
CANCEL_WAIT: Final = 60.0


def run_batch(batch: Batch, runner: Runner, display: Display, *,
              cancel: threading.Event | None = None,
              clock: Callable[[], float] = time.monotonic) -> State:
    """Runs the batch's items on `runner`, showing them on `display` and writing OUTDIR's
    journal; Ctrl-C (KeyboardInterrupt), SIGTERM (while this runs on the main thread) or
    `cancel` cancels them all. Returns the final state (its results, statuses)."""
    state = State(batch, clock)
    journal = Journal(batch.outdir, batch.settings)
    events: queue.SimpleQueue[Event] = queue.SimpleQueue()
    pending = {item.index for item in batch.todo}
    cancelled: str | None = None
    display.begin(state)

    def take(event: Event) -> None:
        state.apply(event)
        if event.kind == "finished" and event.result is not None:
            pending.discard(event.index)
            journal.record(event.result)
        display.event(event, state)

    with _sigterm_raises():
        try:
            runner.start(batch.todo, batch.settings, events)
            while pending:
                if cancel is not None and cancel.is_set():
                    raise KeyboardInterrupt
                try:
                    take(events.get(timeout=0.1))
                    while True:
                        take(events.get_nowait())
                except queue.Empty:
                    pass
                display.tick(state)
        except (KeyboardInterrupt, _Terminated) as stop:
            cancelled = "SIGTERM" if isinstance(stop, _Terminated) else "interrupted"
            with _signals_ignored():
                runner.cancel()
                display.cancelling(state)
                deadline = time.monotonic() + CANCEL_WAIT
                while pending and time.monotonic() < deadline:
                    try:
                        take(events.get(timeout=0.1))
                    except queue.Empty:
                        pass
                    display.tick(state)
        finally:
            with _signals_ignored():
                runner.close()
                journal.close()
    for index in sorted(pending):  # a runner that never answered for them
        item = state.items[index]
        state.apply(Event("finished", index, result=TranscodeResult(
            item.source, item.destination, "cancelled", "no answer from its runner")))
    state.cancelled = cancelled
    display.close(state, cancelled)
    return state


class _sigterm_raises:
    """While active on the main thread, SIGTERM raises _Terminated there."""

    def __enter__(self) -> None:
        self._old: object = None
        if threading.current_thread() is threading.main_thread():
            self._old = signal.signal(signal.SIGTERM, self._raise)

    @staticmethod
    def _raise(_signum: int, _frame: FrameType | None) -> NoReturn:
        raise _Terminated

    def __exit__(self, *_exc: object) -> None:
        if self._old is not None:
            signal.signal(signal.SIGTERM, self._old)  # type: ignore[arg-type]


class _signals_ignored:
    """While active on the main thread, Ctrl-C and SIGTERM wait (the cleanup goes on)."""

    def __enter__(self) -> None:
        self._old: list[tuple[int, object]] = []
        if threading.current_thread() is threading.main_thread():
            for sig in (signal.SIGINT, signal.SIGTERM):
                self._old.append((sig, signal.signal(sig, signal.SIG_IGN)))

    def __exit__(self, *_exc: object) -> None:
        for sig, old in self._old:
            signal.signal(sig, old)  # type: ignore[arg-type]


# ---- The command ----------------------------------------------------------------------------

class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        self.exit(2, f"{self.prog}: error: {message}\n")


def _seconds(text: str) -> float:
    value = float(text)
    if not math.isfinite(value) or value < 0:
        raise argparse.ArgumentTypeError(f"not a number of seconds: {text!r}")
    return value


def _jobs(text: str) -> int:
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError(f"not a count of jobs: {text!r}")
    return value


def parser() -> argparse.ArgumentParser:
    """The command line of a batch."""
    result = _Parser(
        prog=PROG,
        usage=f"{PROG} SOURCE... -o OUTDIR [options]",
        description="Transcode many files: each SOURCE a file or a folder (its files, "
                    "recursively), the tree mirrored under OUTDIR. Resumes: outputs that are "
                    "complete are skipped, and so are sources that failed before.",
        epilog="Exit status: 0 all done or skipped, 1 a platform or file error, 2 a bad "
               "command line, 3 a source that can't be transcoded with the profile, 130 "
               "cancelled (Ctrl-C or SIGTERM); the worst outcome wins.",
    )
    result.add_argument("sources", nargs="+", type=Path, metavar="SOURCE",
                        help="a media file, or a folder of them")
    result.add_argument("-o", "--output-dir", type=Path, metavar="OUTDIR",
                        help="where the outputs go (made if missing; needed)")
    result.add_argument("--profile", choices=list(PROFILE_NAMES), default="mp4-720p",
                        metavar="NAME", help="the encoding profile, one of "
                        f"{', '.join(PROFILE_NAMES)} (default: %(default)s)")
    result.add_argument("--jobs", type=_jobs, default=None, metavar="N",
                        help=f"files transcoded at once (default: {default_jobs()}, a quarter "
                             "of the usable CPUs; each transcode uses several)")
    result.add_argument("--include", action="append", default=[], metavar="GLOB",
                        help="only files of the folders whose name matches, e.g. '*.mkv' "
                             "(repeatable; default: every file but hidden ones)")
    result.add_argument("--trim-start", type=_seconds, metavar="S",
                        help="seconds cut from the start of each source")
    result.add_argument("--trim-stop", type=_seconds, metavar="S",
                        help="where in each source to stop, in seconds from its start")
    result.add_argument("--retry-failed", action="store_true",
                        help="try again the sources that failed in an earlier run")
    result.add_argument("--overwrite", action="store_true",
                        help="transcode everything again, replacing complete outputs")
    result.add_argument("--json", action="store_true",
                        help="one JSON object a line on standard output instead of the "
                             "display")
    result.add_argument("--dask", metavar="ADDRESS",
                        help="run on the dask.distributed cluster whose scheduler is at "
                             "ADDRESS (pip install zorbic[dask]; every worker needs the "
                             "package and the same paths)")
    return result


#: The options that take a value, of the one-file command and of a batch.
_VALUED: Final = frozenset({"--profile", "--trim-start", "--trim-stop", "-o", "--output-dir",
                            "--jobs", "--include", "--dask"})
_BATCH_ONLY: Final = frozenset({"-o", "--output-dir", "--jobs", "--include", "--dask", "--json",
                                "--retry-failed", "--overwrite"})


def wants_batch(argv: Sequence[str]) -> bool:
    """Whether a command line is a batch's: more than two SOURCEs (two are SOURCE DEST), a
    folder as the first, or an option only a batch has (-o OUTDIR, --jobs, ...)."""
    positionals: list[str] = []
    arguments = iter(argv)
    for argument in arguments:
        if argument == "--":
            positionals.extend(arguments)
            break
        option = argument.split("=", 1)[0]
        if option in _BATCH_ONLY or (argument.startswith("-o") and not argument.startswith("--")):
            return True
        if option in _VALUED and "=" not in argument:
            next(arguments, None)
        elif not argument.startswith("-") or argument == "-":
            positionals.append(argument)
    return len(positionals) > 2 or (bool(positionals) and os.path.isdir(positionals[0]))


def _display(args: argparse.Namespace) -> Display:
    if args.json:
        return JsonDisplay(sys.stdout)
    if sys.stderr.isatty():
        return TerminalDisplay(sys.stderr)
    return PlainDisplay(sys.stderr)


def main(argv: Sequence[str] | None = None) -> int:
    """The batch command: parses `argv`, returns the exit status."""
    command = parser()
    args = command.parse_args(argv)
    if args.output_dir is None:
        command.error("several SOURCEs, a folder or batch options need -o OUTDIR")
    for source in args.sources:
        if not source.exists():
            command.error(f"no such file or folder: {source}")
    if args.trim_stop is not None and args.trim_start is not None \
            and args.trim_stop <= args.trim_start:
        command.error("--trim-stop must be after --trim-start")
    outdir: Path = args.output_dir
    if outdir.exists() and not outdir.is_dir():
        command.error(f"OUTDIR is not a folder: {outdir}")
    settings = Settings(args.profile, args.trim_start, args.trim_stop)
    runner: Runner
    if args.dask is not None:
        try:
            from zorbic.batch_dask import DaskRunner
        except ImportError:
            command.error("--dask needs dask.distributed (pip install zorbic[dask])")
    try:
        runner = DaskRunner(args.dask) if args.dask is not None \
            else LocalRunner(args.jobs or default_jobs())
    except OSError as error:
        print(f"{PROG}: can't reach the cluster at {args.dask}: {error}", file=sys.stderr)
        return 1
    try:
        outdir.mkdir(parents=True, exist_ok=True)
        batch = plan(args.sources, outdir, settings, includes=args.include,
                     overwrite=args.overwrite, retry_failed=args.retry_failed)
        state = run_batch(batch, runner, _display(args))
    except KeyboardInterrupt:  # while planning: nothing was started
        runner.close()
        print(f"{PROG}: cancelled", file=sys.stderr)
        return 130
    except OSError as error:
        runner.close()
        print(f"{PROG}: {error.strerror or error}", file=sys.stderr)
        return 1
    if state.cancelled == "SIGTERM":
        return 128 + signal.SIGTERM
    return exit_status(state.statuses())


if __name__ == "__main__":
    sys.exit(main())
