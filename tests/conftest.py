"""Every test is a leak test, and starts from the stand-in's default controls.

The autouse fixture records how many stand-in platform objects are alive before the test and,
after it, resets the controls that a test may have changed and checks that the count is not
above where it started (zorbic.testing's check, the one users get). Pool threads may drop their
last references a moment after the test's code returns, so the check collects garbage, waits
for the pool to go idle and retries briefly; after a failed test it first lets go of what the
failure holds, so that the next test is not blamed for it.

What a test module finds alive when it starts (the session's, the earlier modules' survivors)
is frozen out of the collector for that module (gc.freeze): the checks' collections then walk
only what the module's own tests made, where a leak is, instead of every object of the session
at each settling, which had been most of the suite's time.
"""

import gc

import pytest

from zorbic.testing import FailedCalls, platform_objects_checked


def pytest_configure(config):
    config.pluginmanager.register(FailedCalls(), "zorbic-suite-failed-calls")


@pytest.fixture(scope="module", autouse=True)
def earlier_objects_frozen():
    gc.collect()
    gc.freeze()
    yield
    gc.unfreeze()


@pytest.fixture(autouse=True)
def no_leaked_platform_objects(request):
    with platform_objects_checked(request.node):
        yield


@pytest.fixture
def world():
    """The shared instances of world.py, made for this test and dropped after it."""
    from world import World

    made = World()
    yield made
    made.close()
