"""Wake-up: from an operation's completion to the return of get() in the waiting thread.

The binding's side: a bench action that completes a fixed delay after it is made, wrapped by the
runtime's py::wrap; the Python thread calls `get()` at once, so it is blocked in the binding's
completion wait (a completion handler and an event, the interpreter lock released) when the
action's native thread notes the time and runs the completion handler. The sample is the time
from that note to the moment `get()` has returned to Python (time.perf_counter_ns, the same
monotonic clock). A sample whose completion came before the wait had assigned its handler is
discarded (and counted).

The floor: a condition-variable wake-up between two native threads: one notes the time and
notifies, the other, blocked in the wait, notes the time it woke.

Samples of the two alternate; the table gives the median and the 99th percentile.
"""

import sys
import time

import harness

import _bench_async

SAMPLES = 300 if harness.QUICK else 2_000
DELAY_US = 1_000  # long enough for the waiter to be blocked before the completion


def binding_sample():
    action = _bench_async.timed_action(DELAY_US)
    action.get()
    woke = time.perf_counter_ns()
    completed, into_handler, _ = _bench_async.action_report(action)
    return (woke - completed) if into_handler else None


def floor_sample():
    return _bench_async.condvar_wakeup(DELAY_US)


def check_clock():
    """The native stamps and perf_counter_ns must be one clock: no offset between them."""
    if time.get_clock_info("perf_counter").implementation != "clock_gettime(CLOCK_MONOTONIC)":
        raise AssertionError("time.perf_counter is not CLOCK_MONOTONIC here")
    before = time.perf_counter_ns()
    native = _bench_async.steady_ns()
    after = time.perf_counter_ns()
    if not before <= native <= after:
        raise AssertionError("the native clock is not time.perf_counter_ns's clock")


def main():
    print(f"== Wake-up (completion to get() returning; {SAMPLES:,} samples each, alternating)")
    print(harness.machine_line())
    check_clock()
    for _ in range(20):
        binding_sample()
        floor_sample()
    binding, floor, discarded = [], [], 0
    for _ in range(SAMPLES):
        sample = binding_sample()
        if sample is None:
            discarded += 1
        else:
            binding.append(sample)
        floor.append(floor_sample())
    stats = {}
    for name, values in (("zorbic", binding), ("floor", floor)):
        stats[name] = (harness.percentile(values, 50), harness.percentile(values, 99))
    rows = [["zorbic: get() returns", f"{stats['zorbic'][0] / 1000:.1f}",
             f"{stats['zorbic'][1] / 1000:.1f}"],
            ["floor: condition variable", f"{stats['floor'][0] / 1000:.1f}",
             f"{stats['floor'][1] / 1000:.1f}"]]
    harness.table(["wake-up", "median µs", "p99 µs"], rows)
    median_ratio = stats["zorbic"][0] / stats["floor"][0]
    p99_ratio = stats["zorbic"][1] / stats["floor"][1]
    print(f"zorbic/floor: median {median_ratio:.2f}x, p99 {p99_ratio:.2f}x"
          f"{f'; {discarded} samples discarded (completed before the wait)' if discarded else ''}")
    goals = harness.Goals()
    goals.check(f"median at most 2x the floor ({median_ratio:.2f}x)", median_ratio <= 2)
    goals.check(f"99th percentile at most 2x the floor ({p99_ratio:.2f}x)", p99_ratio <= 2)
    goals.check(f"samples discarded: {discarded} of {SAMPLES}", discarded <= SAMPLES // 100)
    print("Goals:")
    return goals.report()


if __name__ == "__main__":
    sys.exit(0 if main() else 1)
