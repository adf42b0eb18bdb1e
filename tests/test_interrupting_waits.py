"""Ctrl-C during a blocking wait on the main thread: the wait looks at the interpreter's
signals while it blocks, so an exception that a signal handler raises (KeyboardInterrupt by
default) comes out of get() or wait(timeout) while the operation runs on, its completion
handler still assigned, so the caller can cancel it. A handler that raises nothing lets the
wait go on. Each scenario runs in a fresh interpreter: a wait that can't be interrupted fails
by the time-out instead of hanging the run."""

import pytest
from child import in_fresh_interpreter

E_ILLEGAL_DELEGATE_ASSIGNMENT = -2147483624
TIMEOUT = 40  # far beyond the scenario's own run; the wait(…) below asks for more


def interrupted_wait(call, handler):
    import os
    import signal
    import threading

    from zorbic import standin
    from async_support import prepared_result, settle, start_prepare

    class Stop(Exception):
        pass

    signals = []
    if handler == "default":
        # What Python installs at start (unless it inherits SIGINT ignored, as a background
        # job of a shell does): KeyboardInterrupt.
        signal.signal(signal.SIGINT, signal.default_int_handler)
    elif handler == "raises":
        def stop(signum, frame):
            raise Stop()
        signal.signal(signal.SIGINT, stop)
    elif handler == "returns":
        signal.signal(signal.SIGINT, lambda signum, frame: signals.append(signum))

    prepared = prepared_result()
    standin.hold()
    op = prepared.transcode_async() if call.startswith("action") else start_prepare()
    threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT)).start()
    if handler == "returns":
        threading.Timer(1.0, standin.release).start()  # ends the wait the signal didn't
    try:
        result = op.get() if call.endswith("get") else op.wait(600.0)
        outcome = "returned " + (result.name if hasattr(result, "name") else
                                 type(result).__name__)
    except BaseException as e:  # what the signal handler raised
        outcome = type(e).__name__
    status_after = op.status.name
    try:
        op.completed = lambda sender, status: None
        handler_assigned = None
    except OSError as e:
        handler_assigned = e.winerror
    op.cancel()
    standin.release()
    return {"outcome": outcome, "status after": status_after,
            "handler refused with": handler_assigned, "end": settle(op).name,
            "signals handled": len(signals)}


CALLS = ["operation get", "operation wait", "action get", "action wait"]


@pytest.mark.parametrize("call", CALLS)
@pytest.mark.parametrize("handler, raised", [
    ("default", "KeyboardInterrupt"),
    ("raises", "Stop"),
])
def test_a_signal_handler_exception_ends_the_wait_and_the_operation_runs_on(call, handler,
                                                                             raised):
    seen = in_fresh_interpreter(interrupted_wait, call, handler, timeout=TIMEOUT).results
    assert seen == {"outcome": raised, "status after": "STARTED",
                    "handler refused with": E_ILLEGAL_DELEGATE_ASSIGNMENT,
                    "end": "CANCELED", "signals handled": 0}


@pytest.mark.parametrize("call, result", [
    ("operation get", "PrepareTranscodeResult"),
    ("operation wait", "COMPLETED"),
    ("action get", "NoneType"),
    ("action wait", "COMPLETED"),
])
def test_a_signal_handler_that_raises_nothing_lets_the_wait_go_on(call, result):
    seen = in_fresh_interpreter(interrupted_wait, call, "returns", timeout=TIMEOUT).results
    assert seen["outcome"] == "returned " + result
    assert seen["signals handled"] == 1
    assert seen["end"] == "COMPLETED"
