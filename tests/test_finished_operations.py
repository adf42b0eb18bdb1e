"""A finished operation gives its outcome again: get(), wait() and await act on its final
status directly, without assigning the once-only completion handler, in any order and as often
as they are called. await takes the outcome without the blocking path, so it also works on a
thread of a single-threaded apartment. While the operation runs, the once-only rule stays."""

import asyncio

import pytest
from support import standin
from async_support import CANCELED, FILE_NOT_FOUND, prepared_result, settle, start_prepare
from zorbic.windows.foundation import AsyncStatus
from zorbic.windows.storage import StorageFile

E_ILLEGAL_DELEGATE_ASSIGNMENT = -2147483624
STA = 0


def finished(outcome, kind):
    """An operation or action that has ended with `outcome`, and what its result looks like."""
    if outcome == "error":  # an operation (no action here fails without an injected failure)
        op = StorageFile.get_file_from_path_async("/nonexistent/zorbic/finished.wav")
    else:
        prepared = prepared_result() if kind == "action" else None
        if outcome == "canceled":
            standin.hold()
        op = prepared.transcode_async() if prepared else start_prepare()
        if outcome == "canceled":
            op.cancel()
            standin.release()
    settle(op)
    return op


def observe(op, how):
    """What one call gives: ("result", type name), ("status", name) or ("error", winerror)."""
    try:
        if how == "get":
            value = op.get()
        elif how == "wait":
            return ("status", op.wait(5).name)
        else:
            async def awaiting():
                return await op
            value = asyncio.run(awaiting())
    except OSError as e:
        return ("error", e.winerror)
    return ("result", type(value).__name__)


EXPECTED = {
    ("completed", "operation"): ("result", "PrepareTranscodeResult"),
    ("completed", "action"): ("result", "NoneType"),
    ("canceled", "operation"): ("error", CANCELED),
    ("canceled", "action"): ("error", CANCELED),
    ("error", "operation"): ("error", FILE_NOT_FOUND),
}
STATUS = {"completed": "COMPLETED", "canceled": "CANCELED", "error": "ERROR"}
SEQUENCES = [
    ("get", "get", "get"),
    ("wait", "wait", "get"),
    ("await", "await", "wait"),
    ("get", "await", "wait"),
    ("wait", "await", "get"),
]


@pytest.mark.parametrize("sequence", SEQUENCES, ids="-".join)
@pytest.mark.parametrize("outcome, kind", list(EXPECTED), ids=[f"{o}-{k}" for o, k in EXPECTED])
def test_a_finished_operation_gives_its_outcome_again(outcome, kind, sequence):
    op = finished(outcome, kind)
    for how in sequence:
        seen = observe(op, how)
        if how == "wait":
            assert seen == ("status", STATUS[outcome]), how
        else:
            assert seen == EXPECTED[outcome, kind], how


def test_an_operation_awaited_while_running_gives_its_outcome_to_every_later_call():
    standin.hold()
    op = start_prepare()
    loop_done = []

    async def awaiting():
        asyncio.get_running_loop().call_later(0.05, standin.release)
        loop_done.append(type(await op).__name__)

    asyncio.run(awaiting())
    assert loop_done == ["PrepareTranscodeResult"]
    assert [observe(op, how) for how in ("await", "get", "wait")] == [
        ("result", "PrepareTranscodeResult"), ("result", "PrepareTranscodeResult"),
        ("status", "COMPLETED")]


@pytest.mark.parametrize("second", ["wait", "get", "await", "assign"])
def test_while_running_the_completion_handler_is_still_assigned_once(second):
    standin.hold()
    op = start_prepare()
    assert op.wait(0) is AsyncStatus.STARTED  # takes the one completion handler
    with pytest.raises(OSError) as raised:
        if second == "assign":
            op.completed = lambda *args: None
        else:
            observe_raising(op, second)
    assert raised.value.winerror == E_ILLEGAL_DELEGATE_ASSIGNMENT
    standin.release()
    assert settle(op) is AsyncStatus.COMPLETED


def observe_raising(op, how):
    if how == "wait":
        op.wait(0)
    elif how == "get":
        op.get()
    else:
        async def awaiting():
            return await op
        asyncio.run(awaiting())


@pytest.mark.parametrize("outcome, kind", list(EXPECTED), ids=[f"{o}-{k}" for o, k in EXPECTED])
@pytest.mark.parametrize("running", [False, True], ids=["finished", "running"])
def test_await_on_a_single_threaded_apartment_thread(outcome, kind, running):
    if running:
        if outcome == "error":
            pytest.skip("the failing operation can't be held")
        prepared = prepared_result() if kind == "action" else None
        standin.hold()
        op = prepared.transcode_async() if prepared else start_prepare()
    else:
        op = finished(outcome, kind)

    async def awaiting():
        standin.set_apartment(STA)  # this thread: the loop's
        if running:
            loop = asyncio.get_running_loop()
            loop.call_later(0.02, op.cancel if outcome == "canceled" else standin.release)
        return await op

    try:
        value = asyncio.run(awaiting())
        seen = ("result", type(value).__name__)
    except OSError as e:
        seen = ("error", e.winerror)
    finally:
        standin.clear_apartment()
        standin.release()
    assert seen == EXPECTED[outcome, kind]
    with pytest.raises(RuntimeError, match="single-threaded apartment"):
        standin.set_apartment(STA)
        try:
            op.get()  # the blocking calls are still refused there
        finally:
            standin.clear_apartment()
