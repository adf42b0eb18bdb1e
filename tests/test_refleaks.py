"""Reference leaks: every member of MediaTranscoder, PrepareTranscodeResult and the asynchronous
host types, called many times in a loop on its success path and on each of its failure paths
(wrong counts, wrong types, deletion, refused reads, platform failures, absent members), leaves
the interpreter's count of allocated blocks and the stand-in's count of live platform objects
where they were.

A leak grows with the number of calls. Each case is warmed up (the interpreter fills its caches
on first use), then runs a short loop and one four times as long; neither may grow either count
by more than a small fixed slack. Release builds have no sys.gettotalrefcount, so a leaked
reference shows as the blocks of the objects it keeps alive. Under PYTHONMALLOC=malloc (the
sanitizer and memcheck runs) the interpreter counts no blocks: there the live platform objects
are still compared, and the leak checkers of those runs see the memory.

``growth`` and ``assert_flat`` are also imported by the fresh interpreter of the absent-member
case, since the answers of ApiInformation are kept per process.
"""

import asyncio
import gc
import sys
import time
from datetime import timedelta

import abi
import pytest
import standin
from async_support import ACTION, INFO, OPERATION, media_stream, run_scenario, wav_profile
from zorbic._zorbic import Array
from zorbic.windows.foundation.collections import PropertySet
from zorbic.windows.media.core import MediaSource
from zorbic.windows.media.transcoding import MediaTranscoder, PrepareTranscodeResult
from zorbic.windows.storage.streams import InMemoryRandomAccessStream

TRANSCODER = "Windows.Media.Transcoding.MediaTranscoder"
RESULT = "Windows.Media.Transcoding.PrepareTranscodeResult"
ACCESS_DENIED = 0x80070005
OUT_OF_MEMORY = 0x8007000E

WARMUP = 20
WARMUP_ASYNCIO = 1500  # asyncio's loop settles its own bookkeeping over the first thousand awaits
SHORT = 150  # calls of a cheap case; the long loop makes four times as many
SHORT_ASYNC = 40  # calls of a case that starts platform work each time
SLACK_BLOCKS = 24  # caches and free lists that settle at a fixed size
COUNTS_BLOCKS = sys.getallocatedblocks() > 0


def quiet():
    """Collects garbage and waits until the pool is idle and the live count holds still (pool
    threads drop their last references a moment after the work they ran); the live count."""
    previous = standin.live_objects()
    deadline = time.monotonic() + 5.0
    while True:
        gc.collect()
        standin.wait_idle(5.0)
        live = standin.live_objects()
        if live == previous or time.monotonic() > deadline:
            return live
        previous = live
        time.sleep(0.005)


def growth(call, calls):
    """(blocks, live platform objects) gained over `calls` calls of `call`."""
    live = quiet()
    blocks = sys.getallocatedblocks()
    for _ in range(calls):
        call()
    after = quiet()
    return sys.getallocatedblocks() - blocks, after - live


def assert_flat(call, short=SHORT, warmup=WARMUP):
    """No growth of live platform objects over a short loop and two long ones, and at least one
    of them within the slack of blocks: a leak grows each of them, while the interpreter's free
    lists and caches fill now and then, and not again."""
    for _ in range(warmup):
        call()
    rounds = [growth(call, short), growth(call, 4 * short), growth(call, 4 * short)]
    report = (f"growth (blocks, platform objects) over {short}, {4 * short} and {4 * short} "
              f"calls: {rounds}")
    assert all(live == 0 for _, live in rounds), "platform objects leaked; " + report
    if COUNTS_BLOCKS:
        assert min(blocks for blocks, _ in rounds) <= SLACK_BLOCKS, "blocks leaked; " + report


def outcome(kind, call, *args):
    """A call of `call(*args)` that must raise `kind` (None: must return)."""

    def run():
        try:
            call(*args)
        except BaseException as error:
            if kind is None or not isinstance(error, kind):
                raise
            return
        if kind is not None:
            raise AssertionError(f"{call} returned instead of raising {kind}")

    return run


def failing(type_name, member, kind, call, *args, code=ACCESS_DENIED, message="refused"):
    """`call(*args)` with the next platform call of `member` on `type_name` failing."""
    expected = outcome(kind, call, *args)

    def run():
        standin.fail_next(type_name, member, code, message)
        expected()
        if code == OUT_OF_MEMORY:
            # Not a platform error to Python: the error information stays with the thread, as
            # on Windows, until the next failure replaces it. Taken away, so that the last one
            # isn't counted as alive after the test.
            abi.take_error_info()

    return run


class World:
    """Shared instances of every kind the members take or give, made once per test."""

    def __init__(self, action=True):
        self.transcoder = MediaTranscoder()
        self.source = media_stream()
        self.destination = InMemoryRandomAccessStream()
        self.profile = wav_profile()
        self.settings = PropertySet()
        self.media_source = MediaSource.create_from_stream(media_stream(), "audio/wav")
        self.done = {"operation": self.prepare(), "action": None}
        self.result = self.done["operation"].get()
        if action:
            self.done["action"] = self.result.transcode_async()
            self.done["action"].get()
        self.loop = asyncio.new_event_loop()

    def prepare(self):
        return self.transcoder.prepare_stream_transcode_async(
            self.source, self.destination, self.profile)

    def fresh(self, kind):
        """A new operation or action, running or just finished."""
        return self.prepare() if kind == "operation" else self.result.transcode_async()

    def close(self):
        # The test item keeps its fixture values until its teardown ends, after the leak check
        # of conftest.py: what the world holds is dropped here.
        self.loop.close()
        self.__dict__.clear()


@pytest.fixture
def world():
    made = World()
    yield made
    made.close()


def set_attr(obj, name, value):
    setattr(obj, name, value)


def del_attr(obj, name):
    delattr(obj, name)


def properties():
    """(name, a value to write, its platform getter and setter, the interface type it lands on)."""
    return [
        ("trim_start_time", timedelta(seconds=1), "get_TrimStartTime", "put_TrimStartTime"),
        ("trim_stop_time", timedelta(seconds=2), "get_TrimStopTime", "put_TrimStopTime"),
        ("hardware_acceleration_enabled", True, "get_HardwareAccelerationEnabled",
         "put_HardwareAccelerationEnabled"),
        ("always_reencode", False, "get_AlwaysReencode", "put_AlwaysReencode"),
        ("video_processing_algorithm", 1, "get_VideoProcessingAlgorithm",
         "put_VideoProcessingAlgorithm"),
    ]


class RaisingBool:
    def __bool__(self):
        raise ArithmeticError("no truth")


def transcoder_cases():
    cases = {
        "construct": lambda w: outcome(None, MediaTranscoder),
        "construct with an argument": lambda w: outcome(TypeError, MediaTranscoder, 1),
        "construct with a keyword": lambda w: outcome(TypeError, lambda: MediaTranscoder(x=1)),
        "construct, activation fails": lambda w: failing(
            TRANSCODER, "ActivateInstance", PermissionError, MediaTranscoder),
        "construct, out of memory": lambda w: failing(
            TRANSCODER, "ActivateInstance", MemoryError, MediaTranscoder, code=OUT_OF_MEMORY),
        "_from": lambda w: outcome(None, MediaTranscoder._from, w.transcoder),
        "_from None": lambda w: outcome(None, MediaTranscoder._from, None),
        "_from a str": lambda w: outcome(TypeError, MediaTranscoder._from, "x"),
        "_from another class": lambda w: outcome(OSError, MediaTranscoder._from, w.settings),
        "_from, query fails": lambda w: failing(
            TRANSCODER, "QueryInterface", PermissionError, MediaTranscoder._from, w.transcoder),
        "_assign_array_": lambda w: outcome(None, Array, MediaTranscoder, 3),
        "_assign_array_ of a list": lambda w: outcome(
            TypeError, MediaTranscoder._assign_array_, []),
        "array element": lambda w: outcome(
            None, lambda: Array(MediaTranscoder, 1).__setitem__(0, w.transcoder)),
        "array element of another class": lambda w: outcome(
            OSError, lambda: Array(MediaTranscoder, 1).__setitem__(0, w.settings)),
        "clear_effects": lambda w: outcome(None, w.transcoder.clear_effects),
        "clear_effects with an argument": lambda w: outcome(
            TypeError, w.transcoder.clear_effects, 1),
        "clear_effects fails": lambda w: failing(
            TRANSCODER, "ClearEffects", PermissionError, w.transcoder.clear_effects),
        "prepare_stream_transcode_async": lambda w: outcome(None, w.prepare),
        "prepare_stream_transcode_async of None": lambda w: outcome(
            OSError, w.transcoder.prepare_stream_transcode_async, None, None, None),
        "prepare_stream_transcode_async of a str": lambda w: outcome(
            TypeError, w.transcoder.prepare_stream_transcode_async, w.source, "x", w.profile),
        "prepare_stream_transcode_async, two arguments": lambda w: outcome(
            TypeError, w.transcoder.prepare_stream_transcode_async, w.source, w.destination),
        "prepare_stream_transcode_async fails": lambda w: failing(
            TRANSCODER, "PrepareStreamTranscodeAsync", PermissionError, w.prepare),
        "prepare_file_transcode_async of the wrong kinds": lambda w: outcome(
            OSError, w.transcoder.prepare_file_transcode_async, w.settings, None, w.profile),
        "prepare_file_transcode_async of None": lambda w: outcome(
            OSError, w.transcoder.prepare_file_transcode_async, None, None, None),
        "prepare_file_transcode_async fails": lambda w: failing(
            TRANSCODER, "PrepareFileTranscodeAsync", PermissionError,
            w.transcoder.prepare_file_transcode_async, None, None, None),
        "prepare_media_stream_source_transcode_async": lambda w: outcome(
            None, w.transcoder.prepare_media_stream_source_transcode_async,
            w.media_source, w.destination, w.profile),
        "prepare_media_stream_source_transcode_async, query fails": lambda w: failing(
            TRANSCODER, "QueryInterface", PermissionError,
            w.transcoder.prepare_media_stream_source_transcode_async,
            w.media_source, w.destination, w.profile),
        "prepare_media_stream_source_transcode_async fails": lambda w: failing(
            TRANSCODER, "PrepareMediaStreamSourceTranscodeAsync", PermissionError,
            w.transcoder.prepare_media_stream_source_transcode_async,
            w.media_source, w.destination, w.profile),
    }
    for effect in ("audio", "video"):
        add = f"add_{effect}_effect"
        platform = f"Add{effect.capitalize()}Effect"
        cases.update({
            add: lambda w, a=add: outcome(None, getattr(w.transcoder, a), "Windows.Effect"),
            f"{add} of bytes": lambda w, a=add: outcome(TypeError, getattr(w.transcoder, a), b"x"),
            f"{add} with no argument": lambda w, a=add: outcome(
                TypeError, getattr(w.transcoder, a)),
            f"{add} fails": lambda w, a=add, p=platform: failing(
                TRANSCODER, p, PermissionError, getattr(w.transcoder, a), "x"),
            f"{add}_with_settings": lambda w, a=add: outcome(
                None, getattr(w.transcoder, a + "_with_settings"), "x", True, w.settings),
            f"{add}_with_settings, raising truth": lambda w, a=add: outcome(
                ArithmeticError, getattr(w.transcoder, a + "_with_settings"), "x", RaisingBool(),
                None),
            f"{add}_with_settings of a str": lambda w, a=add: outcome(
                TypeError, getattr(w.transcoder, a + "_with_settings"), "x", True, "settings"),
            f"{add}_with_settings fails": lambda w, a=add, p=platform: failing(
                TRANSCODER, p + "WithSettings", PermissionError,
                getattr(w.transcoder, a + "_with_settings"), "x", False, None),
        })
    for name, value, get, put in properties():
        cases.update({
            f"{name} read": lambda w, n=name: outcome(None, getattr, w.transcoder, n),
            f"{name} write": lambda w, n=name, v=value: outcome(None, set_attr, w.transcoder, n, v),
            f"{name} write of the wrong kind": lambda w, n=name, v=value: outcome(
                (TypeError, ArithmeticError), set_attr, w.transcoder, n,
                RaisingBool() if isinstance(v, bool) else "x"),
            f"{name} delete": lambda w, n=name: outcome(AttributeError, del_attr, w.transcoder, n),
            f"{name} read fails": lambda w, n=name, g=get: failing(
                TRANSCODER, g, PermissionError, getattr, w.transcoder, n),
            f"{name} write fails": lambda w, n=name, p=put, v=value: failing(
                TRANSCODER, p, MemoryError, set_attr, w.transcoder, n, v, code=OUT_OF_MEMORY),
        })
    cases["video_processing_algorithm, query fails"] = lambda w: failing(
        TRANSCODER, "QueryInterface", PermissionError, getattr, w.transcoder,
        "video_processing_algorithm")
    cases["video_processing_algorithm write of 2**31"] = lambda w: outcome(
        OverflowError, set_attr, w.transcoder, "video_processing_algorithm", 2**31)
    return cases


def result_cases():
    return {
        "construct": lambda w: outcome(TypeError, PrepareTranscodeResult),
        "can_transcode": lambda w: outcome(None, getattr, w.result, "can_transcode"),
        "can_transcode fails": lambda w: failing(
            RESULT, "get_CanTranscode", PermissionError, getattr, w.result, "can_transcode"),
        "can_transcode write": lambda w: outcome(
            AttributeError, set_attr, w.result, "can_transcode", True),
        "failure_reason": lambda w: outcome(None, getattr, w.result, "failure_reason"),
        "failure_reason fails": lambda w: failing(
            RESULT, "get_FailureReason", PermissionError, getattr, w.result, "failure_reason"),
        "transcode_async": lambda w: outcome(None, w.result.transcode_async),
        "transcode_async with an argument": lambda w: outcome(
            TypeError, w.result.transcode_async, None),
        "transcode_async fails": lambda w: failing(
            RESULT, "TranscodeAsync", MemoryError, w.result.transcode_async, code=OUT_OF_MEMORY),
        "_from": lambda w: outcome(None, PrepareTranscodeResult._from, w.result),
        "_from a transcoder": lambda w: outcome(
            OSError, PrepareTranscodeResult._from, w.transcoder),
        "_assign_array_": lambda w: outcome(None, Array, PrepareTranscodeResult, 2),
        "_assign_array_ of an int": lambda w: outcome(
            TypeError, PrepareTranscodeResult._assign_array_, 1),
    }


def async_cases(kind):
    """Cases of one host type; `kind` is "operation" or "action"."""
    generic = OPERATION if kind == "operation" else ACTION
    ok = None if kind == "action" else PrepareTranscodeResult

    def assign(w, name):
        target = w.fresh(kind)
        setattr(target, name, lambda sender, value: None)

    def assign_twice(w):
        target = w.fresh(kind)
        target.completed = lambda *args: None
        with pytest.raises(OSError):
            target.completed = lambda *args: None

    def closed(w):
        target = w.fresh(kind)
        target.get()
        target.close()
        with pytest.raises(OSError):  # a closed operation refuses what it no longer has
            target.status

    def canceled(w):
        standin.hold()
        try:
            target = w.fresh(kind)
            target.cancel()
        finally:
            standin.release()
        with pytest.raises(OSError):
            target.get()

    def sta(w):
        standin.set_apartment(0)
        try:
            with pytest.raises(RuntimeError):
                w.done[kind].get()
            with pytest.raises(RuntimeError):
                w.done[kind].wait(0)
        finally:
            standin.clear_apartment()

    def wait_failing(w, type_name, member):
        # Held running: a finished operation's wait gives its status without a handler.
        standin.hold()
        try:
            failing(type_name, member, PermissionError, w.fresh(kind).wait, 10)()
        finally:
            standin.release()

    async def awaited(target):
        return await target

    def await_done(w):
        value = w.loop.run_until_complete(awaited(w.fresh(kind)))
        assert ok is None and value is None or isinstance(value, ok)

    def await_failing(w):
        target = w.fresh(kind)
        standin.wait_idle(10.0)  # finished; a wait would take the one completion handler
        standin.fail_next(generic, "GetResults", ACCESS_DENIED)
        with pytest.raises(PermissionError):
            w.loop.run_until_complete(awaited(target))

    cases = {
        "cancel": lambda w: outcome(None, w.done[kind].cancel),
        "cancel with an argument": lambda w: outcome(TypeError, w.done[kind].cancel, 1),
        "cancel fails": lambda w: failing(INFO, "Cancel", PermissionError, w.done[kind].cancel),
        "close, then read": lambda w: lambda: closed(w),
        "close fails": lambda w: failing(INFO, "Close", PermissionError, w.done[kind].close),
        "get_results": lambda w: outcome(None, w.done[kind].get_results),
        "get_results with an argument": lambda w: outcome(TypeError, w.done[kind].get_results, 1),
        "get_results fails": lambda w: failing(
            generic, "GetResults", PermissionError, w.done[kind].get_results),
        "completed write": lambda w: lambda: assign(w, "completed"),
        "completed write twice": lambda w: lambda: assign_twice(w),
        "completed write fails": lambda w: failing(
            generic, "put_Completed", PermissionError, set_attr, w.done[kind], "completed", print),
        "completed read": lambda w: outcome(
            NotImplementedError, getattr, w.done[kind], "completed"),
        "completed read fails": lambda w: failing(
            generic, "get_Completed", PermissionError, getattr, w.done[kind], "completed"),
        "completed delete": lambda w: outcome(AttributeError, del_attr, w.done[kind], "completed"),
        "error_code": lambda w: outcome(None, getattr, w.done[kind], "error_code"),
        "error_code fails": lambda w: failing(
            INFO, "get_ErrorCode", PermissionError, getattr, w.done[kind], "error_code"),
        "id": lambda w: outcome(None, getattr, w.done[kind], "id"),
        "id fails": lambda w: failing(INFO, "get_Id", PermissionError, getattr, w.done[kind], "id"),
        "status": lambda w: outcome(None, getattr, w.done[kind], "status"),
        "status fails": lambda w: failing(
            INFO, "get_Status", PermissionError, getattr, w.done[kind], "status"),
        "get": lambda w: outcome(None, w.done[kind].get),
        "get of a fresh one": lambda w: lambda: w.fresh(kind).get(),
        "get of a canceled one": lambda w: lambda: canceled(w),
        "get, status fails": lambda w: failing(
            INFO, "get_Status", PermissionError, w.done[kind].get),
        "get, results fail": lambda w: failing(
            generic, "GetResults", PermissionError, w.done[kind].get),
        "get and wait in a single-threaded apartment": lambda w: lambda: sta(w),
        "wait": lambda w: lambda: w.fresh(kind).wait(10),
        "wait of a str": lambda w: outcome(TypeError, w.done[kind].wait, "1"),
        "wait of a negative time": lambda w: outcome(ValueError, w.done[kind].wait, -1.0),
        "wait of infinity": lambda w: outcome(OverflowError, w.done[kind].wait, float("inf")),
        "wait, handler refused": lambda w: lambda: wait_failing(w, generic, "put_Completed"),
        "wait, no event": lambda w: lambda: wait_failing(w, "kernel32", "CreateEventW"),
        "await": lambda w: lambda: await_done(w),
        "await of a failing one": lambda w: lambda: await_failing(w),
    }
    if kind == "action":
        cases.update({
            "progress write": lambda w: lambda: assign(w, "progress"),
            "progress write fails": lambda w: failing(
                generic, "put_Progress", PermissionError, set_attr, w.done[kind], "progress",
                print),
            "progress read": lambda w: outcome(
                NotImplementedError, getattr, w.done[kind], "progress"),
            "progress read fails": lambda w: failing(
                generic, "get_Progress", PermissionError, getattr, w.done[kind], "progress"),
            "progress delete": lambda w: outcome(
                AttributeError, del_attr, w.done[kind], "progress"),
        })
    return cases


# Cases that start platform work on every call run shorter loops.
STARTS_WORK = ("prepare_stream_transcode_async", "prepare_media_stream_source_transcode_async",
               "transcode_async", "write", "fresh", "canceled", "close, then read", "wait",
               "await")


def table():
    rows = []
    for group, cases in [("MediaTranscoder", transcoder_cases()),
                         ("PrepareTranscodeResult", result_cases()),
                         ("operation", async_cases("operation")),
                         ("action", async_cases("action"))]:
        for name, make in cases.items():
            rows.append(pytest.param(make, id=f"{group}: {name}"))
    return rows


@pytest.mark.parametrize("make", table())
def test_a_member_called_in_a_loop_leaks_nothing(world, make, request):
    name = request.node.callspec.id
    short = SHORT_ASYNC if any(word in name for word in STARTS_WORK) else SHORT
    assert_flat(make(world), short, WARMUP_ASYNCIO if "await" in name else WARMUP)


# Members told absent, and the calls that meet the refusal. TranscodeAsync has a group of its
# own: the other group needs it present, to start the action whose members it refuses.
ABSENT = {
    "every member but TranscodeAsync": (
        {
            TRANSCODER: ["AddAudioEffect", "AddVideoEffect", "ClearEffects",
                         "PrepareFileTranscodeAsync", "PrepareMediaStreamSourceTranscodeAsync",
                         "TrimStartTime", "TrimStopTime", "HardwareAccelerationEnabled",
                         "AlwaysReencode", "VideoProcessingAlgorithm"],
            RESULT: ["CanTranscode", "FailureReason"],
            INFO: ["Cancel", "Close"],
            OPERATION: ["GetResults"],
            ACTION: ["GetResults"],
        },
        {
            "add_audio_effect": "t.add_audio_effect('x')",
            "add_video_effect_with_settings": "t.add_video_effect_with_settings('x', 1, None)",
            "clear_effects": "t.clear_effects()",
            "prepare_file_transcode_async": "t.prepare_file_transcode_async(None, None, None)",
            "prepare_media_stream_source_transcode_async":
                "t.prepare_media_stream_source_transcode_async(None, None, None)",
            "trim_start_time": "t.trim_start_time",
            "trim_stop_time write": "set_attr(t, 'trim_stop_time', timedelta(0))",
            "hardware_acceleration_enabled": "t.hardware_acceleration_enabled",
            "always_reencode write": "set_attr(t, 'always_reencode', True)",
            "video_processing_algorithm": "t.video_processing_algorithm",
            "can_transcode": "r.can_transcode",
            "failure_reason": "r.failure_reason",
            "operation cancel": "operation.cancel()",
            "operation close": "operation.close()",
            "operation get_results": "operation.get_results()",
            "action cancel": "action.cancel()",
            "action get_results": "action.get_results()",
        },
    ),
    "TranscodeAsync": ({RESULT: ["TranscodeAsync"]}, {"transcode_async": "r.transcode_async()"}),
}


@pytest.mark.parametrize("group", ABSENT)
def test_absent_members_refused_in_a_loop_leak_nothing(group):
    # ApiInformation's answers are kept per process: a fresh interpreter, whose world is made
    # before the members are told absent and which asks about them only afterwards.
    absent, calls = ABSENT[group]
    result = run_scenario(
        f"""
        import standin
        from datetime import timedelta
        from test_refleaks import World, assert_flat, outcome, set_attr
        world = World(action={"TranscodeAsync" not in absent.get(RESULT, [])})
        t, r = world.transcoder, world.result
        operation, action = world.done["operation"], world.done["action"]
        for type_name, members in {absent!r}.items():
            for member in members:
                standin.set_present(type_name, member, False)
        for name, call in {calls!r}.items():
            assert_flat(outcome(AttributeError, lambda: eval(call)))
        world.close()
        print("flat", len({calls!r}))
        """,
        timeout=120,
    )
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout.split() == ["flat", str(len(calls))]
