"""Platform failures on Windows: the OSError subclass that the interpreter's own mapping of the
code selects, the system's text for the code (FormatMessageW of this system, Wine's here) as
strerror, the code as winerror; from a property, a method, a static, an activation, an
operation's work and an IAsyncInfo member. (On the stand-in: test_errors.py,
test_transcode_failures.py.)"""

import pytest
import script
from helpers import (E_ACCESSDENIED, E_FAIL, E_ILLEGAL_STATE_CHANGE, E_INVALIDARG, FILE_EXISTS,
                     FILE_NOT_FOUND, PATH_NOT_FOUND, start_prepare, system_text)
from zorbic.windows.foundation import AsyncStatus
from zorbic.windows.media.mediaproperties import MediaEncodingProfile, VideoEncodingQuality
from zorbic.windows.media.transcoding import MediaTranscoder

CODES = [
    (E_ACCESSDENIED, PermissionError),
    (FILE_NOT_FOUND, FileNotFoundError),
    (PATH_NOT_FOUND, FileNotFoundError),
    (FILE_EXISTS, FileExistsError),
    (E_INVALIDARG, OSError),
    (E_FAIL, OSError),
]


def check(raised, code, kind):
    assert type(raised.value) is kind
    assert raised.value.winerror == script.signed(code)
    assert raised.value.strerror == system_text(code)
    assert raised.value.filename is None


@pytest.mark.parametrize("code, kind", CODES)
def test_a_failing_property_write_raises_the_mapped_error(code, kind):
    transcoder = MediaTranscoder()
    script.fail_next(script.TRANSCODER, "put_AlwaysReencode", code)
    with pytest.raises(OSError) as raised:
        transcoder.always_reencode = True
    check(raised, code, kind)
    transcoder.always_reencode = True  # the next call goes through
    assert transcoder.always_reencode is True


@pytest.mark.parametrize("code, kind", CODES[:2])
def test_a_failing_method_raises_the_mapped_error(code, kind):
    transcoder = MediaTranscoder()
    script.fail_next(script.TRANSCODER, "AddVideoEffect", code)
    with pytest.raises(OSError) as raised:
        transcoder.add_video_effect("Effects.Blur")
    check(raised, code, kind)


def test_a_failing_static_raises_the_mapped_error():
    script.fail_next(script.PROFILE, "CreateMp4", E_ACCESSDENIED)
    with pytest.raises(PermissionError) as raised:
        MediaEncodingProfile.create_mp4(VideoEncodingQuality.HD720P)
    check(raised, E_ACCESSDENIED, PermissionError)


def test_a_failing_activation_raises_the_mapped_error():
    script.fail_next(script.TRANSCODER, "ActivateInstance", E_ACCESSDENIED)
    with pytest.raises(PermissionError) as raised:
        MediaTranscoder()
    check(raised, E_ACCESSDENIED, PermissionError)


@pytest.mark.parametrize("code, kind", CODES[:3])
def test_a_failing_operation_raises_the_mapped_error_from_get(tmp_path, code, kind):
    script.fail_next(script.TRANSCODER, "PrepareFileTranscodeAsync.Work", code)
    operation = start_prepare(tmp_path)
    with pytest.raises(OSError) as raised:
        operation.get()
    check(raised, code, kind)
    assert operation.status is AsyncStatus.ERROR
    assert operation.error_code.value == script.signed(code)
    with pytest.raises(OSError) as again:
        operation.get_results()
    check(again, code, kind)


def test_a_failing_transcode_raises_from_get(tmp_path):
    script.fail_next(script.RESULT, "TranscodeAsync.Work", E_ACCESSDENIED)
    action = start_prepare(tmp_path).get().transcode_async()
    with pytest.raises(PermissionError) as raised:
        action.get()
    check(raised, E_ACCESSDENIED, PermissionError)


def test_closing_a_running_operation_raises_the_platforms_error(tmp_path):
    operation = start_prepare(tmp_path, hold=True)
    with pytest.raises(OSError) as raised:
        operation.close()
    assert raised.value.winerror == script.signed(E_ILLEGAL_STATE_CHANGE)
    assert raised.value.strerror == system_text(E_ILLEGAL_STATE_CHANGE)
    script.release()
    operation.get()
    operation.close()


def test_a_code_without_system_text_still_raises_with_its_code():
    code = 0x80040154  # REGDB_E_CLASSNOTREG: Wine's FormatMessageW has no text for it
    script.fail_next(script.TRANSCODER, "ClearEffects", code)
    with pytest.raises(OSError) as raised:
        MediaTranscoder().clear_effects()
    assert raised.value.winerror == script.signed(code)
    assert raised.value.strerror == system_text(code)
