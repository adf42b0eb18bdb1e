"""zorbic-transcode: transcode a media file with Windows.Media.Transcoding, showing progress.

    zorbic-transcode [SOURCE [DEST]] [--profile NAME] [--trim-start S] [--trim-stop S]
    python -m zorbic.transcode ...

With no SOURCE it makes a two-second test clip itself (colour bars and a tone, with the ffmpeg
tool) and transcodes that. Progress goes to standard error: on a terminal one line that keeps
being redrawn (percent, elapsed time, speed as a multiple of real time, time left), elsewhere
(a log file, a pipe) a plain line every few seconds. The output is written beside DEST under a
temporary name and takes DEST's place once complete, so DEST keeps its old content until then.
Ctrl-C and SIGTERM cancel the command cleanly, whatever it is doing.
"""

from __future__ import annotations

import argparse
import asyncio
import contextlib
import os
import secrets
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time
from collections.abc import Callable, Generator, Iterator, Sequence
from dataclasses import dataclass
from datetime import timedelta
from pathlib import Path
from typing import Any, NoReturn, Protocol, TextIO, TypeVar

from zorbic.windows.foundation import AsyncStatus
from zorbic.windows.media.mediaproperties import (
    AudioEncodingQuality,
    MediaEncodingProfile,
    VideoEncodingQuality,
)
from zorbic.windows.media.transcoding import MediaTranscoder, TranscodeFailureReason
from zorbic.windows.storage import CreationCollisionOption, StorageFile, StorageFolder

PROG = "zorbic-transcode"

_R = TypeVar("_R", covariant=True)

#: The profiles by name: what each makes, and the file suffix of its default destination.
PROFILES: dict[str, tuple[Callable[[], MediaEncodingProfile], str]] = {
    "mp4-1080p": (lambda: MediaEncodingProfile.create_mp4(VideoEncodingQuality.HD1080P), ".mp4"),
    "mp4-720p": (lambda: MediaEncodingProfile.create_mp4(VideoEncodingQuality.HD720P), ".mp4"),
    "m4a": (lambda: MediaEncodingProfile.create_m4a(AudioEncodingQuality.HIGH), ".m4a"),
    "mp3": (lambda: MediaEncodingProfile.create_mp3(AudioEncodingQuality.HIGH), ".mp3"),
    "wav": (lambda: MediaEncodingProfile.create_wav(AudioEncodingQuality.HIGH), ".wav"),
}

PROFILE_HELP = {
    "mp4-1080p": "H.264 1920x1080 and AAC in MP4",
    "mp4-720p": "H.264 1280x720 and AAC in MP4",
    "m4a": "AAC audio in MPEG-4",
    "mp3": "MP3 audio",
    "wav": "PCM audio in WAVE",
}

FAILURES = {
    TranscodeFailureReason.INVALID_PROFILE: "the profile asks for something the source can't give",
    TranscodeFailureReason.CODEC_NOT_FOUND: "no codec for the source or for the profile",
    TranscodeFailureReason.UNKNOWN: "the source isn't media, or can't be read",
}


def refusal_text(reason: TranscodeFailureReason) -> str:
    """Why the last prepare that this thread started was refused: in the platform's own words
    where the stand-in Windows Runtime gives them (:func:`zorbic.standin.last_refusal`), else
    (on Windows, whose platform answers the reason alone) the line for `reason`."""
    try:
        from zorbic import standin
    except ImportError:
        words = None
    else:
        words = standin.last_refusal()
    return words or FAILURES.get(reason, reason.name)


#: Length of the test clip made when no SOURCE is given, in seconds.
CLIP_SECONDS = 2.0


def clock_text(seconds: float) -> str:
    """A duration as M:SS.s (H:MM:SS past an hour)."""
    if seconds >= 3600:
        whole = int(seconds)
        return f"{whole // 3600}:{whole // 60 % 60:02d}:{whole % 60:02d}"
    minutes, rest = divmod(seconds, 60)
    return f"{int(minutes)}:{rest:04.1f}"


def progress_text(percent: float, elapsed: float, media_seconds: float | None) -> str:
    """Percent, elapsed time, speed (media time done per second of real time) and time left.

    Speed needs the length of the media being transcoded (`media_seconds`); without it, and
    before any progress, the figures that can't be known yet show as "?".
    """
    done = min(max(percent, 0.0), 100.0) / 100
    speed = "?"
    if media_seconds is not None and elapsed > 0 and done > 0:
        speed = f"{media_seconds * done / elapsed:.2f}x"
    left = clock_text(elapsed * (1 - done) / done) if done > 0 else "?"
    return f"{percent:5.1f}%  elapsed {clock_text(elapsed)}  speed {speed}  left {left}"


def terminal_columns(stream: TextIO) -> int:
    """The width of the terminal `stream` writes to, asked anew at each call; the environment's
    COLUMNS, else 80, where it can't be asked."""
    try:
        return os.get_terminal_size(stream.fileno()).columns
    except (AttributeError, ValueError, OSError):
        return shutil.get_terminal_size().columns


class Progress:
    """The progress report of one transcode, fed from the platform's threads (so it locks).

    On a terminal (`interactive`) a bar and the figures are redrawn in place on every change of
    a tenth of a percent; otherwise a plain line is written at most every `interval` seconds,
    and one when the transcode ends.
    """

    def __init__(
        self,
        stream: TextIO,
        media_seconds: float | None,
        interactive: bool,
        interval: float = 5.0,
        clock: Callable[[], float] = time.monotonic,
    ) -> None:
        self._stream = stream
        self._media_seconds = media_seconds
        self._interactive = interactive
        self._interval = interval
        self._clock = clock
        self._lock = threading.Lock()
        self._start = clock()
        self._percent = 0.0
        self._shown: float | None = None  # the percent drawn last (terminal)
        self._written: float | None = None  # when the last line was written (elsewhere)
        self._written_percent: float | None = None  # and the percent it showed

    def update(self, percent: float) -> None:
        with self._lock:
            self._percent = percent
            now = self._clock()
            if self._interactive:
                if self._shown is None or round(percent, 1) != round(self._shown, 1):
                    self._shown = percent
                    self._draw(now)
            elif percent > 0 and (self._written is None or now - self._written >= self._interval):
                self._line(now)

    def finish(self) -> None:
        """Ends the report: the terminal line is closed; elsewhere the last figures are written
        unless the last line showed them already."""
        with self._lock:
            now = self._clock()
            if self._interactive:
                if self._shown is not None:
                    self._draw(now)
                    self._stream.write("\n")
            elif self._written is not None and self._written_percent != self._percent:
                self._line(now)
            self._stream.flush()

    def _draw(self, now: float) -> None:
        width = 20
        filled = int(width * min(max(self._percent, 0.0), 100.0) / 100)
        bar = "#" * filled + "-" * (width - filled)
        text = progress_text(self._percent, now - self._start, self._media_seconds)
        # Fitted to the terminal's width as it is now (a line that wraps can't be redrawn with
        # \r; the terminal may have been resized), and what a longer line drawn before left
        # behind cleared (erase to the end of the line).
        columns = terminal_columns(self._stream)
        self._stream.write(f"\r[{bar}] {text}"[: max(columns - 1, 1) + 1] + "\x1b[K")
        self._stream.flush()

    def _line(self, now: float) -> None:
        self._written = now
        self._written_percent = self._percent
        text = progress_text(self._percent, now - self._start, self._media_seconds)
        self._stream.write(f"{PROG}: {text}\n")
        self._stream.flush()


def make_test_clip(directory: Path, seconds: float = CLIP_SECONDS) -> Path:
    """A test clip (colour bars and a tone, 640x360), made with the ffmpeg tool.

    Raises FileNotFoundError when there is no ffmpeg tool on PATH.
    """
    ffmpeg = shutil.which("ffmpeg")
    if ffmpeg is None:
        raise FileNotFoundError("no ffmpeg tool to make a test clip")
    clip = directory / "test-clip.mp4"
    subprocess.run(
        [ffmpeg, "-loglevel", "error", "-y",
         "-f", "lavfi", "-i", f"testsrc=duration={seconds:g}:size=640x360:rate=30",
         "-f", "lavfi", "-i", f"sine=frequency=440:duration={seconds:g}",
         "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", str(clip)],
        check=True, stdin=subprocess.DEVNULL,
    )
    return clip


def media_duration(path: Path) -> float | None:
    """The length of a media file in seconds, from the ffprobe tool; None when not known."""
    ffprobe = shutil.which("ffprobe")
    if ffprobe is None:
        return None
    try:
        found = subprocess.run(
            [ffprobe, "-v", "error", "-show_entries", "format=duration",
             "-of", "default=noprint_wrappers=1:nokey=1", str(path)],
            capture_output=True, text=True, timeout=30, stdin=subprocess.DEVNULL,
        )
        return float(found.stdout.strip())
    except (OSError, ValueError, subprocess.SubprocessError):
        return None


def transcoded_seconds(duration: float | None, trim_start: float | None,
                       trim_stop: float | None) -> float | None:
    """The length of the part of the source that is transcoded (trim start to stop or end)."""
    end = trim_stop if trim_stop is not None else duration
    if end is None:
        return None
    if duration is not None:
        end = min(end, duration)
    return max(end - (trim_start or 0.0), 0.0)


class Cancelled(BaseException):
    """The command was interrupted (Ctrl-C, SIGTERM) outside a transcode."""

    def __init__(self, signum: int) -> None:
        super().__init__(signum)
        self.signum = signum


#: The signals that cancel the command: Ctrl-C, and the polite request to end (kill's default).
SIGNALS = (signal.SIGINT, signal.SIGTERM)


class Interrupts:
    """Ctrl-C (SIGINT) and SIGTERM as a cancel of the command, whatever it is doing.

    Installed with `with`, on the main thread (elsewhere Python delivers no signals, and only
    KeyboardInterrupt can come), for the signals that are not ignored. While a transcode runs
    in the event loop (within `cancelling`, entered by its task), a signal cancels that task,
    so that the platform's operations are cancelled and waited for; at any other time the
    first signal raises Cancelled where the main thread is, and later ones are only noted
    (they must not break the clean-up). Within `deferred` (the finished output taking its
    place) signals are only noted: the work is done. `signum` is the first signal received,
    which decides the exit status.
    """

    def __init__(self) -> None:
        self.signum: int | None = None
        self._task: asyncio.Task[object] | None = None
        self._loop: asyncio.AbstractEventLoop | None = None
        self._deferred = False
        self._previous: dict[int, Any] = {}

    def __enter__(self) -> Interrupts:
        if threading.current_thread() is threading.main_thread():
            for signum in SIGNALS:
                # An ignored signal stays ignored (a background job of a shell without job
                # control ignores Ctrl-C, which is meant for the job in the foreground).
                if signal.getsignal(signum) is not signal.SIG_IGN:
                    self._previous[signum] = signal.signal(signum, self._handle)
        return self

    def __exit__(self, *exception: object) -> None:
        for signum, handler in self._previous.items():
            signal.signal(signum, handler)
        self._previous.clear()

    def _handle(self, signum: int, _frame: object) -> None:
        first = self.signum is None
        if first:
            self.signum = signum
        if self._deferred:
            return
        if self._task is not None and self._loop is not None:
            self._loop.call_soon_threadsafe(self._task.cancel)
        elif first:
            raise Cancelled(signum)

    @contextlib.contextmanager
    def cancelling(self) -> Iterator[None]:
        """Within: a signal cancels the current task (run by the event loop)."""
        self._loop = asyncio.get_running_loop()
        self._task = asyncio.current_task()
        try:
            yield
        finally:
            self._task = self._loop = None

    @contextlib.contextmanager
    def deferred(self) -> Iterator[None]:
        """Within: signals are only noted."""
        self._deferred = True
        try:
            yield
        finally:
            self._deferred = False


class PartialFile:
    """The file a transcode writes until its output is whole: a hidden, uniquely named file in
    the folder of the target, created by `create`. `commit` renames it over the target (which
    keeps its permissions), so that the target holds its old content until the new content is
    complete; otherwise leaving the `with` removes it, and the target is as it was.

    Only the file this object created is ever removed. Main thread (or the event loop's).
    """

    def __init__(self, target: Path) -> None:
        self.target = target
        self.path = target.with_name(f".{target.stem[:32]}.{secrets.token_hex(6)}.part")
        self._created = False

    def __enter__(self) -> PartialFile:
        return self

    def __exit__(self, *exception: object) -> None:
        self.discard()

    async def create(self, folder: StorageFolder) -> StorageFile:
        """Creates the file, through the platform, in `folder` (the target's)."""
        operation = folder.create_file_async_with_settings(
            self.path.name, CreationCollisionOption.FAIL_IF_EXISTS)
        try:
            created = await settled(operation)
        finally:
            # Cancelled while the platform created it, it is ours all the same.
            self._created = operation.status == AsyncStatus.COMPLETED
        return created

    def commit(self) -> None:
        """The output takes the target's place."""
        try:
            os.chmod(self.path, stat.S_IMODE(os.stat(self.target).st_mode))
        except FileNotFoundError:
            pass  # a new file: the permissions the platform gave it
        os.replace(self.path, self.target)
        self._created = False

    def discard(self) -> None:
        """Removes the file, if this object created it and it was not committed."""
        if not self._created:
            return
        self._created = False
        try:
            self.path.unlink()
        except FileNotFoundError:
            pass
        except OSError as error:
            print(f"{PROG}: could not remove {self.path}: {error.strerror or error}",
                  file=sys.stderr)


class _Operation(Protocol[_R]):
    # What settled() needs of a platform operation or action.
    @property
    def status(self) -> AsyncStatus: ...

    def __await__(self) -> Generator[Any, Any, _R]: ...


async def settled(operation: _Operation[_R]) -> _R:
    """Awaits a platform operation; cancelled meanwhile (the await cancels the operation), it
    first waits until the operation has stopped, so that nothing it does comes after the
    command has cleaned up (a transcoder empties its destination when it stops). By its status:
    the await holds the operation's one completion handler."""
    try:
        return await operation
    except asyncio.CancelledError:
        deadline = time.monotonic() + 10
        while operation.status == AsyncStatus.STARTED and time.monotonic() < deadline:
            time.sleep(0.01)
        raise


async def transcode(source: Path, partial: PartialFile, profile: MediaEncodingProfile,
                    trim_start: float | None, trim_stop: float | None,
                    progress: Progress, interrupts: Interrupts) -> int:
    """Transcodes `source` into the partial file, which it creates; the exit status: 0 when the
    partial file holds the whole output, 3 when the source can't be transcoded."""
    with interrupts.cancelling():
        source_file = await settled(StorageFile.get_file_from_path_async(str(source.resolve())))
        folder = await settled(StorageFolder.get_folder_from_path_async(str(partial.path.parent)))
        dest_file = await partial.create(folder)

        transcoder = MediaTranscoder()
        if trim_start is not None:
            transcoder.trim_start_time = timedelta(seconds=trim_start)
        if trim_stop is not None:
            transcoder.trim_stop_time = timedelta(seconds=trim_stop)

        prepared = await settled(
            transcoder.prepare_file_transcode_async(source_file, dest_file, profile))
        if not prepared.can_transcode:
            print(f"{PROG}: can't transcode {source}: {refusal_text(prepared.failure_reason)}",
                  file=sys.stderr)
            return 3

        action = prepared.transcode_async()
        action.progress = lambda _action, percent: progress.update(percent)
        try:
            await settled(action)
        finally:
            progress.finish()
        return 0


class _Parser(argparse.ArgumentParser):
    # A usage error is one line on standard error and exit status 2 (argparse's status).
    def error(self, message: str) -> NoReturn:
        self.exit(2, f"{self.prog}: error: {message}\n")


#: The longest time the platform's TimeSpan holds (64 bits of 100 ns ticks), in whole seconds.
MAX_SECONDS = (2**63 - 1) // 10**7


def seconds_argument(text: str) -> float:
    """A time on the command line: a number of seconds from 0 to MAX_SECONDS."""
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"invalid float value: {text!r}") from None
    if not 0 <= value <= MAX_SECONDS:  # NaN too
        raise argparse.ArgumentTypeError(
            f"not a time in seconds from 0 to {MAX_SECONDS}: {text!r}")
    return value


def parser() -> argparse.ArgumentParser:
    """The command line of zorbic-transcode."""
    profiles = "; ".join(f"{name}: {PROFILE_HELP[name]}" for name in PROFILES)
    result = _Parser(
        prog=PROG,
        description="Transcode a media file with Windows.Media.Transcoding, showing progress "
                    "(percent, elapsed time, speed as a multiple of real time, time left) on "
                    "standard error.",
        epilog="With no SOURCE, a two-second test clip is made with the ffmpeg tool and "
               "transcoded into ./transcoded.mp4 (.m4a, .mp3, .wav for the audio profiles). "
               "DEST keeps its old content until the new one is complete. "
               "Exit status: 0 done, 1 a platform or file error, 2 a bad command line "
               "(unknown profile, missing source), 3 the source can't be transcoded with the "
               "profile, 130 cancelled with Ctrl-C, 143 cancelled with SIGTERM. Several "
               "SOURCEs, a folder or -o OUTDIR make a batch: see zorbic-transcode -o OUTDIR --help.",
    )
    result.add_argument("source", nargs="?", type=Path, metavar="SOURCE",
                        help="the media file to transcode (default: a test clip made here)")
    result.add_argument("dest", nargs="?", type=Path, metavar="DEST",
                        help="the file to write, replaced if it exists (a symbolic link: the "
                             "file it points to; default: transcoded plus the profile's "
                             "suffix, in the current folder)")
    result.add_argument("--profile", choices=list(PROFILES), default="mp4-720p", metavar="NAME",
                        help=f"the encoding profile, one of {profiles} (default: %(default)s)")
    result.add_argument("--trim-start", type=seconds_argument, metavar="S",
                        help="seconds cut from the start of the source")
    result.add_argument("--trim-stop", type=seconds_argument, metavar="S",
                        help="where in the source to stop, in seconds from its start "
                             "(default: its end)")
    return result


@dataclass(frozen=True)
class Job:
    """One transcode the command was asked for, its arguments checked."""

    source: Path | None  # None: a test clip made for it
    dest: Path  # as given, for messages
    target: Path  # the file written: DEST itself, or the file a link at DEST points to
    profile: str
    trim_start: float | None
    trim_stop: float | None


def is_platform_text(path: Path) -> bool:
    """Whether a path's text can be handed to the platform as it is. A name whose bytes are not
    text arrives with surrogate escapes, which the platform's strings would turn into U+FFFD:
    another name."""
    try:
        str(path).encode("utf-8")
    except UnicodeEncodeError:
        return False
    return True


def job_of(command: argparse.ArgumentParser, args: argparse.Namespace) -> Job:
    """The job the command line asks for; a bad one ends the command (one line, status 2)."""
    _make_profile, suffix = PROFILES[args.profile]
    dest: Path = args.dest if args.dest is not None else Path.cwd() / f"transcoded{suffix}"
    source: Path | None = args.source
    if source is not None:
        if not is_platform_text(source.resolve()):
            command.error(f"SOURCE's name is not text: {source}")
        if not source.is_file():
            command.error(f"no such file: {source}")
    # Through every link: a link at DEST is written through, and nothing beside it.
    target = Path(os.path.realpath(dest))
    if not (is_platform_text(dest) and is_platform_text(target)):
        command.error(f"DEST's name is not text: {dest}")
    if not target.parent.is_dir():
        command.error(f"no such folder for DEST: {target.parent}")
    if target.is_dir():
        command.error(f"DEST is a folder: {dest}")
    if target.exists() and not target.is_file():
        command.error(f"DEST is not a regular file: {dest}")  # a device, a FIFO: never replaced
    if source is not None and target.exists() and target.samefile(source):
        command.error(f"DEST is SOURCE itself: {dest}")  # replacing it would lose the source
    return Job(source, dest, target, args.profile, args.trim_start, args.trim_stop)


def source_of(command: argparse.ArgumentParser, job: Job,
              scratch: Path) -> tuple[Path, float | None] | int:
    """The source to transcode and its length in seconds (None: not known), or the exit status
    when the test clip can't be made."""
    if job.source is not None:
        return job.source, media_duration(job.source)
    try:
        return make_test_clip(scratch), CLIP_SECONDS
    except FileNotFoundError:
        command.error("no SOURCE given and no ffmpeg tool to make a test clip")
    except subprocess.CalledProcessError as error:
        print(f"{PROG}: the ffmpeg tool failed to make a test clip "
              f"(exit status {error.returncode})", file=sys.stderr)
        return 1


def run(command: argparse.ArgumentParser, job: Job, interrupts: Interrupts) -> int:
    """Runs the job; the exit status. The output goes to a partial file beside the target and
    takes the target's place once complete; on any other way out the partial file goes."""
    with (tempfile.TemporaryDirectory(prefix="zorbic-transcode-") as scratch,
          PartialFile(job.target) as partial):
        found = source_of(command, job, Path(scratch))
        if isinstance(found, int):
            return found
        source, duration = found
        progress = Progress(sys.stderr, transcoded_seconds(duration, job.trim_start,
                                                           job.trim_stop),
                            interactive=sys.stderr.isatty())
        make_profile, _suffix = PROFILES[job.profile]
        status = asyncio.run(transcode(source, partial, make_profile(), job.trim_start,
                                       job.trim_stop, progress, interrupts))
        if status != 0:
            return status
        with interrupts.deferred():
            partial.commit()
            print(f"{PROG}: wrote {job.dest} ({job.target.stat().st_size} bytes)")
        return 0


def main(argv: Sequence[str] | None = None) -> int:
    """The command: parses `argv` (default: the process's arguments), returns the exit status."""
    from zorbic import batch  # (which imports this module)

    arguments = sys.argv[1:] if argv is None else list(argv)
    if batch.wants_batch(arguments):
        return batch.main(arguments)
    command = parser()
    job = job_of(command, command.parse_args(arguments))
    with Interrupts() as interrupts:
        try:
            return run(command, job, interrupts)
        except (Cancelled, KeyboardInterrupt, asyncio.CancelledError) as cancel:
            if isinstance(cancel, asyncio.CancelledError) and interrupts.signum is None:
                raise  # not ours
            print(f"{PROG}: cancelled", file=sys.stderr)
            return 128 + (interrupts.signum or signal.SIGINT)
        except OSError as error:
            print(f"{PROG}: {error.strerror or error}", file=sys.stderr)
            return 1


if __name__ == "__main__":
    sys.exit(main())
