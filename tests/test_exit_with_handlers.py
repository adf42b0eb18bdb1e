"""How a process ends while handlers run or are awaited: the atexit callbacks of the script
still get their handlers, a handler that is still running at the end doesn't keep the process
alive (it is abandoned, as a daemon thread is), and the exit status is the script's."""

import pytest
from child import in_fresh_interpreter

# Far beyond the bounded wait at exit and a normal run (also under the sanitizers), far below
# the handlers' own sleep: a process that waits for the handler fails by this time-out.
TIMEOUT = 40
HANDLER_SLEEP = 600


def exit_while_a_progress_handler_runs(behaviour, sleep):
    import sys
    import threading
    import time

    from zorbic import standin
    from async_support import prepared_result

    prepared = prepared_result()
    standin.delay_next("Windows.Storage.Streams.InMemoryRandomAccessStream", "ReadAt", 0.5)
    action = prepared.transcode_async()
    running = threading.Event()

    def progress(sender, value):
        running.set()
        if behaviour == "sleeps":
            time.sleep(sleep)
        else:
            action.get()  # waits for its own action, which can't finish while this runs

    action.progress = progress
    assert running.wait(30), "no progress was reported"
    sys.exit(3)


@pytest.mark.parametrize("behaviour", ["sleeps", "waits for its own action"])
def test_a_running_handler_does_not_keep_the_process_alive(behaviour):
    ended = in_fresh_interpreter(exit_while_a_progress_handler_runs, behaviour, HANDLER_SLEEP,
                                 timeout=TIMEOUT, exit_status=None)
    assert ended.returncode == 3, ended.stderr
    assert "Fatal" not in ended.stderr and "Traceback" not in ended.stderr, ended.stderr


def atexit_callback_waits_for_a_handler(kind):
    import atexit
    import os
    import threading

    from zorbic import standin
    from async_support import prepared_result, start_prepare

    seen = []
    handled = threading.Event()

    def at_exit():
        standin.release()  # the held work finishes now, while this callback waits
        handled.wait(20)
        os.write(1, ("HANDLERS " + ",".join(seen) + "\n").encode())

    atexit.register(at_exit)  # before the first handler is made
    prepared = prepared_result()
    standin.hold()
    if kind == "completion":
        operation = start_prepare()
        operation.completed = lambda sender, status: (seen.append(status.name), handled.set())
    else:
        standin.delay_next("Windows.Storage.Streams.InMemoryRandomAccessStream", "ReadAt", 0.5)
        action = prepared.transcode_async()
        action.progress = lambda sender, value: seen.append("progress")
        action.completed = lambda sender, status: (seen.append(status.name), handled.set())
    return "script ended"


@pytest.mark.parametrize("kind, expected", [
    ("completion", "COMPLETED"),
    ("progress and completion", "COMPLETED"),
])
def test_an_atexit_callback_can_wait_for_a_handler(kind, expected):
    ended = in_fresh_interpreter(atexit_callback_waits_for_a_handler, kind, timeout=TIMEOUT,
                                 exit_status=None)
    assert ended.returncode == 0, ended.stderr
    assert ended.results == "script ended"
    assert "Traceback" not in ended.stderr, ended.stderr
    handlers = [line for line in ended.stdout.splitlines() if line.startswith("HANDLERS ")]
    assert handlers, ended.stdout
    seen = handlers[0][len("HANDLERS "):].split(",")
    assert seen[-1] == expected
    if kind != "completion":
        assert "progress" in seen[:-1]
