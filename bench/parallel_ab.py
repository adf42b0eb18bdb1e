"""Parallel throughput of two builds of the module against N ffmpeg tool processes, side by side:
the parallel phase of transcode.py (N threads of one module process against N tool processes, on
its 720p job) for each build, interleaved repeat by repeat in a shuffled order.

    .venv/bin/python bench/parallel_ab.py BEFORE_PACKAGE_TREE AFTER_PACKAGE_TREE [REPEATS]

Each package tree is a build's build/package (another checkout's, for the figures before a
change). Prints each build's throughput against the tool's at N = 1, 2, 4 and 8: the median of
the repeats' own ratios and their range.
"""

import os
import random
import statistics
import sys
import tempfile
import types
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import transcode  # noqa: E402

LEVELS = (1, 2, 4, 8)


def main():
    before, after = sys.argv[1], sys.argv[2]
    repeats = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    args = types.SimpleNamespace(seconds=10.0, repeats=1, parallel_repeats=repeats)
    scratch = Path(tempfile.mkdtemp(prefix="zorbic-parallel-ab-"))
    benches = {}
    for name, tree in (("before", before), ("after", after)):
        os.environ["PYTHONPATH"] = tree  # the module's processes import this build
        benches[name] = transcode.Bench(args, scratch, "/bin/false")  # (no PyAV here)
    benches["after"].make_clips()
    samples = {n: {who: [] for who in ("before", "after", "tool")} for n in LEVELS}
    for bench in benches.values():  # warm-up
        bench.parallel("module", 1)
    benches["after"].parallel("ffmpeg", 1)
    rng = random.Random(7)
    for _ in range(repeats):
        for n in LEVELS:
            order = ["before", "after", "tool"]
            rng.shuffle(order)
            for who in order:
                if who == "tool":
                    elapsed, _ = benches["after"].parallel("ffmpeg", n)
                else:
                    elapsed, _ = benches[who].parallel("module", n)
                samples[n][who].append(elapsed)
    print(f"load average at the end {os.getloadavg()[0]:.1f}; "
          f"{len(os.sched_getaffinity(0))} usable CPUs")
    for n in LEVELS:
        tool = samples[n]["tool"]
        line = [f"N = {n}:"]
        for who in ("before", "after"):
            ratios = [t / m for t, m in zip(tool, samples[n][who])]
            line.append(f"{who} {statistics.median(ratios):.2f} "
                        f"({min(ratios):.2f}-{max(ratios):.2f})")
        print("  ".join(line) + f"  (tool {statistics.median(tool):.2f} s)")


if __name__ == "__main__":
    main()
