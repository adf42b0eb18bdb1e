"""A transcode driven from Python from start to end: prepare a file, a stream or a media
source, read the result, run the action with a progress handler, and wait for it with get() or
await; bad arguments to the prepare calls; and a script that exits while work is running."""

import asyncio

import pytest
from async_support import E_POINTER, media_stream, wav_bytes, wav_profile
from child import in_fresh_interpreter, keep_until_exit
from support import standin
from zorbic.windows.foundation import AsyncStatus
from zorbic.windows.media.core import MediaSource
from zorbic.windows.media.transcoding import (
    MediaTranscoder,
    PrepareTranscodeResult,
    TranscodeFailureReason,
)
from zorbic.windows.storage import StorageFile, StorageFolder
from zorbic.windows.storage.streams import InMemoryRandomAccessStream


@pytest.fixture
def source_file(tmp_path):
    path = tmp_path / "tone.wav"
    path.write_bytes(wav_bytes())
    return path


def run_prepared(prepared):
    assert isinstance(prepared, PrepareTranscodeResult)
    assert prepared.can_transcode is True
    assert prepared.failure_reason is TranscodeFailureReason.NONE
    progress = []
    action = prepared.transcode_async()
    action.progress = lambda _action, value: progress.append(value)
    assert action.get() is None
    assert action.status is AsyncStatus.COMPLETED
    # (A fast transcode may report all its progress before the handler is assigned.)
    assert progress == sorted(progress) and all(0.0 <= p <= 100.0 for p in progress)
    return progress


def test_file_to_file(source_file, tmp_path):
    original = source_file.read_bytes()
    src = StorageFile.get_file_from_path_async(str(source_file)).get()
    folder = StorageFolder.get_folder_from_path_async(str(tmp_path)).get()
    dst = folder.create_file_async("out.wav").get()
    run_prepared(MediaTranscoder().prepare_file_transcode_async(src, dst, wav_profile()).get())
    assert (tmp_path / "out.wav").stat().st_size > 0
    assert source_file.read_bytes() == original


def test_file_to_file_with_await(source_file, tmp_path):
    async def transcode():
        src = await StorageFile.get_file_from_path_async(str(source_file))
        folder = await StorageFolder.get_folder_from_path_async(str(tmp_path))
        dst = await folder.create_file_async("awaited.wav")
        prepared = await MediaTranscoder().prepare_file_transcode_async(src, dst, wav_profile())
        assert prepared.can_transcode
        assert await prepared.transcode_async() is None

    asyncio.run(transcode())
    assert (tmp_path / "awaited.wav").stat().st_size > 0


def test_await_raises_the_operations_error():
    async def missing():
        await StorageFile.get_file_from_path_async("/nonexistent/zorbic.wav")

    with pytest.raises(FileNotFoundError):
        asyncio.run(missing())


def test_stream_to_stream():
    destination = InMemoryRandomAccessStream()
    prepared = MediaTranscoder().prepare_stream_transcode_async(
        media_stream(), destination, wav_profile()).get()
    run_prepared(prepared)
    assert destination.size > 0
    assert destination.read_all()[:4] == b"RIFF"


def test_media_source_to_stream(source_file):
    src = StorageFile.get_file_from_path_async(str(source_file)).get()
    destination = InMemoryRandomAccessStream()
    for source in (MediaSource.create_from_storage_file(src),
                   MediaSource.create_from_stream(media_stream(), "audio/wav")):
        prepared = MediaTranscoder().prepare_media_stream_source_transcode_async(
            source, destination, wav_profile()).get()
        run_prepared(prepared)
    assert destination.size > 0


def test_a_canceled_transcode_leaks_nothing():
    prepared = MediaTranscoder().prepare_stream_transcode_async(
        media_stream(), InMemoryRandomAccessStream(), wav_profile()).get()
    standin.hold()
    action = prepared.transcode_async()
    action.progress = lambda *args: None
    action.cancel()
    assert action.wait(10) is AsyncStatus.CANCELED
    with pytest.raises(OSError):
        action.get()


@pytest.mark.parametrize("method", [
    "prepare_file_transcode_async",
    "prepare_stream_transcode_async",
    "prepare_media_stream_source_transcode_async",
])
def test_prepare_arguments(method):
    call = getattr(MediaTranscoder(), method)
    # None reaches the platform, which refuses null with its own code.
    with pytest.raises(OSError) as raised:
        call(None, None, None)
    assert raised.value.winerror == E_POINTER
    with pytest.raises(TypeError, match="^convert_to returned null$"):
        call(1, None, None)
    with pytest.raises(TypeError, match="^convert_to returned null$"):
        call(None, None, "profile")
    with pytest.raises(TypeError, match="^Invalid parameter count$"):
        call(None, None)


def exit_while_handlers_wait():
    import sys
    import time

    from async_support import prepared_result, start_prepare

    prepared = [prepared_result() for _ in range(4)]
    standin.hold()
    ops = [start_prepare() for _ in range(8)]
    for op in ops:
        op.completed = lambda sender, status: print("late handler", status)
    actions = [p.transcode_async() for p in prepared]
    for a in actions:
        a.progress = lambda sender, value: time.sleep(0.01)
        a.completed = lambda sender, status: None
    keep_until_exit(prepared=prepared, ops=ops, actions=actions)
    sys.exit(7)


def test_a_script_that_exits_while_handlers_wait_exits_promptly_with_its_status():
    result = in_fresh_interpreter(exit_while_handlers_wait, timeout=30, exit_status=7)
    assert "Fatal" not in result.stderr and "Traceback" not in result.stderr


def exit_while_handlers_run():
    import sys
    import threading
    import time

    from async_support import prepared_result

    prepared = [prepared_result() for _ in range(8)]
    running = threading.Event()

    def progress(sender, value):
        running.set()
        time.sleep(0.005)

    actions = []
    for p in prepared:
        a = p.transcode_async()
        a.progress = progress
        actions.append(a)
    keep_until_exit(prepared=prepared, actions=actions)
    running.wait(5)
    sys.exit(5)


def test_a_script_that_exits_while_handlers_run_exits_promptly_with_its_status():
    result = in_fresh_interpreter(exit_while_handlers_run, timeout=30, exit_status=5)
    assert "Fatal" not in result.stderr


def test_cancelling_the_awaiting_task_cancels_the_operation():
    from async_support import settle, start_prepare

    standin.hold()
    op = start_prepare()

    async def awaiter():
        return await op

    async def main():
        task = asyncio.ensure_future(awaiter())
        await asyncio.sleep(0.05)
        task.cancel()
        with pytest.raises(asyncio.CancelledError):
            await task

    asyncio.run(main())
    assert settle(op) is AsyncStatus.CANCELED
