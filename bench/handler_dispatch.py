"""Handler dispatch: progress callbacks delivered per second into a Python callable.

The binding's side: a bench action (a minimal IAsyncActionWithProgress<double>, native) made
visible to Python through the runtime's own py::wrap; assigning its `progress` makes the
binding's handler object from the callable, and the action's work, a task on the stand-in
system's thread pool (where the platform's operations report their progress), then invokes that
handler N times as fast as it returns, while the Python thread waits in `get()`. Each invocation
is what a pool thread's progress report costs: the handler takes the interpreter lock with the
pool thread's kept Python thread state, wraps the action, converts the value and calls the
callable.

The floor: a native thread that keeps one Python thread state for all its calls
(PyGILState_Ensure once) and only takes and gives back the interpreter lock around each call of
the same callable with the same kind of arguments (an action object and a float), N times, while
the Python thread waits for it with the lock released: the least a callback from a platform
thread can cost, with none of the binding's work (no wrapping, no handler object).

For comparison, what every callback cost before platform threads kept their thread state: the
same native loop, but with PyGILState_Ensure and PyGILState_Release around each call, which
make and destroy a thread state every time.

All are timed from the Python thread (the start of the dispatch to the wait's return), in
interleaved repeats; every callback must have been delivered.
"""

import sys
import time

import harness

import _bench_async

N = 20_000 if harness.QUICK else 100_000
REPEATS = 5 if harness.QUICK else 11


class Counter:
    """The callable: counts its calls and keeps the last value it got."""

    __slots__ = ("calls", "last")

    def __init__(self):
        self.calls = 0
        self.last = None

    def __call__(self, operation, progress):
        self.calls += 1
        self.last = progress


def run_binding(n):
    callback = Counter()
    action = _bench_async.progress_action(n)
    start = time.perf_counter_ns()
    action.progress = callback  # starts the action's thread
    action.get()
    elapsed = time.perf_counter_ns() - start
    _, _, accepted = _bench_async.action_report(action)
    if callback.calls != n or accepted != n or callback.last != float(n - 1):
        raise AssertionError(f"binding delivered {callback.calls} of {n} callbacks "
                             f"({accepted} accepted, last {callback.last!r})")
    return elapsed


def run_floor(n, first):
    callback = Counter()
    start = time.perf_counter_ns()
    accepted = _bench_async.native_dispatch(callback, first, n)
    elapsed = time.perf_counter_ns() - start
    if callback.calls != n or accepted != n or callback.last != float(n - 1):
        raise AssertionError(f"floor delivered {callback.calls} of {n} callbacks")
    return elapsed


def run_floor_kept(n, first):
    callback = Counter()
    start = time.perf_counter_ns()
    accepted = _bench_async.native_dispatch_kept(callback, first, n)
    elapsed = time.perf_counter_ns() - start
    if callback.calls != n or accepted != n:
        raise AssertionError(f"kept-state floor delivered {callback.calls} of {n} callbacks")
    return elapsed


def check_arguments():
    """The binding's handler passes the operation and the progress as a float."""
    seen = []
    action = _bench_async.progress_action(3)
    action.progress = lambda op, value: seen.append((type(op).__name__, value))
    action.get()
    expected = [("_IAsyncActionWithProgress", 0.0), ("_IAsyncActionWithProgress", 1.0),
                ("_IAsyncActionWithProgress", 2.0)]
    if seen != expected:
        raise AssertionError(f"the handler was called with {seen!r}")


# The goal for one progress callback from a pool thread, in microseconds.
CALLBACK_GOAL_US = 2.0


def main():
    print(f"== Handler dispatch ({N:,} progress callbacks per run; median of {REPEATS} "
          "interleaved runs)")
    print(harness.machine_line())
    check_arguments()
    first = _bench_async.progress_action(0)  # the floor's first argument: an action object
    run_binding(1000)
    run_floor_kept(1000, first)
    run_floor(1000, first)
    samples = harness.interleaved({"zorbic": lambda: run_binding(N),
                                   "kept": lambda: run_floor_kept(N, first),
                                   "per call": lambda: run_floor(N, first)}, REPEATS)
    ns = {k: sorted(v)[len(v) // 2] / N for k, v in samples.items()}
    labels = {"zorbic": "zorbic (the binding's handler, pool thread)",
              "kept": "floor (native thread, thread state kept)",
              "per call": "for comparison: a thread state per call"}
    rows = [[labels[k], f"{ns[k]:.0f}", f"{1e9 / ns[k]:,.0f}", f"{ns[k] / ns['kept']:.2f}x"]
            for k in ("zorbic", "kept", "per call")]
    harness.table(["dispatch", "ns per callback", "callbacks per second", "/floor"], rows)
    us = ns["zorbic"] / 1000
    goals = harness.Goals()
    goals.check(f"progress callback at most {CALLBACK_GOAL_US:g} us ({us:.2f} us per callback "
                f"from a pool thread, {ns['zorbic'] / ns['kept']:.2f}x the floor)",
                us <= CALLBACK_GOAL_US)
    print("Goals:")
    return goals.report()


if __name__ == "__main__":
    sys.exit(0 if main() else 1)
