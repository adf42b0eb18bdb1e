"""What the benchmarks share: timed batches, medians and percentiles, resident memory, tables.

Timings use time.perf_counter_ns over batches of calls compiled into a loop (as timeit does, with
the garbage collector paused for the batch); comparators are run interleaved, one batch each in a
shuffled order per repeat, so that drift of the machine reaches all of them alike, and every
figure is the median of the repeats.
"""

import gc
import itertools
import os
import random
import statistics
import sys
import time
import timeit

QUICK = os.environ.get("BENCH_QUICK") == "1"


_CHUNKED = """
def _run(_repeat, _timer, _chunks, _chunk):
    _total = 0
    for _c in _repeat(None, _chunks):
        _t0 = _timer()
        for _i in _repeat(None, _chunk):
            {stmt}
        _total += _timer() - _t0
        {after}
    return _total
"""


def batch_timer(stmt, namespace, batch, chunk=None, after=None):
    """A function that runs `stmt` `batch` times in a loop and returns the nanoseconds taken.

    With `chunk`, the batch runs as batch // chunk timed loops of `chunk` calls, each followed
    by the untimed statement `after` (to drop what the calls accumulated, so that a batch never
    grows the platform object's state beyond one chunk's worth).
    """
    if chunk is None:
        timer = timeit.Timer(stmt, globals=namespace, timer=time.perf_counter_ns)
        return lambda: timer.timeit(batch)
    code = compile(_CHUNKED.format(stmt=stmt, after=after or "pass"), "<batch>", "exec")
    scope = dict(namespace)
    exec(code, scope)
    run = scope["_run"]
    chunks = batch // chunk

    def timed():
        enabled = gc.isenabled()
        gc.disable()
        try:
            return run(itertools.repeat, time.perf_counter_ns, chunks, chunk)
        finally:
            if enabled:
                gc.enable()

    return timed


def loop_overhead_ns(batch, repeats):
    """Nanoseconds per iteration of the bare timing loop, median of `repeats` batches."""
    run = batch_timer("pass", {}, batch)
    return statistics.median(run() / batch for _ in range(repeats))


def interleaved(cases, repeats, seed=0x5EED):
    """Runs each case's timed batch once per repeat, in a shuffled order each time.

    `cases` maps a key to a function returning nanoseconds. Returns key -> list of samples.
    """
    order = list(cases)
    rng = random.Random(seed)
    samples = {key: [] for key in order}
    for _ in range(repeats):
        rng.shuffle(order)
        for key in order:
            samples[key].append(cases[key]())
    return samples


def percentile(values, q):
    """The nearest-rank q-th percentile (0 < q <= 100)."""
    ordered = sorted(values)
    rank = max(1, -(-len(ordered) * q // 100))  # ceil
    return ordered[int(rank) - 1]


def paired_ratios(numerators, denominators):
    """The ratio of each pair: the i-th numerator over the i-th denominator, two samples that
    were taken side by side (one repeat of an interleaved run)."""
    if len(numerators) != len(denominators):
        raise ValueError("paired samples of different lengths")
    return [a / b for a, b in zip(numerators, denominators)]


def median_spread(values, digits=2, suffix="", iqr=False):
    """`median (low-high)`: the median, and beside it the whole range of the values, or with
    `iqr` their interquartile range (the middle half; inclusive quartiles)."""
    values = sorted(values)
    if iqr and len(values) >= 2:
        low, _, high = statistics.quantiles(values, n=4, method="inclusive")
    else:
        low, high = values[0], values[-1]
    median = statistics.median(values)
    return f"{median:.{digits}f}{suffix} ({low:.{digits}f}-{high:.{digits}f})"


def resident_bytes():
    """Resident set size of this process, from /proc/self/statm."""
    with open("/proc/self/statm", encoding="ascii") as f:
        pages = int(f.read().split()[1])
    return pages * os.sysconf("SC_PAGE_SIZE")


def table(headers, rows, out=sys.stdout):
    """Prints rows of cells as a Markdown table with aligned columns."""
    cells = [[str(c) for c in headers]] + [[str(c) for c in row] for row in rows]
    widths = [max(len(row[i]) for row in cells) for i in range(len(headers))]

    def line(row):
        return "| " + " | ".join(c.rjust(w) if i else c.ljust(w)
                                 for i, (c, w) in enumerate(zip(row, widths))) + " |"

    print(line(cells[0]), file=out)
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|", file=out)
    for row in cells[1:]:
        print(line(row), file=out)


class Goals:
    """Collects the goals a benchmark checks and prints which were met."""

    def __init__(self):
        self.results = []

    def check(self, description, met):
        self.results.append((description, bool(met)))

    def report(self, out=sys.stdout):
        for description, met in self.results:
            print(f"  {'met ' if met else 'MISS'}  {description}", file=out)
        return all(met for _, met in self.results)


def _cpu_list(cpus):
    """CPU numbers as ranges, as taskset writes them: 6-14, or 0,2,4-5."""
    ranges, cpus = [], sorted(cpus)
    start = previous = cpus[0]
    for cpu in cpus[1:] + [None]:
        if cpu is not None and cpu == previous + 1:
            previous = cpu
            continue
        ranges.append(f"{start}" if start == previous else f"{start}-{previous}")
        if cpu is not None:
            start = previous = cpu
    return ",".join(ranges)


def load_average():
    """The machine's load average over 1, 5 and 15 minutes, as a short text."""
    return "load average " + ", ".join(f"{v:.1f}" for v in os.getloadavg())


def machine_line():
    """One line naming the interpreter and the machine, with the CPUs this process may run on
    (a pinned run has fewer) and the load, printed above each benchmark."""
    cpus = f"{os.cpu_count()} CPUs"
    if hasattr(os, "sched_getaffinity"):
        usable = os.sched_getaffinity(0)
        if len(usable) != os.cpu_count():
            cpus += f" ({len(usable)} usable: {_cpu_list(usable)})"
    return (f"Python {sys.version.split()[0]}, {cpus}, "
            f"{time.get_clock_info('perf_counter').implementation}; {load_average()} at the "
            "start")
