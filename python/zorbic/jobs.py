"""One transcode as a plain function, for programs and for distributed engines.

``transcode_file(source, destination, profile)`` takes paths and a profile name (one of
``PROFILE_NAMES``) and gives back a small picklable ``TranscodeResult``: its status, the
reason's text, the time taken and the sizes. It is built on the module's public API alone
(``MediaTranscoder``, ``StorageFile``, ``StorageFolder``), so it runs the same wherever the
module does, in a thread, a process of its own or a worker of Dask, Ray or Celery.

The output is written under a temporary name in the destination's folder (``partial_name``:
the destination's name behind a dot, with ``.partial`` before its suffix) and renamed to the
destination only once the transcode is complete, so a file under the destination's name is
always whole. A cancel or a failure removes the partial file. ``cancel`` is polled while the
platform works: a callable returning true, or an object with ``is_set()`` (threading.Event,
multiprocessing.Event, distributed.Event); when it turns true the platform's action is
cancelled and the function returns once it has stopped.
"""

from __future__ import annotations

import math
import os
import threading
import time
from collections.abc import Callable
from dataclasses import dataclass
from datetime import timedelta
from pathlib import Path
from typing import Final, Literal, Protocol

from zorbic.transcode import PROFILES, refusal_text
from zorbic.windows.foundation import AsyncStatus
from zorbic.windows.media.transcoding import MediaTranscoder
from zorbic.windows.storage import CreationCollisionOption, StorageFile, StorageFolder

__all__ = [
    "PROFILE_NAMES",
    "STATUSES",
    "Cancel",
    "Status",
    "TranscodeResult",
    "cancel_requested",
    "exit_status",
    "partial_name",
    "profile_suffix",
    "transcode_file",
]

#: What became of one file: written; left as it was (complete already); the source can't be
#: transcoded with the profile; a platform or file error; cancelled before it was complete.
Status = Literal["done", "skipped", "unsupported", "failed", "cancelled"]
STATUSES: Final[tuple[Status, ...]] = ("done", "skipped", "unsupported", "failed", "cancelled")

_EXIT_STATUS: Final[dict[Status, int]] = {
    "done": 0, "skipped": 0, "failed": 1, "unsupported": 3, "cancelled": 130,
}

#: How often the cancel is looked at while the platform works, in seconds.
POLL_SECONDS: Final = 0.1


class _Settable(Protocol):
    def is_set(self) -> bool: ...


#: A cooperative cancel: a callable that returns true once the work is to stop, or an event.
Cancel = Callable[[], object] | _Settable


@dataclass(frozen=True)
class TranscodeResult:
    """The outcome of one transcode: plain values only, so it pickles and crosses processes."""

    source: str
    destination: str
    status: Status
    #: Why it failed, was skipped or cancelled, as text ("" when done).
    reason: str = ""
    #: Wall-clock seconds from the start to the end (the prepare included).
    seconds: float = 0.0
    source_bytes: int = 0
    #: The size of the destination as written (0 unless done or skipped).
    output_bytes: int = 0

    @property
    def exit_status(self) -> int:
        """The command's exit status for this outcome alone (see ``exit_status``)."""
        return _EXIT_STATUS[self.status]


def exit_status(statuses: list[Status]) -> int:
    """The exit status of several outcomes: the highest of their own (0 done or skipped, 1 a
    platform or file error, 3 a source that can't be transcoded, 130 cancelled)."""
    return max((_EXIT_STATUS[s] for s in statuses), default=0)


#: The profile names transcode_file takes (the command's --profile).
PROFILE_NAMES: Final[tuple[str, ...]] = tuple(PROFILES)


def profile_suffix(profile: str) -> str:
    """The file suffix of what `profile` makes (".mp4", ".m4a", ...); ValueError if unknown."""
    try:
        return PROFILES[profile][1]
    except KeyError:
        raise ValueError(f"unknown profile {profile!r} (one of {', '.join(PROFILE_NAMES)})") \
            from None


def partial_name(destination: str | os.PathLike[str]) -> Path:
    """Where the output of `destination` is written until it is complete: the same folder,
    the name behind a dot and with ".partial" before its suffix (".song.partial.mp3")."""
    path = Path(destination)
    return path.with_name(f".{path.stem}.partial{path.suffix}")


def cancel_requested(cancel: Cancel | None) -> bool:
    """Whether a cancel (a callable, an event or None) asks to stop."""
    if cancel is None:
        return False
    is_set = getattr(cancel, "is_set", None)
    if callable(is_set):
        return bool(is_set())
    assert callable(cancel)
    return bool(cancel())


def _undecodable(path: str) -> bool:
    """Whether a path holds bytes that are no text (decoded as lone surrogates)."""
    return any(0xDC80 <= ord(ch) <= 0xDCFF for ch in path)


def _error_text(error: BaseException) -> str:
    if isinstance(error, OSError):
        text = error.strerror or str(error)
        if error.filename is not None:
            text = f"{text}: {os.fsdecode(error.filename)}"
        return text
    return str(error) or type(error).__name__


def _seconds(name: str, value: float | None) -> timedelta | None:
    if value is None:
        return None
    if not math.isfinite(value) or value < 0:
        raise ValueError(f"{name} must be a finite number of seconds, not below 0: {value!r}")
    return timedelta(seconds=value)


class _Waiter:
    """Waits for one running platform operation or action, polling the cancel; the platform
    calls `finished` (its completion handler) from one of its threads."""

    def __init__(self, cancel: Cancel | None) -> None:
        self._cancel = cancel
        self._done = threading.Event()
        self.cancelled = False

    def finished(self, _operation: object, _status: AsyncStatus) -> None:
        self._done.set()

    def wait(self, operation: _Cancellable) -> None:
        """Until the operation has finished; cancels it when the cancel turns true (and on any
        exception here, Ctrl-C included, which goes on once the operation has stopped)."""
        try:
            while not self._done.wait(POLL_SECONDS):
                if not self.cancelled and cancel_requested(self._cancel):
                    self.cancelled = True
                    operation.cancel()
        except BaseException:
            operation.cancel()
            self._done.wait(10)
            raise


class _Cancellable(Protocol):
    def cancel(self) -> None: ...


def transcode_file(
    source: str | os.PathLike[str],
    destination: str | os.PathLike[str],
    profile: str,
    *,
    trim_start: float | None = None,
    trim_stop: float | None = None,
    progress: Callable[[float], object] | None = None,
    cancel: Cancel | None = None,
) -> TranscodeResult:
    """Transcodes `source` into `destination` (replaced once the new one is complete) with the
    named `profile`, cut to `trim_start`..`trim_stop` seconds of the source when given.

    `progress` is called with the percent done (0.0 to 100.0) from the platform's threads.
    Errors of the platform and of the files come back as the result's status "failed" with
    the reason's text, a source the profile can't take as "unsupported", a cancel as
    "cancelled"; ValueError for an unknown profile or a negative or non-finite trim.
    """
    profile_suffix(profile)  # a ValueError that names the profiles if unknown
    start = _seconds("trim_start", trim_start)
    stop = _seconds("trim_stop", trim_stop)
    source_path, dest_path = Path(source), Path(destination)
    partial = partial_name(dest_path)
    began = time.monotonic()

    def result(status: Status, reason: str = "", source_bytes: int = 0,
               output_bytes: int = 0) -> TranscodeResult:
        return TranscodeResult(os.fspath(source), os.fspath(destination), status, reason,
                               time.monotonic() - began, source_bytes, output_bytes)

    if cancel_requested(cancel):
        return result("cancelled", "cancelled before it started")
    for what, path in (("source", source_path), ("destination", dest_path)):
        if _undecodable(os.fspath(path.resolve())):
            # The platform names files in Unicode: bytes that are no text can't reach it.
            return result("failed", f"the {what}'s path isn't valid text (UTF-8), which the "
                                    "platform needs")
    source_bytes = 0
    written = False
    try:
        source_bytes = source_path.stat().st_size
        if dest_path.exists() and dest_path.resolve() == source_path.resolve():
            return result("failed", "the destination is the source itself", source_bytes)
        dest_path.parent.mkdir(parents=True, exist_ok=True)
        source_file = StorageFile.get_file_from_path_async(str(source_path.resolve())).get()
        folder = StorageFolder.get_folder_from_path_async(str(partial.parent.resolve())).get()
        # The partial name is this destination's own: one left by a run that was killed is
        # replaced.
        partial_file = folder.create_file_async_with_settings(
            partial.name, CreationCollisionOption.REPLACE_EXISTING).get()
        written = True

        transcoder = MediaTranscoder()
        if start is not None:
            transcoder.trim_start_time = start
        if stop is not None:
            transcoder.trim_stop_time = stop
        preparing = transcoder.prepare_file_transcode_async(
            source_file, partial_file, PROFILES[profile][0]())
        waiter = _Waiter(cancel)
        preparing.completed = waiter.finished
        waiter.wait(preparing)
        if waiter.cancelled:
            return result("cancelled", "cancelled", source_bytes)
        prepared = preparing.get()
        if not prepared.can_transcode:
            return result("unsupported", refusal_text(prepared.failure_reason), source_bytes)

        action = prepared.transcode_async()
        if progress is not None:
            report = progress
            action.progress = lambda _action, percent: report(percent)
        waiter = _Waiter(cancel)
        action.completed = waiter.finished
        waiter.wait(action)
        if action.status == AsyncStatus.CANCELED:
            return result("cancelled", "cancelled", source_bytes)
        action.get()  # raises the action's error
        os.replace(partial, dest_path)
        written = False
        return result("done", "", source_bytes, dest_path.stat().st_size)
    except (OSError, UnicodeError, ValueError) as error:
        return result("failed", _error_text(error), source_bytes)
    finally:
        if written:
            try:
                partial.unlink(missing_ok=True)
            except OSError:
                pass
