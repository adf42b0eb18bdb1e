"""The README's example, as a Windows user runs it, against the scripted classes: files from
their paths, a folder's new file, a transcoder with a trim, an MP4 profile, the prepare, the
transcode with its progress handler, awaited in asyncio. (On the stand-in:
test_transcode_real_media.py runs it against the real engine.)"""

import asyncio
from datetime import timedelta

import script
from helpers import source_clip


def test_the_readme_example_runs(tmp_path, capsys):
    from zorbic.windows.media.mediaproperties import MediaEncodingProfile, VideoEncodingQuality
    from zorbic.windows.media.transcoding import MediaTranscoder
    from zorbic.windows.storage import CreationCollisionOption, StorageFile, StorageFolder

    source_path = source_clip(tmp_path, "in.mp4")
    script.set_transcode(4, wait_for_progress_handler=True)

    async def main():
        source = await StorageFile.get_file_from_path_async(str(source_path))
        folder = await StorageFolder.get_folder_from_path_async(str(tmp_path))
        dest = await folder.create_file_async_with_settings(
            "out.mp4", CreationCollisionOption.REPLACE_EXISTING)
        t = MediaTranscoder()
        t.trim_start_time = timedelta(seconds=1)
        prepared = await t.prepare_file_transcode_async(
            source, dest, MediaEncodingProfile.create_mp4(VideoEncodingQuality.HD720P))
        if prepared.can_transcode:
            action = prepared.transcode_async()
            action.progress = lambda action, percent: print(f"{percent:.0f}%")
            await action          # or action.get(), which blocks without the interpreter lock
        else:
            print(prepared.failure_reason)

    asyncio.run(main())
    assert capsys.readouterr().out.split() == ["25%", "50%", "75%", "100%"]
    assert (tmp_path / "out.mp4").read_bytes() == source_path.read_bytes()
    assert script.log()[-2].startswith(f"PrepareFileTranscodeAsync file:{source_path} "
                                       f"file:{tmp_path / 'out.mp4'} profile:mp4/2 trim=10000000,0")
