"""Typed use of the package, for the typing tests: mypy --strict checks the types that the
stubs give (assert_type), and the tests run `use` for real, whose isinstance checks see that the
values have those types at run time too."""

from __future__ import annotations

from datetime import timedelta
from pathlib import Path
from typing import assert_type

from zorbic import standin
from zorbic.jobs import Status, TranscodeResult, transcode_file
from zorbic._zorbic import Array
from zorbic.transcode import make_test_clip
from zorbic.windows.foundation import (
    AsyncStatus,
    HResult,
    IAsyncActionWithProgress,
    IAsyncOperation,
)
from zorbic.windows.foundation.collections import PropertySet
from zorbic.windows.media.core import MediaSource
from zorbic.windows.media.mediaproperties import (
    AudioEncodingProperties,
    AudioEncodingQuality,
    MediaEncodingProfile,
    MediaRatio,
    VideoEncodingProperties,
    VideoEncodingQuality,
)
from zorbic.windows.media.transcoding import (
    MediaTranscoder,
    MediaVideoProcessingAlgorithm,
    PrepareTranscodeResult,
    TranscodeFailureReason,
)
from zorbic.windows.storage import CreationCollisionOption, FileAccessMode, StorageFile, StorageFolder
from zorbic.windows.storage.streams import InMemoryRandomAccessStream


async def use(folder_path: Path) -> list[float]:
    """Transcodes a test clip made in `folder_path` through every namespace; the progress seen."""
    clip = make_test_clip(folder_path)
    opening = StorageFile.get_file_from_path_async(str(clip))
    assert_type(opening, IAsyncOperation[StorageFile])
    source = await opening
    assert_type(source, StorageFile)
    assert isinstance(source, StorageFile) and source.name == clip.name

    folder = StorageFolder.get_folder_from_path_async(str(folder_path)).get()
    assert_type(folder, StorageFolder)
    dest = await folder.create_file_async_with_settings(
        "out.m4a", CreationCollisionOption.REPLACE_EXISTING)
    assert isinstance(dest, StorageFile)

    profile = MediaEncodingProfile.create_m4a(AudioEncodingQuality.MEDIUM)
    audio = profile.audio
    assert_type(audio, AudioEncodingProperties | None)
    assert isinstance(audio, AudioEncodingProperties)
    audio.channel_count = 1
    assert profile.video is None
    video = MediaEncodingProfile.create_mp4(VideoEncodingQuality.QVGA).video
    assert isinstance(video, VideoEncodingProperties)
    rate = video.frame_rate
    assert_type(rate, MediaRatio)
    assert isinstance(rate.numerator, int) and isinstance(video.subtype, str)

    transcoder = MediaTranscoder()
    transcoder.trim_start_time = timedelta(seconds=0.5)
    transcoder.video_processing_algorithm = MediaVideoProcessingAlgorithm.MRF_CRF444
    algorithm = transcoder.video_processing_algorithm
    assert_type(algorithm, MediaVideoProcessingAlgorithm)
    assert algorithm is MediaVideoProcessingAlgorithm.MRF_CRF444
    settings = PropertySet()
    settings["strength"] = 0.5
    transcoder.add_audio_effect_with_settings("Stand.In.Effect", False, settings)
    transcoder.clear_effects()

    preparing = transcoder.prepare_file_transcode_async(source, dest, profile)
    assert_type(preparing, IAsyncOperation[PrepareTranscodeResult])
    prepared = await preparing
    assert_type(prepared, PrepareTranscodeResult)
    assert isinstance(prepared, PrepareTranscodeResult) and prepared.can_transcode
    reason = prepared.failure_reason
    assert_type(reason, TranscodeFailureReason)
    assert reason is TranscodeFailureReason.NONE

    seen: list[float] = []

    def progressed(action: IAsyncActionWithProgress[float], percent: float) -> None:
        assert isinstance(action, IAsyncActionWithProgress) and isinstance(percent, float)
        seen.append(percent)

    running = prepared.transcode_async()
    assert_type(running, IAsyncActionWithProgress[float])
    running.progress = progressed
    assert_type(await running, None)
    status = running.status
    assert_type(status, AsyncStatus)
    code = running.error_code
    assert_type(code, HResult)
    assert status is AsyncStatus.COMPLETED and code == HResult(0) and code.value == 0

    stream = (await dest.open_async(FileAccessMode.READ))
    assert stream.size > 0 and stream.can_read
    memory = InMemoryRandomAccessStream()
    assert memory.write_bytes(b"media") == 5
    source_of_stream = MediaSource.create_from_stream(memory, "audio/mp4")
    assert isinstance(source_of_stream, MediaSource)

    holders = Array(MediaTranscoder, [transcoder, None])
    first = holders[0]
    assert_type(first, MediaTranscoder | None)
    assert isinstance(first, MediaTranscoder) and holders[1] is None

    backed = standin.python_backed(transcoder, object())
    assert_type(backed, MediaTranscoder)
    assert isinstance(backed, MediaTranscoder)
    assert_type(standin.live_objects(), int)

    result = transcode_file(clip, folder_path / "library.m4a", "m4a", trim_stop=1.0,
                            progress=lambda percent: None, cancel=lambda: False)
    assert_type(result, TranscodeResult)
    assert_type(result.status, Status)
    assert result.status == "done" and result.output_bytes > 0 and result.exit_status == 0
    return seen
