"""A handler that refers back to its own operation (the natural "cancel from progress" or
"look at the sender from completion" pattern) forms a cycle through the platform object, which
Python's collector can't see. The operation breaks it: once it is final and its completion
handler has run, it lets go of both handlers, also when nobody calls close()."""

import gc

import pytest
from support import standin
from async_support import prepared_result, settle, start_prepare
from zorbic.windows.foundation import AsyncStatus

ROUNDS = 20


def progress_cancels(action):
    action.progress = lambda sender, value: action.cancel() if value > 1000 else None


def completion_reads(operation):
    operation.completed = lambda sender, status: operation.id


def progress_after_the_end(action):
    settle(action)
    action.progress = lambda sender, value: action.cancel()


# (how the cycle is made, what is started, how the end is waited for)
CASES = [
    (progress_cancels, "action", "get"),
    (progress_cancels, "action", "wait"),
    (progress_cancels, "action", "status"),
    (completion_reads, "operation", "status"),
    (completion_reads, "action", "status"),
    (progress_after_the_end, "action", "status"),
]


@pytest.mark.parametrize("make_cycle, started, end", CASES,
                         ids=[f"{c[0].__name__}-{c[1]}-{c[2]}" for c in CASES])
def test_a_handler_over_its_own_operation_does_not_keep_it_alive(make_cycle, started, end):
    prepared = [prepared_result() for _ in range(ROUNDS)] if started == "action" else []
    gc.collect()
    standin.wait_idle(1.0)
    before = standin.live_objects()
    for index in range(ROUNDS):
        operation = prepared[index].transcode_async() if prepared else start_prepare()
        make_cycle(operation)
        if end == "get":
            operation.get()
        elif end == "wait":
            assert operation.wait(10) is AsyncStatus.COMPLETED
        else:
            assert settle(operation) is AsyncStatus.COMPLETED
        del operation
    gc.collect()
    standin.wait_idle(1.0)
    assert standin.live_objects() == before
