"""Every test is a leak test, and starts from the stand-in's default controls.

The autouse fixture records how many stand-in platform objects are alive before the test and,
after it, resets the controls that a test may have changed and checks that the count is back
where it started. Pool threads may drop their last references a moment after the test's code
returns, so the check collects garbage, waits for the pool to go idle and retries briefly.
"""

import gc

import pytest
from support import standin

from zorbic.testing import live_objects_settled, reset_controls


@pytest.fixture(autouse=True)
def no_leaked_platform_objects():
    gc.collect()
    standin.wait_idle(1.0)
    before = standin.live_objects()
    try:
        yield
    finally:
        reset_controls()
    after = live_objects_settled(before)
    assert after == before, f"stand-in platform objects alive: {before} before, {after} after"


@pytest.fixture
def world():
    """The shared instances of world.py, made for this test and dropped after it."""
    from world import World

    made = World()
    yield made
    made.close()
