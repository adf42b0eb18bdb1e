"""A pytest plugin for tests of code written against zorbic.windows, run on the stand-in.

Installed with the package and registered with pytest (entry point ``pytest11``), it does
nothing until a test run enables it::

    pytest -p zorbic.testing            # on the command line, or in the configuration:
    [pytest]
    addopts = -p zorbic.testing

Enabled, it gives every test the autouse fixture ``zorbic_standin``, which yields the control
module :mod:`zorbic.standin` (request it by name to steer the stand-in) and, after the test and
its other fixtures are done, undoes every control (:func:`reset_controls`) and fails the test
when more stand-in platform objects are alive than before it: a projected object kept
somewhere, a handler that the platform still holds, an operation never finished. After a test
whose call failed, what the failure's traceback holds is let go before the count, so that the
next test is never charged with what a failed one left.
"""

from __future__ import annotations

import contextlib
import gc
import sys
import time
from collections.abc import Generator, Iterator
from types import ModuleType

import pytest

#: The name under which pytest knows the plugin (``-p zorbic.testing``).
PLUGIN_NAME = "zorbic.testing"

#: How long the leak check waits for platform objects to go, in seconds: pool threads may drop
#: their last references a moment after the test's code has returned.
SETTLE_SECONDS = 5.0
#: How long queued asynchronous work may take to finish before the count is settled.
IDLE_SECONDS = 60.0


def _standin() -> ModuleType:
    # Imported on first use, so that merely having the plugin installed (on Windows too, where
    # there is no stand-in) costs nothing.
    from zorbic import standin

    return standin


def reset_controls() -> None:
    """Undoes every control of zorbic.standin that a test may have set
    (:func:`zorbic.standin.reset`).

    Held asynchronous work is released; availability answers, pending failures and delays,
    activation failures, yields and non-agile factories are forgotten; the calling thread's
    apartment is its own again; task-memory failures are off; the engine library is the
    system's own again; and the handler results are drained (so that the next test sees only
    its own).
    """
    _standin().reset()


def live_objects_settled(expected: int, seconds: float = SETTLE_SECONDS) -> int:
    """The count of live stand-in platform objects once it is at most `expected`, or after
    `seconds` of collecting garbage and waiting for the asynchronous work to go idle.

    Work a test left queued (a loop that started a hundred transcodes, on a loaded machine) must
    have finished first, or what it still holds would count as leaked: the settling starts once
    the pool is idle, and a pool still busy after IDLE_SECONDS fails as such."""
    standin = _standin()
    if not standin.wait_idle(IDLE_SECONDS):
        raise AssertionError(f"the stand-in's pool was still busy after {IDLE_SECONDS} s")
    deadline = time.monotonic() + seconds
    while True:
        gc.collect()
        standin.wait_idle(1.0)
        live: int = standin.live_objects()
        if live <= expected or time.monotonic() >= deadline:
            return live
        time.sleep(0.02)


#: Set on a test item whose call phase failed (by :class:`FailedCalls`).
CALL_FAILED = pytest.StashKey[bool]()


class FailedCalls:
    """Hooks that note, on each test item, whether its call failed (:data:`CALL_FAILED`), so
    that its leak check knows. Registered with the plugin; a conftest that uses
    :func:`platform_objects_checked` without the plugin registers one itself."""

    @pytest.hookimpl(wrapper=True)
    def pytest_runtest_makereport(
        self, item: pytest.Item, call: pytest.CallInfo[None]
    ) -> Generator[None, pytest.TestReport, pytest.TestReport]:
        report = yield
        if report.when == "call" and report.failed:
            item.stash[CALL_FAILED] = True
        return report


def _let_go_of_the_failure() -> None:
    # pytest keeps the failure of the last failed call for post-mortem debugging
    # (sys.last_exc and the older three) until the next test's call; its traceback holds the
    # failed test's frames, and with them every platform object the test still referred to.
    # The report has been made by now: dropped here, they are not counted against the test,
    # nor against the next one (whose count would start with them and end without).
    for name in ("last_exc", "last_type", "last_value", "last_traceback"):
        if hasattr(sys, name):
            delattr(sys, name)


@contextlib.contextmanager
def platform_objects_checked(item: pytest.Item) -> Iterator[None]:
    """Around one test (`item`, the fixture's ``request.node``): the controls are reset after
    it, and it fails (AssertionError) when more stand-in platform objects are alive after it
    than before. Letting go of older objects is no leak. After a failed call, what the failure
    itself holds is let go first, so that only what outlives the test counts, and counts
    against this test."""
    standin = _standin()
    gc.collect()
    standin.wait_idle(1.0)
    before: int = standin.live_objects()
    try:
        yield
    finally:
        reset_controls()
    if item.stash.get(CALL_FAILED, False):
        _let_go_of_the_failure()
    after = live_objects_settled(before)
    if after > before:
        raise AssertionError(
            f"stand-in platform objects left alive: {after - before} "
            f"({before} before the test, {after} after)")


class _Plugin(FailedCalls):
    """What the plugin adds once enabled."""

    @pytest.fixture(autouse=True)
    def zorbic_standin(self, request: pytest.FixtureRequest) -> Iterator[ModuleType]:
        """zorbic.standin for the test; afterwards the controls are reset and the test fails
        if it left stand-in platform objects alive."""
        try:
            with platform_objects_checked(request.node):
                yield _standin()
        except AssertionError as leaked:
            pytest.fail(str(leaked), pytrace=False)


def _enabled(config: pytest.Config) -> bool:
    # Loaded through its entry point, the plugin is present in every run of every project; it
    # acts only when the run names it with -p (on the command line, in addopts or in
    # PYTEST_ADDOPTS). Loaded any other way (PYTEST_PLUGINS, a conftest's pytest_plugins, where
    # the entry point isn't installed), it was asked for by name.
    if PLUGIN_NAME in (getattr(config.option, "plugins", None) or []):
        return True
    this = config.pluginmanager.get_plugin(PLUGIN_NAME)
    autoloaded = {id(plugin) for plugin, _dist in config.pluginmanager.list_plugin_distinfo()}
    return this is not None and id(this) not in autoloaded


def pytest_configure(config: pytest.Config) -> None:
    if _enabled(config):
        config.pluginmanager.register(_Plugin(), f"{PLUGIN_NAME}.fixtures")
