"""Fresh interpreters, for what a process keeps once (availability answers, the datetime capsule,
the activation factories, the runtime record the module bound to) and for exit, crash and
deadlock scenarios.

``in_fresh_interpreter(function, *args)`` runs `function` (a module-level function of a test
module, or of a module of this folder) in a new interpreter that imports from the build's
package tree and from this folder, with `args` (JSON values). The function returns its named
results as a dict (or None); they come back as the ``results`` of the returned ``Child``, with
the child's ``returncode``, ``stdout`` and ``stderr``. The test fails with the child's output when
the exit status is not `exit_status` (None: any), or when a child that exits normally reports no
results. A child that outlives `timeout` seconds raises subprocess.TimeoutExpired, so a deadlock
fails the test.

A function's locals are dropped when it returns (or ends the child with sys.exit), before the
interpreter finalises; what a scenario means to leave alive until then it hands to
``keep_until_exit(**objects)``, which makes them globals of ``__main__``, where a script's
globals stand, so that finalisation meets them at the same point.

``error(call, *args)`` is for the functions: ``[exception type name, str(exception)]`` for a call
that raises, or None.

The child inherits this process's environment (the sanitizer runs preload their runtime into
every interpreter and point its reports at their folder).
"""

import json
import os
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path

HERE = Path(__file__).resolve().parent
_MARK = "CHILD RESULTS "


@dataclass
class Child:
    returncode: int
    stdout: str
    stderr: str
    results: object

    def output(self):
        return f"exit {self.returncode}\nstdout:\n{self.stdout}\nstderr:\n{self.stderr}"


def in_fresh_interpreter(function, *args, timeout=60, env=None, exit_status=0):
    from support import PACKAGE_DIR  # (the child imports only what its function needs)

    environment = dict(os.environ)
    paths = [str(PACKAGE_DIR), str(HERE)]
    paths += [p for p in environment.get("PYTHONPATH", "").split(os.pathsep) if p]
    environment["PYTHONPATH"] = os.pathsep.join(paths)
    if env:
        environment.update(env)
    process = subprocess.run(
        [sys.executable, "-c", "import child; child._main()", function.__module__,
         function.__name__, json.dumps(args)],
        capture_output=True,
        text=True,
        timeout=timeout,
        env=environment,
        stdin=subprocess.DEVNULL,
    )
    lines = [line for line in process.stdout.splitlines() if line.startswith(_MARK)]
    results = json.loads(lines[-1][len(_MARK):]) if lines else None
    child = Child(process.returncode, process.stdout, process.stderr, results)
    if exit_status is not None:
        assert process.returncode == exit_status, child.output()
        if exit_status == 0:
            assert lines, child.output()
    return child


def _main():
    import importlib

    module_name, function_name, arguments = sys.argv[1:4]
    function = getattr(importlib.import_module(module_name), function_name)
    results = function(*json.loads(arguments))
    print(_MARK + json.dumps(results), flush=True)


def keep_until_exit(**objects):
    import __main__

    vars(__main__).update(objects)


def error(call, *args):
    try:
        call(*args)
    except BaseException as e:  # noqa: BLE001 - every kind is reported
        return [type(e).__name__, str(e)]
    return None
