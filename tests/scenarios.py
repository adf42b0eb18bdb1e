"""Scenarios in a fresh interpreter, for what a process keeps once: availability answers, the
datetime capsule, the activation factories, the runtime record the module bound to.

``scenario(code)`` runs `code` (dedented) after a prelude that puts this folder on sys.path and
defines ``report(value)``; it returns the value reported (JSON), and fails the test with the
child's output when the child exits non-zero, crashes or reports nothing. ``error(call)`` gives
``[exception type name, str(exception)]`` for a call that raises, or None.
"""

import json
import textwrap
from pathlib import Path

from support import run_python

_PRELUDE = f"""
import json, sys
sys.path.insert(0, {str(Path(__file__).resolve().parent)!r})

def report(value):
    print("REPORT " + json.dumps(value), flush=True)

def error(call, *args):
    try:
        call(*args)
    except BaseException as e:
        return [type(e).__name__, str(e)]
    return None
"""


def scenario(code, timeout=60):
    process = run_python(_PRELUDE + textwrap.dedent(code), timeout=timeout)
    output = f"exit {process.returncode}\nstdout:\n{process.stdout}\nstderr:\n{process.stderr}"
    assert process.returncode == 0, output
    reports = [line for line in process.stdout.splitlines() if line.startswith("REPORT ")]
    assert reports, output
    return json.loads(reports[-1][len("REPORT "):])
