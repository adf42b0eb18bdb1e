"""Transcode a media file with Windows.Media.Transcoding, showing a progress bar.

    python examples/transcode.py [SOURCE DEST] [--profile NAME] [--trim-start S] [--trim-stop S]

With no SOURCE it makes a short test clip itself and transcodes that. Ctrl-C cancels the
transcode cleanly. Every failure ends with a one-line message and a non-zero exit status.
"""

from __future__ import annotations

import argparse
import asyncio
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from datetime import timedelta
from pathlib import Path

from zorbic.windows.foundation import AsyncStatus
from zorbic.windows.media.mediaproperties import (
    AudioEncodingQuality,
    MediaEncodingProfile,
    VideoEncodingQuality,
)
from zorbic.windows.media.transcoding import MediaTranscoder, TranscodeFailureReason
from zorbic.windows.storage import CreationCollisionOption, StorageFile, StorageFolder

PROFILES = {
    "mp4-1080p": lambda: MediaEncodingProfile.create_mp4(VideoEncodingQuality.HD1080P),
    "mp4-720p": lambda: MediaEncodingProfile.create_mp4(VideoEncodingQuality.HD720P),
    "m4a": lambda: MediaEncodingProfile.create_m4a(AudioEncodingQuality.HIGH),
    "mp3": lambda: MediaEncodingProfile.create_mp3(AudioEncodingQuality.HIGH),
    "wav": lambda: MediaEncodingProfile.create_wav(AudioEncodingQuality.HIGH),
}

FAILURES = {
    TranscodeFailureReason.INVALID_PROFILE: "the profile asks for something the source can't give",
    TranscodeFailureReason.CODEC_NOT_FOUND: "no codec for the source or for the profile",
    TranscodeFailureReason.UNKNOWN: "the source isn't media, or can't be read",
}


class ProgressBar:
    """A one-line terminal bar; fed from platform threads, so it takes a lock."""

    def __init__(self, stream=sys.stderr, width=40):
        self._stream = stream
        self._width = width
        self._lock = threading.Lock()
        self._shown = -1

    def update(self, percent: float) -> None:
        with self._lock:
            whole = int(percent)
            if whole == self._shown:
                return
            self._shown = whole
            filled = self._width * whole // 100
            bar = "#" * filled + "-" * (self._width - filled)
            self._stream.write(f"\r[{bar}] {whole:3d}%")
            self._stream.flush()

    def finish(self) -> None:
        with self._lock:
            if self._shown >= 0:
                self._stream.write("\n")
                self._stream.flush()


def make_test_clip(directory: Path) -> Path:
    """A two-second test clip (colour bars and a tone), made with the ffmpeg tool."""
    ffmpeg = shutil.which("ffmpeg")
    if ffmpeg is None:
        raise SystemExit("transcode: no SOURCE given and no ffmpeg tool to make a test clip")
    clip = directory / "test-clip.mp4"
    subprocess.run(
        [ffmpeg, "-loglevel", "error", "-y",
         "-f", "lavfi", "-i", "testsrc=duration=2:size=640x360:rate=30",
         "-f", "lavfi", "-i", "sine=frequency=440:duration=2",
         "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", str(clip)],
        check=True,
    )
    return clip


async def transcode(source: Path, dest: Path, profile_name: str, trim_start: float | None,
                    trim_stop: float | None) -> int:
    source_file = await StorageFile.get_file_from_path_async(str(source.resolve()))
    folder = await StorageFolder.get_folder_from_path_async(str(dest.resolve().parent))
    dest_file = await folder.create_file_async_with_settings(
        dest.name, CreationCollisionOption.REPLACE_EXISTING)

    transcoder = MediaTranscoder()
    if trim_start is not None:
        transcoder.trim_start_time = timedelta(seconds=trim_start)
    if trim_stop is not None:
        transcoder.trim_stop_time = timedelta(seconds=trim_stop)

    prepared = await transcoder.prepare_file_transcode_async(
        source_file, dest_file, PROFILES[profile_name]())
    if not prepared.can_transcode:
        reason = prepared.failure_reason
        print(f"transcode: can't transcode {source}: {FAILURES.get(reason, reason.name)}",
              file=sys.stderr)
        return 3

    bar = ProgressBar()
    action = prepared.transcode_async()
    action.progress = lambda _action, percent: bar.update(percent)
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
        bar.finish()
    print(f"transcode: wrote {dest} ({dest.stat().st_size} bytes)")
    return 0


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("source", nargs="?", type=Path, help="the media file to transcode")
    parser.add_argument("dest", nargs="?", type=Path, help="the file to write")
    parser.add_argument("--profile", choices=sorted(PROFILES), default="mp4-720p")
    parser.add_argument("--trim-start", type=float, metavar="S", help="seconds cut at the start")
    parser.add_argument("--trim-stop", type=float, metavar="S", help="where to stop, in seconds")
    args = parser.parse_args(argv)

    with tempfile.TemporaryDirectory(prefix="zorbic-transcode-") as scratch:
        source = args.source
        if source is None:
            source = make_test_clip(Path(scratch))
        dest = args.dest
        if dest is None:
            suffix = {"m4a": ".m4a", "mp3": ".mp3", "wav": ".wav"}.get(args.profile, ".mp4")
            dest = Path(os.getcwd()) / f"transcoded{suffix}"
        if not source.exists():
            print(f"transcode: no such file: {source}", file=sys.stderr)
            return 2
        try:
            return asyncio.run(
                transcode(source, dest, args.profile, args.trim_start, args.trim_stop))
        except KeyboardInterrupt:
            # The cancelled transcode left the destination empty: it goes, as it came from us.
            if dest.exists() and dest.stat().st_size == 0:
                dest.unlink()
            print("transcode: cancelled", file=sys.stderr)
            return 130
        except OSError as error:
            print(f"transcode: {error.strerror or error}", file=sys.stderr)
            return 1


if __name__ == "__main__":
    sys.exit(main())
