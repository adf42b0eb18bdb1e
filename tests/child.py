"""Scenarios written as real functions, run in a fresh interpreter.

``in_child(function, *args, timeout=60)`` runs `function` (a module-level function of a test
module, its imports inside it) in a fresh interpreter with the tests' folder on sys.path and
gives back what it returned (JSON). A crash, a non-zero exit or a hang (the time-out) fails the
test with the child's output. ``exit_of(function, *args, timeout=60)`` runs it the same way,
for scenarios about how a process ends: its ``status`` (the exit status), ``value`` (what the
function returned, or None), ``stdout`` and ``stderr``; only a hang fails the test there.
"""

import inspect
import json
import subprocess
from pathlib import Path
from types import SimpleNamespace

from scenarios import scenario
from support import run_python


def _program(function, args):
    return (
        inspect.getsource(function)
        + f"\nreport({function.__name__}(*json.loads({json.dumps(json.dumps(list(args)))})))\n"
    )


def in_child(function, *args, timeout=60):
    return scenario(_program(function, args), timeout=timeout)


_REPORTING = """
import json, sys
sys.path.insert(0, {folder!r})

def report(value):
    print("REPORT " + json.dumps(value), flush=True)
"""


def exit_of(function, *args, timeout=60):
    prelude = _REPORTING.format(folder=str(Path(__file__).resolve().parent))
    try:
        process = run_python(prelude + _program(function, args), timeout=timeout)
    except subprocess.TimeoutExpired as expired:
        raise AssertionError(f"the process did not end within {timeout} s: {expired}") from None
    reports = [line for line in process.stdout.splitlines() if line.startswith("REPORT ")]
    value = json.loads(reports[-1][len("REPORT "):]) if reports else None
    return SimpleNamespace(status=process.returncode, value=value, stdout=process.stdout,
                           stderr=process.stderr)
