"""The control module `standin` itself, where its own work shows: python_backed's source object
and its lifetime, and the conversion of result codes and messages handed to the stand-in."""

import gc
import weakref
from datetime import timedelta

import pytest
from support import standin

from child import in_fresh_interpreter, keep_until_exit
from zorbic.windows.media.transcoding import MediaTranscoder

TRANSCODER = "Windows.Media.Transcoding.MediaTranscoder"


def test_python_backed_hands_out_the_backing_object_while_the_platform_object_lives():
    class Backing:
        pass

    transcoder = MediaTranscoder()
    backing = Backing()
    backed = standin.python_backed(transcoder, backing)
    assert type(backed) is MediaTranscoder and backed is not transcoder
    # The platform object behind both now answers with the backing object.
    assert MediaTranscoder._from(backed) is backing
    assert MediaTranscoder._from(transcoder) is backing
    # Only the platform object keeps it alive now, and lets it go when it dies.
    alive = weakref.ref(backing)
    del backing
    gc.collect()
    assert alive() is not None
    del transcoder, backed
    gc.collect()
    assert alive() is None


def test_python_backed_refuses_what_is_no_projected_object():
    with pytest.raises(TypeError):
        standin.python_backed(object(), object())


@pytest.mark.parametrize(
    "hresult, message, error, strerror",
    [
        (0x80070005, None, PermissionError, None),
        (-2147024891, None, PermissionError, None),  # the same code, signed
        (0x80004005, "failed \U0001f600 here", OSError, "failed \U0001f600 here"),
    ],
)
def test_fail_next_codes_and_messages_reach_the_caller(hresult, message, error, strerror):
    standin.fail_next(TRANSCODER, "put_TrimStartTime", hresult, message)
    transcoder = MediaTranscoder()
    with pytest.raises(error) as raised:
        transcoder.trim_start_time = timedelta(seconds=1)
    assert raised.value.winerror == hresult - (1 << 32 if hresult >= 1 << 31 else 0)
    if strerror is not None:
        assert raised.value.strerror == strerror
    transcoder.trim_start_time = timedelta(seconds=1)  # count=1: only the next call failed


MEMBER = (TRANSCODER, "put_TrimStartTime")


@pytest.mark.parametrize(
    "control, args, error",
    [
        (standin.fail_next, (*MEMBER, 0), ValueError),  # a success code
        (standin.fail_next, (*MEMBER, 1 << 32), OverflowError),
        (standin.fail_next, (*MEMBER, -(1 << 31) - 1), OverflowError),
        (standin.fail_next, (*MEMBER, 0x80004005, b"text"), TypeError),
        (standin.fail_next, (*MEMBER, 0x80004005, None, -1), ValueError),
        (standin.delay_next, (*MEMBER, -1.0), ValueError),
        (standin.fail_activation, (TRANSCODER, 1), ValueError),
        (standin.activation_yields, (TRANSCODER, "nothing"), ValueError),
        (standin.set_apartment, (4,), ValueError),
        (standin.set_apartment, (0, 8), ValueError),
        (standin.set_present, (TRANSCODER, "TrimStartTime", True, -1), ValueError),
    ],
)
def test_controls_refuse_arguments_that_do_not_fit(control, args, error):
    with pytest.raises(error):
        control(*args)


def python_backed_alive_at_exit():
    class Backing:
        pass

    keep_until_exit(kept=standin.python_backed(MediaTranscoder(), Backing()))
    return {"exiting": True}


def test_python_backed_objects_alive_at_exit_do_not_break_the_interpreter_exit():
    # The child exits with the object alive; its exit status and report must be clean.
    result = in_fresh_interpreter(python_backed_alive_at_exit)
    assert result.results == {"exiting": True}
