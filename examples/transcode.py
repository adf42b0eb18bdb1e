"""Transcode a media file to MP4 (H.264 and AAC, 1280x720) with Windows.Media.Transcoding.

    python examples/transcode.py SOURCE DEST

The same steps a script on Windows takes: find the files, prepare the transcode with a
profile, check that it can run, then run it and follow its progress. The installed command
`zorbic-transcode` does the same with more options (profiles, trimming, a test clip of its own).
"""

from __future__ import annotations

import asyncio
import sys
from pathlib import Path

from zorbic.windows.foundation import IAsyncActionWithProgress
from zorbic.windows.media.mediaproperties import MediaEncodingProfile, VideoEncodingQuality
from zorbic.windows.media.transcoding import MediaTranscoder
from zorbic.windows.storage import CreationCollisionOption, StorageFile, StorageFolder


def show_progress(_action: IAsyncActionWithProgress[float], percent: float) -> None:
    # Called on a platform thread while the transcode runs.
    print(f"\r{percent:5.1f}%", end="", file=sys.stderr, flush=True)


async def transcode(source: Path, dest: Path) -> bool:
    source_file = await StorageFile.get_file_from_path_async(str(source.resolve()))
    folder = await StorageFolder.get_folder_from_path_async(str(dest.resolve().parent))
    dest_file = await folder.create_file_async_with_settings(
        dest.name, CreationCollisionOption.REPLACE_EXISTING)

    profile = MediaEncodingProfile.create_mp4(VideoEncodingQuality.HD720P)
    prepared = await MediaTranscoder().prepare_file_transcode_async(source_file, dest_file, profile)
    if not prepared.can_transcode:
        print(f"can't transcode {source}: {prepared.failure_reason.name}", file=sys.stderr)
        return False

    action = prepared.transcode_async()
    action.progress = show_progress
    await action
    print(f"\nwrote {dest} ({dest.stat().st_size} bytes)", file=sys.stderr)
    return True


def main() -> int:
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        done = asyncio.run(transcode(Path(sys.argv[1]), Path(sys.argv[2])))
    except OSError as error:  # a platform failure: a missing file, a source that isn't media
        print(f"transcode failed: {error.strerror or error}", file=sys.stderr)
        return 1
    return 0 if done else 3


if __name__ == "__main__":
    sys.exit(main())
