"""Files that more than one party reaches, and names that are not files.

- The source reached through a second stream (the same path, a hard link, a symbolic link) is
  never taken as the destination: the file's identity decides, not the objects'.
- A destination has one writer at a time, in this process and between processes; the others
  are refused as Windows refuses them (ERROR_SHARING_VIOLATION), and the file that results
  decodes. Readers are not writers.
- A FIFO, a device or a socket is refused wherever a file is asked for, promptly (a FIFO that
  were opened would block the pool thread until a writer came), and never replaced.
- A cancel that meets the end of a transcode leaves a status and a destination that agree:
  COMPLETED with the whole file, or CANCELED with the destination emptied.

The scenarios that would hang on a platform that opens a FIFO run in a child with a time limit.
"""

import gc
import os
import random
import shutil
import socket
import stat
import subprocess
import threading
from datetime import timedelta
from pathlib import Path

import pytest
from child import in_fresh_interpreter
from support import standin
from transcode_support import (
    E_ACCESSDENIED,
    E_INVALIDARG,
    ENGINE,
    FFMPEG,
    PROFILES,
    clips,  # noqa: F401  (the session fixture)
    get_file,
    memory,
    signed,
)
from zorbic.windows.foundation import AsyncStatus
from zorbic.windows.media.core import MediaSource
from zorbic.windows.media.transcoding import MediaTranscoder
from zorbic.windows.storage import CreationCollisionOption, FileAccessMode, StorageFolder

SHARING_VIOLATION = signed(0x80070020)
ALREADY_EXISTS = signed(0x800700B7)


def decodes_cleanly(path):
    """Whether the ffmpeg tool decodes every stream of `path` without a complaint. (The tool
    runs without the sanitizer runtime that a sanitizer run preloads into every process.)"""
    environment = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    result = subprocess.run([FFMPEG, "-v", "error", "-i", str(path), "-f", "null", "-"],
                            capture_output=True, text=True, env=environment)
    return result.returncode == 0 and result.stderr == "", result.stderr


def slow_first_packet():
    """The next run's first packet comes a second late, so that the progress handler a test
    assigns after starting the run is there for its first report."""
    standin.delay_next(ENGINE, "ReadPacket", 1.0)


def let_go():
    """Waits until the platform let go of what Python dropped: an operation that handed out a
    stream keeps it as its result until the pool thread that finished it lets go too."""
    gc.collect()
    assert standin.wait_idle(30)


def winerror_of(call):
    """The winerror of the OSError that `call()` raises; None when it returns."""
    try:
        call()
    except OSError as e:
        return e.winerror
    return None


@pytest.fixture
def wav(tmp_path, clips):
    """A copy of the WAV clip in its own folder (quick to transcode with the WAV profile)."""
    path = tmp_path / "source.wav"
    shutil.copyfile(clips["tone_wav"], path)
    return path


# ---- the source through a second stream ----------------------------------------------------------

def _same_path(source):
    return source


def _hard_link(source):
    os.link(source, source.with_name("hard link.wav"))
    return source.with_name("hard link.wav")


def _symbolic_link(source):
    os.symlink(source.name, source.with_name("symbolic link.wav"))
    return source.with_name("symbolic link.wav")


SAME_FILE = {"the same path": _same_path, "a hard link": _hard_link,
             "a symbolic link": _symbolic_link}


def _prepare_streams(source_path, destination_stream):
    return MediaTranscoder().prepare_stream_transcode_async(
        get_file(source_path).open_async(FileAccessMode.READ).get(), destination_stream,
        PROFILES["wav low"]())


def _prepare_from_file_source(source_path, destination_stream):
    return MediaTranscoder().prepare_media_stream_source_transcode_async(
        MediaSource.create_from_storage_file(get_file(source_path)), destination_stream,
        PROFILES["wav low"]())


def _prepare_from_stream_source(source_path, destination_stream):
    stream = get_file(source_path).open_async(FileAccessMode.READ).get()
    return MediaTranscoder().prepare_media_stream_source_transcode_async(
        MediaSource.create_from_stream(stream, "audio/wav"), destination_stream,
        PROFILES["wav low"]())


FORMS = {"prepare_stream_transcode_async": _prepare_streams,
         "a media source over the file": _prepare_from_file_source,
         "a media source over a stream of it": _prepare_from_stream_source}


@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("via", SAME_FILE)
def test_a_destination_stream_over_the_source_file_is_refused_and_leaves_it_whole(wav, via,
                                                                                 form):
    before = wav.read_bytes()
    destination = get_file(SAME_FILE[via](wav)).open_async(FileAccessMode.READ_WRITE).get()
    with pytest.raises(OSError) as raised:
        FORMS[form](wav, destination).get()
    assert raised.value.winerror == E_INVALIDARG
    assert raised.value.strerror == "the destination is the source: transcoding would destroy it"
    del destination
    assert wav.read_bytes() == before


def test_a_copy_of_the_source_is_another_file_and_is_written(wav):
    copy = wav.with_name("copy.wav")
    shutil.copyfile(wav, copy)
    destination = get_file(copy).open_async(FileAccessMode.READ_WRITE).get()
    prepared = _prepare_streams(wav, destination).get()
    assert prepared.can_transcode
    prepared.transcode_async().get()
    del prepared, destination
    assert decodes_cleanly(copy) == (True, "")


# ---- one writer at a time ----------------------------------------------------------------------
#
# The writer of a file is a stream opened for writing (from its opening on) or a running
# transcode (while it runs: a prepared one that is not running keeps nobody out).


def _prepare_file(source, destination, trim_ms=0):
    transcoder = MediaTranscoder()
    transcoder.trim_start_time = timedelta(milliseconds=trim_ms)
    return transcoder.prepare_file_transcode_async(get_file(source), get_file(destination),
                                                   PROFILES["wav low"]())


def second_writers(source, destination):
    """What each kind of second writer of `destination` gets, and whether the file kept its
    bytes: {kind: winerror or None, "untouched": bool}. Run here and in another process."""
    before = open(destination, "rb").read()
    hard_link = os.path.join(os.path.dirname(destination), "destination link.wav")
    if not os.path.exists(hard_link):
        os.link(destination, hard_link)
    results = {
        "a transcode into it": winerror_of(
            lambda: _prepare_file(source, destination).get().transcode_async().get()),
        "a transcode into a hard link of it": winerror_of(
            lambda: _prepare_file(source, hard_link).get().transcode_async().get()),
        "open_async(READ_WRITE)": winerror_of(
            lambda: get_file(destination).open_async(FileAccessMode.READ_WRITE).get()),
        "open_async(READ)": winerror_of(
            lambda: get_file(destination).open_async(FileAccessMode.READ).get()),
    }
    results["untouched"] = open(destination, "rb").read() == before
    return results


REFUSED_WHILE_WRITTEN = {"a transcode into it": SHARING_VIOLATION,
                         "a transcode into a hard link of it": SHARING_VIOLATION,
                         "open_async(READ_WRITE)": SHARING_VIOLATION,
                         "open_async(READ)": None,
                         "untouched": True}


def test_a_stream_opened_for_writing_refuses_other_writers_until_it_goes(wav):
    destination = wav.with_name("destination.wav")
    destination.write_bytes(b"the stream's bytes")
    writer = get_file(destination).open_async(FileAccessMode.READ_WRITE).get()
    assert second_writers(str(wav), str(destination)) == REFUSED_WHILE_WRITTEN
    child = in_fresh_interpreter(second_writers, str(wav), str(destination), timeout=120)
    assert child.results == REFUSED_WHILE_WRITTEN
    del writer
    let_go()
    after = second_writers(str(wav), str(destination))
    assert after == dict.fromkeys(REFUSED_WHILE_WRITTEN) | {"untouched": False}
    assert decodes_cleanly(destination) == (True, "")


def test_a_running_transcode_refuses_other_writers_and_a_prepared_one_does_not(wav):
    destination = wav.with_name("destination.wav")
    destination.write_bytes(b"")
    prepared = _prepare_file(wav, destination).get()
    # Prepared, not running: nobody is kept out.
    assert winerror_of(lambda: get_file(destination).open_async(FileAccessMode.READ_WRITE).get()
                       ) is None
    let_go()  # that stream, a writer from its opening on, has gone
    slow_first_packet()
    action = prepared.transcode_async()
    running, go_on = threading.Event(), threading.Event()

    def on_progress(_action, _value):
        if not running.is_set():
            running.set()
            go_on.wait(120)  # the run stays under way, its destination claimed, meanwhile

    action.progress = on_progress
    try:
        assert running.wait(60)
        in_process = second_writers(str(wav), str(destination))
        child = in_fresh_interpreter(second_writers, str(wav), str(destination), timeout=120)
    finally:
        go_on.set()
    action.get()
    # (The first writer is running: what it wrote so far is not compared.)
    expected = REFUSED_WHILE_WRITTEN | {"untouched": in_process["untouched"]}
    assert in_process == expected
    assert child.results == REFUSED_WHILE_WRITTEN | {"untouched": child.results["untouched"]}
    assert decodes_cleanly(destination) == (True, "")
    # Done: the next run writes.
    prepared.transcode_async().get()
    assert decodes_cleanly(destination) == (True, "")


def test_eight_transcodes_into_one_destination_give_one_writer_and_a_file_that_decodes(wav):
    # Into M4A: eight writers mixed into one container would not decode.
    destination = wav.with_name("destination.m4a")
    destination.write_bytes(b"")
    prepared = []
    for n in range(8):
        t = MediaTranscoder()
        t.trim_start_time = timedelta(milliseconds=40 * n)
        prepared.append(t.prepare_file_transcode_async(get_file(wav), get_file(destination),
                                                       PROFILES["m4a high"]()))
    prepared = [p.get() for p in prepared]  # all prepared: none of them writes yet
    slow_first_packet()
    actions = [p.transcode_async() for p in prepared]
    ids = {a.id for a in actions}
    writers = []

    def on_progress(sender, _value):
        # The first to write holds on until every other one has ended: they meet it writing.
        if not writers:
            writers.append(sender.id)
            for other in actions:
                if other.id != sender.id:
                    other.wait(120)

    for action in actions:
        action.progress = on_progress
    outcomes = []
    for action in actions:
        try:
            action.get()
            outcomes.append("written")
        except OSError as e:
            outcomes.append(e.winerror)
    assert writers and writers[0] in ids
    assert sorted(outcomes, key=str) == sorted(["written"] + [SHARING_VIOLATION] * 7, key=str)
    assert decodes_cleanly(destination) == (True, "")


# ---- names that are not files ------------------------------------------------------------------


def _fifo(path):
    os.mkfifo(path)


def _socket(path):
    # A relative name: a socket's path must be short, the test's folder need not be.
    here = os.getcwd()
    os.chdir(path.parent)
    try:
        s = socket.socket(socket.AF_UNIX)
        s.bind(path.name)
        s.close()
    finally:
        os.chdir(here)


def _device(path):
    if os.geteuid() != 0:
        pytest.skip("making a device node takes root")
    os.mknod(path, stat.S_IFCHR | 0o600, os.makedev(1, 3))  # another null device


SPECIAL = {"a FIFO": _fifo, "a socket": _socket, "a device": _device}


def kind_of(path):
    mode = os.lstat(path).st_mode
    return stat.S_IFMT(mode), os.lstat(path).st_ino


SPECIAL_FILE_REFUSALS = {
    CreationCollisionOption.REPLACE_EXISTING: E_ACCESSDENIED,
    CreationCollisionOption.OPEN_IF_EXISTS: E_ACCESSDENIED,
    CreationCollisionOption.FAIL_IF_EXISTS: ALREADY_EXISTS,
    CreationCollisionOption.GENERATE_UNIQUE_NAME: None,  # a new name beside it
}


@pytest.mark.parametrize("option, refusal", SPECIAL_FILE_REFUSALS.items(),
                         ids=[option.name for option in SPECIAL_FILE_REFUSALS])
@pytest.mark.parametrize("special", SPECIAL)
def test_a_special_file_holding_the_name_is_never_replaced_or_opened(tmp_path, special, option,
                                                                     refusal):
    SPECIAL[special](tmp_path / "out.mp4")
    before = kind_of(tmp_path / "out.mp4")
    folder = StorageFolder.get_folder_from_path_async(str(tmp_path)).get()
    operation = folder.create_file_async_with_settings("out.mp4", option)
    if refusal is None:
        assert operation.get().name == "out (2).mp4"
        assert (tmp_path / "out (2).mp4").stat().st_size == 0
    else:
        with pytest.raises(OSError) as raised:
            operation.get()
        assert raised.value.winerror == refusal
    assert kind_of(tmp_path / "out.mp4") == before


def test_opening_through_a_link_to_a_fifo_is_refused_and_replacing_replaces_the_link(tmp_path):
    os.mkfifo(tmp_path / "fifo")
    os.symlink("fifo", tmp_path / "link.mp4")
    folder = StorageFolder.get_folder_from_path_async(str(tmp_path)).get()
    assert winerror_of(lambda: folder.create_file_async_with_settings(
        "link.mp4", CreationCollisionOption.OPEN_IF_EXISTS).get()) == E_ACCESSDENIED
    folder.create_file_async_with_settings("link.mp4",
                                           CreationCollisionOption.REPLACE_EXISTING).get()
    assert stat.S_ISREG(os.lstat(tmp_path / "link.mp4").st_mode)
    assert stat.S_ISFIFO(os.lstat(tmp_path / "fifo").st_mode)


def special_files_as_files(folder, source):
    """Every way the platform could be asked to open a FIFO, a device or a socket as a file:
    {case: winerror or None}. A FIFO that is opened blocks until a writer comes: the whole
    scenario must end promptly."""
    from zorbic.windows.storage import FileAccessMode, StorageFile

    def lookup(path):
        return StorageFile.get_file_from_path_async(path).get()

    fifo = os.path.join(folder, "fifo")
    os.mkfifo(fifo)
    sock = os.path.join(folder, "socket")
    _socket(Path(sock))
    results = {f"lookup of {name}": winerror_of(lambda p=path: lookup(p))
               for name, path in [("a FIFO", fifo), ("a socket", sock),
                                  ("a device", "/dev/null")]}

    # Files that were regular when looked up, FIFOs when used.
    became = os.path.join(folder, "became a fifo.wav")
    shutil.copyfile(source, became)
    file = lookup(became)
    other = lookup(source)
    destination = os.path.join(folder, "destination.wav")
    open(destination, "wb").close()
    os.remove(became)
    os.mkfifo(became)
    results["open_async(READ)"] = winerror_of(lambda: file.open_async(FileAccessMode.READ).get())
    results["open_async(READ_WRITE)"] = winerror_of(
        lambda: file.open_async(FileAccessMode.READ_WRITE).get())
    results["a FIFO as the destination"] = winerror_of(
        lambda: MediaTranscoder().prepare_file_transcode_async(
            other, file, PROFILES["wav low"]()).get())
    prepared = MediaTranscoder().prepare_file_transcode_async(
        file, lookup(destination), PROFILES["wav low"]()).get()
    results["a FIFO as the source"] = [prepared.can_transcode, prepared.failure_reason.name]
    # Many at once: none may keep a pool thread, or later work would wait behind them.
    opens = [file.open_async(FileAccessMode.READ) for _ in range(80)]
    results["80 opens at once"] = sorted({winerror_of(op.get) for op in opens})
    results["a lookup after them"] = lookup(source).name
    return results


def test_fifos_devices_and_sockets_are_refused_promptly_wherever_a_file_is_asked_for(wav):
    child = in_fresh_interpreter(special_files_as_files, str(wav.parent), str(wav), timeout=60)
    assert child.results == {
        "lookup of a FIFO": E_ACCESSDENIED,
        "lookup of a socket": E_ACCESSDENIED,
        "lookup of a device": E_ACCESSDENIED,
        "open_async(READ)": E_ACCESSDENIED,
        "open_async(READ_WRITE)": E_ACCESSDENIED,
        "a FIFO as the destination": E_ACCESSDENIED,
        "a FIFO as the source": [False, "UNKNOWN"],
        "80 opens at once": [E_ACCESSDENIED],
        "a lookup after them": "source.wav",
    }


# ---- cancel at the end -------------------------------------------------------------------------


def _destination(kind, path):
    if kind == "file":
        path.write_bytes(b"previous output")
        return get_file(path), lambda: path.stat().st_size
    stream = memory(b"previous output")
    return stream, lambda: stream.size


def _prepare_into(kind, source, destination):
    t = MediaTranscoder()
    if kind == "file":
        return t.prepare_file_transcode_async(get_file(source), destination,
                                              PROFILES["wav low"]()).get()
    return t.prepare_stream_transcode_async(memory(source.read_bytes()), destination,
                                            PROFILES["wav low"]()).get()


def _agreement(action, size):
    status = action.wait(60)
    assert status in (AsyncStatus.COMPLETED, AsyncStatus.CANCELED)
    return status, size() > 0


# (Statuses by name: a test elsewhere looks for live tuples that hold a status member.)
@pytest.mark.parametrize("cancel_at, ending", [
    (0, "CANCELED"),     # the first report
    (50, "CANCELED"),    # mid-way
    (100, "COMPLETED"),  # the destination is complete: nothing is left to cancel
], ids=["at 0", "at 50", "at 100"])
@pytest.mark.parametrize("kind", ["file", "stream"])
def test_a_cancel_from_the_progress_handler_leaves_status_and_destination_agreeing(
        wav, kind, cancel_at, ending):
    status = AsyncStatus[ending]
    destination, size = _destination(kind, wav.with_name("destination.wav"))
    prepared = _prepare_into(kind, wav, destination)
    slow_first_packet()
    action = prepared.transcode_async()
    seen = []

    def on_progress(sender, value):
        seen.append(value)
        if value >= cancel_at and len([v for v in seen if v >= cancel_at]) == 1:
            sender.cancel()

    action.progress = on_progress
    assert _agreement(action, size) == (status, status == AsyncStatus.COMPLETED)
    assert (seen[-1] == 100) == (status == AsyncStatus.COMPLETED)


@pytest.mark.parametrize("kind", ["file", "stream"])
def test_a_cancel_racing_the_end_leaves_status_and_destination_agreeing(wav, kind):
    # Cancels from another thread at moments around the end; either outcome is right, as long
    # as the destination says the same.
    pick = random.Random(20)
    destination, size = _destination(kind, wav.with_name("destination.wav"))
    prepared = _prepare_into(kind, wav, destination)
    for _ in range(30):
        action = prepared.transcode_async()
        near_end = threading.Event()
        action.progress = lambda _a, value, e=near_end: value >= 90 and e.set()
        delay = pick.random() * 0.004

        def cancel(a=action, e=near_end, d=delay):
            e.wait(60)
            threading.Event().wait(d)
            a.cancel()

        canceller = threading.Thread(target=cancel)
        canceller.start()
        status, written = _agreement(action, size)
        near_end.set()
        canceller.join()
        assert written == (status == AsyncStatus.COMPLETED), status
