"""The Windows test suite: the installed wheel in a real Windows CPython 3.12 (python.org's, under
Wine in scripts/windows-check), against the system's Windows Runtime plus the project's test
components registered in the prefix (script.py). It needs no zorbic.standin: off Windows it
collects nothing, so that the Linux run of tests/ passes over it.

Every test is a leak test, as on the stand-in: the autouse fixture lets every operation finish,
records how many component objects are alive before the test and, after it, releases held work,
waits for the operations to deliver their completions, resets the script and checks that the
count is back where it started (pool threads may drop their last references a moment after the
test's code returns, so it collects garbage and retries briefly).
"""

import gc
import sys
import time

if sys.platform != "win32":
    collect_ignore_glob = ["test_*.py"]
else:
    import pytest
    import script

    @pytest.fixture(autouse=True)
    def no_leaked_component_objects():
        script.release()
        assert script.wait_idle(), "operations of an earlier test are still running"
        gc.collect()
        before = script.live_objects()
        try:
            yield
        finally:
            script.release()
            idle = script.wait_idle()
            script.reset()
        assert idle, f"operations still running after the test: {script.pending()}"
        deadline = time.monotonic() + 5.0
        while True:
            gc.collect()
            after = script.live_objects()
            if after == before or time.monotonic() > deadline:
                break
            time.sleep(0.01)
        assert after == before, f"component objects alive: {before} before, {after} after"
