"""Every Python entry point of the two types, given values of many kinds: each call either works
or raises the module's own error text or the interpreter's, and leaves no platform reference
behind (the leak fixture checks).
"""

import math
import operator
from datetime import timedelta

import abi
import pytest
from zorbic._zorbic import Array
from zorbic.windows.foundation.collections import PropertySet
from zorbic.windows.media.transcoding import MediaTranscoder, PrepareTranscodeResult

E_NOINTERFACE = -2147467262
E_POINTER = -2147467261
CONVERT = (TypeError, "convert_to returned null")
COUNT = (TypeError, "Invalid parameter count")


class RaisingBool:
    def __bool__(self):
        raise ArithmeticError("no truth")


class RaisingIndex:
    def __index__(self):
        raise LookupError("no index")


class LyingClass:
    """Claims to be a transcoder: isinstance believes it, its memory is no projected object."""

    __class__ = property(lambda self: MediaTranscoder)


class RaisingClass:
    @property
    def __class__(self):
        raise RuntimeError("no class")


class Text(str):
    pass


class Number(int):
    pass


VALUES = {
    "None": lambda: None,
    "zero": lambda: 0,
    "True": lambda: True,
    "minus one": lambda: -1,
    "2**31": lambda: 2**31,
    "2**100": lambda: 2**100,
    "float": lambda: 1.5,
    "nan": lambda: math.nan,
    "empty str": lambda: "",
    "str": lambda: "x",
    "str subclass": lambda: Text("x"),
    "bytes": lambda: b"x",
    "bytearray": lambda: bytearray(b"x"),
    "list": lambda: [],
    "dict": lambda: {},
    "object": object,
    "a type": lambda: MediaTranscoder,
    "int subclass": lambda: Number(1),
    "timedelta": lambda: timedelta(seconds=1),
    "raising bool": RaisingBool,
    "raising index": RaisingIndex,
    "lying class": LyingClass,
    "raising class": RaisingClass,
    "property set": PropertySet,
    "transcoder": MediaTranscoder,
}


def projected_kind(name):
    return {"property set": "PropertySet", "transcoder": "MediaTranscoder"}.get(name)


def interface(accepts, none=None):
    """An interface parameter of a type implemented by the projected classes `accepts`;
    `none` is the outcome of passing None (the platform's answer to a null reference)."""

    def expect(name, value):
        if value is None:
            return none
        kind = projected_kind(name)
        if kind is None:
            return CONVERT
        return None if kind in accepts else (OSError, E_NOINTERFACE)

    return expect


# The real type decides, as it does in the module: isinstance would ask `__class__`.
def string(name, value):
    return None if issubclass(type(value), str) else (TypeError, "bad argument type for built-in operation")


def truth(name, value):
    return (ArithmeticError, "no truth") if name == "raising bool" else None


def time_span(name, value):
    return None if issubclass(type(value), timedelta) else (TypeError, "requires datetime.timedelta object")


def enum(name, value):
    try:
        number = operator.index(value)  # the interpreter's own refusal
    except Exception as e:  # noqa: BLE001
        return (type(e), str(e))
    fits = -(2**31) <= number < 2**31
    return None if fits else (OverflowError, "Python int too large to convert to C long")


def cast(accepts):
    def expect(name, value):
        if value is None:
            return None
        kind = projected_kind(name)
        if kind is None:
            return (TypeError, "not a System.Object")
        return None if kind == accepts else (OSError, E_NOINTERFACE)

    return expect


def array_target(name, value):
    return (TypeError, "assign_array: the target is not a zorbic._zorbic.Array")


def count(name, value):
    return COUNT


PREPARE_NULL = (OSError, E_POINTER)  # the platform refuses a null source, destination or profile
PREPARE = interface({"none"}, PREPARE_NULL)  # no value here is a stream, file or profile
SETTINGS = interface({"PropertySet"})
ENTRY_POINTS = [
    ("MediaTranscoder()", lambda t, r, v: MediaTranscoder(v), count),
    ("add_audio_effect", lambda t, r, v: t.add_audio_effect(v), string),
    ("add_audio_effect_with_settings 1", lambda t, r, v: t.add_audio_effect_with_settings(v, 1, None), string),
    ("add_audio_effect_with_settings 2", lambda t, r, v: t.add_audio_effect_with_settings("x", v, None), truth),
    ("add_audio_effect_with_settings 3", lambda t, r, v: t.add_audio_effect_with_settings("x", 1, v), SETTINGS),
    ("add_video_effect", lambda t, r, v: t.add_video_effect(v), string),
    ("add_video_effect_with_settings 1", lambda t, r, v: t.add_video_effect_with_settings(v, 0, None), string),
    ("add_video_effect_with_settings 2", lambda t, r, v: t.add_video_effect_with_settings("x", v, None), truth),
    ("add_video_effect_with_settings 3", lambda t, r, v: t.add_video_effect_with_settings("x", 0, v), SETTINGS),
    ("clear_effects", lambda t, r, v: t.clear_effects(v), count),
    ("prepare_file_transcode_async 1", lambda t, r, v: t.prepare_file_transcode_async(v, None, None), PREPARE),
    ("prepare_file_transcode_async 3", lambda t, r, v: t.prepare_file_transcode_async(None, None, v), PREPARE),
    ("prepare_stream_transcode_async 2", lambda t, r, v: t.prepare_stream_transcode_async(None, v, None), PREPARE),
    ("prepare_media_stream_source_transcode_async 1",
     lambda t, r, v: t.prepare_media_stream_source_transcode_async(v, None, None), PREPARE),
    ("prepare_media_stream_source_transcode_async 2",
     lambda t, r, v: t.prepare_media_stream_source_transcode_async(None, v, None), PREPARE),
    ("trim_start_time", lambda t, r, v: setattr(t, "trim_start_time", v), time_span),
    ("trim_stop_time", lambda t, r, v: setattr(t, "trim_stop_time", v), time_span),
    ("hardware_acceleration_enabled", lambda t, r, v: setattr(t, "hardware_acceleration_enabled", v), truth),
    ("always_reencode", lambda t, r, v: setattr(t, "always_reencode", v), truth),
    ("video_processing_algorithm", lambda t, r, v: setattr(t, "video_processing_algorithm", v), enum),
    ("MediaTranscoder._from", lambda t, r, v: MediaTranscoder._from(v), cast("MediaTranscoder")),
    ("PrepareTranscodeResult._from", lambda t, r, v: PrepareTranscodeResult._from(v), cast(None)),
    ("MediaTranscoder._assign_array_", lambda t, r, v: MediaTranscoder._assign_array_(v), array_target),
    ("PrepareTranscodeResult._assign_array_",
     lambda t, r, v: PrepareTranscodeResult._assign_array_(v), array_target),
    ("MediaTranscoder array element",
     lambda t, r, v: Array(MediaTranscoder, 1).__setitem__(0, v), interface({"MediaTranscoder"})),
    ("PrepareTranscodeResult array element",
     lambda t, r, v: Array(PrepareTranscodeResult, 1).__setitem__(0, v), interface(set())),
    ("transcode_async", lambda t, r, v: r.transcode_async(v), count),
]


def outcome(call):
    try:
        call()
    except OSError as e:
        return (type(e), e.winerror)
    except Exception as e:  # noqa: BLE001 - every kind is compared below
        return (type(e), str(e))
    return None


@pytest.mark.parametrize("entry, call, expect", ENTRY_POINTS, ids=[e[0] for e in ENTRY_POINTS])
def test_an_entry_point_answers_every_kind_of_value(entry, call, expect):
    transcoder = MediaTranscoder()
    result = abi.prepared_result()
    observed, expected = {}, {}
    for name, make in VALUES.items():
        value = make()
        observed[name] = outcome(lambda: call(transcoder, result, value))
        expected[name] = expect(name, value)
        del value
    assert observed == expected
