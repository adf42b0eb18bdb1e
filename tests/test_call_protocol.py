"""The protocol every member follows: exact positional argument counts, no keywords, no deletion,
one availability probe per member and process, and the interpreter lock given up for exactly
the platform call.

The availability answers are cached for the life of the process, so every scenario that depends
on what a probe answers runs in a fresh interpreter.
"""

import sys
import threading
import time
from datetime import timedelta

import abi
import pytest
import standin
from scenarios import scenario
from zorbic.windows.media.transcoding import MediaTranscoder

TRANSCODER = "Windows.Media.Transcoding.MediaTranscoder"
RESULT = "Windows.Media.Transcoding.PrepareTranscodeResult"
COUNT = "Invalid parameter count"
METHOD_ABSENT = "method overload with {} arg(s) is not available in this version of Windows"
PROPERTY_ABSENT = "property is not available in this version of Windows"
NO_DELETE = "can't delete attribute"

# Python member, platform type, platform member, arity (None for a property), a valid call's
# arguments, and whether the property has a setter.
METHODS = [
    ("add_audio_effect", TRANSCODER, "AddAudioEffect", 1, ("x",)),
    ("add_audio_effect_with_settings", TRANSCODER, "AddAudioEffect", 3, ("x", True, None)),
    ("add_video_effect", TRANSCODER, "AddVideoEffect", 1, ("x",)),
    ("add_video_effect_with_settings", TRANSCODER, "AddVideoEffect", 3, ("x", False, None)),
    ("clear_effects", TRANSCODER, "ClearEffects", 0, ()),
    ("prepare_file_transcode_async", TRANSCODER, "PrepareFileTranscodeAsync", 3, (None,) * 3),
    (
        "prepare_media_stream_source_transcode_async",
        TRANSCODER,
        "PrepareMediaStreamSourceTranscodeAsync",
        3,
        (None,) * 3,
    ),
    ("prepare_stream_transcode_async", TRANSCODER, "PrepareStreamTranscodeAsync", 3, (None,) * 3),
    ("transcode_async", RESULT, "TranscodeAsync", 0, ()),
]
PROPERTIES = [
    ("trim_stop_time", TRANSCODER, "TrimStopTime", timedelta(seconds=1)),
    ("trim_start_time", TRANSCODER, "TrimStartTime", timedelta(seconds=1)),
    ("hardware_acceleration_enabled", TRANSCODER, "HardwareAccelerationEnabled", False),
    ("always_reencode", TRANSCODER, "AlwaysReencode", True),
    ("video_processing_algorithm", TRANSCODER, "VideoProcessingAlgorithm", 1),
    ("can_transcode", RESULT, "CanTranscode", None),
    ("failure_reason", RESULT, "FailureReason", None),
]

# In the child: `t` a transcoder, `r` a prepare result, `target(type_name)` the one to call,
# `queries()` the availability queries made so far.
CHILD_SETUP = f"""
import datetime
import abi, standin
from zorbic.windows.media.transcoding import MediaTranscoder
t = MediaTranscoder()
r = abi.prepared_result()
def target(type_name):
    return t if type_name == {TRANSCODER!r} else r
queries = standin.api_queries
METHODS = {METHODS!r}
PROPERTIES = {PROPERTIES!r}
"""


def wrong_counts(arity):
    return [arity - 1, arity + 1] if arity > 0 else [1, 2]


@pytest.mark.parametrize("name, type_name, _member, arity, _args", METHODS)
def test_a_method_takes_exactly_its_number_of_positional_arguments(
    name, type_name, _member, arity, _args
):
    method = getattr(MediaTranscoder() if type_name == TRANSCODER else abi.prepared_result(), name)
    for count in wrong_counts(arity):
        with pytest.raises(TypeError) as caught:
            method(*[None] * count)
        assert str(caught.value) == COUNT
    with pytest.raises(TypeError) as caught:
        method(*[None] * arity, name="x")
    assert "takes no keyword arguments" in str(caught.value)


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((1,), {}, COUNT),
        ((None, None), {}, COUNT),
        ((), {"x": 1}, "keyword arguments not supported"),
        ((1,), {"x": 1}, "keyword arguments not supported"),  # keywords are refused first
    ],
)
def test_the_constructor_takes_no_arguments(args, kwargs, message):
    with pytest.raises(TypeError) as caught:
        MediaTranscoder(*args, **kwargs)
    assert str(caught.value) == message


@pytest.mark.parametrize("name", [p[0] for p in PROPERTIES if p[3] is not None])
def test_deleting_a_property_is_refused(name):
    transcoder = MediaTranscoder()
    before = getattr(transcoder, name)
    with pytest.raises(AttributeError) as caught:
        delattr(transcoder, name)
    assert str(caught.value) == NO_DELETE
    assert getattr(transcoder, name) == before


@pytest.mark.parametrize("name", ["can_transcode", "failure_reason"])
def test_the_result_properties_are_read_only(name):
    result = abi.prepared_result()
    for change in (lambda: setattr(result, name, 1), lambda: delattr(result, name)):
        with pytest.raises(AttributeError) as caught:
            change()
        assert "not writable" in str(caught.value)


def test_a_member_absent_from_this_windows_is_refused_with_its_own_cache():
    # Each member in turn is the only one reported absent, so a member that probed another
    # member's name, or another arity, would still work.
    outcome = scenario(
        CHILD_SETUP
        + """
rows = {}
for name, type_name, member, arity, args in METHODS:
    standin.reset_present()
    standin.set_present(type_name, member, False, arity)
    method = getattr(target(type_name), name)
    start = queries()
    row = [error(method, *[None] * (arity + 1)), queries() - start]
    row += [error(method, *args), queries() - start, error(method, *args), queries() - start]
    standin.reset_present()
    row += [error(method, *args), queries() - start]
    rows[name] = row
for name, type_name, member, value in PROPERTIES:
    standin.reset_present()
    standin.set_present(type_name, member, False)
    obj = target(type_name)
    start = queries()
    row = []
    if value is not None:
        row += [error(delattr, obj, name), queries() - start]
    row += [error(getattr, obj, name), queries() - start]
    row += [error(getattr, obj, name), queries() - start]
    if value is not None:
        row += [error(setattr, obj, name, value), queries() - start]
        row += [error(setattr, obj, name, value), queries() - start]
    standin.reset_present()
    row += [error(getattr, obj, name), queries() - start]
    rows[name] = row
report(rows)
"""
    )
    count = ["TypeError", COUNT]
    for name, _, _, arity, _ in METHODS:
        absent = ["AttributeError", METHOD_ABSENT.format(arity)]
        # Count refused before any probe; one probe; the answer kept, also after the reset.
        assert outcome[name] == [count, 0, absent, 1, absent, 1, absent, 1], name
    absent = ["AttributeError", PROPERTY_ABSENT]
    deletion = ["AttributeError", NO_DELETE]
    for name, _, _, value in PROPERTIES:
        if value is None:
            assert outcome[name] == [absent, 1, absent, 1, absent, 1], name
        else:
            # Deletion refused before any probe; the setter probes on its own, once.
            expected = [deletion, 0, absent, 1, absent, 1, absent, 2, absent, 2, absent, 2]
            assert outcome[name] == expected, name


def test_an_overload_absent_from_this_windows_leaves_the_other_one_working():
    outcome = scenario(
        CHILD_SETUP
        + f"""
standin.set_present({TRANSCODER!r}, "AddAudioEffect", False, 3)
report([error(t.add_audio_effect_with_settings, "x", True, None), error(t.add_audio_effect, "x")])
"""
    )
    assert outcome == [["AttributeError", METHOD_ABSENT.format(3)], None]


def test_each_member_asks_for_its_availability_once_per_process():
    outcome = scenario(
        CHILD_SETUP
        + """
def delta(action, *args):
    start = queries()
    error(action, *args)
    return queries() - start
rows = {}
for name, type_name, _, _, args in METHODS:
    method = getattr(target(type_name), name)
    rows[name] = [delta(method, *args), delta(method, *args)]
for name, type_name, _, value in PROPERTIES:
    obj = target(type_name)
    rows[name] = [delta(getattr, obj, name), delta(getattr, obj, name)]
    if value is not None:
        rows[name] += [delta(setattr, obj, name, value), delta(setattr, obj, name, value)]
report(rows)
"""
    )
    for name, *_ in METHODS:
        assert outcome[name] == [1, 0], name
    for name, _, _, value in PROPERTIES:
        assert outcome[name] == ([1, 0] if value is None else [1, 0, 1, 0]), name


def test_a_failed_probe_stores_nothing_and_the_next_call_probes_again():
    outcome = scenario(
        """
import standin
from zorbic.windows.media.transcoding import MediaTranscoder
t = MediaTranscoder()
standin.fail_activation("Windows.Foundation.Metadata.ApiInformation", 0x80040154)
first = error(t.clear_effects)
standin.fail_activation("Windows.Foundation.Metadata.ApiInformation", None)
start = standin.api_queries()
second = error(t.clear_effects)
probed = standin.api_queries() - start
standin.fail_next("Windows.Foundation.Metadata.ApiInformation", "IsPropertyPresent", 0x80004005)
third = error(getattr, t, "always_reencode")
start = standin.api_queries()
fourth = [error(getattr, t, "always_reencode"), standin.api_queries() - start]
report([first[0], second, probed, third[0], fourth])
"""
    )
    assert outcome == ["OSError", None, 1, "OSError", [None, 1]]


def progress_of_another_thread_during(call, type_name, member, seconds=0.3):
    """How often another Python thread ran while `call` ran, its platform call `member` slowed
    down by `seconds`. With a switch interval far beyond the test, the other thread can only
    run while this one gives the interpreter lock up of its own accord."""
    ticks = 0
    stop = threading.Event()

    def work():
        nonlocal ticks
        while not stop.is_set():
            ticks += 1
            time.sleep(0.001)

    interval = sys.getswitchinterval()
    worker = threading.Thread(target=work)
    worker.start()
    try:
        while ticks == 0:
            time.sleep(0.001)
        sys.setswitchinterval(1000.0)
        standin.delay_next(type_name, member, seconds)
        before = ticks
        call()
        after = ticks
    finally:
        sys.setswitchinterval(interval)
        stop.set()
        worker.join()
    return after - before


@pytest.mark.parametrize(
    "operation, member, releases",
    [
        (lambda t: setattr(t, "trim_start_time", timedelta(1)), "put_TrimStartTime", True),
        (lambda t: t.always_reencode, "get_AlwaysReencode", True),
        (lambda t: t.add_video_effect("x"), "AddVideoEffect", True),
        (lambda t: t.video_processing_algorithm, "get_VideoProcessingAlgorithm", True),
        (lambda t: setattr(t, "video_processing_algorithm", 1), "put_VideoProcessingAlgorithm", True),
        # The constructor keeps the lock throughout.
        (lambda t: MediaTranscoder(), "ActivateInstance", False),
    ],
)
def test_the_lock_is_free_exactly_during_the_platform_call(operation, member, releases):
    transcoder = MediaTranscoder()
    operation(transcoder)  # probed beforehand: only the platform call is slowed down
    progress = progress_of_another_thread_during(lambda: operation(transcoder), TRANSCODER, member)
    assert (progress > 0) == releases


def test_a_platform_failure_after_the_unlocked_call_is_raised_with_the_lock_held():
    transcoder = MediaTranscoder()
    transcoder.always_reencode = False
    standin.fail_next(TRANSCODER, "put_AlwaysReencode", 0x80004005)

    def failing():
        with pytest.raises(OSError):
            transcoder.always_reencode = True

    assert progress_of_another_thread_during(failing, TRANSCODER, "put_AlwaysReencode") > 0
    assert transcoder.always_reencode is False
