"""Fault sweep: every platform call the module makes, made to fail with each kind of error code,
reaches Python as the exception Windows builds for that code, leaks nothing, and leaves the
instance usable: the same call made again works.

One table of codes (the exception, and its errno where it is an OSError); the call sites are
the platform calls of each member of the catalogue (members.py), with the second-interface
query of the members that make one, and the activation and cast of each projected type. Each
site runs through every code. The sites whose answers a process keeps once (the
activation factories and the availability answers) run in a fresh interpreter, which checks the
same table.
"""

import errno
import gc

import abi
import pytest
from child import in_fresh_interpreter
from members import API_INFORMATION, KERNEL32, MEMBERS, TRANSCODER, TYPES
from support import standin
from zorbic.windows.foundation import AsyncStatus

E_POINTER = -2147467261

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


def _usable(row, result):
    """Whether the repeated call's `result` shows a usable instance."""
    if isinstance(result, (OSError, NotImplementedError)):
        if row.refuses_null:  # the platform's own refusal of the null arguments again
            return result.winerror == E_POINTER
        return isinstance(result, row.refused)
    return result is not AsyncStatus.STARTED  # a wait that ended


def member_sites(row):
    """(id, type name, ABI name, make) for each platform call of a catalogue row; `make(world)`
    gives the call and its repetition, which must work (or meet the member's own refusal)."""

    def repeatable(access):
        def make(w):
            if row.held:
                standin.hold()  # the failing call must meet the operation still running
            target = row.target(w)  # one per code: a consumed one is made anew

            def call():
                try:
                    if access == "read":
                        return getattr(target, row.name)
                    return row.call(w, target)
                finally:
                    if row.held:
                        standin.release()

            def again():
                try:
                    result = call()
                except (OSError, NotImplementedError) as error:
                    result = error
                if row.consumes:
                    standin.wait_idle(10.0)  # a handler assigned again runs
                return _usable(row, result)

            return call, again

        return make

    def written(w):
        # The property is written, read back, and restored.
        target, value = row.target(w), row.valid(w)

        def again():
            before = getattr(target, row.name)
            assert before != value
            setattr(target, row.name, value)
            assert getattr(target, row.name) == value
            setattr(target, row.name, before)

        return (lambda: setattr(target, row.name, value)), again

    sites = []
    for type_name, member in row.abi:
        access = "read" if member.startswith("get_") and row.is_property else "call"
        make = written if access == "call" and row.is_property and not row.consumes else (
            repeatable(access))
        sites.append((f"{row.id} {member}", type_name, member, make))
        if row.queries:
            on = "read" if access == "read" else "write" if row.is_property else "call"
            sites.append((f"{row.id}'s query on {on}", TRANSCODER, "QueryInterface", make))
    return sites


def type_sites(projected):
    sites = []
    if projected.constructible:
        sites.append((f"{projected.python}()", projected.platform, "ActivateInstance",
                      both(lambda w: projected.type())))
    sites.append((f"{projected.python}._from", projected.platform, "QueryInterface",
                  both(lambda w: lambda: projected.type()._from(w.instance(projected.owner)))))
    return sites


def both(make):
    """The same call twice: the site, and its repetition, which must work (its result is not
    looked at)."""

    def sites(w):
        call = make(w)
        return call, lambda: [call()] and None

    return sites


def sites():
    rows = [site for projected in TYPES for site in type_sites(projected)]
    rows += [site for row in MEMBERS for site in member_sites(row)]
    return [pytest.param(type_name, member, make, id=name)
            for name, type_name, member, make in rows]


def settled_live_objects():
    standin.wait_idle(5.0)
    gc.collect()
    standin.wait_idle(5.0)
    return standin.live_objects()


@pytest.mark.parametrize("type_name, member, make", sites())
def test_a_failing_platform_call_raises_its_exception_and_leaves_the_instance_usable(
        type_name, member, make, world):
    world.probe_every_member()
    baseline = settled_live_objects()
    win32 = type_name == KERNEL32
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


def activation_and_availability_failures():
    from datetime import timedelta

    from zorbic.windows.media.transcoding import MediaTranscoder

    checked = []

    def sweep(fail, call, message):
        for code, (expected, _) in CODES.items():
            fail(code)
            check_raised(caught(call), code, expected, message(code))
            checked.append(code)

    # The factory of MediaTranscoder: activation fails with the system's text.
    sweep(lambda code: standin.fail_activation(TRANSCODER, code), MediaTranscoder,
          lambda code: None)
    standin.fail_activation(TRANSCODER, None)
    t = MediaTranscoder()

    # The factory of ApiInformation, fetched at the first availability probe.
    sweep(lambda code: standin.fail_activation(API_INFORMATION, code),
          lambda: t.trim_start_time, lambda code: None)
    standin.fail_activation(API_INFORMATION, None)
    assert t.trim_start_time == timedelta(0)

    # The probes themselves, for a property and for a method.
    for probe, call in [("IsPropertyPresent", lambda: t.always_reencode),
                        ("IsMethodPresent", t.clear_effects)]:
        sweep(lambda code: standin.fail_next(API_INFORMATION, probe, code, probe + " failed"),
              call, lambda code: probe + " failed")
        call()
    del t, call  # (the bound method holds the transcoder)
    return {"checked": len(checked), "live": settled_live_objects()}


def test_activation_and_availability_failures_in_a_fresh_interpreter():
    # What a process keeps once: the activation factory of MediaTranscoder, the factory of
    # ApiInformation and each member's availability answer. A failure is not kept: the same
    # call works once the failure is gone.
    child = in_fresh_interpreter(activation_and_availability_failures, timeout=120)
    assert child.results == {"checked": 4 * len(CODES), "live": 0}
