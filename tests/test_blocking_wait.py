"""The blocking operations get() and wait(timeout): results, statuses, time-outs, the refusal
in single-threaded apartments, and the interpreter lock left free while they block."""

import math
import threading

import pytest
from async_support import CANCELED, prepared_result, settle, start_prepare
from support import standin
from zorbic.windows.foundation import AsyncStatus
from zorbic.windows.media.transcoding import PrepareTranscodeResult

STA_REFUSAL = "^Cannot call blocking method from single-threaded apartment.$"


def test_get_returns_the_result_and_none_for_the_action():
    result = start_prepare().get()
    assert isinstance(result, PrepareTranscodeResult)
    assert result.transcode_async().get() is None


def test_get_of_a_canceled_operation_raises_the_canceled_error():
    standin.hold()
    op = start_prepare()
    op.cancel()
    standin.release()
    with pytest.raises(OSError) as raised:
        op.get()
    assert raised.value.winerror == CANCELED
    assert raised.value.strerror == "The operation was canceled by the user."


@pytest.mark.parametrize("timeout", [0, 0.0009, 0.05, 1.5])
def test_a_wait_that_runs_out_returns_started_and_leaves_the_work_running(timeout):
    standin.hold()
    op = start_prepare()
    assert op.wait(timeout) is AsyncStatus.STARTED
    assert op.status is AsyncStatus.STARTED
    standin.release()
    # The wait's handler stays with the operation (it takes the one completion handler), so
    # the end is seen through the status; get() of a finished operation assigns nothing.
    assert settle(op) is AsyncStatus.COMPLETED
    assert isinstance(op.get(), PrepareTranscodeResult)


@pytest.mark.parametrize(
    "kind, qualifier, refused",
    [
        (0, 0, True),   # STA
        (3, 0, True),   # main STA
        (2, 3, True),   # neutral, entered from an STA
        (2, 5, True),   # neutral, entered from the main STA
        (1, 0, False),  # MTA
        (1, 1, False),  # implicit MTA
        (2, 2, False),  # neutral, entered from the MTA
    ],
)
def test_single_threaded_apartments_may_not_block(kind, qualifier, refused):
    op = start_prepare()
    settle(op)
    standin.set_apartment(kind, qualifier)
    if refused:
        # The apartment is tested before the time-out is even looked at.
        with pytest.raises(RuntimeError, match=STA_REFUSAL):
            op.wait("not a number")
        with pytest.raises(RuntimeError, match=STA_REFUSAL):
            op.get()
    else:
        assert op.wait(0) is AsyncStatus.COMPLETED
        assert isinstance(op.get(), PrepareTranscodeResult)


def test_a_thread_whose_apartment_query_fails_may_block():
    op = start_prepare()
    standin.set_apartment(None)
    assert isinstance(op.get(), PrepareTranscodeResult)


@pytest.mark.parametrize(
    "timeout, error",
    [
        ("1", TypeError),
        (None, TypeError),
        (-0.001, ValueError),
        (math.nan, ValueError),
        (math.inf, OverflowError),
        (4294967.295, OverflowError),
        (1e300, OverflowError),
    ],
)
def test_timeouts_without_a_millisecond_count_are_refused(timeout, error):
    op = start_prepare()
    settle(op)
    with pytest.raises(error):
        op.wait(timeout)
    assert op.wait(4294967.294) is AsyncStatus.COMPLETED  # the largest limited wait


def test_other_threads_and_handlers_run_while_one_thread_waits():
    standin.hold()
    op = start_prepare()
    results = []
    waiter = threading.Thread(target=lambda: results.append(op.get()))
    waiter.start()
    # The waiter blocks without the lock: this thread runs Python code meanwhile...
    assert sum(range(100_000)) and waiter.is_alive()
    # ... and a handler runs on a pool thread (held work ends when it is canceled).
    seen = []
    handled = threading.Event()

    def completed(_sender, status):
        seen.append((status, waiter.is_alive()))
        handled.set()

    other = start_prepare()
    other.completed = completed
    other.cancel()
    assert handled.wait(10)
    assert seen == [(AsyncStatus.CANCELED, True)]
    standin.release()
    waiter.join(10)
    assert not waiter.is_alive()
    assert isinstance(results[0], PrepareTranscodeResult)
