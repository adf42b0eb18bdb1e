"""Hostile input: every Python entry point of the module (the members of MediaTranscoder and
PrepareTranscodeResult, their casting and array hooks, reached also through zorbic._zorbic.Array,
and the members of the asynchronous host types, `wait` among them) against values chosen to
break a binding: boundary and huge integers, NaN and infinities, lone surrogates, str, int and
float subclasses, objects whose __bool__, __index__ or __float__ raise or lie, projected objects
of every kind, an unfilled instance and an already-closed operation. Then against values that
hypothesis generates, for a bounded number of examples.

Each entry point has an oracle: from the value alone it tells the outcome, success or the
module's documented error, or the interpreter's own refusal where the module leaves the
conversion to it (the oracle then asks the interpreter: bool(), operator.index(), a math
function for PyFloat_AsDouble, tuple() for a sequence). Never a crash; the leak fixture checks
that no platform object is left behind. (test_bad_input.py has the first, smaller table.)
"""

import math
import operator
import sys
from datetime import timedelta
from decimal import Decimal
from fractions import Fraction

import abi
import pytest
import standin
from async_support import media_stream, wav_profile
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st
from zorbic._zorbic import Array
from zorbic.windows.foundation.collections import PropertySet
from zorbic.windows.media.mediaproperties import MediaEncodingProfile
from zorbic.windows.media.transcoding import MediaTranscoder, PrepareTranscodeResult
from zorbic.windows.storage.streams import InMemoryRandomAccessStream

E_NOINTERFACE = -2147467262
E_POINTER = -2147467261
E_ILLEGAL_METHOD_CALL = -2147483634
COUNT = (TypeError, "Invalid parameter count")


# ---- Hostile values ---------------------------------------------------------------------------


class Text(str):
    def __str__(self):
        raise RuntimeError("no str")

    def __len__(self):
        raise RuntimeError("no len")

    def __hash__(self):
        raise RuntimeError("no hash")


class Number(int):
    def __index__(self):
        raise RuntimeError("no index")

    def __float__(self):
        raise RuntimeError("no float")

    def __bool__(self):
        raise RuntimeError("no bool")


class Real(float):
    def __float__(self):
        raise RuntimeError("no float")


class Delta(timedelta):
    pass


class RaisingBool:
    def __bool__(self):
        raise ArithmeticError("no truth")


class LyingBool:
    def __bool__(self):
        return 2


class RaisingLen:
    def __len__(self):
        raise LookupError("no length")


class RaisingIndex:
    def __index__(self):
        raise LookupError("no index")


class LyingIndex:
    def __index__(self):
        return 1.5


class HugeIndex:
    def __index__(self):
        return 2**100


class RaisingFloat:
    def __float__(self):
        raise ArithmeticError("no float")


class LyingFloat:
    def __float__(self):
        return "1.0"


class Everything:
    """Raises from every conversion hook at once."""

    def __bool__(self):
        raise ValueError("bool")

    def __index__(self):
        raise ValueError("index")

    def __float__(self):
        raise ValueError("float")

    def __iter__(self):
        raise ValueError("iter")


class RaisingIter:
    def __iter__(self):
        raise KeyError("no iteration")


def projected_values():
    """Projected objects of every kind the entry points meet, made fresh for each use."""
    from async_support import prepared_result

    def closed_operation():
        op = MediaTranscoder().prepare_stream_transcode_async(
            media_stream(), InMemoryRandomAccessStream(), wav_profile())
        op.get()
        op.close()
        return op

    def done_action():
        action = prepared_result().transcode_async()
        action.get()
        return action

    return {
        "transcoder": MediaTranscoder,
        "prepare result": prepared_result,
        "property set": PropertySet,
        "stream": InMemoryRandomAccessStream,
        "profile": wav_profile,
        "closed operation": closed_operation,
        "action": done_action,
        "unfilled transcoder": lambda: abi.projected(MediaTranscoder, 0),
    }


def hostile_values():
    """(name, value) pairs; built per test, so that no test shares platform objects."""
    values = [
        ("None", None), ("False", False), ("True", True), ("0", 0), ("-1", -1),
        ("2**31-1", 2**31 - 1), ("2**31", 2**31), ("-2**31", -(2**31)), ("-2**31-1", -(2**31) - 1),
        ("2**32", 2**32), ("2**63", 2**63), ("-2**63-1", -(2**63) - 1), ("2**64", 2**64),
        ("10**100", 10**100), ("-10**100", -(10**100)),
        ("0.0", 0.0), ("-0.0", -0.0), ("1.5", 1.5), ("-1.5", -1.5), ("nan", math.nan),
        ("-nan", -math.nan), ("inf", math.inf), ("-inf", -math.inf), ("1e308", 1e308),
        ("5e-324", 5e-324), ("4294967.295", 4294967.295),
        ("4294967.2949", 4294967.2949), ("complex", 1 + 1j), ("Decimal", Decimal("1.5")),
        ("Fraction", Fraction(1, 3)),
        ("empty str", ""), ("NUL", "\0"), ("lone high surrogate", "\ud800"),
        ("lone low surrogate", "\udfff"), ("surrogate inside", "a\udc80b"),
        ("reversed pair", "\udc00\ud800"), ("max code point", "\U0010ffff"),
        ("long str", "\U0001f3ac" * 70_000), ("str subclass", Text("\ud83d")),
        ("bytes", b"\xff\xfe"), ("bytearray", bytearray(b"x")), ("memoryview", memoryview(b"x")),
        ("int subclass", Number(2**40)), ("float subclass", Real(math.nan)),
        ("timedelta 0", timedelta(0)), ("timedelta max", timedelta.max),
        ("timedelta min", timedelta.min), ("timedelta beyond ticks", timedelta(days=10_675_200)),
        ("timedelta within ticks", timedelta(days=-10_675_199)),
        ("timedelta subclass", Delta(microseconds=-1)),
        ("raising bool", RaisingBool()), ("lying bool", LyingBool()), ("raising len", RaisingLen()),
        ("raising index", RaisingIndex()), ("lying index", LyingIndex()),
        ("huge index", HugeIndex()), ("raising float", RaisingFloat()),
        ("lying float", LyingFloat()), ("everything raises", Everything()),
        ("raising iter", RaisingIter()), ("list of ints", [1, 2]), ("tuple of None", (None, None)),
        ("dict", {1: 2}), ("set", {3}), ("object", object()), ("a type", MediaTranscoder),
        ("a function", len), ("generator", (i for i in range(2))),
    ]
    values += [(name, make()) for name, make in projected_values().items()]
    return values


# ---- Oracles ------------------------------------------------------------------------------------

PROJECTED_KINDS = {
    MediaTranscoder: "transcoder",
    PrepareTranscodeResult: "prepare result",
    PropertySet: "property set",
    InMemoryRandomAccessStream: "stream",
    MediaEncodingProfile: "profile",
}


def projected_kind(value):
    """The kind of a projected object, "unfilled" for one without a platform object, None for
    anything that isn't projected."""
    kind = PROJECTED_KINDS.get(type(value))
    if kind is None and type(value).__name__ in ("_IAsyncOperation", "_IAsyncActionWithProgress"):
        kind = "operation"
    if kind is not None and abi.platform_pointer(value) == 0:
        return "unfilled"
    return kind


def interpreter(call, value):
    """What the interpreter's own conversion gives: None, or (type, message)."""
    try:
        call(value)
    except Exception as e:  # noqa: BLE001 - compared as a whole
        return (type(e), str(e))
    return None


def string(value):
    if isinstance(value, str) and issubclass(type(value), str):
        return None
    return (TypeError, "bad argument type for built-in operation")


def truth(value):
    return interpreter(bool, value)


def time_span(value):
    if not issubclass(type(value), timedelta):
        return (TypeError, "requires datetime.timedelta object")
    ticks = ((value.days * 86_400 + value.seconds) * 1_000_000 + value.microseconds) * 10
    if not -(2**63) <= ticks < 2**63:
        return (OverflowError, "timedelta is out of range for a time span")
    return None


def enum(value):
    refused = interpreter(operator.index, value)
    if refused is not None:
        return refused
    if not -(2**31) <= operator.index(value) < 2**31:
        return (OverflowError, "Python int too large to convert to C long")
    return None


def interface(accepts, none=None):
    """An interface parameter implemented by the projected kinds `accepts`; `none` is the outcome
    for None and an unfilled instance (a null reference), `taken` that for an accepted object."""

    def expect(value, taken=None):
        if value is None:
            return none
        kind = projected_kind(value)
        if kind is None:
            return (TypeError, "convert_to returned null")
        if kind == "unfilled":
            return none
        return taken if kind in accepts else (OSError, E_NOINTERFACE)

    return expect


def cast(accepts):
    def expect(value):
        if value is None:
            return None
        kind = projected_kind(value)
        if kind is None:
            return (TypeError, "not a System.Object")
        if kind == "unfilled" or kind == accepts:
            return None
        return (OSError, E_NOINTERFACE)

    return expect


def timeout(value):
    # PyFloat_AsDouble's refusal and value, as math.fsum meets them.
    refused = interpreter(lambda v: math.fsum([v]), value)
    if refused is not None:
        return refused
    seconds = math.fsum([value])
    if math.isnan(seconds):
        return (ValueError, "Invalid value NaN (not a number)")
    if seconds < 0:
        return (ValueError, "timeout value must be a non-negative number")
    if not seconds < 4294967.295:
        return (OverflowError, "timeout value is too large")
    return None


def array_contents(accepts):
    """Array(type, value): a size, or an iterable whose items become elements."""
    element = interface(accepts)

    def expect(value):
        if hasattr(type(value), "__index__"):
            refused = interpreter(operator.index, value)
            if refused is not None:
                return refused
            size = operator.index(value)
            if not -(2**63) <= size < 2**63:
                return (OverflowError,
                        f"cannot fit '{type(value).__name__}' into an index-sized integer")
            if size < 0:
                return (ValueError, "Array() size must not be negative")
            if size >= 2**32:
                return (OverflowError, "Array() size does not fit in 32 bits")
            return None
        try:
            items = tuple(value)  # once: an iterator is spent by it
        except Exception as e:  # noqa: BLE001 - the interpreter's refusal
            return (type(e), str(e))
        for item in items:
            outcome = element(item)
            if outcome is not None:
                return outcome
        return None

    return expect


def count(value):
    return COUNT


def anything(value):
    return None


# ---- Entry points -------------------------------------------------------------------------------


class World:
    def __init__(self):
        from async_support import prepared_result

        self.transcoder = MediaTranscoder()
        self.result = prepared_result()
        self.operation = self.transcoder.prepare_stream_transcode_async(
            media_stream(), InMemoryRandomAccessStream(), wav_profile())
        self.operation.get()
        self.action = self.result.transcode_async()
        self.action.get()

    def fresh(self, kind):
        """A new finished operation or action (a timed wait takes its one completion handler)."""
        target = (self.transcoder.prepare_stream_transcode_async(
            media_stream(), InMemoryRandomAccessStream(), wav_profile())
            if kind == "operation" else self.result.transcode_async())
        standin.wait_idle(10.0)
        return target


def assign(target, name, value):
    setattr(target, name, value)


PREPARE = interface({"none"}, (OSError, E_POINTER))  # others None: the platform refuses null


def prepare_with(accepts):
    """A prepare call's parameter, the other two None: an accepted object meets E_POINTER too."""
    expect = interface(accepts, (OSError, E_POINTER))
    return lambda value: expect(value, taken=(OSError, E_POINTER))


SETTINGS = interface({"property set"})
ENTRY_POINTS = {
    "MediaTranscoder()": (lambda w, v: MediaTranscoder(v), count),
    "MediaTranscoder(**kw)": (lambda w, v: MediaTranscoder(k=v),
                              lambda v: (TypeError, "keyword arguments not supported")),
    "add_audio_effect": (lambda w, v: w.transcoder.add_audio_effect(v), string),
    "add_audio_effect, two arguments": (lambda w, v: w.transcoder.add_audio_effect("x", v), count),
    "add_audio_effect_with_settings 1": (
        lambda w, v: w.transcoder.add_audio_effect_with_settings(v, True, None), string),
    "add_audio_effect_with_settings 2": (
        lambda w, v: w.transcoder.add_audio_effect_with_settings("x", v, None), truth),
    "add_audio_effect_with_settings 3": (
        lambda w, v: w.transcoder.add_audio_effect_with_settings("x", True, v), SETTINGS),
    "add_video_effect": (lambda w, v: w.transcoder.add_video_effect(v), string),
    "add_video_effect_with_settings 1": (
        lambda w, v: w.transcoder.add_video_effect_with_settings(v, False, None), string),
    "add_video_effect_with_settings 2": (
        lambda w, v: w.transcoder.add_video_effect_with_settings("x", v, None), truth),
    "add_video_effect_with_settings 3": (
        lambda w, v: w.transcoder.add_video_effect_with_settings("x", False, v), SETTINGS),
    "clear_effects": (lambda w, v: w.transcoder.clear_effects(v), count),
    "prepare_file_transcode_async 1": (
        lambda w, v: w.transcoder.prepare_file_transcode_async(v, None, None), prepare_with(set())),
    "prepare_file_transcode_async 2": (
        lambda w, v: w.transcoder.prepare_file_transcode_async(None, v, None), prepare_with(set())),
    "prepare_file_transcode_async 3": (
        lambda w, v: w.transcoder.prepare_file_transcode_async(None, None, v),
        prepare_with({"profile"})),
    "prepare_stream_transcode_async 1": (
        lambda w, v: w.transcoder.prepare_stream_transcode_async(v, None, None),
        prepare_with({"stream"})),
    "prepare_stream_transcode_async 3": (
        lambda w, v: w.transcoder.prepare_stream_transcode_async(None, None, v),
        prepare_with({"profile"})),
    "prepare_media_stream_source_transcode_async 1": (
        lambda w, v: w.transcoder.prepare_media_stream_source_transcode_async(v, None, None),
        prepare_with(set())),
    "prepare_media_stream_source_transcode_async 2": (
        lambda w, v: w.transcoder.prepare_media_stream_source_transcode_async(None, v, None),
        prepare_with({"stream"})),
    "trim_start_time": (lambda w, v: assign(w.transcoder, "trim_start_time", v), time_span),
    "trim_stop_time": (lambda w, v: assign(w.transcoder, "trim_stop_time", v), time_span),
    "hardware_acceleration_enabled": (
        lambda w, v: assign(w.transcoder, "hardware_acceleration_enabled", v), truth),
    "always_reencode": (lambda w, v: assign(w.transcoder, "always_reencode", v), truth),
    "video_processing_algorithm": (
        lambda w, v: assign(w.transcoder, "video_processing_algorithm", v), enum),
    "MediaTranscoder._from": (lambda w, v: MediaTranscoder._from(v), cast("transcoder")),
    "MediaTranscoder._assign_array_": (
        lambda w, v: MediaTranscoder._assign_array_(v),
        lambda v: (TypeError, "assign_array: the target is not a zorbic._zorbic.Array")),
    "Array(MediaTranscoder, value)": (lambda w, v: Array(MediaTranscoder, v),
                                      array_contents({"transcoder"})),
    "MediaTranscoder array element": (
        lambda w, v: Array(MediaTranscoder, 2).__setitem__(1, v), interface({"transcoder"})),
    "transcode_async": (lambda w, v: w.result.transcode_async(v), count),
    "can_transcode write": (lambda w, v: assign(w.result, "can_transcode", v),
                            lambda v: (AttributeError,
                                       "attribute 'can_transcode' of 'zorbic._zorbic_windows_"
                                       "media_transcoding.PrepareTranscodeResult' objects is not "
                                       "writable")),
    "PrepareTranscodeResult._from": (lambda w, v: PrepareTranscodeResult._from(v),
                                     cast("prepare result")),
    "PrepareTranscodeResult._assign_array_": (
        lambda w, v: PrepareTranscodeResult._assign_array_(v),
        lambda v: (TypeError, "assign_array: the target is not a zorbic._zorbic.Array")),
    "Array(PrepareTranscodeResult, value)": (lambda w, v: Array(PrepareTranscodeResult, v),
                                             array_contents({"prepare result"})),
    "PrepareTranscodeResult array element": (
        lambda w, v: Array(PrepareTranscodeResult, 1).__setitem__(-1, v),
        interface({"prepare result"})),
}
for _kind in ("operation", "action"):
    ENTRY_POINTS.update({
        f"{_kind} cancel": (lambda w, v, k=_kind: getattr(w, k).cancel(v), count),
        f"{_kind} close": (lambda w, v, k=_kind: getattr(w, k).close(v), count),
        f"{_kind} get_results": (lambda w, v, k=_kind: getattr(w, k).get_results(v), count),
        f"{_kind} wait": (lambda w, v, k=_kind: w.fresh(k).wait(v), timeout),
        # Any object is a handler: a failing one is reported when it runs (test_handlers.py).
        f"{_kind} completed": (lambda w, v, k=_kind: assign(w.fresh(k), "completed", v),
                               anything),
    })
ENTRY_POINTS["action progress"] = (lambda w, v: assign(w.action, "progress", v), anything)


def outcome(call):
    try:
        call()
    except OSError as e:
        return (type(e), e.winerror)
    except Exception as e:  # noqa: BLE001 - every kind is compared
        return (type(e), str(e))
    return None


@pytest.fixture
def quiet_unraisable(monkeypatch):
    """Handlers that fail when they run report to the unraisable hook: collected, not printed."""
    reports = []
    monkeypatch.setattr(sys, "unraisablehook", lambda report: reports.append(report.exc_type))
    return reports


@pytest.mark.parametrize("entry", ENTRY_POINTS)
def test_an_entry_point_answers_every_hostile_value(entry, quiet_unraisable):
    call, oracle = ENTRY_POINTS[entry]
    world = World()
    observed, expected = {}, {}
    # The oracle gets values of its own: a generator is spent once iterated.
    for (name, value), (_, twin) in zip(hostile_values(), hostile_values()):
        if small_enough(entry, value):
            observed[name] = outcome(lambda v=value: call(world, v))
            expected[name] = oracle(twin)
    standin.wait_idle(10.0)
    assert observed == expected


CLOSED = (OSError, E_ILLEGAL_METHOD_CALL)


@pytest.mark.parametrize("kind", ["operation", "action"])
def test_every_member_of_a_closed_operation_refuses_and_close_stays_allowed(kind):
    world = World()
    target = getattr(world, kind)
    target.close()
    calls = {
        "status": lambda: target.status, "id": lambda: target.id,
        "error_code": lambda: target.error_code, "get": target.get,
        "wait": lambda: target.wait(0), "cancel": target.cancel,
        "get_results": target.get_results, "completed": lambda: target.completed,
        "completed write": lambda: assign(target, "completed", print),
        "close again": target.close,
    }
    if kind == "action":
        calls["progress"] = lambda: target.progress
        calls["progress write"] = lambda: assign(target, "progress", print)
    observed = {name: outcome(call) for name, call in calls.items()}
    assert observed == {name: None if name == "close again" else CLOSED for name in calls}


# ---- Generated values ---------------------------------------------------------------------------

_FIXED = [value for _, value in hostile_values() if projected_kind(value) is None]
_characters = st.characters(exclude_categories=())  # surrogates included
VALUES = st.one_of(
    st.none(),
    st.booleans(),
    st.integers(),
    st.integers(min_value=-(2**65), max_value=2**65).map(Number),
    st.floats(allow_nan=True, allow_infinity=True),
    st.floats(allow_nan=True, allow_infinity=True).map(Real),
    st.text(_characters, max_size=300),
    st.text(_characters, max_size=20).map(Text),
    st.binary(max_size=20),
    st.timedeltas(),
    st.timedeltas().map(lambda d: Delta(d.days, d.seconds, d.microseconds)),
    st.lists(st.one_of(st.none(), st.integers(), st.text(max_size=3)), max_size=4),
    st.complex_numbers(),
    st.decimals(),
    st.fractions(),
    st.sampled_from(_FIXED),
)


def small_enough(entry, value):
    """Whether `value` may go to `entry`: an Array size below 2**32 is allocated for real (and
    zeroed), so sizes from 2**16 up to that are left out, as are iterables that long."""
    if not entry.startswith("Array("):
        return True
    try:
        size = operator.index(value)
    except Exception:  # noqa: BLE001 - not a size: an iterable, or the interpreter refuses it
        if isinstance(value, str):
            return str.__len__(value) < 1 << 16
        return not isinstance(value, bytes) or len(value) < 1 << 16
    return not 1 << 16 <= size < 1 << 32


@pytest.mark.parametrize("entry", ENTRY_POINTS)
@settings(max_examples=40, deadline=None, database=None,
          suppress_health_check=[HealthCheck.function_scoped_fixture, HealthCheck.too_slow])
@given(value=VALUES)
def test_an_entry_point_answers_generated_values(entry, value, quiet_unraisable):
    call, oracle = ENTRY_POINTS[entry]
    if not small_enough(entry, value):
        return
    if "world" not in _worlds:
        _worlds["world"] = World()  # one for all the examples of the test
    world = _worlds["world"]
    assert outcome(lambda: call(world, value)) == oracle(value)


_worlds = {}


@pytest.fixture(autouse=True)
def _drop_world():
    yield
    _worlds.clear()
    standin.wait_idle(10.0)
