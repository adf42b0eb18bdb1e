"""The protocol every member follows: exact positional argument counts, no keywords, no deletion,
one availability probe per member and process, and the interpreter lock given up for exactly
the platform call.

The members come from the catalogue (members.py). The availability answers are cached for the
life of the process, so every scenario that depends on what a probe answers runs in a fresh
interpreter (child.py).
"""

import sys
import threading
import time
from datetime import timedelta

import abi
import pytest
from child import error, in_fresh_interpreter
from members import (COUNT, METHOD_ABSENT, METHODS, NO_DELETE, PROPERTIES, PROPERTY_ABSENT,
                     TRANSCODER, param_ids)
from support import standin
from zorbic.windows.media.transcoding import MediaTranscoder

READ_ONLY = [p for p in PROPERTIES if not p.writable]
WRITABLE = [p for p in PROPERTIES if p.writable]


def wrong_counts(arity):
    return [arity - 1, arity + 1] if arity > 0 else [1, 2]


@pytest.mark.parametrize("row", METHODS, ids=param_ids(METHODS))
def test_a_method_takes_exactly_its_number_of_positional_arguments(row):
    owner = MediaTranscoder() if row.owner == "transcoder" else abi.prepared_result()
    method, arity = getattr(owner, row.name), row.arity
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


@pytest.mark.parametrize("name", [p.name for p in WRITABLE])
def test_deleting_a_property_is_refused(name):
    transcoder = MediaTranscoder()
    before = getattr(transcoder, name)
    with pytest.raises(AttributeError) as caught:
        delattr(transcoder, name)
    assert str(caught.value) == NO_DELETE
    assert getattr(transcoder, name) == before


@pytest.mark.parametrize("name", [p.name for p in READ_ONLY])
def test_the_result_properties_are_read_only(name):
    result = abi.prepared_result()
    for change in (lambda: setattr(result, name, 1), lambda: delattr(result, name)):
        with pytest.raises(AttributeError) as caught:
            change()
        assert "not writable" in str(caught.value)


def _targets():
    """In a fresh interpreter: the member's owner for each row, and the query counter."""
    transcoder, result = MediaTranscoder(), abi.prepared_result()
    return lambda row: transcoder if row.owner == "transcoder" else result


def absent_members_refused():
    # Each member in turn is the only one reported absent, so a member that probed another
    # member's name, or another arity, would still work.
    target, queries = _targets(), standin.api_queries
    rows = {}
    for row in METHODS:
        standin.reset_present()
        standin.set_present(*row.probe, False, row.arity)
        method, args = getattr(target(row), row.name), [None] * row.arity
        start = queries()
        rows[row.name] = steps = {"wrong count": [error(method, *args, None), queries() - start]}
        steps["first call"] = [error(method, *args), queries() - start]
        steps["second call"] = [error(method, *args), queries() - start]
        standin.reset_present()
        steps["after the reset"] = [error(method, *args), queries() - start]
    for row in PROPERTIES:
        standin.reset_present()
        standin.set_present(*row.probe, False)
        obj, name = target(row), row.name
        value = row.valid(None) if row.writable else None
        start = queries()
        rows[name] = steps = {}
        if row.writable:
            steps["delete"] = [error(delattr, obj, name), queries() - start]
        steps["first read"] = [error(getattr, obj, name), queries() - start]
        steps["second read"] = [error(getattr, obj, name), queries() - start]
        if row.writable:
            steps["first write"] = [error(setattr, obj, name, value), queries() - start]
            steps["second write"] = [error(setattr, obj, name, value), queries() - start]
        standin.reset_present()
        steps["read after the reset"] = [error(getattr, obj, name), queries() - start]
    return rows


def test_a_member_absent_from_this_windows_is_refused_with_its_own_cache():
    outcome = in_fresh_interpreter(absent_members_refused).results
    count = ["TypeError", COUNT]
    for row in METHODS:
        absent = ["AttributeError", METHOD_ABSENT.format(row.arity)]
        # Count refused before any probe; one probe; the answer kept, also after the reset.
        assert outcome[row.name] == {"wrong count": [count, 0], "first call": [absent, 1],
                                     "second call": [absent, 1],
                                     "after the reset": [absent, 1]}, row.name
    absent = ["AttributeError", PROPERTY_ABSENT]
    for row in PROPERTIES:
        expected = {"first read": [absent, 1], "second read": [absent, 1],
                    "read after the reset": [absent, 1]}
        if row.writable:
            # Deletion refused before any probe; the setter probes on its own, once.
            expected |= {"delete": [["AttributeError", NO_DELETE], 0],
                         "first write": [absent, 2], "second write": [absent, 2],
                         "read after the reset": [absent, 2]}
        assert outcome[row.name] == expected, row.name


def absent_overload():
    t = MediaTranscoder()
    standin.set_present(TRANSCODER, "AddAudioEffect", False, 3)
    return {"with settings": error(t.add_audio_effect_with_settings, "x", True, None),
            "without": error(t.add_audio_effect, "x")}


def test_an_overload_absent_from_this_windows_leaves_the_other_one_working():
    outcome = in_fresh_interpreter(absent_overload).results
    assert outcome == {"with settings": ["AttributeError", METHOD_ABSENT.format(3)],
                       "without": None}


def availability_queries_per_call():
    target, queries = _targets(), standin.api_queries

    def delta(action, *args):
        start = queries()
        error(action, *args)
        return queries() - start

    rows = {}
    for row in METHODS:
        method, args = getattr(target(row), row.name), [None] * row.arity
        rows[row.name] = [delta(method, *args), delta(method, *args)]
    for row in PROPERTIES:
        obj = target(row)
        rows[row.name] = [delta(getattr, obj, row.name), delta(getattr, obj, row.name)]
        if row.writable:
            value = row.valid(None)
            rows[row.name] += [delta(setattr, obj, row.name, value),
                               delta(setattr, obj, row.name, value)]
    return rows


def test_each_member_asks_for_its_availability_once_per_process():
    outcome = in_fresh_interpreter(availability_queries_per_call).results
    for row in METHODS:
        assert outcome[row.name] == [1, 0], row.name
    for row in PROPERTIES:
        assert outcome[row.name] == ([1, 0, 1, 0] if row.writable else [1, 0]), row.name


def failed_probe():
    t = MediaTranscoder()
    standin.fail_activation("Windows.Foundation.Metadata.ApiInformation", 0x80040154)
    first = error(t.clear_effects)
    standin.fail_activation("Windows.Foundation.Metadata.ApiInformation", None)
    start = standin.api_queries()
    second = error(t.clear_effects)
    probed = standin.api_queries() - start
    standin.fail_next("Windows.Foundation.Metadata.ApiInformation", "IsPropertyPresent",
                      0x80004005)
    third = error(getattr, t, "always_reencode")
    start = standin.api_queries()
    fourth = error(getattr, t, "always_reencode")
    return {"activation fails": first[0], "next call": second, "its probes": probed,
            "probe fails": third[0], "next read": fourth,
            "its probes then": standin.api_queries() - start}


def test_a_failed_probe_stores_nothing_and_the_next_call_probes_again():
    assert in_fresh_interpreter(failed_probe).results == {
        "activation fails": "OSError", "next call": None, "its probes": 1,
        "probe fails": "OSError", "next read": None, "its probes then": 1}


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
