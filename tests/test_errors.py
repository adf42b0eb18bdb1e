"""Failures reaching Python: a failing platform call becomes the OSError that Windows builds
(errno from the interpreter's Windows mapping, the subclass that errno selects, the platform's
message as strerror, filename None, the signed code as winerror); the out-of-memory code becomes
MemoryError; an error a converter already set is what the caller sees.
"""

import errno
from datetime import timedelta

import abi
import pytest
from child import in_fresh_interpreter
from support import standin
from zorbic.windows.foundation.collections import PropertySet
from zorbic.windows.media.transcoding import MediaTranscoder

TRANSCODER = "Windows.Media.Transcoding.MediaTranscoder"


def signed(code):
    return code - (1 << 32) if code & 0x80000000 else code


@pytest.mark.parametrize(
    "code, exception, errno_, strerror",
    [
        (0x80070057, OSError, errno.EINVAL, "The parameter is incorrect."),
        (0x80070005, PermissionError, errno.EACCES, "Access is denied."),
        (0x80070002, FileNotFoundError, errno.ENOENT, "The system cannot find the file specified."),
        (0x800700B7, FileExistsError, errno.EEXIST,
         "Cannot create a file when that file already exists."),
        (0x80070070, OSError, errno.ENOSPC, "There is not enough space on the disk."),
        (0x80070026, OSError, errno.EINVAL, "Reached the end of the file."),
        (0x80004002, OSError, errno.EINVAL, "No such interface supported"),
        (0x8000000E, OSError, errno.EINVAL, "A method was called at an unexpected time."),
        (0x800704C7, OSError, errno.EINVAL, "The operation was canceled by the user."),
        (0x80004005, OSError, errno.EINVAL, "Unspecified error"),
        # Winsock errors: some are errno values less 10000 on Windows, some select a subclass
        # of their own, the others are their own errno there.
        (0x8007271D, PermissionError, errno.EACCES, ""),  # WSAEACCES
        (0x80072726, OSError, errno.EINVAL, ""),  # WSAEINVAL
        (0x8007274C, TimeoutError, errno.ETIMEDOUT, ""),  # WSAETIMEDOUT
        (0x80072746, ConnectionResetError, errno.ECONNRESET, ""),  # WSAECONNRESET
        (0x80072733, BlockingIOError, errno.EWOULDBLOCK, ""),  # WSAEWOULDBLOCK
        (0x80072736, OSError, 10038, ""),  # WSAENOTSOCK
        # A code the system has no text for gives an empty message.
        (0x87654321, OSError, errno.EINVAL, ""),
    ],
)
def test_a_failing_platform_call_raises_the_oserror_windows_builds(code, exception, errno_, strerror):
    transcoder = MediaTranscoder()
    standin.fail_next(TRANSCODER, "put_AlwaysReencode", code)
    with pytest.raises(OSError) as caught:
        transcoder.always_reencode = True
    error = caught.value
    assert type(error) is exception
    assert (error.errno, error.strerror, error.filename, error.winerror) == (
        errno_, strerror, None, signed(code))
    assert error.args == (errno_, strerror, None, signed(code))
    assert transcoder.always_reencode is False  # the failed write changed nothing


@pytest.mark.parametrize(
    "call, member",
    [
        (lambda t: t.trim_stop_time, "get_TrimStopTime"),
        (lambda t: setattr(t, "trim_start_time", timedelta(0)), "put_TrimStartTime"),
        (lambda t: t.clear_effects(), "ClearEffects"),
        (lambda t: t.add_audio_effect_with_settings("x", True, None), "AddAudioEffectWithSettings"),
        (lambda t: t.video_processing_algorithm, "get_VideoProcessingAlgorithm"),
        (lambda t: setattr(t, "video_processing_algorithm", 1), "put_VideoProcessingAlgorithm"),
        # The interface query for a member of IMediaTranscoder2 fails like the call itself.
        (lambda t: t.video_processing_algorithm, "QueryInterface"),
        (lambda t: setattr(t, "video_processing_algorithm", 0), "QueryInterface"),
        (lambda t: MediaTranscoder(), "ActivateInstance"),
    ],
)
def test_every_kind_of_entry_point_translates_a_platform_failure(call, member):
    transcoder = MediaTranscoder()
    transcoder.video_processing_algorithm  # probed, so the injected failure meets the call
    call(transcoder)
    standin.fail_next(TRANSCODER, member, 0x80070005, "refused by the test")
    with pytest.raises(PermissionError) as caught:
        call(transcoder)
    assert (caught.value.strerror, caught.value.winerror) == ("refused by the test", -2147024891)


@pytest.mark.parametrize(
    "message, strerror",
    [
        ("The trim time lies past the end of the source.", "The trim time lies past the end of the source."),
        ("trailing white space goes \r\n\t  ", "trailing white space goes"),
        ("  inner  spaces\tstay", "  inner  spaces\tstay"),
        ("caf\u00e9 \U0001f3ac \u4e2d", "caf\u00e9 \U0001f3ac \u4e2d"),  # UTF-16 both ways
        # No restricted description: the system's text for the code.
        ("", "The parameter is incorrect."),
    ],
)
def test_a_restricted_description_becomes_strerror(message, strerror):
    transcoder = MediaTranscoder()
    standin.fail_next(TRANSCODER, "put_HardwareAccelerationEnabled", 0x80070057, message)
    with pytest.raises(OSError) as caught:
        transcoder.hardware_acceleration_enabled = False
    assert caught.value.strerror == strerror
    assert caught.value.winerror == -2147024809


@pytest.mark.parametrize(
    "call, member",
    [
        (lambda t: setattr(t, "always_reencode", True), "put_AlwaysReencode"),
        (lambda t: t.trim_start_time, "get_TrimStartTime"),
        (lambda t: t.add_video_effect("x"), "AddVideoEffect"),
        (lambda t: MediaTranscoder(), "ActivateInstance"),
    ],
)
def test_the_out_of_memory_code_raises_memory_error(call, member):
    transcoder = MediaTranscoder()
    call(transcoder)
    standin.fail_next(TRANSCODER, member, 0x8007000E, "this text is not used")
    with pytest.raises(MemoryError) as caught:
        call(transcoder)
    assert type(caught.value) is MemoryError
    assert caught.value.args == ("bad allocation",)
    # Not a platform error: the information the platform recorded stays with the thread.
    assert abi.take_error_info()


class FailingTruth:
    def __bool__(self):
        raise ZeroDivisionError("no truth here")


@pytest.mark.parametrize(
    "call, member, exception, message",
    [
        (lambda t: setattr(t, "trim_start_time", 5), "put_TrimStartTime", TypeError,
         "requires datetime.timedelta object"),
        (lambda t: setattr(t, "video_processing_algorithm", 2**31), "put_VideoProcessingAlgorithm",
         OverflowError, "Python int too large to convert to C long"),
        (lambda t: t.add_audio_effect_with_settings("x", FailingTruth(), None),
         "AddAudioEffectWithSettings", ZeroDivisionError, "no truth here"),
        (lambda t: t.add_video_effect_with_settings("x", True, "settings"),
         "AddVideoEffectWithSettings", TypeError, "convert_to returned null"),
        (lambda t: t.add_audio_effect(b"x"), "AddAudioEffect", TypeError,
         "bad argument type for built-in operation"),
    ],
)
def test_a_converters_error_wins_and_the_platform_is_not_called(call, member, exception, message):
    transcoder = MediaTranscoder()
    settings = PropertySet()
    standin.fail_next(TRANSCODER, member, 0x80070057)
    with pytest.raises(exception) as caught:
        call(transcoder)
    assert type(caught.value) is exception and str(caught.value) == message
    # The failure is still pending: the refused call never reached the platform.
    valid = {
        "put_TrimStartTime": lambda: setattr(transcoder, "trim_start_time", timedelta(1)),
        "put_VideoProcessingAlgorithm": lambda: setattr(transcoder, "video_processing_algorithm", 1),
        "AddAudioEffectWithSettings": lambda: transcoder.add_audio_effect_with_settings("x", 1, None),
        "AddVideoEffectWithSettings": lambda: transcoder.add_video_effect_with_settings("x", 0, settings),
        "AddAudioEffect": lambda: transcoder.add_audio_effect("x"),
    }[member]
    with pytest.raises(OSError):
        valid()
    valid()


def failing_then_working_activation():
    standin.fail_activation(TRANSCODER, 0x80040154)
    try:
        MediaTranscoder()
        failed = None
    except OSError as e:
        failed = [type(e).__name__, e.strerror, e.winerror]
    standin.fail_activation(TRANSCODER, None)
    return {"failed": failed, "then": type(MediaTranscoder()).__name__}


def test_a_failing_activation_raises_and_a_later_one_succeeds():
    outcome = in_fresh_interpreter(failing_then_working_activation).results
    assert outcome == {"failed": ["OSError", "Class not registered", -2147221164],
                       "then": "MediaTranscoder"}


@pytest.mark.parametrize("kind", ["null", "no-interface"])
def test_an_activation_without_a_transcoder_gives_none(kind):
    MediaTranscoder()
    standin.activation_yields(TRANSCODER, kind)
    try:
        assert MediaTranscoder() is None
    finally:
        standin.activation_yields(TRANSCODER, None)
    assert isinstance(MediaTranscoder(), MediaTranscoder)


def error_information_after_the_first_activation():
    import ctypes

    transcoder = MediaTranscoder()
    info = ctypes.c_void_p()
    abi.COMBASE.GetRestrictedErrorInfo.restype = ctypes.c_int32
    code = abi.COMBASE.GetRestrictedErrorInfo(ctypes.byref(info))
    if info.value:
        abi.release(info.value)
    del transcoder
    return {"code": code, "info": bool(info.value), "live": standin.live_objects()}


def test_a_successful_first_activation_leaves_no_error_information_behind():
    # The first activation of a process meets CO_E_NOTINITIALIZED, takes MTA usage and asks
    # again; the error information of the first attempt must not outlive that success.
    outcome = in_fresh_interpreter(error_information_after_the_first_activation).results
    assert outcome == {"code": 1, "info": False, "live": 0}  # S_FALSE: none
