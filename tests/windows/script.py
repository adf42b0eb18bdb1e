"""Control of the Windows test components (tests/windows/components), through ctypes.

The components are one library, registered in the test prefix for each class they serve
(scripts/windows-check runs register_components.py); the system's activation loads it into this
process, and this module loads the same library by the path registered for it, so that the
tests steer the very objects that the module under test is given. What it offers mirrors the
stand-in's control module (zorbic.standin) where the two overlap:

- ``hold()``, ``release()``: asynchronous work started after ``hold()`` does not run before
  ``release()`` (a Cancel meanwhile completes it as canceled at once);
- ``fail_next(type, member, hresult, count=1)``, ``delay_next(type, member, seconds, count=1)``:
  the next calls of that member (its ABI name; ``"<member>.Work"`` for the work of an operation
  it started) fail with that code, or take that long first;
- ``calls(type, member)``: how many calls of it there were;
- ``set_present(type, member, present)``, ``api_queries()``: what ApiInformation answers;
- ``handler_results()``: ``(code, thread id)`` of every handler that the components invoked;
- ``log()``: the calls of interest, with their arguments, one string each;
- ``set_prepare(can_transcode, reason)``,
  ``set_transcode(steps, seconds, wait_for_progress_handler)``;
- ``live_objects()``, ``pending()``, ``reset()``.
"""

from __future__ import annotations

import ctypes
import time
import winreg
from ctypes import wintypes

CLASS_KEY = r"Software\Microsoft\WindowsRuntime\ActivatableClassId"
TRANSCODER = "Windows.Media.Transcoding.MediaTranscoder"
RESULT = "Windows.Media.Transcoding.PrepareTranscodeResult"
FILE = "Windows.Storage.StorageFile"
FOLDER = "Windows.Storage.StorageFolder"
PROFILE = "Windows.Media.MediaProperties.MediaEncodingProfile"
API_INFORMATION = "Windows.Foundation.Metadata.ApiInformation"
ASYNC_INFO = "Windows.Foundation.IAsyncInfo"


def registered_path(class_name: str = TRANSCODER) -> str:
    """The library registered for the class in this prefix."""
    access = winreg.KEY_READ | winreg.KEY_WOW64_64KEY
    with winreg.OpenKey(winreg.HKEY_LOCAL_MACHINE, CLASS_KEY + "\\" + class_name, 0,
                        access) as key:
        return winreg.QueryValueEx(key, "DllPath")[0]


try:
    _lib = ctypes.CDLL(registered_path())
except OSError as missing:
    raise RuntimeError(
        "the Windows test components are not registered in this system: scripts/windows-check "
        "registers them in a Wine prefix of its own (register_components.py)") from missing
_W = ctypes.c_wchar_p
for _name, _result, _args in [
    ("zt_reset", None, []),
    ("zt_live_objects", ctypes.c_long, []),
    ("zt_pending", ctypes.c_long, []),
    ("zt_hold", None, []),
    ("zt_release", None, []),
    ("zt_fail_next", None, [_W, _W, ctypes.c_long, ctypes.c_int]),
    ("zt_delay_next", None, [_W, _W, wintypes.DWORD, ctypes.c_int]),
    ("zt_calls", ctypes.c_long, [_W, _W]),
    ("zt_set_present", None, [_W, _W, wintypes.BOOL]),
    ("zt_api_queries", ctypes.c_long, []),
    ("zt_handler_results", ctypes.c_int,
     [ctypes.POINTER(ctypes.c_long), ctypes.POINTER(wintypes.DWORD), ctypes.c_int]),
    ("zt_log", ctypes.c_int, [_W, ctypes.c_int]),
    ("zt_set_prepare", None, [wintypes.BOOL, ctypes.c_int]),
    ("zt_set_transcode", None, [ctypes.c_int, wintypes.DWORD, wintypes.BOOL]),
    ("zt_classes", ctypes.c_int, [_W, ctypes.c_int]),
]:
    _function = getattr(_lib, _name)
    _function.restype = _result
    _function.argtypes = _args


def signed(code: int) -> int:
    """A result code as the signed 32-bit value that `winerror` holds."""
    return code - (1 << 32) if code >= 1 << 31 else code


def reset() -> None:
    _lib.zt_reset()


def live_objects() -> int:
    return _lib.zt_live_objects()


def pending() -> int:
    return _lib.zt_pending()


def hold() -> None:
    _lib.zt_hold()


def release() -> None:
    _lib.zt_release()


def fail_next(type_name: str, member: str, hresult: int, count: int = 1) -> None:
    _lib.zt_fail_next(type_name, member, signed(hresult), count)


def delay_next(type_name: str, member: str, seconds: float, count: int = 1) -> None:
    _lib.zt_delay_next(type_name, member, round(seconds * 1000), count)


def calls(type_name: str, member: str) -> int:
    return _lib.zt_calls(type_name, member)


def set_present(type_name: str, member: str, present: bool) -> None:
    _lib.zt_set_present(type_name, member, present)


def api_queries() -> int:
    return _lib.zt_api_queries()


def handler_results() -> list[tuple[int, int]]:
    count = _lib.zt_handler_results(None, None, 0)
    codes = (ctypes.c_long * max(count, 1))()
    threads = (wintypes.DWORD * max(count, 1))()
    count = _lib.zt_handler_results(codes, threads, count)
    return list(zip(codes[:count], threads[:count]))


def _text(function) -> str:
    length = function(None, 0)
    buffer = ctypes.create_unicode_buffer(length + 1)
    function(buffer, length + 1)
    return buffer.value


def log() -> list[str]:
    return _text(_lib.zt_log).splitlines()


def classes() -> list[str]:
    return _text(_lib.zt_classes).splitlines()


def set_prepare(can_transcode: bool, reason: int = 0) -> None:
    _lib.zt_set_prepare(can_transcode, int(reason))


def set_transcode(steps: int, seconds: float = 0.0,
                  wait_for_progress_handler: bool = False) -> None:
    """How transcodes run from now on: `steps` progress reports (100 * i / steps), `seconds`
    before each; first, when `wait_for_progress_handler`, until the action's progress handler
    is assigned (so that a test sees every report without depending on timing)."""
    _lib.zt_set_transcode(steps, round(seconds * 1000), wait_for_progress_handler)


def wait_idle(timeout: float = 30.0) -> bool:
    """Waits until every operation that was started has delivered its completion."""
    deadline = time.monotonic() + timeout
    while pending() > 0:
        if time.monotonic() > deadline:
            return False
        time.sleep(0.005)
    return True
