"""PropertySet as a script fills and reads it: a mapping from str keys to values that are boxed
as the platform's property values on the way in and unboxed on the way out.

What the platform holds is read back through the documented interfaces, by their documented
IIDs and slot order (IMap<String, Object>, IPropertyValue), not through the projection under
test: an int must arrive as an Int32 box when it fits, a float as a Double, and so on, because
that is what a platform reader (the transcode engine reading an effect's volume) asks for.
"""

import ctypes
import enum
import math
import threading
from datetime import timedelta

import abi
import pytest
from support import standin
from zorbic._zorbic import Object
from zorbic.windows.foundation.collections import PropertySet, _IPropertySet
from zorbic.windows.media.transcoding import MediaTranscoder

IID_IMAP_STRING_OBJECT = "1B0D3570-0877-5EC2-8A2C-3B9539506ACA"
IID_IPROPERTY_VALUE = "4BD682DD-7554-40E9-9A9B-82654EDE7E62"
E_BOUNDS = -2147483637  # 0x8000000B
E_OUTOFMEMORY = 0x8007000E
E_FAIL = 0x80004005
TYPE_E_TYPEMISMATCH = -2147316576  # 0x80028CA0

# PropertyType values, as the platform numbers them.
INT32, UINT32, INT64, UINT64, DOUBLE, BOOLEAN, STRING, TIME_SPAN = 4, 5, 6, 7, 9, 11, 12, 15

# IMap<String, Object> slots after IInspectable's six.
MAP_LOOKUP = 6
# IPropertyValue slots.
VALUE_GET_TYPE, VALUE_GET_INT32, VALUE_GET_DOUBLE = 6, 11, 16


class Level(enum.IntEnum):
    LOUD = 7


class Text(str):
    pass


class Number(float):
    pass


class Unboxable:
    pass


class LyingInt:
    """Claims to be an int through __class__; isinstance believes it, the boxing must not."""

    @property
    def __class__(self):
        return int

    def __index__(self):
        return 1


# ---- reading what the platform holds -------------------------------------------------------


def _string(text):
    units = text.encode("utf-16-le", "surrogatepass")
    handle = ctypes.c_void_p()
    abi.check(abi.COMBASE.WindowsCreateString(units, len(units) // 2, ctypes.byref(handle)))
    return handle


def platform_value(settings, key):
    """(PropertyType of the box under `key`, new reference to it) as the platform holds it;
    (None, 0) for a null value, ("object", reference) for an object that is no box."""
    hr, imap = abi.query_interface(abi.platform_pointer(settings), IID_IMAP_STRING_OBJECT)
    abi.check(hr)
    name = _string(key)
    value = ctypes.c_void_p()
    try:
        lookup = abi.slot(imap, MAP_LOOKUP, abi.HRESULT, ctypes.c_void_p, ctypes.c_void_p)
        abi.check(lookup(imap, name, ctypes.byref(value)))
    finally:
        abi.COMBASE.WindowsDeleteString(name)
        abi.release(imap)
    if not value.value:
        return None, 0
    hr, box = abi.query_interface(value.value, IID_IPROPERTY_VALUE)
    if hr < 0:
        return "object", value.value
    abi.release(value.value)
    kind = ctypes.c_int32()
    abi.check(abi.slot(box, VALUE_GET_TYPE, abi.HRESULT, ctypes.c_void_p)(box, ctypes.byref(kind)))
    return kind.value, box


def platform_type(settings, key):
    kind, reference = platform_value(settings, key)
    if reference:
        abi.release(reference)
    return kind


# ---- values, both ways ---------------------------------------------------------------------

ROUND_TRIPS = [
    # (value, PropertyType the platform holds, the value read back)
    (0, INT32, 0),
    (-(2**31), INT32, -(2**31)),
    (2**31 - 1, INT32, 2**31 - 1),
    (2**31, INT64, 2**31),
    (-(2**31) - 1, INT64, -(2**31) - 1),
    (2**63 - 1, INT64, 2**63 - 1),
    (-(2**63), INT64, -(2**63)),
    (2**63, UINT64, 2**63),
    (2**64 - 1, UINT64, 2**64 - 1),
    (Level.LOUD, INT32, 7),
    (True, BOOLEAN, True),
    (False, BOOLEAN, False),
    (0.5, DOUBLE, 0.5),
    (-0.0, DOUBLE, -0.0),
    (math.inf, DOUBLE, math.inf),
    (Number(2.5), DOUBLE, 2.5),
    ("", STRING, ""),
    ("volume", STRING, "volume"),
    ("a\0b", STRING, "a\0b"),
    ("é😀", STRING, "é😀"),
    ("\ud800", STRING, "\ud800"),
    (Text("sub"), STRING, "sub"),
    (timedelta(0), TIME_SPAN, timedelta(0)),
    (timedelta(microseconds=-1), TIME_SPAN, timedelta(microseconds=-1)),
    (timedelta(days=3, microseconds=9), TIME_SPAN, timedelta(days=3, microseconds=9)),
    (None, None, None),
]


@pytest.mark.parametrize("value, platform_kind, read_back", ROUND_TRIPS, ids=repr)
def test_a_value_is_boxed_as_its_platform_type_and_read_back_as_a_python_value(
    value, platform_kind, read_back
):
    settings = PropertySet()
    settings["key"] = value
    assert platform_type(settings, "key") == platform_kind
    for got in (settings["key"], settings.lookup("key")):
        assert type(got) is type(read_back) and got == read_back
        if isinstance(read_back, float):
            assert math.copysign(1, got) == math.copysign(1, read_back)


def test_nan_round_trips_as_a_double():
    settings = PropertySet()
    settings["x"] = math.nan
    assert platform_type(settings, "x") == DOUBLE and math.isnan(settings["x"])


def test_a_box_answers_only_its_own_getter_as_the_platform_does():
    settings = PropertySet()
    settings["volume"] = 0.5
    kind, box = platform_value(settings, "volume")
    try:
        number, whole = ctypes.c_double(), ctypes.c_int32()
        get_double = abi.slot(box, VALUE_GET_DOUBLE, abi.HRESULT, ctypes.c_void_p)
        get_int32 = abi.slot(box, VALUE_GET_INT32, abi.HRESULT, ctypes.c_void_p)
        assert get_double(box, ctypes.byref(number)) == 0 and number.value == 0.5
        assert get_int32(box, ctypes.byref(whole)) == TYPE_E_TYPEMISMATCH
    finally:
        abi.release(box)
    assert kind == DOUBLE


@pytest.mark.parametrize(
    "value, exception, message",
    [
        (object(), TypeError, "cannot box 'object' as a platform value"),
        (b"bytes", TypeError, "cannot box 'bytes' as a platform value"),
        ([1], TypeError, "cannot box 'list' as a platform value"),
        ({"a": 1}, TypeError, "cannot box 'dict' as a platform value"),
        (1j, TypeError, "cannot box 'complex' as a platform value"),
        (Unboxable(), TypeError, "cannot box 'Unboxable' as a platform value"),
        (LyingInt(), TypeError, "cannot box 'LyingInt' as a platform value"),
        (PropertySet, TypeError, "cannot box 'type' as a platform value"),
        (2**64, OverflowError, "int too large to box: platform integers have at most 64 bits"),
        (-(2**63) - 1, OverflowError, "int too large to box"),
    ],
    ids=repr,
)
def test_a_value_that_cannot_be_boxed_is_refused_and_leaves_the_set_as_it_was(
    value, exception, message
):
    settings = PropertySet()
    settings["key"] = "before"
    for store in (settings.__setitem__, settings.insert):
        with pytest.raises(exception) as caught:
            store("key", value)
        assert str(caught.value).startswith(message)
    assert (list(settings), settings["key"]) == (["key"], "before")


# ---- the mapping and the projected members -------------------------------------------------


def test_filling_overwriting_and_removing_keep_the_set_consistent():
    settings = PropertySet()
    assert (len(settings), settings.size, list(settings)) == (0, 0, [])
    assert settings.insert("volume", 0.5) is False
    assert settings.insert("volume", 0.75) is True  # replaced
    settings["gain"] = 3
    settings["gain"] = "loud"  # another type under the same key
    settings[""] = "empty key"
    assert (len(settings), settings.size) == (3, 3)
    assert list(settings) == ["", "gain", "volume"]  # ordinal order of the keys
    assert {k: settings[k] for k in settings} == {"": "empty key", "gain": "loud", "volume": 0.75}
    assert ("volume" in settings, settings.has_key("volume")) == (True, True)
    assert ("Volume" in settings, settings.has_key("Volume")) == (False, False)  # ordinal
    del settings["gain"]
    assert settings.remove("volume") is None
    assert list(settings) == [""]
    assert settings.clear() is None
    assert (len(settings), list(settings), bool(settings)) == (0, [], False)


def test_a_missing_key_raises_key_error_through_the_mapping_and_e_bounds_through_the_members():
    settings = PropertySet()
    settings["present"] = 1
    for call in (lambda: settings["missing"], lambda: settings.__delitem__("missing")):
        with pytest.raises(KeyError) as caught:
            call()
        assert caught.value.args == ("missing",)
    for call in (lambda: settings.lookup("missing"), lambda: settings.remove("missing")):
        with pytest.raises(OSError) as caught:
            call()
        assert caught.value.winerror == E_BOUNDS
        assert caught.value.strerror == (
            "The operation attempted to access data outside the valid range"
        )
    assert list(settings) == ["present"]


def test_iteration_reads_the_keys_once_so_the_loop_may_change_the_set():
    settings = PropertySet()
    for name in ("a", "b", "c"):
        settings[name] = name
    for name in settings:
        del settings[name]
        settings[name.upper()] = name
    assert list(settings) == ["A", "B", "C"]


@pytest.mark.parametrize("key", [1, None, b"key", ("key",), 1.5, PropertySet], ids=repr)
def test_a_key_that_is_not_a_str_is_refused_by_every_entry_point(key):
    settings = PropertySet()
    settings["key"] = 1
    mapping = [
        lambda: settings[key],
        lambda: settings.__setitem__(key, 1),
        lambda: settings.__delitem__(key),
        lambda: key in settings,
    ]
    for call in mapping:
        with pytest.raises(TypeError) as caught:
            call()
        assert str(caught.value) == f"PropertySet keys are str, not '{type(key).__name__}'"
    members = [
        lambda: settings.insert(key, 1),
        lambda: settings.lookup(key),
        lambda: settings.has_key(key),
        lambda: settings.remove(key),
    ]
    for call in members:
        with pytest.raises(TypeError) as caught:
            call()
        assert str(caught.value) == "bad argument type for built-in operation"
    assert list(settings) == ["key"]


@pytest.mark.parametrize(
    "key",
    ["a\0b", "a", "😀", "\ud800", "x" * 10_000],
    ids=["nul", "prefix", "astral", "surrogate", "long"],
)
def test_unusual_str_keys_are_distinct_keys(key):
    settings = PropertySet()
    settings["a\0b"] = "with nul"
    settings[key] = key
    assert settings[key] == key and key in list(settings)
    assert len(settings) == (1 if key == "a\0b" else 2)


# ---- objects as values ---------------------------------------------------------------------


def test_a_projected_object_is_stored_as_itself_and_comes_back_as_its_class():
    settings = PropertySet()
    transcoder = MediaTranscoder()
    transcoder.trim_start_time = timedelta(seconds=2)
    inner = PropertySet()
    inner["depth"] = 2
    settings["transcoder"] = transcoder
    settings["inner"] = inner

    assert platform_type(settings, "transcoder") == "object"
    back = settings["transcoder"]
    assert type(back) is MediaTranscoder and back is not transcoder
    assert abi.platform_pointer(back) == abi.platform_pointer(transcoder)
    assert back.trim_start_time == timedelta(seconds=2)

    nested = settings["inner"]
    assert isinstance(nested, (PropertySet, _IPropertySet))
    assert abi.platform_pointer(nested) == abi.platform_pointer(inner)
    nested["depth"] = 3
    assert inner["depth"] == 3  # one platform object, not a copy


def test_a_python_backed_object_comes_back_as_the_object_behind_it():
    backing = object()
    settings = PropertySet()
    settings["backed"] = standin.python_backed(MediaTranscoder(), backing)
    assert settings["backed"] is backing


def test_an_object_without_a_python_type_comes_back_as_a_plain_object():
    stranger = abi.ComObject([], [])  # names no runtime class
    settings = PropertySet()
    settings["stranger"] = abi.projected(Object, stranger.detach())
    back = settings["stranger"]
    assert type(back) is Object
    assert abi.platform_pointer(back) == stranger.pointer
    del back
    settings.clear()
    assert stranger.refs == 0


def test_the_set_owns_its_values_and_releases_each_when_it_goes():
    live = standin.live_objects()
    settings = PropertySet()
    settings["transcoder"] = MediaTranscoder()  # the set holds the only reference now
    settings["number"] = 1.5
    settings["text"] = "x"
    assert standin.live_objects() == live + 4
    settings["number"] = 2.5  # the old box goes, the new one stays
    assert standin.live_objects() == live + 4
    del settings["transcoder"]
    assert standin.live_objects() == live + 3
    settings.clear()
    assert standin.live_objects() == live + 1
    del settings
    assert standin.live_objects() == live


# ---- failures on the way -------------------------------------------------------------------


@pytest.mark.parametrize(
    "type_name, member, hresult, exception",
    [
        ("Windows.Foundation.PropertyValue", "CreateDouble", E_OUTOFMEMORY, MemoryError),
        ("Windows.Foundation.Collections.PropertySet", "Insert", E_FAIL, OSError),
    ],
)
def test_a_failing_store_raises_and_keeps_the_previous_value(type_name, member, hresult, exception):
    settings = PropertySet()
    settings["volume"] = 0.5
    standin.fail_next(type_name, member, hresult)
    with pytest.raises(exception):
        settings["volume"] = 0.75
    assert settings["volume"] == 0.5


# ---- the transcoder's effect settings ------------------------------------------------------


def test_a_filled_set_given_to_an_effect_stays_alive_with_its_values_until_the_effects_go():
    settings = PropertySet()
    settings["volume"] = 0.5
    settings["mode"] = "soft"
    settings["delay"] = timedelta(milliseconds=20)
    transcoder = MediaTranscoder()
    assert transcoder.add_audio_effect_with_settings("id", True, settings) is None
    live = standin.live_objects()
    # The transcoder holds the same platform object: a change made now is what it will read.
    settings["volume"] = 0.25
    assert platform_type(settings, "volume") == DOUBLE
    del settings
    assert standin.live_objects() == live
    transcoder.clear_effects()
    assert standin.live_objects() == live - 4  # the set and its three boxes


# ---- threads -------------------------------------------------------------------------------


def test_threads_filling_one_set_at_once_lose_nothing():
    settings = PropertySet()
    threads_count, per_thread = 8, 200
    start = threading.Barrier(threads_count)
    errors = []

    def fill(t):
        try:
            start.wait()
            for i in range(per_thread):
                settings[f"{t}-{i}"] = i
                settings[f"{t}-{i}"] = settings[f"{t}-{i}"] + 1  # read back and overwrite
                if i % 2:
                    del settings[f"{t}-{i}"]
        except BaseException as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=fill, args=(t,)) for t in range(threads_count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert errors == []
    expected = {f"{t}-{i}": i + 1 for t in range(threads_count) for i in range(0, per_thread, 2)}
    assert len(settings) == len(expected)
    assert {k: settings[k] for k in settings} == expected
