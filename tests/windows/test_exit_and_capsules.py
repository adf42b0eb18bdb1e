"""Fresh interpreters on Windows: a process that ends while operations are in flight and their
handlers run or wait, and the capsule checks between the modules (the runtime record that the
transcoding module binds to at import, crafted by the Linux suite's before_import.py, which
needs nothing but the package). (On the stand-in: test_exit_with_handlers.py,
test_module_import.py.)"""

import pytest
from fresh import run

TIMEOUT = 90


def exit_while_operations_run(behaviour):
    """A long transcode reporting progress, a held prepare with a completion handler, and the
    script ends (sys.exit(3)) while both are in flight."""
    import sys
    import tempfile
    import threading
    import time
    from pathlib import Path

    import script
    from helpers import start_prepare

    folder = Path(tempfile.mkdtemp())
    script.set_transcode(10000, 0.002)
    action = start_prepare(folder).get().transcode_async()
    running = threading.Event()

    def progress(sender, percent):
        running.set()
        if behaviour == "sleeps":
            time.sleep(600)

    action.progress = progress
    held = start_prepare(folder, hold=True)
    held.completed = lambda sender, status: print("completed", status)
    assert running.wait(30), "no progress was reported"
    sys.exit(3)


@pytest.mark.parametrize("behaviour", ["returns", "sleeps"])
def test_a_process_ends_with_its_status_while_operations_and_handlers_run(behaviour):
    ended = run(exit_while_operations_run, behaviour, timeout=TIMEOUT, exit_status=None)
    assert ended.returncode == 3, ended.output()
    assert "Fatal" not in ended.stderr and "Traceback" not in ended.stderr, ended.output()
    assert "completed" not in ended.stdout  # the held prepare never finished


def atexit_waits_for_a_handler():
    import atexit
    import os
    import tempfile
    import threading
    from pathlib import Path

    import script
    from helpers import start_prepare

    seen, handled = [], threading.Event()

    def at_exit():
        script.release()  # the held work finishes now, while this callback waits
        handled.wait(30)
        os.write(1, ("HANDLERS " + ",".join(seen) + "\n").encode())

    atexit.register(at_exit)
    operation = start_prepare(Path(tempfile.mkdtemp()), hold=True)
    operation.completed = lambda sender, status: (seen.append(status.name), handled.set())


def test_an_atexit_callback_can_wait_for_a_handler():
    ended = run(atexit_waits_for_a_handler, timeout=TIMEOUT)
    assert "HANDLERS COMPLETED" in ended.stdout, ended.output()


MAGIC = (0x4D058458B6C6659B, 0xD2E7976588A329AC)
INVALID = "zorbic._zorbic._C_API capsule has invalid data"


@pytest.mark.parametrize(
    "fields, message",
    [
        ({"magic0": MAGIC[0] ^ 1}, INVALID),
        ({"magic1": 0, "abi_major": 3, "abi_minor": 0}, INVALID),
        ({"abi_major": 5},
         "zorbic._zorbic._C_API ABI major version mismatch: expected 4, got 5"),
        ({"abi_minor": 1}, "_zorbic._C_API ABI minor version mismatch: expected >= 2, got 1"),
    ],
)
def test_a_refused_record_fails_the_import_with_its_message(fields, message):
    import before_import

    outcome = run(before_import.refused_record, fields, timeout=TIMEOUT).results
    assert outcome == {"import": ["RuntimeError", message], "in sys.modules": False}


def test_a_record_of_a_later_minor_version_is_accepted():
    import before_import

    outcome = run(before_import.accepted_record, 3, timeout=TIMEOUT).results
    assert outcome == {"doc": "Windows.Media.Transcoding", "made": "MediaTranscoder"}


@pytest.mark.parametrize("setup, expected", [("no runtime", "ModuleNotFoundError"),
                                             ("a capsule of another name", "AttributeError")])
def test_a_missing_runtime_or_capsule_fails_with_the_interpreters_error(setup, expected):
    import before_import

    outcome = run(before_import.missing_runtime_or_capsule, setup, timeout=TIMEOUT).results
    assert outcome["import"][0] == expected


def test_a_failing_second_create_type_leaves_no_half_built_module():
    import before_import

    outcome = run(before_import.failing_second_create_type, timeout=TIMEOUT).results
    assert outcome == {"import": ["MemoryError", ""], "in sys.modules": False,
                       "created": ["MediaTranscoder"], "alive": [False],
                       "again": "MediaTranscoder"}
