"""Stress: many Python threads calling members of shared instances while asynchronous work
completes, handlers run on pool threads and garbage collection is forced meanwhile.

Each scenario runs in a fresh interpreter with a time-out, so that a deadlock fails the test
instead of hanging it; faulthandler dumps every thread's stack shortly before the time-out. The
work is bounded by counts, not by time: the scenario finishes when every thread has done its
share. Afterwards every completion handler has run exactly once, no handler has failed, and no
platform object is left alive once the scenario has dropped what it made.
"""

import faulthandler
import gc
import os
import random
import sys
import threading
import time
from datetime import timedelta

import pytest
from async_support import media_stream, wav_profile
from child import in_fresh_interpreter, keep_until_exit
from support import standin
from zorbic._zorbic import Array
from zorbic.windows.foundation import AsyncStatus
from zorbic.windows.foundation.collections import PropertySet
from zorbic.windows.media.transcoding import MediaTranscoder, PrepareTranscodeResult
from zorbic.windows.storage.streams import InMemoryRandomAccessStream

TIMEOUT = 240  # seconds for one scenario, far beyond its normal run (also under the sanitizers)


def _watchdog():
    """In the child: every thread's stack dumped shortly before the time-out, then exit."""
    faulthandler.dump_traceback_later(TIMEOUT - 20, exit=True)


def collector(stop):
    while not stop.is_set():
        gc.collect()
        time.sleep(0.001)


def run_threads(worker, count):
    errors = []

    def guarded(index):
        try:
            worker(index)
        except BaseException as e:  # reported by the main thread
            errors.append(f"thread {index}: {type(e).__name__}: {e}")

    stop = threading.Event()
    gc_thread = threading.Thread(target=collector, args=(stop,))
    gc_thread.start()
    threads = [threading.Thread(target=guarded, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    stop.set()
    gc_thread.join()
    return errors


def settled_live_objects():
    for _ in range(200):
        gc.collect()
        standin.wait_idle(5.0)
        live = standin.live_objects()
        if live == 0:
            return 0
        time.sleep(0.01)
    return live


def stress(scenario):
    """`scenario` in a fresh interpreter: its named results, and its output for a failure."""
    child = in_fresh_interpreter(scenario, timeout=TIMEOUT)
    return child.results, child.output()


def threads_share_instances():
    _watchdog()
    THREADS, ROUNDS = 12, 60
    transcoder, source, profile = MediaTranscoder(), media_stream(), wav_profile()
    shared_op = transcoder.prepare_stream_transcode_async(
        source, InMemoryRandomAccessStream(), profile)
    shared_result = shared_op.get()
    completed, progressed, started = [], [], []

    def on_completed(sender, status):
        # Runs on a pool thread (or the assigning one): touches the sender and the
        # shared instances, as a user's handler would.
        completed.append((sender.id, status))
        assert sender.status is status
        transcoder.trim_start_time  # the shared transcoder, from a handler
        if status is AsyncStatus.COMPLETED and isinstance(sender.get(), PrepareTranscodeResult):
            shared_result.can_transcode

    def on_progress(sender, value):
        progressed.append(value)

    def worker(index):
        rng = random.Random(index)
        destination = InMemoryRandomAccessStream()
        for round_ in range(ROUNDS):
            choice = rng.randrange(9)
            if choice == 0:
                # Within the quarter-second source, so that every prepare can succeed.
                transcoder.trim_start_time = timedelta(milliseconds=rng.randrange(100))
                transcoder.trim_stop_time = timedelta(milliseconds=rng.randrange(150, 250))
                assert isinstance(transcoder.trim_stop_time, timedelta)
            elif choice == 1:
                transcoder.always_reencode = bool(round_ & 1)
                transcoder.hardware_acceleration_enabled = not transcoder.always_reencode
                transcoder.video_processing_algorithm = round_ & 1
            elif choice == 2:
                transcoder.add_audio_effect(f"effect.{index}.{round_}")
                transcoder.add_video_effect_with_settings("v", bool(index & 1), PropertySet())
                if rng.random() < 0.3:
                    transcoder.clear_effects()
            elif choice == 3:
                op = transcoder.prepare_stream_transcode_async(source, destination, profile)
                started.append(op.id)
                op.completed = on_completed
            elif choice == 4:
                op = transcoder.prepare_stream_transcode_async(source, destination, profile)
                result = op.get()
                assert result.can_transcode in (True, False)
                assert PrepareTranscodeResult._from(result) is not None
            elif choice == 5:
                action = shared_result.transcode_async()
                action.progress = on_progress
                status = action.wait(30)
                assert status is not AsyncStatus.STARTED, status
                if status is AsyncStatus.COMPLETED:
                    assert action.get() is None
            elif choice == 6:
                op = transcoder.prepare_stream_transcode_async(source, destination, profile)
                op.cancel()
                try:
                    op.get()
                except OSError as e:
                    assert e.winerror == -2147023673, e  # canceled
            elif choice == 7:
                assert shared_op.status is AsyncStatus.COMPLETED
                assert shared_op.error_code.value == 0
                assert isinstance(shared_op.get(), PrepareTranscodeResult)
                shared_op.id, shared_result.failure_reason
            else:
                array = Array(MediaTranscoder, 4)
                array[rng.randrange(4)] = transcoder
                assert MediaTranscoder._from(transcoder) is not None
                del array

    errors = run_threads(worker, THREADS)
    assert standin.wait_idle(30.0)
    results = standin.handler_results()
    ran = sorted(i for i, _ in completed)
    del shared_op, shared_result, transcoder, source, profile
    live = settled_live_objects()
    return {"errors": errors, "started": len(started), "handlers once": ran == sorted(started),
            "failed handlers": [r for r in results if r != 0],
            "progress in range": all(0.0 <= p <= 100.0 for p in progressed), "live": live}


def test_threads_share_a_transcoder_its_results_and_operations():
    report, output = stress(threads_share_instances)
    assert report["errors"] == [], output
    assert report["started"] > 0
    assert report["handlers once"], output
    assert report["failed handlers"] == []
    assert report["progress in range"]
    assert report["live"] == 0


def waiters_handlers_and_cancels_race():
    _watchdog()
    OPERATIONS, WAITERS = 36, 4
    transcoder, source, profile = MediaTranscoder(), media_stream(), wav_profile()
    standin.hold()
    ops = [transcoder.prepare_stream_transcode_async(source, InMemoryRandomAccessStream(),
                                                     profile)
           for _ in range(OPERATIONS)]
    got, waited, handled = ops[0::3], ops[1::3], ops[2::3]
    canceled = [op for i, op in enumerate(ops) if i % 6 < 3]
    outcomes = {"get": [], "wait": [], "handler": []}
    for op in handled:
        op.completed = lambda sender, status: outcomes["handler"].append(status.name)

    def worker(index):
        rng = random.Random(index)
        if index < WAITERS:
            for op in got[index::WAITERS]:
                try:
                    outcomes["get"].append(type(op.get()).__name__)
                except OSError as e:
                    outcomes["get"].append(e.winerror)
        elif index < 2 * WAITERS:
            for op in waited[index - WAITERS::WAITERS]:
                outcomes["wait"].append(op.wait(30).name)
        elif index == 2 * WAITERS:
            for op in canceled:
                op.cancel()
                time.sleep(0.001)
            standin.release()
        else:
            for _ in range(300):
                op = rng.choice(ops)
                op.status, op.id, op.error_code
                time.sleep(0)

    errors = run_threads(worker, 2 * WAITERS + 4)
    assert standin.wait_idle(30.0)
    statuses = sorted(op.status.name for op in ops)
    del ops, got, waited, handled, canceled, op
    results = standin.handler_results()
    del transcoder, source, profile
    return {"errors": errors,
            "outcomes": {k: sorted(map(str, v)) for k, v in outcomes.items()},
            "statuses": statuses, "failed handlers": [r for r in results if r != 0],
            "live": settled_live_objects()}


def test_waiters_handlers_and_cancels_race_on_the_same_operations():
    # Held operations in three groups: each has one blocking get(), one timed wait() or one
    # Python completion handler (an operation takes one completion handler, so a second waiter
    # would be refused). Reader threads poll them meanwhile; one thread cancels half of each
    # group and then lets the work go.
    report, output = stress(waiters_handlers_and_cancels_race)
    assert report["errors"] == [], output
    assert report["outcomes"] == {
        "get": sorted([str(-2147023673)] * 6 + ["PrepareTranscodeResult"] * 6),  # canceled
        "wait": ["CANCELED"] * 6 + ["COMPLETED"] * 6,
        "handler": ["CANCELED"] * 6 + ["COMPLETED"] * 6,
    }
    assert report["statuses"] == ["CANCELED"] * 18 + ["COMPLETED"] * 18
    assert report["failed handlers"] == []
    assert report["live"] == 0


def exit_while_threads_are_busy(exit_code):
    _watchdog()
    transcoder, source, profile = MediaTranscoder(), media_stream(), wav_profile()
    prepared = transcoder.prepare_stream_transcode_async(
        source, InMemoryRandomAccessStream(), profile).get()
    busy = threading.Event()

    def worker(index):
        while True:
            action = prepared.transcode_async()
            action.progress = lambda sender, value: busy.set()
            op = transcoder.prepare_stream_transcode_async(
                source, InMemoryRandomAccessStream(), profile)
            op.completed = lambda sender, status: sender.status
            transcoder.trim_start_time = timedelta(milliseconds=index)

    for index in range(6):
        threading.Thread(target=worker, args=(index,), daemon=True).start()
    keep_until_exit(transcoder=transcoder, source=source, profile=profile, prepared=prepared)
    busy.wait(30)
    time.sleep(0.05)
    sys.exit(exit_code)


@pytest.mark.parametrize("exit_code", [0, 3])
def test_the_interpreter_exits_while_threads_and_handlers_are_busy(exit_code):
    # Threads still calling in and handlers still arriving when the main thread ends the
    # process: it ends promptly, with its status and without a fatal error.
    # The threads are still running when the process ends, so what their Python frames hold
    # is never freed: a leak checker (in the sanitizer run) would count it, so it is off here.
    options = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"]))
    result = in_fresh_interpreter(exit_while_threads_are_busy, exit_code, timeout=TIMEOUT,
                                  env={"ASAN_OPTIONS": options}, exit_status=None)
    assert result.returncode == exit_code, result.stderr
    assert "Fatal Python error" not in result.stderr, result.stderr
