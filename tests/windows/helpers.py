"""Helpers of the Windows suite: the system's message texts, a source clip on disk, the usual
objects (files, a profile, a prepared transcode), and a bounded wait for a condition."""

from __future__ import annotations

import ctypes
import time
from ctypes import wintypes
from pathlib import Path

import script

E_ACCESSDENIED = 0x80070005
E_INVALIDARG = 0x80070057
E_FAIL = 0x80004005
E_NOINTERFACE = 0x80004002
E_POINTER = 0x80004003
E_ILLEGAL_METHOD_CALL = 0x8000000E
E_ILLEGAL_DELEGATE_ASSIGNMENT = 0x80000018
E_ILLEGAL_STATE_CHANGE = 0x8000000D
FILE_NOT_FOUND = 0x80070002  # HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)
PATH_NOT_FOUND = 0x80070003
FILE_EXISTS = 0x80070050
CANCELED = 0x800704C7  # HRESULT_FROM_WIN32(ERROR_CANCELLED)

_kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
_format = _kernel32.FormatMessageW
_format.restype = wintypes.DWORD
_format.argtypes = [wintypes.DWORD, wintypes.LPCVOID, wintypes.DWORD, wintypes.DWORD,
                    wintypes.LPWSTR, wintypes.DWORD, wintypes.LPVOID]


def system_text(code: int) -> str:
    """The system's own text for `code` (FormatMessageW, language neutral), without its
    trailing line end; "" when the system has none."""
    buffer = ctypes.create_unicode_buffer(4096)
    length = _format(0x1000 | 0x200, None, code & 0xFFFFFFFF, 0, buffer, len(buffer), None)
    return buffer.value[:length].rstrip()


def source_clip(folder: Path, name: str = "in.mp4", size: int = 4096) -> Path:
    path = folder / name
    path.write_bytes(bytes(range(256)) * (size // 256))
    return path


def storage_file(path: Path):
    from zorbic.windows.storage import StorageFile

    return StorageFile.get_file_from_path_async(str(path)).get()


def destination(folder: Path, name: str = "out.mp4"):
    from zorbic.windows.storage import CreationCollisionOption, StorageFolder

    parent = StorageFolder.get_folder_from_path_async(str(folder)).get()
    return parent.create_file_async_with_settings(
        name, CreationCollisionOption.REPLACE_EXISTING).get()


def profile():
    from zorbic.windows.media.mediaproperties import MediaEncodingProfile, VideoEncodingQuality

    return MediaEncodingProfile.create_mp4(VideoEncodingQuality.HD720P)


def start_prepare(folder: Path, transcoder=None, hold: bool = False):
    """A prepare of a file transcode in `folder`, started (its operation); with `hold`, the
    components are held (script.hold) once its files are there, so the prepare waits."""
    from zorbic.windows.media.transcoding import MediaTranscoder

    transcoder = transcoder or MediaTranscoder()
    source, target, encoding = storage_file(source_clip(folder)), destination(folder), profile()
    if hold:
        script.hold()
    return transcoder.prepare_file_transcode_async(source, target, encoding)


def prepared(folder: Path):
    return start_prepare(folder).get()


def wait_until(condition, timeout: float = 30.0) -> bool:
    """Polls `condition` (a few milliseconds apart) until it holds or `timeout` has passed."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.002)
    return True


def waiting_for_completion(before: int, generic: str) -> bool:
    """Whether a completion handler has been assigned since the count was `before` (a blocking
    wait, or an await, has begun)."""
    return script.calls(generic, "put_Completed") > before


OPERATION = "Windows.Foundation.IAsyncOperation`1"
ACTION = "Windows.Foundation.IAsyncActionWithProgress`1"
