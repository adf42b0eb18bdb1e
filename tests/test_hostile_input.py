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
that no platform object is left behind.

The entry points come from the member catalogue (members.py), the values from values.py.
"""

import math
import operator
import sys
from datetime import timedelta

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st
from members import MEMBERS, TYPES, Interface
from support import standin
from values import Delta, Number, Real, Text, hostile_values, projected_kind
from zorbic._zorbic import Array

E_NOINTERFACE = -2147467262
E_POINTER = -2147467261
E_ILLEGAL_METHOD_CALL = -2147483634
COUNT = (TypeError, "Invalid parameter count")


# ---- Oracles ------------------------------------------------------------------------------------

def interpreter(call, value):
    """What the interpreter's own conversion gives: None, or (type, message)."""
    try:
        call(value)
    except Exception as e:  # noqa: BLE001 - compared as a whole
        return (type(e), str(e))
    return None


def string(value):
    if issubclass(type(value), str):  # the real type: isinstance would ask __class__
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


def assign(target, name, value):
    setattr(target, name, value)


ORACLES = {"string": string, "truth": truth, "time": time_span, "enum": enum,
           "timeout": timeout, "handler": anything}  # any object is a handler: a failing one
# is reported when it runs (test_handlers.py)
NEUTRAL = {"string": "x", "truth": True, "timeout": 10}  # an interface parameter gets None
NULL_REFUSED = (OSError, E_POINTER)
MODULE = "zorbic._zorbic_windows_media_transcoding"


def oracle(kind, refuses_null):
    if not isinstance(kind, Interface):
        return ORACLES[kind]
    if not refuses_null:
        return interface(kind.accepts)
    # The other interface parameters are None, so an accepted object meets E_POINTER too.
    expect = interface(kind.accepts, NULL_REFUSED)
    return lambda value: expect(value, taken=NULL_REFUSED)


def argument_entry(row, position):
    """`row` called with the value at `position`, its other arguments neutral."""
    others = [None if isinstance(k, Interface) else NEUTRAL[k] for k in row.params]

    def call(w, v):
        arguments = list(others)
        arguments[position] = v
        target = w.fresh(row.owner, settled=True) if row.consumes else w.instance(row.owner)
        return getattr(target, row.name)(*arguments)

    return call, oracle(row.params[position], row.refuses_null)


def member_entries(row):
    entries = {}
    if row.is_property:
        if row.writable:
            def call(w, v, r=row):
                target = w.fresh(r.owner, settled=True) if r.consumes else w.instance(r.owner)
                assign(target, r.name, v)

            entries[row.id] = (call, oracle(row.params[0], False))
        elif row.owner in ("transcoder", "result"):
            type_name = next(t.python for t in TYPES if t.owner == row.owner)
            refusal = (AttributeError, f"attribute '{row.name}' of '{MODULE}.{type_name}' "
                                       "objects is not writable")
            entries[f"{row.id} write"] = (lambda w, v, r=row: assign(w.instance(r.owner),
                                                                      r.name, v),
                                          lambda v, refusal=refusal: refusal)
        return entries
    for position in range(row.arity):
        entries[row.id if row.arity == 1 else f"{row.id} {position + 1}"] = (
            argument_entry(row, position))
    if row.protocol:
        # One argument more than the method takes; the count comes before any conversion.
        label = row.id if row.arity == 0 else f"{row.id}, one argument too many"
        entries[label] = (lambda w, v, r=row: getattr(w.instance(r.owner), r.name)(
            *[None] * r.arity, v), count)
    return entries


def type_entries(projected):
    kind, name = projected.kind, projected.python
    entries = {}
    if projected.constructible:
        entries[f"{name}()"] = (lambda w, v, p=projected: p.type()(v), count)
        entries[f"{name}(**kw)"] = (lambda w, v, p=projected: p.type()(k=v),
                                    lambda v: (TypeError, "keyword arguments not supported"))
    not_an_array = (TypeError, "assign_array: the target is not a zorbic._zorbic.Array")
    entries.update({
        f"{name}._from": (lambda w, v, p=projected: p.type()._from(v), cast(kind)),
        f"{name}._assign_array_": (lambda w, v, p=projected: p.type()._assign_array_(v),
                                   lambda v: not_an_array),
        f"Array({name}, value)": (lambda w, v, p=projected: Array(p.type(), v),
                                  array_contents({kind})),
    })
    # An element by its index, from the start, from the end and (size 1) the only one.
    for size, index in [(2, 1), (1, -1), (1, 0)]:
        entries[f"{name} array element {index} of {size}"] = (
            lambda w, v, p=projected, s=size, i=index: Array(p.type(), s).__setitem__(i, v),
            interface({kind}))
    return entries


ENTRY_POINTS = {}
for _type in TYPES:
    ENTRY_POINTS.update(type_entries(_type))
for _row in MEMBERS:
    ENTRY_POINTS.update(member_entries(_row))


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
def test_an_entry_point_answers_every_hostile_value(entry, world, quiet_unraisable):
    call, oracle = ENTRY_POINTS[entry]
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
def test_every_member_of_a_closed_operation_refuses_and_close_stays_allowed(kind, world):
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

# Hypothesis asks its sampled elements for their class, which "raising class" refuses; a
# sampled generator is spent by its first use, so that the example can't be replayed.
_FIXED = [value for name, value in hostile_values()
          if projected_kind(value) is None and name not in ("raising class", "generator")]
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
        if issubclass(type(value), str):
            return str.__len__(value) < 1 << 16
        return not issubclass(type(value), bytes) or len(value) < 1 << 16
    return not 1 << 16 <= size < 1 << 32


@pytest.mark.parametrize("entry", ENTRY_POINTS)
@settings(max_examples=40, deadline=None, database=None,
          suppress_health_check=[HealthCheck.function_scoped_fixture, HealthCheck.too_slow])
@given(value=VALUES)
def test_an_entry_point_answers_generated_values(entry, value, world, quiet_unraisable):
    # One world for all the examples of the test.
    call, oracle = ENTRY_POINTS[entry]
    if not small_enough(entry, value):
        return
    assert outcome(lambda: call(world, value)) == oracle(value)
