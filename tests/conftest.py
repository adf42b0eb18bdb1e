"""Every test is a leak test, and starts from the stand-in's default controls.

The autouse fixture records how many stand-in platform objects are alive before the test and,
after it, resets the controls that a test may have changed and checks that the count is back
where it started. Pool threads may drop their last references a moment after the test's code
returns, so the check collects garbage, waits for the pool to go idle and retries briefly.
"""

import gc
import time

import pytest
from support import standin

_SETTLE_SECONDS = 5.0
# A test may leave more queued work than the settling allows for on a loaded machine or under a
# sanitizer (a leak loop queues a hundred transcodes): it must have finished before the count
# tells anything.
_IDLE_SECONDS = 60.0


def _reset_controls():
    standin.release()
    standin.reset_present()
    standin.reset_injections()
    standin.clear_apartment()
    standin.fail_task_alloc(0)
    standin.handler_results()  # drain, so that the next test sees only its own


def _settled_live_objects(expected):
    assert standin.wait_idle(_IDLE_SECONDS), f"the pool was still busy after {_IDLE_SECONDS} s"
    deadline = time.monotonic() + _SETTLE_SECONDS
    while True:
        gc.collect()
        standin.wait_idle(1.0)
        live = standin.live_objects()
        if live == expected or time.monotonic() >= deadline:
            return live
        time.sleep(0.02)


@pytest.fixture(autouse=True)
def no_leaked_platform_objects():
    gc.collect()
    standin.wait_idle(1.0)
    before = standin.live_objects()
    try:
        yield
    finally:
        _reset_controls()
    after = _settled_live_objects(before)
    assert after == before, f"stand-in platform objects alive: {before} before, {after} after"


@pytest.fixture
def world():
    """The shared instances of world.py, made for this test and dropped after it."""
    from world import World

    made = World()
    yield made
    made.close()
