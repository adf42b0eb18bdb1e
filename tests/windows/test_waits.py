"""Waiting for operations on Windows: get() and wait() without the interpreter lock (another
Python thread runs meanwhile), await in asyncio with a task's cancel reaching the platform's
Cancel, completion and progress handlers on the system's (Wine's) pool threads, and Ctrl-C in
get(). (On the stand-in: test_blocking_wait.py, test_async_operations.py, test_handlers.py,
test_handler_thread_state.py, test_interrupting_waits.py.)"""

import asyncio
import signal
import threading
import time

import pytest
import script
from helpers import (ACTION, CANCELED, E_ILLEGAL_DELEGATE_ASSIGNMENT, OPERATION, start_prepare,
                     system_text, wait_until, waiting_for_completion)
from zorbic.windows.foundation import AsyncStatus
from zorbic.windows.media.transcoding import PrepareTranscodeResult


def releaser(before, generic=OPERATION, then=script.release):
    """A Python thread that, once a completion handler has been assigned (the wait has begun),
    records that it ran and calls `then`. If the wait held the interpreter lock, this thread
    could not run, and the wait would never end."""
    ran = []

    def run():
        if wait_until(lambda: waiting_for_completion(before, generic)):
            ran.append(threading.get_native_id())
        then()

    thread = threading.Thread(target=run)
    thread.start()
    return thread, ran


def test_get_waits_without_the_lock_while_another_thread_runs(tmp_path):
    operation = start_prepare(tmp_path, hold=True)
    thread, ran = releaser(script.calls(OPERATION, "put_Completed"))
    result = operation.get()
    thread.join()
    assert ran and isinstance(result, PrepareTranscodeResult)


def test_wait_waits_without_the_lock_and_returns_the_status(tmp_path):
    operation = start_prepare(tmp_path, hold=True)
    thread, ran = releaser(script.calls(OPERATION, "put_Completed"))
    assert operation.wait(60) is AsyncStatus.COMPLETED
    thread.join()
    assert ran


@pytest.mark.parametrize("timeout", [0, 0.05])
def test_a_wait_that_runs_out_returns_started_and_leaves_the_work_running(tmp_path, timeout):
    operation = start_prepare(tmp_path, hold=True)
    assert operation.wait(timeout) is AsyncStatus.STARTED
    script.release()
    assert script.wait_idle()
    assert operation.status is AsyncStatus.COMPLETED
    assert isinstance(operation.get_results(), PrepareTranscodeResult)


def test_the_action_waits_without_the_lock_too(tmp_path):
    result = start_prepare(tmp_path).get()
    script.hold()
    action = result.transcode_async()
    thread, ran = releaser(script.calls(ACTION, "put_Completed"), ACTION)
    assert action.get() is None
    thread.join()
    assert ran


def test_get_of_a_canceled_operation_raises_the_canceled_error(tmp_path):
    operation = start_prepare(tmp_path, hold=True)
    operation.cancel()
    script.release()
    with pytest.raises(OSError) as raised:
        operation.get()
    assert raised.value.winerror == script.signed(CANCELED)
    # Windows: "The operation was canceled by the user."; Wine words it otherwise.
    assert raised.value.strerror == system_text(CANCELED)
    assert operation.status is AsyncStatus.CANCELED


def test_await_gives_the_result_on_the_loops_thread(tmp_path):
    async def main():
        return await start_prepare(tmp_path)

    assert isinstance(asyncio.run(main()), PrepareTranscodeResult)


def test_a_cancelled_task_cancels_the_platform_operation(tmp_path):
    operation = start_prepare(tmp_path, hold=True)
    before = script.calls(OPERATION, "put_Completed")
    cancels = script.calls(script.ASYNC_INFO, "Cancel")

    async def main():
        task = asyncio.ensure_future(_await(operation))
        while not waiting_for_completion(before, OPERATION):
            await asyncio.sleep(0.001)
        task.cancel()
        with pytest.raises(asyncio.CancelledError):
            await task

    async def _await(op):
        return await op

    asyncio.run(main())
    assert script.calls(script.ASYNC_INFO, "Cancel") == cancels + 1
    assert script.wait_idle()
    assert operation.status is AsyncStatus.CANCELED


def test_completion_and_progress_handlers_run_on_the_systems_pool_threads(tmp_path):
    script.set_transcode(3, wait_for_progress_handler=True)
    result = start_prepare(tmp_path).get()
    assert script.wait_idle()  # the waits' own handlers have returned to the components
    script.handler_results()  # drained: only this action's handlers from here on
    action = result.transcode_async()
    seen, done = [], threading.Event()

    def progress(sender, percent):
        seen.append(("progress", percent, threading.get_native_id(),
                     type(threading.current_thread()).__name__))

    def completed(sender, status):
        seen.append(("completed", status, threading.get_native_id(),
                     type(threading.current_thread()).__name__))
        done.set()

    action.completed = completed
    action.progress = progress
    assert done.wait(30)
    main = threading.get_native_id()
    assert [(kind, value) for kind, value, _, _ in seen] == [
        ("progress", 100 / 3), ("progress", 200 / 3), ("progress", 100.0),
        ("completed", AsyncStatus.COMPLETED)]
    # Threads of the system's pool, not made by Python (a dummy thread object stands for each),
    # and the very threads that the components invoked the handlers on.
    assert all(thread != main and kind == "_DummyThread" for _, _, thread, kind in seen)
    assert script.wait_idle()  # the completion handler has returned to the components too
    invoked = script.handler_results()
    assert [code for code, _ in invoked] == [0, 0, 0, 0]
    assert [thread for _, thread in invoked] == [thread for _, _, thread, _ in seen]


def test_a_handler_assigned_after_completion_runs_on_the_assigning_thread(tmp_path):
    operation = start_prepare(tmp_path)
    assert script.wait_idle()  # finished, and no completion handler assigned yet
    seen = []
    operation.completed = lambda sender, status: seen.append((status, threading.get_native_id()))
    assert seen == [(AsyncStatus.COMPLETED, threading.get_native_id())]


def test_the_completion_handler_can_be_assigned_once(tmp_path):
    operation = start_prepare(tmp_path, hold=True)
    operation.completed = lambda sender, status: None
    with pytest.raises(OSError) as raised:
        operation.completed = lambda sender, status: None
    assert raised.value.winerror == script.signed(E_ILLEGAL_DELEGATE_ASSIGNMENT)
    assert raised.value.strerror == system_text(E_ILLEGAL_DELEGATE_ASSIGNMENT)


def test_ctrl_c_ends_a_blocked_get_with_keyboard_interrupt(tmp_path):
    """SIGINT as a console's Ctrl-C delivers it: the C runtime's handler runs on another thread
    (here one of Python's, through raise()), which sets the interpreter's SIGINT event."""
    operation = start_prepare(tmp_path, hold=True)
    interrupted = []

    def interrupt():
        interrupted.append(time.monotonic())
        signal.raise_signal(signal.SIGINT)

    thread, _ = releaser(script.calls(OPERATION, "put_Completed"), then=interrupt)
    with pytest.raises(KeyboardInterrupt):
        operation.get()
    ended = time.monotonic()
    thread.join()
    assert operation.status is AsyncStatus.STARTED  # the operation runs on
    script.release()
    assert script.wait_idle()  # (its one completion handler is the interrupted wait's)
    assert isinstance(operation.get(), PrepareTranscodeResult)
    print(f"get() ended {1000 * (ended - interrupted[0]):.1f} ms after SIGINT")


UNRAISABLE = 0xA0EE4005  # what the module returns to the system for a handler that raised


@pytest.fixture
def unraisable(monkeypatch):
    """The unraisable reports made during the test (from any thread)."""
    import sys

    reports, lock = [], threading.Lock()

    def hook(report):
        with lock:
            reports.append((report.exc_type, str(report.exc_value)))

    monkeypatch.setattr(sys, "unraisablehook", hook)
    return reports


@pytest.mark.parametrize("handler, error", [(lambda op, status: 1 / 0, ZeroDivisionError),
                                            ("not callable", TypeError)])
def test_a_failing_handler_on_a_pool_thread_is_reported_as_unraisable(tmp_path, unraisable,
                                                                      handler, error):
    operation = start_prepare(tmp_path, hold=True)
    operation.completed = handler
    script.release()
    assert script.wait_idle()
    assert [kind for kind, _ in unraisable] == [error]
    # The waits within start_prepare had handlers of their own, which return S_OK and may still
    # be returning to the components (on a busy machine) after the wait they ended went on:
    # this handler's result is the one that isn't S_OK, wherever it falls.
    failed = [(code, thread) for code, thread in script.handler_results() if code != 0]
    assert [code for code, _ in failed] == [script.signed(UNRAISABLE)]
    assert failed[0][1] != threading.get_native_id()
