"""zorbic-transcode: transcode a media file with Windows.Media.Transcoding, showing progress.

    zorbic-transcode [SOURCE [DEST]] [--profile NAME] [--trim-start S] [--trim-stop S]
    python -m zorbic.transcode ...

With no SOURCE it makes a two-second test clip itself (colour bars and a tone, with the ffmpeg
tool) and transcodes that. Progress goes to standard error: on a terminal one line that keeps
being redrawn (percent, elapsed time, speed as a multiple of real time, time left), elsewhere
(a log file, a pipe) a plain line every few seconds. Ctrl-C cancels the transcode cleanly.
"""

from __future__ import annotations

import argparse
import asyncio
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from collections.abc import Callable, Sequence
from datetime import timedelta
from pathlib import Path
from typing import NoReturn, TextIO

from zorbic.windows.foundation import AsyncStatus
from zorbic.windows.media.mediaproperties import (
    AudioEncodingQuality,
    MediaEncodingProfile,
    VideoEncodingQuality,
)
from zorbic.windows.media.transcoding import MediaTranscoder, TranscodeFailureReason
from zorbic.windows.storage import CreationCollisionOption, StorageFile, StorageFolder

PROG = "zorbic-transcode"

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
        width = 20  # the whole line fits 80 columns, so that \r redraws it
        filled = int(width * min(max(self._percent, 0.0), 100.0) / 100)
        bar = "#" * filled + "-" * (width - filled)
        text = progress_text(self._percent, now - self._start, self._media_seconds)
        self._stream.write(f"\r[{bar}] {text}")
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


async def transcode(source: Path, dest: Path, profile: MediaEncodingProfile,
                    trim_start: float | None, trim_stop: float | None,
                    progress: Progress) -> int:
    """Runs one transcode; the exit status: 0 done, 3 when the source can't be transcoded."""
    source_file = await StorageFile.get_file_from_path_async(str(source.resolve()))
    folder = await StorageFolder.get_folder_from_path_async(str(dest.resolve().parent))
    dest_file = await folder.create_file_async_with_settings(
        dest.name, CreationCollisionOption.REPLACE_EXISTING)

    transcoder = MediaTranscoder()
    if trim_start is not None:
        transcoder.trim_start_time = timedelta(seconds=trim_start)
    if trim_stop is not None:
        transcoder.trim_stop_time = timedelta(seconds=trim_stop)

    prepared = await transcoder.prepare_file_transcode_async(source_file, dest_file, profile)
    if not prepared.can_transcode:
        reason = prepared.failure_reason
        print(f"{PROG}: can't transcode {source}: {FAILURES.get(reason, reason.name)}",
              file=sys.stderr)
        return 3

    action = prepared.transcode_async()
    action.progress = lambda _action, percent: progress.update(percent)
    try:
        await action
    except asyncio.CancelledError:
        # Ctrl-C: awaiting cancelled the action. Wait until it has stopped, so that the
        # transcoder has emptied the partial destination before the process goes (by its
        # status: the await holds the action's one completion handler).
        deadline = time.monotonic() + 10
        while action.status == AsyncStatus.STARTED and time.monotonic() < deadline:
            time.sleep(0.01)
        raise
    finally:
        progress.finish()
    print(f"{PROG}: wrote {dest} ({dest.stat().st_size} bytes)")
    return 0


class _Parser(argparse.ArgumentParser):
    # A usage error is one line on standard error and exit status 2 (argparse's status).
    def error(self, message: str) -> NoReturn:
        self.exit(2, f"{self.prog}: error: {message}\n")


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
               "Exit status: 0 done, 1 a platform or file error, 2 a bad command line "
               "(unknown profile, missing source), 3 the source can't be transcoded with the "
               "profile, 130 cancelled with Ctrl-C. Several SOURCEs, a folder or -o OUTDIR "
               "make a batch: see zorbic-transcode -o OUTDIR --help.",
    )
    result.add_argument("source", nargs="?", type=Path, metavar="SOURCE",
                        help="the media file to transcode (default: a test clip made here)")
    result.add_argument("dest", nargs="?", type=Path, metavar="DEST",
                        help="the file to write, replaced if it exists (default: transcoded "
                             "plus the profile's suffix, in the current folder)")
    result.add_argument("--profile", choices=list(PROFILES), default="mp4-720p", metavar="NAME",
                        help=f"the encoding profile, one of {profiles} (default: %(default)s)")
    result.add_argument("--trim-start", type=float, metavar="S",
                        help="seconds cut from the start of the source")
    result.add_argument("--trim-stop", type=float, metavar="S",
                        help="where in the source to stop, in seconds from its start "
                             "(default: its end)")
    return result


def main(argv: Sequence[str] | None = None) -> int:
    """The command: parses `argv` (default: the process's arguments), returns the exit status."""
    from zorbic import batch  # (which imports this module)

    arguments = sys.argv[1:] if argv is None else list(argv)
    if batch.wants_batch(arguments):
        return batch.main(arguments)
    command = parser()
    args = command.parse_args(arguments)
    make_profile, suffix = PROFILES[args.profile]
    dest: Path = args.dest if args.dest is not None else Path.cwd() / f"transcoded{suffix}"
    source: Path | None = args.source
    if source is not None and not source.is_file():
        command.error(f"no such file: {source}")
    if not dest.resolve().parent.is_dir():
        command.error(f"no such folder for DEST: {dest.resolve().parent}")
    if source is not None and dest.exists() and dest.samefile(source):
        command.error(f"DEST is SOURCE itself: {dest}")  # replacing it would lose the source

    with tempfile.TemporaryDirectory(prefix="zorbic-transcode-") as scratch:
        duration: float | None
        if source is None:
            try:
                source = make_test_clip(Path(scratch))
            except FileNotFoundError:
                command.error("no SOURCE given and no ffmpeg tool to make a test clip")
            except subprocess.CalledProcessError as error:
                print(f"{PROG}: the ffmpeg tool failed to make a test clip "
                      f"(exit status {error.returncode})", file=sys.stderr)
                return 1
            duration = CLIP_SECONDS
        else:
            duration = media_duration(source)
        progress = Progress(sys.stderr, transcoded_seconds(duration, args.trim_start,
                                                           args.trim_stop),
                            interactive=sys.stderr.isatty())
        try:
            return asyncio.run(transcode(source, dest, make_profile(), args.trim_start,
                                         args.trim_stop, progress))
        except KeyboardInterrupt:
            # The cancelled transcode left the destination empty: it goes, as it came from us.
            if dest.exists() and dest.stat().st_size == 0:
                dest.unlink()
            print(f"{PROG}: cancelled", file=sys.stderr)
            return 130
        except OSError as error:
            print(f"{PROG}: {error.strerror or error}", file=sys.stderr)
            return 1


if __name__ == "__main__":
    sys.exit(main())
