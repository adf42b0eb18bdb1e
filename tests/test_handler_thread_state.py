"""The Python thread state of a platform thread that runs handlers: one for all its calls, given
back when the thread ends, left alone once the interpreter exits; a Python thread's handlers run
in that thread's own state.

The native threads that end come from the test-only extension _thread_probe, whose threads
invoke the runtime's own progress handler objects (with None for the action)."""

import gc
import threading
import weakref

import pytest
from async_support import prepared_result
from child import in_fresh_interpreter, keep_until_exit
from support import native_module, standin

CALLS = 50


@pytest.fixture(scope="module")
def probe():
    return native_module("_thread_probe")


class Marker:
    """What a callback leaves in its thread's threading.local."""


class Recorder:
    """The callable: per call, the thread, its threading object, and whether the threading.local
    value an earlier call on the same thread left is still there (it leaves one when not)."""

    def __init__(self):
        self.local = threading.local()
        self.calls = []
        self.markers = []  # weak references to every value left

    def __call__(self, sender, value):
        marker = getattr(self.local, "marker", None)
        self.calls.append((threading.get_ident(), threading.current_thread(), marker is not None))
        if marker is None:
            self.local.marker = marker = Marker()
            self.markers.append(weakref.ref(marker))

    def by_thread(self):
        seen = {}
        for ident, thread, kept in self.calls:
            seen.setdefault(ident, []).append((thread, kept))
        return seen


def assert_one_state_per_thread(recorder):
    """Every thread's first call found no value and every later one found it, in the same
    threading object."""
    for calls in recorder.by_thread().values():
        assert [kept for _, kept in calls] == [False] + [True] * (len(calls) - 1)
        assert all(thread is calls[0][0] for thread, _ in calls)


def test_a_pool_threads_progress_calls_share_one_thread_state():
    recorder = Recorder()
    prepared = prepared_result()
    standin.delay_next("Windows.Storage.Streams.InMemoryRandomAccessStream", "ReadAt", 0.5)
    action = prepared.transcode_async()
    action.progress = recorder
    action.get()
    standin.wait_idle()
    assert len(recorder.calls) > 1, "too few progress reports to compare"
    assert threading.get_ident() not in recorder.by_thread()
    assert_one_state_per_thread(recorder)


def test_a_platform_thread_that_ends_gives_its_thread_state_back(probe):
    recorder = Recorder()
    threads = 3
    for _ in range(threads):
        assert probe.calls_on_a_new_thread(recorder, CALLS) == CALLS
    # One state per thread, each made afresh (a thread's value is never seen on the next one).
    assert len(recorder.calls) == threads * CALLS
    assert [kept for _, _, kept in recorder.calls] == ([False] + [True] * (CALLS - 1)) * threads
    assert len(recorder.markers) == threads
    # Each thread's state was cleared when the thread ended, dropping what it held.
    gc.collect()
    assert [marker() for marker in recorder.markers] == [None] * threads


def test_a_python_threads_handler_calls_run_in_its_own_thread_state(probe):
    recorder = Recorder()
    results = {}

    def python_thread():
        recorder.local.marker = Marker()  # left by the thread's own Python code
        results["accepted"] = probe.calls_on_this_thread(recorder, CALLS)
        results["still there"] = recorder.local.marker is not None

    thread = threading.Thread(target=python_thread)
    thread.start()
    thread.join()
    assert results == {"accepted": CALLS, "still there": True}
    assert [(thread_object, kept) for _, thread_object, kept in recorder.calls] == (
        [(thread, True)] * CALLS)
    assert recorder.markers == []  # no call ran in a state of its own


def callbacks_on_many_pool_threads_then_exit(operations):
    """Progress handlers run on `operations` pool threads at once, each leaving a value in its
    kept thread state that reports its end; then the interpreter exits at once."""
    import os

    from zorbic import standin
    from async_support import prepared_result

    prepared = [prepared_result() for _ in range(operations)]
    # Each transcode's first read waits, so that all of them run at once, each on a pool thread
    # of its own, and each has its handler before it reports progress.
    standin.delay_next("Windows.Storage.Streams.InMemoryRandomAccessStream", "ReadAt", 0.3,
                       count=operations)
    recorder = Recorder()

    class Reporting:
        def __del__(self, write=os.write):
            write(1, b"LOCAL VALUE DROPPED\n")

    def progress(sender, value):
        recorder(sender, value)
        if not hasattr(recorder.local, "reporting"):
            recorder.local.reporting = Reporting()

    actions = [result.transcode_async() for result in prepared]
    for action in actions:
        action.progress = progress
    for action in actions:
        action.get()
    keep_until_exit(recorder=recorder, actions=actions)
    return {"threads": len(recorder.by_thread()), "calls": len(recorder.calls)}


def callbacks_then_threads_end_at_exit(threads):
    """Native threads whose handlers ran end while the interpreter exits or after it has."""
    from support import native_module

    probe = native_module("_thread_probe")
    recorder = Recorder()
    accepted = [probe.calls_then_end_at_exit(recorder, CALLS) for _ in range(threads)]
    keep_until_exit(recorder=recorder)
    return {"accepted": accepted, "threads": len(recorder.by_thread())}


def test_exit_right_after_callbacks_on_many_pool_threads():
    operations = 8
    ended = in_fresh_interpreter(callbacks_on_many_pool_threads_then_exit, operations,
                                 timeout=60)
    assert ended.results["threads"] > 1, ended.output()
    assert ended.results["calls"] >= operations
    assert "Fatal" not in ended.stderr and "Traceback" not in ended.stderr, ended.stderr
    # The interpreter's finalisation cleared the kept states (and with them their values).
    assert ended.stdout.count("LOCAL VALUE DROPPED") == ended.results["threads"], ended.output()


def test_platform_threads_that_end_during_exit_leave_their_state_alone():
    threads = 6
    ended = in_fresh_interpreter(callbacks_then_threads_end_at_exit, threads, timeout=60)
    assert ended.results == {"accepted": [CALLS] * threads, "threads": threads}
    assert "Fatal" not in ended.stderr and "Traceback" not in ended.stderr, ended.stderr
