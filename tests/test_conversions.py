"""Values crossing between Python and the platform: time spans in ticks, strings as UTF-16, truth
values as one byte, enums as 32-bit values, interface parameters as owned references.

What the platform receives is seen through a recording transcoder: a platform object written
here (abi.ComObject) that answers IMediaTranscoder and keeps the values of every call.
"""

import ctypes
import gc
from datetime import timedelta

import abi
import pytest
from child import error, in_fresh_interpreter
from support import standin
from zorbic.windows.foundation.collections import PropertySet, _IPropertySet
from zorbic.windows.media.transcoding import (
    MediaTranscoder,
    MediaVideoProcessingAlgorithm,
    TranscodeFailureReason,
)

I64 = ctypes.c_int64
U8 = ctypes.c_uint8
PTR = ctypes.c_void_p


class RecordingTranscoder(abi.ComObject):
    """IMediaTranscoder whose calls are kept in `calls` as (method, values): strings as their
    text (None for the null HSTRING), booleans as their byte, references as their address."""

    def __init__(self):
        self.calls = []
        self.strings_alive = []

        def keep(name, *convert):
            def method(*args):
                self.calls.append((name, *[c(a) for c, a in zip(convert, args)]))
                self.strings_alive.append(abi.live_strings())
                return 0

            return method

        text, value = abi.hstring_text, (lambda v: v)
        address = lambda p: p or 0  # noqa: E731
        ignored = (abi.HRESULT, [PTR], keep("ignored"))
        super().__init__(
            [abi.IID_IMEDIA_TRANSCODER],
            [
                (abi.HRESULT, [I64], keep("put_TrimStartTime", value)),
                ignored,
                (abi.HRESULT, [I64], keep("put_TrimStopTime", value)),
                ignored,
                (abi.HRESULT, [U8], keep("put_AlwaysReencode", value)),
                ignored,
                (abi.HRESULT, [U8], keep("put_HardwareAccelerationEnabled", value)),
                ignored,
                (abi.HRESULT, [PTR], keep("AddAudioEffect", text)),
                (abi.HRESULT, [PTR, U8, PTR], keep("AddAudioEffectWithSettings", text, value, address)),
                (abi.HRESULT, [PTR], keep("AddVideoEffect", text)),
                (abi.HRESULT, [PTR, U8, PTR], keep("AddVideoEffectWithSettings", text, value, address)),
                (abi.HRESULT, [], keep("ClearEffects")),
            ],
        )


@pytest.fixture
def recording():
    """[a recording transcoder, a MediaTranscoder over it]; every reference that the module took
    to the platform object is released once the test has dropped the MediaTranscoder."""
    platform = RecordingTranscoder()
    pair = [platform, abi.projected(MediaTranscoder, platform.detach())]
    yield pair
    pair.clear()  # the test's own names are gone with its frame
    gc.collect()
    assert platform.refs == 0


class Delta(timedelta):
    pass


def raw_ticks(transcoder, ticks=None):
    """Writes (or reads) TrimStartTime through the ABI, bypassing the module."""
    this = abi.platform_pointer(transcoder)
    if ticks is not None:
        abi.check(abi.slot(this, 6, abi.HRESULT, I64)(this, ticks))
        return ticks
    value = I64()
    abi.check(abi.slot(this, 7, abi.HRESULT, ctypes.POINTER(I64))(this, ctypes.byref(value)))
    return value.value


MAX_US = (2**63 - 1) // 10  # the largest timedelta, in microseconds, that fits a time span


@pytest.mark.parametrize(
    "ticks, delta, directions",
    [
        (0, timedelta(0), "read write"),
        (15, timedelta(microseconds=1), "read"),
        (9, timedelta(0), "read"),
        (-15, timedelta(microseconds=-1), "read"),
        (-1, timedelta(0), "read"),
        (-10, timedelta(days=-1, seconds=86_399, microseconds=999_999), "read write"),
        (864_000_000_000, timedelta(days=1), "read write"),
        (-864_000_000_010, timedelta(days=-1, microseconds=-1), "read write"),
        (123_456_789_012_340, timedelta(microseconds=12_345_678_901_234), "read write"),
        (20_000_000, Delta(seconds=2), "write"),
        (10 * MAX_US, timedelta(microseconds=MAX_US), "read write"),
        (-10 * MAX_US, timedelta(microseconds=-MAX_US), "read write"),
        (2**63 - 1, timedelta(microseconds=MAX_US), "read"),
        (-(2**63), timedelta(microseconds=-MAX_US), "read"),
    ],
)
def test_a_time_span_converts_in_ticks(ticks, delta, directions):
    transcoder = MediaTranscoder()
    if "read" in directions:
        raw_ticks(transcoder, ticks)
        value = transcoder.trim_start_time
        assert type(value) is timedelta and value == delta
    if "write" in directions:
        transcoder.trim_start_time = delta
        assert raw_ticks(transcoder) == ticks


@pytest.mark.parametrize(
    "delta",
    [timedelta(microseconds=MAX_US + 1), timedelta(microseconds=-MAX_US - 1), timedelta.max,
     timedelta.min],
)
def test_a_timedelta_beyond_the_time_span_range_is_refused(delta):
    transcoder = MediaTranscoder()
    transcoder.trim_stop_time = timedelta(seconds=3)
    with pytest.raises(OverflowError) as caught:
        transcoder.trim_stop_time = delta
    assert str(caught.value) == "timedelta is out of range for a time span"
    assert transcoder.trim_stop_time == timedelta(seconds=3)


@pytest.mark.parametrize("value", [None, 5, 1.5, "0:00:01", (0, 1), Delta])
def test_a_time_span_property_takes_only_a_timedelta(value):
    transcoder = MediaTranscoder()
    for name in ("trim_start_time", "trim_stop_time"):
        with pytest.raises(TypeError) as caught:
            setattr(transcoder, name, value)
        assert str(caught.value) == "requires datetime.timedelta object"


def datetime_capsule_on_first_use():
    import sys

    t = MediaTranscoder()
    sys.modules["datetime"] = None  # the capsule can't be imported now
    blocked = [error(getattr, t, "trim_start_time"),
               error(setattr, t, "trim_stop_time", timedelta(1))]
    del sys.modules["datetime"]
    t.trim_stop_time = timedelta(seconds=2)  # imports it
    sys.modules["datetime"] = None
    t.trim_start_time = timedelta(seconds=3)  # the capsule kept from the first import
    return {"blocked": blocked, "start": str(t.trim_start_time), "stop": str(t.trim_stop_time)}


def test_the_datetime_capsule_is_imported_on_first_use_and_kept():
    outcome = in_fresh_interpreter(datetime_capsule_on_first_use).results
    blocked = outcome["blocked"]
    assert [kind for kind, _ in blocked] == ["ImportError", "ImportError"]
    assert all("datetime" in message for _, message in blocked)
    assert (outcome["start"], outcome["stop"]) == ("0:00:03", "0:00:02")


@pytest.mark.parametrize(
    "text, units",
    [
        ("", None),  # the null HSTRING
        ("Windows.Media.VideoEffects.VideoStabilization", None),
        ("a\0b", None),  # embedded NUL, three code units
        ("\U0001f3ac", "\ud83c\udfac"),  # outside the Basic Multilingual Plane: a surrogate pair
        ("caf\u00e9\u4e2d\U00010348!", "caf\u00e9\u4e2d\ud800\udf48!"),
        ("\ud800", "\ud800"),  # a lone surrogate passes as one unit
        ("x" * 300 + "\U0001f600", "x" * 300 + "\ud83d\ude00"),  # beyond any small buffer
    ],
)
def test_a_string_reaches_the_platform_as_utf16(recording, text, units):
    platform, transcoder = recording
    strings_before = abi.live_strings()
    transcoder.add_audio_effect(text)
    transcoder.add_video_effect_with_settings(text, True, None)
    expected = None if text == "" else (units if units is not None else text)
    assert platform.calls == [
        ("AddAudioEffect", expected),
        ("AddVideoEffectWithSettings", expected, 1, 0),
    ]
    # An owned copy while the platform ran, released right after.
    assert platform.strings_alive == [strings_before + (text != "")] * 2
    assert abi.live_strings() == strings_before


@pytest.mark.parametrize("value", [b"x", None, 1, ["x"]])
def test_a_string_parameter_takes_only_a_str(recording, value):
    platform, transcoder = recording
    with pytest.raises(TypeError) as caught:
        transcoder.add_audio_effect(value)
    assert str(caught.value) == "bad argument type for built-in operation"
    assert platform.calls == []


class Truth:
    def __init__(self, value):
        self.value = value

    def __bool__(self):
        return self.value


class Sized:
    def __len__(self):
        return 0


@pytest.mark.parametrize(
    "value, byte",
    [
        (True, 1), (False, 0), ("False", 1), ("", 0), (None, 0), (0, 0), (-3, 1), (0.0, 0),
        ([], 0), ([0], 1), (object(), 1), (Truth(False), 0), (Truth(True), 1), (Sized(), 0),
    ],
)
def test_a_boolean_is_the_values_truth_as_one_byte(recording, value, byte):
    platform, transcoder = recording
    transcoder.always_reencode = value
    transcoder.hardware_acceleration_enabled = value
    transcoder.add_audio_effect_with_settings("x", value, None)
    assert platform.calls == [
        ("put_AlwaysReencode", byte),
        ("put_HardwareAccelerationEnabled", byte),
        ("AddAudioEffectWithSettings", "x", byte, 0),
    ]


@pytest.mark.parametrize("name", ["always_reencode", "hardware_acceleration_enabled"])
def test_a_boolean_property_reads_back_as_true_or_false(name):
    transcoder = MediaTranscoder()
    for value, expected in [("False", True), (None, False), ([1], True), (0, False)]:
        setattr(transcoder, name, value)
        assert getattr(transcoder, name) is expected


def test_a_raising_truth_test_is_the_error_and_nothing_is_written(recording):
    platform, transcoder = recording

    class Raising:
        def __bool__(self):
            raise ValueError("undecided")

    for call in (
        lambda: setattr(transcoder, "always_reencode", Raising()),
        lambda: transcoder.add_video_effect_with_settings("x", Raising(), None),
    ):
        with pytest.raises(ValueError, match="^undecided$"):
            call()
    assert platform.calls == []


class Index:
    def __index__(self):
        return 1


@pytest.mark.parametrize(
    "value, stored",
    [
        (1, MediaVideoProcessingAlgorithm.MRF_CRF444),
        (MediaVideoProcessingAlgorithm.DEFAULT, MediaVideoProcessingAlgorithm.DEFAULT),
        (MediaVideoProcessingAlgorithm.MRF_CRF444, MediaVideoProcessingAlgorithm.MRF_CRF444),
        (True, MediaVideoProcessingAlgorithm.MRF_CRF444),
        (Index(), MediaVideoProcessingAlgorithm.MRF_CRF444),
    ],
)
def test_an_enum_property_takes_an_int_and_reads_a_member(value, stored):
    transcoder = MediaTranscoder()
    transcoder.video_processing_algorithm = value
    read = transcoder.video_processing_algorithm
    assert type(read) is MediaVideoProcessingAlgorithm and read is stored


@pytest.mark.parametrize("value", [7, -1, 2**31 - 1, -(2**31)])
def test_an_enum_value_that_names_no_member_is_passed_on_and_refused_on_read(value):
    transcoder = MediaTranscoder()
    transcoder.video_processing_algorithm = value
    with pytest.raises(ValueError) as caught:
        transcoder.video_processing_algorithm
    assert str(caught.value) == f"{value} is not a valid MediaVideoProcessingAlgorithm"


@pytest.mark.parametrize(
    "value, exception, message",
    [
        (2**31, OverflowError, "Python int too large to convert to C long"),
        (-(2**31) - 1, OverflowError, "Python int too large to convert to C long"),
        (2**64, OverflowError, "Python int too large to convert to C long"),
        (1.0, TypeError, "'float' object cannot be interpreted as an integer"),
        ("1", TypeError, "'str' object cannot be interpreted as an integer"),
        (None, TypeError, "'NoneType' object cannot be interpreted as an integer"),
    ],
)
def test_an_enum_property_refuses_what_is_no_32_bit_integer(value, exception, message):
    transcoder = MediaTranscoder()
    transcoder.video_processing_algorithm = 1
    with pytest.raises(exception) as caught:
        transcoder.video_processing_algorithm = value
    assert str(caught.value) == message
    assert transcoder.video_processing_algorithm is MediaVideoProcessingAlgorithm.MRF_CRF444


class PropertySetSubclass(PropertySet):
    pass


def settings_object(kind):
    """(argument, the address the platform must receive, the ComObject behind it or None)."""
    if kind == "none":
        return None, 0, None
    if kind in ("exact type", "other projected type", "unfilled exact", "unfilled other"):
        if kind.startswith("unfilled"):
            housing = _IPropertySet if kind == "unfilled exact" else PropertySet
            return abi.projected(housing, 0), 0, None
        platform = abi.ComObject([abi.IID_IPROPERTY_SET], [])
        housing = _IPropertySet if kind == "exact type" else PropertySet
        return abi.projected(housing, platform.detach()), platform.pointer, platform
    argument = PropertySet() if kind == "property set" else PropertySetSubclass()
    return argument, abi.platform_pointer(argument), None


@pytest.mark.parametrize(
    "kind, queries",
    [
        ("none", 0),
        ("exact type", 0),  # no QueryInterface for the parameter's own type
        ("other projected type", 1),
        ("property set", None),  # a stand-in object: not counted here
        ("subclass", None),
        ("unfilled exact", 0),
        ("unfilled other", 0),
    ],
)
def test_an_interface_parameter_takes_none_or_a_projected_object(recording, kind, queries):
    platform, transcoder = recording
    argument, address, settings = settings_object(kind)
    transcoder.add_audio_effect_with_settings("x", 1, argument)
    assert platform.calls == [("AddAudioEffectWithSettings", "x", 1, address)]
    if settings is not None:
        assert settings.queried.count(abi.IID_IPROPERTY_SET) == queries
        assert settings.refs == 1  # what the call took is released
        del argument
        assert settings.refs == 0


def test_a_projected_object_lacking_the_interface_raises_the_platforms_error(recording):
    platform, transcoder = recording
    other = MediaTranscoder()
    stranger = abi.ComObject([], [])
    for argument in (other, abi.projected(PropertySet, stranger.detach())):
        with pytest.raises(OSError) as caught:
            transcoder.add_video_effect_with_settings("x", 0, argument)
        assert (type(caught.value), caught.value.winerror) == (OSError, -2147467262)
        assert caught.value.strerror == "No such interface supported"
    del argument
    assert platform.calls == []
    assert stranger.refs == 0


@pytest.mark.parametrize("value", [1, "settings", b"", 2.5, {}, PropertySet, object()])
def test_an_interface_parameter_refuses_what_is_not_projected(recording, value):
    platform, transcoder = recording
    with pytest.raises(TypeError) as caught:
        transcoder.add_audio_effect_with_settings("x", True, value)
    assert str(caught.value) == "convert_to returned null"
    assert platform.calls == []


def test_the_effect_methods_work_on_the_stand_in():
    transcoder = MediaTranscoder()
    settings = PropertySet()
    assert transcoder.add_audio_effect("Windows.Media.Audio.Echo") is None
    assert transcoder.add_audio_effect_with_settings("Windows.Media.Audio.Echo", 0, settings) is None
    assert transcoder.add_video_effect("x") is None
    assert transcoder.add_video_effect_with_settings("x", True, None) is None
    live = standin.live_objects()
    del settings  # the transcoder keeps the configuration it was given
    assert standin.live_objects() == live
    assert transcoder.clear_effects() is None
    assert standin.live_objects() == live - 1


def test_a_prepare_result_reads_its_flag_and_reason_as_the_platform_holds_them():
    result = abi.prepared_result()
    this = abi.platform_pointer(result)
    flag, reason = U8(), ctypes.c_int32()
    abi.check(abi.slot(this, 6, abi.HRESULT, ctypes.c_void_p)(this, ctypes.byref(flag)))
    abi.check(abi.slot(this, 7, abi.HRESULT, ctypes.c_void_p)(this, ctypes.byref(reason)))
    assert result.can_transcode is bool(flag.value)
    assert type(result.failure_reason) is TranscodeFailureReason
    assert result.failure_reason == reason.value
    # An empty stream with a default profile can't be transcoded, and the reason says why.
    assert result.can_transcode is False and result.failure_reason != TranscodeFailureReason.NONE
