"""Fault sweep: every platform call the module makes, made to fail with each kind of error code,
reaches Python as the exception Windows builds for that code, leaks nothing, and leaves the
instance usable: the same call made again works.

One table of codes (the exception, and its errno where it is an OSError) and one table of
call sites; each site runs through every code. The sites whose answers a process keeps once (the
activation factories and the availability answers) run in a fresh interpreter, which checks the
same table.
"""

import errno
import gc
from datetime import timedelta

import abi
import pytest
import standin
from async_support import ACTION, INFO, OPERATION, media_stream, run_scenario, wav_profile
from zorbic.windows.foundation import AsyncStatus
from zorbic.windows.foundation.collections import PropertySet
from zorbic.windows.media.core import MediaSource
from zorbic.windows.media.transcoding import MediaTranscoder, PrepareTranscodeResult
from zorbic.windows.storage.streams import InMemoryRandomAccessStream

TRANSCODER = "Windows.Media.Transcoding.MediaTranscoder"
RESULT = "Windows.Media.Transcoding.PrepareTranscodeResult"
API_INFORMATION = "Windows.Foundation.Metadata.ApiInformation"

# code: (exception, errno) where the call fails with `code`; and the same for the Win32 error
# that a failing Win32 call (CreateEventW) reports for it, HRESULT_FROM_WIN32(code & 0xFFFF).
# MemoryError carries no errno.
CODES = {
    0x8000000B: ((OSError, errno.EINVAL), (OSError, errno.ENOEXEC)),  # E_BOUNDS; ERROR_BAD_FORMAT
    0x8000000C: ((OSError, errno.EINVAL), (OSError, errno.EINVAL)),  # E_CHANGED_STATE
    0x8000000D: ((OSError, errno.EINVAL), (OSError, errno.EINVAL)),  # E_ILLEGAL_STATE_CHANGE
    0x8000000E: ((OSError, errno.EINVAL), (MemoryError, None)),  # E_ILLEGAL_METHOD_CALL
    0x80000018: ((OSError, errno.EINVAL), (PermissionError, errno.EACCES)),  # ERROR_BAD_LENGTH
    0x80004001: ((OSError, errno.EINVAL), (OSError, errno.EINVAL)),  # E_NOTIMPL
    0x80004002: ((OSError, errno.EINVAL), (OSError, errno.EINVAL)),  # E_NOINTERFACE
    0x80004005: ((OSError, errno.EINVAL), (OSError, errno.EINVAL)),  # E_FAIL
    0x8001010E: ((OSError, errno.EINVAL), (OSError, errno.EINVAL)),  # RPC_E_WRONG_THREAD
    0x80040111: ((OSError, errno.EINVAL), (OSError, errno.EINVAL)),  # CLASS_E_CLASSNOTAVAILABLE
    0x80040154: ((OSError, errno.EINVAL), (OSError, errno.EINVAL)),  # REGDB_E_CLASSNOTREG
    0x80070005: ((PermissionError, errno.EACCES), (PermissionError, errno.EACCES)),
    0x8007000E: ((MemoryError, None), (MemoryError, None)),  # E_OUTOFMEMORY
    0x80070057: ((OSError, errno.EINVAL), (OSError, errno.EINVAL)),  # E_INVALIDARG
    0x800704C7: ((OSError, errno.EINVAL), (OSError, errno.EINVAL)),  # ERROR_CANCELLED
}


def signed(code):
    return code - (1 << 32) if code & 0x80000000 else code


def win32_code(code):
    return 0x80070000 | (code & 0xFFFF)


def check_raised(error, code, expected, message):
    """`error` (None if nothing was raised) is the exception for `code`."""
    kind, errno_ = expected
    assert error is not None, "the call did not fail"
    assert type(error) is kind, (type(error), error)
    if kind is MemoryError:
        assert error.args == ("bad allocation",)
        return
    # The interpreter's subclass for the errno, the errno for the code, the signed code.
    assert type(error) is type(OSError(error.errno, "")), error
    assert (error.errno, error.winerror, error.filename) == (errno_, signed(code), None)
    assert error.args == (errno_, error.strerror, None, signed(code))
    if message is not None:
        assert error.strerror == message


def caught(call):
    try:
        call()
    except (OSError, MemoryError) as error:
        return error
    return None


class World:
    """The instances the sites call, made once per test; `fresh` makes a running operation or
    action of its own for a site that needs one per code."""

    def __init__(self):
        self.transcoder = MediaTranscoder()
        self.source = media_stream()
        self.destination = InMemoryRandomAccessStream()
        self.profile = wav_profile()
        self.settings = PropertySet()
        self.media_source = MediaSource.create_from_stream(media_stream(), "audio/wav")
        self.result = self.prepare().get()
        self.done = {"operation": self.prepare(), "action": self.result.transcode_async()}
        for target in self.done.values():
            target.get()
        # Every member probed once, so that an injected failure meets the call itself.
        for name in ("trim_start_time", "trim_stop_time", "hardware_acceleration_enabled",
                     "always_reencode", "video_processing_algorithm"):
            setattr(self.transcoder, name, getattr(self.transcoder, name))
        self.transcoder.add_audio_effect("x")
        self.transcoder.add_audio_effect_with_settings("x", True, None)
        self.transcoder.add_video_effect("x")
        self.transcoder.add_video_effect_with_settings("x", True, None)
        self.transcoder.clear_effects()
        self.result.can_transcode, self.result.failure_reason
        self.transcoder.prepare_media_stream_source_transcode_async(
            self.media_source, self.destination, self.profile).get()
        with pytest.raises(OSError):
            self.transcoder.prepare_file_transcode_async(None, None, None)
        for target in self.done.values():
            target.cancel(), target.get_results()

    def prepare(self):
        return self.transcoder.prepare_stream_transcode_async(
            self.source, self.destination, self.profile)

    def fresh(self, kind):
        return self.prepare() if kind == "operation" else self.result.transcode_async()


def property_site(name, value, platform):
    def make(w):
        def read_again():
            assert getattr(w.transcoder, name) is not None

        def write_again():
            before = getattr(w.transcoder, name)
            assert before != value
            setattr(w.transcoder, name, value)
            assert getattr(w.transcoder, name) == value
            setattr(w.transcoder, name, before)

        if platform.startswith("get_") or platform == "QueryInterface read":
            return (lambda: getattr(w.transcoder, name)), read_again
        return (lambda: setattr(w.transcoder, name, value)), write_again

    return make


def both(make):
    """The same call twice: the site, and its repetition, which must work (its result is not
    looked at)."""

    def sites(w):
        call = make(w)
        return call, lambda: [call()] and None

    return sites


def async_sites(kind):
    generic = OPERATION if kind == "operation" else ACTION
    results = PrepareTranscodeResult if kind == "operation" else type(None)

    def handler(*args):
        return None

    def assign_completed(w):
        target = w.fresh(kind)

        def again():
            target.completed = handler  # the refused assignment took no handler slot
            standin.wait_idle(10.0)

        return (lambda: setattr(target, "completed", handler)), again

    def wait_fresh(w):
        # Held running while the failing call is made: a finished operation's wait gives its
        # status without assigning a handler, and so without the calls that fail here.
        standin.hold()
        target = w.fresh(kind)

        def call():
            try:
                return target.wait(10)
            finally:
                standin.release()

        return call, lambda: target.wait(10) is not AsyncStatus.STARTED

    def read_refused(w, name):
        def again():
            with pytest.raises(NotImplementedError):
                getattr(w.done[kind], name)

        return (lambda: getattr(w.done[kind], name)), again

    def close(w):
        target = w.fresh(kind)
        target.get()
        return target.close, lambda: (target.close(), caught(lambda: target.status))

    sites = [
        (INFO, "Cancel", both(lambda w: w.done[kind].cancel)),
        (INFO, "Close", close),
        (INFO, "get_Id", both(lambda w: lambda: w.done[kind].id)),
        (INFO, "get_Status", both(lambda w: lambda: w.done[kind].status)),
        (INFO, "get_ErrorCode", both(lambda w: lambda: w.done[kind].error_code)),
        (INFO, "get_Status of get",
         both(lambda w: lambda: isinstance(w.done[kind].get(), results))),
        (generic, "GetResults", both(lambda w: w.done[kind].get_results)),
        (generic, "GetResults of get", both(lambda w: w.done[kind].get)),
        (generic, "put_Completed", assign_completed),
        (generic, "put_Completed of wait", wait_fresh),
        (generic, "get_Completed", lambda w: read_refused(w, "completed")),
        ("kernel32", "CreateEventW", wait_fresh),
    ]
    if kind == "action":
        def assign_progress(w):
            target = w.fresh(kind)

            def again():
                target.progress = handler
                target.get()  # (the progress handler is no completion handler)

            return (lambda: setattr(target, "progress", handler)), again

        sites += [
            (generic, "put_Progress", assign_progress),
            (generic, "get_Progress", lambda w: read_refused(w, "progress")),
        ]
    return [(f"{kind} {member}", type_name, member.split(" ")[0], make)
            for type_name, member, make in sites]


def sites():
    rows = [
        ("construct", TRANSCODER, "ActivateInstance", both(lambda w: MediaTranscoder)),
        ("_from", TRANSCODER, "QueryInterface",
         both(lambda w: lambda: MediaTranscoder._from(w.transcoder))),
        ("clear_effects", TRANSCODER, "ClearEffects", both(lambda w: w.transcoder.clear_effects)),
        ("prepare_stream_transcode_async", TRANSCODER, "PrepareStreamTranscodeAsync",
         both(lambda w: w.prepare)),
        ("prepare_file_transcode_async", TRANSCODER, "PrepareFileTranscodeAsync",
         lambda w: ((lambda: w.transcoder.prepare_file_transcode_async(None, None, None)),
                    lambda: caught(lambda: w.transcoder.prepare_file_transcode_async(
                        None, None, None)).winerror == signed(0x80004003))),  # E_POINTER
        ("prepare_media_stream_source_transcode_async", TRANSCODER,
         "PrepareMediaStreamSourceTranscodeAsync",
         both(lambda w: lambda: w.transcoder.prepare_media_stream_source_transcode_async(
             w.media_source, w.destination, w.profile))),
        ("prepare_media_stream_source_transcode_async's query", TRANSCODER, "QueryInterface",
         both(lambda w: lambda: w.transcoder.prepare_media_stream_source_transcode_async(
             w.media_source, w.destination, w.profile))),
        ("video_processing_algorithm's query on read", TRANSCODER, "QueryInterface",
         property_site("video_processing_algorithm", 1, "QueryInterface read")),
        ("video_processing_algorithm's query on write", TRANSCODER, "QueryInterface",
         property_site("video_processing_algorithm", 1, "QueryInterface write")),
        ("can_transcode", RESULT, "get_CanTranscode",
         both(lambda w: lambda: w.result.can_transcode)),
        ("failure_reason", RESULT, "get_FailureReason",
         both(lambda w: lambda: w.result.failure_reason)),
        ("transcode_async", RESULT, "TranscodeAsync", both(lambda w: w.result.transcode_async)),
        ("PrepareTranscodeResult._from", RESULT, "QueryInterface",
         both(lambda w: lambda: PrepareTranscodeResult._from(w.result))),
    ]
    for effect in ("Audio", "Video"):
        method = f"add_{effect.lower()}_effect"
        rows += [
            (method, TRANSCODER, f"Add{effect}Effect",
             both(lambda w, m=method: lambda: getattr(w.transcoder, m)("x"))),
            (method + "_with_settings", TRANSCODER, f"Add{effect}EffectWithSettings",
             both(lambda w, m=method: lambda: getattr(w.transcoder, m + "_with_settings")(
                 "x", False, w.settings))),
        ]
    for name, value, platform in [
        ("trim_start_time", timedelta(milliseconds=20), "TrimStartTime"),
        ("trim_stop_time", timedelta(milliseconds=200), "TrimStopTime"),
        ("hardware_acceleration_enabled", False, "HardwareAccelerationEnabled"),
        ("always_reencode", True, "AlwaysReencode"),
        ("video_processing_algorithm", 1, "VideoProcessingAlgorithm"),
    ]:
        for access in ("get_", "put_"):
            rows.append((f"{name} {access[:-1]}", TRANSCODER, access + platform,
                         property_site(name, value, access + platform)))
    rows += async_sites("operation") + async_sites("action")
    return [pytest.param(type_name, member, make, id=name)
            for name, type_name, member, make in rows]


def settled_live_objects():
    standin.wait_idle(5.0)
    gc.collect()
    standin.wait_idle(5.0)
    return standin.live_objects()


@pytest.mark.parametrize("type_name, member, make", sites())
def test_a_failing_platform_call_raises_its_exception_and_leaves_the_instance_usable(
        type_name, member, make):
    world = World()
    baseline = settled_live_objects()
    win32 = type_name == "kernel32"
    for code, (direct, through_win32) in CODES.items():
        message = f"{member} refused with {code:#x}"
        call, again = make(world)
        standin.fail_next(type_name, member, code, message)
        error = caught(call)
        expected_code = win32_code(code) if win32 else code
        # A Win32 call's error has no restricted description of its own: the system's text.
        check_raised(error, expected_code, through_win32 if win32 else direct,
                     None if win32 else message)
        if type(error) is MemoryError or win32:
            abi.take_error_info()  # left with the thread, as on Windows: not a leak
        del error
        assert again() is not False, f"{code:#x}: the instance is not usable afterwards"
        del call, again
        assert settled_live_objects() == baseline, f"{code:#x}: platform objects leaked"


def test_activation_and_availability_failures_in_a_fresh_interpreter():
    # What a process keeps once: the activation factory of MediaTranscoder, the factory of
    # ApiInformation and each member's availability answer. A failure is not kept: the same
    # call works once the failure is gone.
    codes = {code: direct for code, (direct, _) in CODES.items()}
    outcome = run_scenario(
        f"""
        import json, standin
        from datetime import timedelta
        from test_fault_sweep import CODES, caught, check_raised, settled_live_objects
        from zorbic.windows.media.transcoding import MediaTranscoder
        checked = []

        def sweep(fail, call, message):
            for code, (expected, _) in CODES.items():
                fail(code)
                check_raised(caught(call), code, expected, message(code))
                checked.append(code)

        # The factory of MediaTranscoder: activation fails with the system's text.
        sweep(lambda code: standin.fail_activation({TRANSCODER!r}, code), MediaTranscoder,
              lambda code: None)
        standin.fail_activation({TRANSCODER!r}, None)
        t = MediaTranscoder()

        # The factory of ApiInformation, fetched at the first availability probe.
        sweep(lambda code: standin.fail_activation({API_INFORMATION!r}, code),
              lambda: t.trim_start_time, lambda code: None)
        standin.fail_activation({API_INFORMATION!r}, None)
        assert t.trim_start_time == timedelta(0)

        # The probes themselves, for a property and for a method.
        for probe, call in [("IsPropertyPresent", lambda: t.always_reencode),
                            ("IsMethodPresent", t.clear_effects)]:
            sweep(lambda code: standin.fail_next({API_INFORMATION!r}, probe, code,
                                                 probe + " failed"),
                  call, lambda code: probe + " failed")
            call()
        del t, call  # (the bound method holds the transcoder)
        print(json.dumps({{"checked": len(checked), "live": settled_live_objects()}}))
        """,
        timeout=120,
    )
    assert outcome.returncode == 0, outcome.stdout + outcome.stderr
    assert outcome.stdout.split("\n")[-2] == f'{{"checked": {4 * len(codes)}, "live": 0}}'
