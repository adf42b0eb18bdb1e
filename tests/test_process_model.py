"""The process around the asynchronous calls: a pool whose threads wait for other work on the
pool, a forked child's pool, and interpreters other than the main one.

Each scenario can hang when it fails (a pool with no thread left, a child whose work never
runs), so it runs in a fresh interpreter with a time limit. Within it, a wait is bounded only
where the scenario reports what it saw instead (a forked child that hangs is ended; a handler
that never runs is reported with the rest); the bounds are far beyond a normal run.
"""

import json
import os
import sys
import threading
import time
import warnings

import pytest
from child import error, in_fresh_interpreter

TIMEOUT = 240  # seconds for one scenario, far beyond its normal run (also under the sanitizers)
LIMIT = TIMEOUT / 5  # seconds for one wait of a scenario that reports what it saw

# More handlers that wait than the pool runs threads at a time without counting the waiting ones.
WAITING_HANDLERS = 256


def _a_file(folder):
    path = os.path.join(folder, "a.txt")
    with open(path, "w") as f:
        f.write("x")
    return path


def _settle(standin):
    """Until no asynchronous work is running or queued."""
    while not standin.wait_idle(5.0):
        pass


def _watchdog():
    """In the child: every thread's stack dumped shortly before the time-out, then exit."""
    import faulthandler

    faulthandler.dump_traceback_later(TIMEOUT - 20, exit=True)


def handlers_wait_for_lookups(folder, count):
    """`count` lookups complete at once; each one's completion handler, on a pool thread, waits
    for a second lookup with get()."""
    _watchdog()
    from zorbic import standin
    from zorbic.windows.storage import StorageFile

    path = _a_file(folder)
    names = []
    statuses = []
    lock = threading.Lock()
    all_done = threading.Event()

    def on_completed(operation, status):
        name = StorageFile.get_file_from_path_async(path).get().name
        with lock:
            names.append(name)
            statuses.append(int(status))
            if len(names) == count:
                all_done.set()

    standin.hold()  # every first lookup finishes at the release, so the handlers run together
    operations = [StorageFile.get_file_from_path_async(path) for _ in range(count)]
    for operation in operations:
        operation.completed = on_completed
    standin.release()
    all_done.wait()
    _settle(standin)
    return {"names": sorted(set(names)), "count": len(names), "statuses": sorted(set(statuses)),
            "failed": [code for code in standin.handler_results() if code != 0]}


def test_handlers_that_wait_for_pool_work_do_not_starve_the_pool(tmp_path):
    results = in_fresh_interpreter(handlers_wait_for_lookups, str(tmp_path), WAITING_HANDLERS,
                                   timeout=TIMEOUT).results
    assert results == {"names": ["a.txt"], "count": WAITING_HANDLERS, "statuses": [1],
                       "failed": []}


def _lookups_in_the_child(path):
    """In a forked child: sequential and concurrent lookups, a completion handler; the results
    as the exit status (0: all as expected)."""
    from zorbic.windows.foundation import AsyncStatus
    from zorbic.windows.storage import StorageFile

    names = [StorageFile.get_file_from_path_async(path).get().name for _ in range(8)]
    operations = [StorageFile.get_file_from_path_async(path) for _ in range(8)]
    names += [operation.get().name for operation in operations]
    seen = threading.Event()
    statuses = []
    operation = StorageFile.get_file_from_path_async(path)

    def on_completed(sender, status):
        statuses.append(status)
        seen.set()

    operation.completed = on_completed
    seen.wait()
    ok = names == ["a.txt"] * 16 and statuses == [AsyncStatus.COMPLETED]
    return 0 if ok else 1


def _reap(pid, limit=60.0):
    """The forked child's exit status, or "hung" (and the child killed) after `limit` seconds."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.05)
    os.kill(pid, 9)
    os.waitpid(pid, 0)
    return "hung"


def fork_with_idle_pool_threads(folder, forking_thread):
    """Several pool threads idle, then a fork, from the main thread or from a completion handler
    on a pool thread; the forked child's asynchronous calls (its exit status) and the parent's
    after the fork."""
    _watchdog()
    warnings.simplefilter("ignore", DeprecationWarning)  # fork() of a process with threads
    from zorbic import standin
    from zorbic.windows.storage import StorageFile

    path = _a_file(folder)
    operations = [StorageFile.get_file_from_path_async(path) for _ in range(8)]
    for operation in operations:
        operation.get()
    _settle(standin)

    if forking_thread == "main":
        pid = os.fork()
        if pid == 0:
            os._exit(_lookups_in_the_child(path))
    else:
        forked = []
        done = threading.Event()

        def on_completed(sender, status):
            pid = os.fork()
            if pid == 0:
                os._exit(_lookups_in_the_child(path))
            forked.append(pid)
            done.set()

        StorageFile.get_file_from_path_async(path).completed = on_completed
        done.wait()
        pid = forked[0]
    child_status = _reap(pid)
    parent_name = StorageFile.get_file_from_path_async(path).get().name
    return {"child": child_status, "parent": parent_name}


@pytest.mark.parametrize("forking_thread", ["main", "pool"])
@pytest.mark.skipif("ASAN_OPTIONS" in os.environ,
                    reason="AddressSanitizer's allocator (GCC 12) is not fork-safe: a child forked "
                    "while another thread allocates can hang in it")
def test_a_forked_child_runs_its_asynchronous_calls(tmp_path, forking_thread):
    env = None
    if "TSAN_OPTIONS" in os.environ:
        # Starting threads after the fork of a process with threads is the scenario itself;
        # ThreadSanitizer ends such a child unless told otherwise.
        env = {"TSAN_OPTIONS": os.environ["TSAN_OPTIONS"] + ":die_after_fork=0"}
    results = in_fresh_interpreter(fork_with_idle_pool_threads, str(tmp_path), forking_thread,
                                   env=env, timeout=TIMEOUT).results
    assert results == {"child": 0, "parent": "a.txt"}


SUBINTERPRETER_IMPORTS = ["zorbic.windows.media.transcoding", "zorbic.windows.foundation",
                          "zorbic.windows.storage", "zorbic.standin"]


# What a subinterpreter would do with the modules, were they loaded there.
SUBINTERPRETER_USE = """
import asyncio, threading
from zorbic.windows.storage import StorageFile
operation = StorageFile.get_file_from_path_async({path!r})
seen = threading.Event()
operation.completed = lambda sender, status: seen.set()
seen.wait()
operation.status
async def awaited():
    return await StorageFile.get_file_from_path_async({path!r})
asyncio.run(awaited())
"""


def _refusal_in(interpreters, sub, script, report):
    """What `script` raised in the subinterpreter `sub` ([type name, message]), or None. The
    script reports through the file `report`: it never fails, since the interpreter keeps the
    text of a failure of run_string (a leak the sanitizers would report)."""
    interpreters.run_string(sub, SUBINTERPRETER_REPORT.format(script=script, report=report))
    with open(report) as f:
        return json.load(f)


SUBINTERPRETER_REPORT = """
import json
try:
    exec({script!r})
    outcome = None
except BaseException as e:
    outcome = [type(e).__name__, str(e)]
with open({report!r}, "w") as f:
    json.dump(outcome, f)
"""


def subinterpreter_then_main(folder, isolated, main_imports_first):
    """Imports in a subinterpreter, which is then destroyed; then the main interpreter's
    handlers, await and status."""
    _watchdog()
    import asyncio

    import _xxsubinterpreters as interpreters

    path = _a_file(folder)
    if main_imports_first:
        import zorbic.standin  # noqa: F401
        import zorbic.windows.storage  # noqa: F401
    imports = SUBINTERPRETER_IMPORTS + ([] if main_imports_first else ["zorbic._zorbic"])
    sub = interpreters.create(isolated=isolated)
    scripts = {name: f"import {name}" for name in imports}
    scripts["use"] = SUBINTERPRETER_USE.format(path=path)
    refusals = {name: _refusal_in(interpreters, sub, script, os.path.join(folder, "refusal"))
                for name, script in scripts.items()}
    interpreters.destroy(sub)

    from zorbic import standin
    from zorbic.windows.foundation import AsyncStatus
    from zorbic.windows.storage import StorageFile

    seen = threading.Event()
    statuses = []
    operation = StorageFile.get_file_from_path_async(path)

    def on_completed(sender, status):
        statuses.append(repr(status))
        seen.set()

    operation.completed = on_completed
    seen.wait(LIMIT)  # bounded, so that a handler that never runs is reported with the rest
    _settle(standin)

    async def awaited():
        operation = StorageFile.get_file_from_path_async(path)
        try:
            return (await asyncio.wait_for(operation, LIMIT)).name
        except TimeoutError:
            return "timed out"

    return {
        "refusals": refusals,
        "handler": statuses,
        "handler_results": standin.handler_results(),
        "status": error(lambda: operation.status) or repr(operation.status),
        "status is main's": error(lambda: operation.status) is None
        and type(operation.status) is AsyncStatus,
        "await": asyncio.run(awaited()),
    }


@pytest.mark.parametrize("isolated", [False, True], ids=["legacy", "isolated"])
@pytest.mark.parametrize("main_imports_first", [True, False], ids=["main-first", "sub-first"])
@pytest.mark.skipif(sys.version_info >= (3, 13), reason="_xxsubinterpreters is 3.12's")
def test_only_the_main_interpreter_loads_the_modules(tmp_path, isolated, main_imports_first):
    results = in_fresh_interpreter(subinterpreter_then_main, str(tmp_path), isolated,
                                   main_imports_first, timeout=TIMEOUT).results
    refusals = results.pop("refusals")
    assert results == {
        "handler": ["<AsyncStatus.COMPLETED: 1>"],
        "handler_results": [0],
        "status": "<AsyncStatus.COMPLETED: 1>",
        "status is main's": True,
        "await": "a.txt",
    }
    for name, refusal in refusals.items():
        assert refusal is not None, f"{name} imported in a subinterpreter"
        kind, message = refusal
        assert kind == "ImportError", (name, refusal)
        assert "does not support loading in subinterpreters" in message, (name, refusal)
