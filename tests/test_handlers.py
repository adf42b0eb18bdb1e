"""Completion and progress handlers made from Python callables: what they are called with, on
which threads, what a failing one reports, and when the callable is let go."""

import gc
import sys
import threading

import pytest
from async_support import UNRAISABLE, prepared_result, settle, start_prepare
from child import in_fresh_interpreter
from support import standin
from zorbic.windows.foundation import AsyncStatus


@pytest.fixture
def unraisable(monkeypatch):
    """The unraisable reports made during the test (from any thread)."""
    reports = []
    lock = threading.Lock()

    def hook(report):
        with lock:
            reports.append((report.exc_type, str(report.exc_value), report.object))

    monkeypatch.setattr(sys, "unraisablehook", hook)
    return reports


def test_completion_handler_gets_the_operation_and_the_status_member():
    calls = []
    done = threading.Event()

    def completed(operation, status):
        calls.append((operation.status, status, threading.get_ident()))
        done.set()
        return "ignored"

    op = start_prepare()
    op.completed = completed
    assert done.wait(10)
    standin.wait_idle()
    operation_status, status, _thread = calls[0]
    assert status is AsyncStatus.COMPLETED and type(status) is AsyncStatus
    assert operation_status is AsyncStatus.COMPLETED
    assert standin.handler_results() == [0]


def test_progress_handler_gets_floats_and_the_action():
    values = []
    prepared = prepared_result()
    # The work starts at once; its first read of the source waits long enough for the handler
    # to be in place before any progress is reported.
    standin.delay_next("Windows.Storage.Streams.InMemoryRandomAccessStream", "ReadAt", 0.5)
    action = prepared.transcode_async()
    action.progress = lambda sender, value: values.append((type(value), value, sender.id))
    action.get()
    standin.wait_idle()
    assert values, "no progress was reported"
    assert all(kind is float for kind, _, _ in values)
    assert all(sender_id == action.id for _, _, sender_id in values)
    progress = [value for _, value, _ in values]
    assert progress == sorted(progress)
    assert 0.0 <= progress[0] and progress[-1] <= 100.0


@pytest.mark.parametrize("handler, error", [
    (lambda op, status: 1 / 0, ZeroDivisionError),
    (None, TypeError),
    ("not callable", TypeError),
])
def test_a_failing_handler_is_reported_as_unraisable(unraisable, handler, error):
    op = start_prepare()
    op.completed = handler  # accepted as it is: the failure shows when it runs
    settle(op)
    standin.wait_idle()
    assert [kind for kind, _, _ in unraisable] == [error]
    assert unraisable[0][2] is None
    assert standin.handler_results() == [UNRAISABLE]


def test_a_handler_assigned_after_completion_runs_on_the_assigning_thread():
    op = start_prepare()
    settle(op)
    ran_on = []
    op.completed = lambda sender, status: ran_on.append((threading.get_ident(), status))
    # It ran inside the assignment, on this thread, taking the lock the setter had released.
    assert ran_on == [(threading.get_ident(), AsyncStatus.COMPLETED)]


def test_the_completion_handler_can_be_assigned_once():
    op = start_prepare()
    op.completed = lambda *args: None
    with pytest.raises(OSError) as raised:
        op.completed = lambda *args: None
    assert raised.value.winerror == -2147483624  # E_ILLEGAL_DELEGATE_ASSIGNMENT
    settle(op)


def dropping_callable():
    """An event, and a callable class whose instances set it when they are dropped."""
    dropped = threading.Event()

    class Callable:
        def __call__(self, *args):
            pass

        def __del__(self):
            dropped.set()

    return dropped, Callable


def test_the_callable_is_dropped_when_the_platform_lets_the_handler_go():
    dropped, Callable = dropping_callable()
    standin.hold()
    op = start_prepare()
    op.completed = Callable()
    del op
    gc.collect()
    assert not dropped.is_set()  # the platform still holds the handler
    standin.release()  # the last release comes on a pool thread, without a Python thread
    assert dropped.wait(10)


def last_release_without_python_state():
    dropped, Callable = dropping_callable()
    standin.hold()
    ops = [start_prepare() for _ in range(20)]
    for op in ops:
        op.completed = Callable()
    del ops, op
    gc.collect()
    standin.release()
    return {"dropped": dropped.wait(10), "idle": standin.wait_idle()}


def test_last_release_on_a_thread_without_python_state_in_a_fresh_process():
    assert in_fresh_interpreter(last_release_without_python_state).results == {
        "dropped": True, "idle": True}
