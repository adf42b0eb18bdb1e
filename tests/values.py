"""Hostile values: chosen to break a binding's conversions. Boundary and huge integers, NaN and
infinities, lone surrogates, str, int and float subclasses (plain, and ones whose hooks raise),
objects whose __bool__, __index__, __float__, __len__, __iter__ or __class__ raise or lie,
containers, projected objects of every kind, an unfilled instance and an already-closed
operation.

- ``hostile_values()``: (name, value) pairs, made anew per call so that no test shares
  platform objects;
- ``projected_kind(value)``: which projected kind a value is ("unfilled" for an instance
  without a platform object, None for anything that isn't projected);
- ``wrong_values(kind)``: for a parameter kind of the catalogue (members.py), values it
  refuses (made from the world) and the exception each one meets.
"""

import math
from datetime import timedelta
from decimal import Decimal
from fractions import Fraction

import abi
from async_support import media_stream, wav_profile
from members import Interface
from zorbic.windows.foundation.collections import PropertySet
from zorbic.windows.media.mediaproperties import MediaEncodingProfile
from zorbic.windows.media.transcoding import MediaTranscoder, PrepareTranscodeResult
from zorbic.windows.storage.streams import InMemoryRandomAccessStream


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


class PlainText(str):
    pass


class PlainNumber(int):
    pass


class LyingClass:
    """Claims to be a transcoder: isinstance believes it, its memory is no projected object."""

    __class__ = property(lambda self: MediaTranscoder)


class RaisingClass:
    @property
    def __class__(self):
        raise RuntimeError("no class")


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
        # Plain values and subclasses whose hooks work; objects that lie about their class.
        ("str", "x"), ("plain str subclass", PlainText("x")),
        ("plain int subclass", PlainNumber(1)), ("timedelta 1 s", timedelta(seconds=1)),
        ("empty list", []), ("empty dict", {}), ("lying class", LyingClass()),
        ("raising class", RaisingClass()),
    ]
    values += [(name, make()) for name, make in projected_values().items()]
    return values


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




def wrong_values(kind):
    """(label, world -> value, exception) for values that a parameter of `kind` refuses."""
    if isinstance(kind, Interface):
        other = ((lambda w: w.transcoder) if "property set" in kind.accepts
                 else (lambda w: w.settings))
        return [("a str", lambda w: "x", TypeError), ("another class", other, OSError)]
    return {
        "string": [("bytes", lambda w: b"x", TypeError)],
        "truth": [("raising truth", lambda w: RaisingBool(), ArithmeticError)],
        "time": [("a str", lambda w: "x", TypeError)],
        "enum": [("a str", lambda w: "x", TypeError),
                 ("2**31", lambda w: 2**31, OverflowError)],
        "timeout": [("a str", lambda w: "1", TypeError),
                    ("a negative time", lambda w: -1.0, ValueError),
                    ("infinity", lambda w: math.inf, OverflowError)],
    }.get(kind, [])
