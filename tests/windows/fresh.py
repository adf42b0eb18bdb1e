"""Fresh interpreters for the Windows suite, with the protocol of the Linux suite's child.py:
``run(function, *args)`` runs a module-level function of this folder's modules or of tests/
(before_import.py's scenarios among them, which need nothing but the package) in a new
python.exe, and returns its ``Child`` (exit status, output, the function's named results).
"""

import json
import os
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path

HERE = Path(__file__).resolve().parent
LINUX_TESTS = HERE.parent  # child.py, before_import.py, runtime_record.py: standard library only
_MARK = "CHILD RESULTS "
if str(LINUX_TESTS) not in sys.path:
    sys.path.append(str(LINUX_TESTS))  # after this folder: its modules are found first


@dataclass
class Child:
    returncode: int
    stdout: str
    stderr: str
    results: object

    def output(self):
        return f"exit {self.returncode}\nstdout:\n{self.stdout}\nstderr:\n{self.stderr}"


def run(function, *args, timeout=120, exit_status=0, code=None):
    """Runs `function(*args)` (or the script `code`, when given) in a new interpreter."""
    environment = dict(os.environ)
    environment["PYTHONPATH"] = os.pathsep.join([str(HERE), str(LINUX_TESTS)])
    if code is None:
        command = [sys.executable, "-c", "import child; child._main()", function.__module__,
                   function.__name__, json.dumps(args)]
    else:
        command = [sys.executable, "-c", code, *map(str, args)]
    process = subprocess.run(command, capture_output=True, text=True, timeout=timeout,
                             env=environment, stdin=subprocess.DEVNULL)
    lines = [line for line in process.stdout.splitlines() if line.startswith(_MARK)]
    results = json.loads(lines[-1][len(_MARK):]) if lines else None
    child = Child(process.returncode, process.stdout, process.stderr, results)
    if exit_status is not None:
        assert process.returncode == exit_status, child.output()
    return child
