"""A handler whose callable fails reports the failure to sys.unraisablehook while its
arguments are still alive, and only then drops them."""

import gc
import sys
import threading

import pytest
from async_support import prepared_result, start_prepare
from zorbic.windows.foundation import AsyncStatus


def _argument_tuples(second, besides):
    # The handler's argument tuple refers to the status member (or the progress float): found
    # among that value's referrers while it is alive.
    return [r for r in gc.get_referrers(second)
            if type(r) is tuple and len(r) == 2 and r[1] is second and r is not besides]


@pytest.mark.parametrize("kind", ["completion", "progress"])
def test_the_unraisable_report_comes_while_the_arguments_are_alive(monkeypatch, kind):
    seen = []
    reported = threading.Event()

    def hook(report):
        if not reported.is_set():
            sender, second = report.exc_value.args
            tuples = _argument_tuples(second, besides=report.exc_value.args)
            seen.append((type(report.exc_value).__name__,
                         [type(t[0]) is type(sender) and t[0].id == sender.id for t in tuples]))
            reported.set()

    monkeypatch.setattr(sys, "unraisablehook", hook)

    class Failure(Exception):
        pass

    def failing(sender, second):
        raise Failure(sender, second)

    if kind == "completion":
        op = start_prepare()
        op.completed = failing
    else:
        op = prepared_result().transcode_async()
        op.progress = failing
    assert reported.wait(10)
    op.get()
    assert seen == [("Failure", [True])]
