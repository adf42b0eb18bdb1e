"""Builds of the module side by side on the transcode benchmark's jobs, with the ffmpeg tool
beside them: each job as a whole process and warm in one process, for every build, interleaved
repeat by repeat in a shuffled order, on the same clips.

    .venv/bin/python bench/transcode_ab.py NAME=PACKAGE_TREE NAME=PACKAGE_TREE ...
        [--repeats N] [--clips DIR] [--jobs KEY,KEY,...] [--seconds S]

Each package tree is a build's build/package (another checkout's, for the figures before a
change); every build runs this checkout's worker (transcode_module_worker.py) in this
interpreter. The clips are made in --clips DIR where they are missing and reused where they are
there, so that runs at other times (or of bench/transcode.py --clips DIR) read the same media
data; their MD5s are printed. What is timed is what transcode.py times: a whole process from
its start to its exit, and a warm run in a long-lived worker after a warm-up run of the same
job; the tool's figure beside the warm ones is its own -benchmark rtime, from a tool run in the
same repeat. Prints, per job, each build's medians with their min-max, each build's ratio to
the first build named (the median of the repeats' own ratios, with their min-max) and whether
the builds' last outputs are byte-identical.
"""

import argparse
import json
import os
import random
import statistics
import sys
import tempfile
import types
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402
import transcode  # noqa: E402
import transcode_jobs  # noqa: E402


def spread(values, scale=1000.0, digits=1):
    return harness.median_spread([v * scale for v in values], digits)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("builds", nargs="+", metavar="NAME=PACKAGE_TREE")
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--clips", type=Path, help="the clips' folder (default: a temporary one)")
    parser.add_argument("--jobs", help="the jobs' keys, comma-separated (default: all six)")
    options = parser.parse_args()
    builds = dict(b.split("=", 1) for b in options.builds)
    if len(builds) < 2:
        parser.error("name at least two builds")
    scratch = Path(tempfile.mkdtemp(prefix="zorbic-transcode-ab-"))
    args = types.SimpleNamespace(seconds=options.seconds, repeats=options.repeats,
                                 parallel_repeats=0, clips=options.clips or scratch)
    benches = {}
    for name, tree in builds.items():
        os.environ["PYTHONPATH"] = str(Path(tree).resolve())  # this build's module
        benches[name] = transcode.Bench(args, scratch, "/bin/false")  # (no PyAV here)
    first = next(iter(benches.values()))
    digests = first.make_clips()
    jobs = first.jobs
    if options.jobs:
        keys = options.jobs.split(",")
        jobs = [job for job in jobs if job["key"] in keys]
    print(harness.machine_line())
    for name, tree in builds.items():
        print(f"  {name}: {tree}")
    for file, digest in digests.items():
        print(f"  clip {file}: MD5 {digest}")

    whole = {job["key"]: {who: [] for who in [*builds, "ffmpeg"]} for job in jobs}
    warm = {job["key"]: {who: [] for who in builds} for job in jobs}
    tool_own = {job["key"]: [] for job in jobs}

    def run_whole(job, who):
        if who == "ffmpeg":
            elapsed, _, own = first.whole(job, "ffmpeg")
            return elapsed, own
        bench = benches[who]
        out = transcode.fresh(bench.destination(job, who))
        argv = bench.module_argv + ["once", json.dumps(job), str(bench.source(job)), out]
        elapsed, _, _ = transcode.run_processes([argv], bench.module_env, scratch)
        return elapsed, None

    workers = {name: transcode.Warm(bench.module_argv, bench.module_env)
               for name, bench in benches.items()}
    rng = random.Random(0xAB)
    try:
        for job in jobs:  # warm-up: the page cache, each worker's first run of the job
            for who in [*builds, "ffmpeg"]:
                run_whole(job, who)
            for name, worker in workers.items():
                worker.run(job, first.source(job), first.destination(job, f"{name}-warm"))
        for _ in range(options.repeats):
            for job in jobs:
                k = job["key"]
                order = [*builds, "ffmpeg"]
                rng.shuffle(order)
                for who in order:
                    whole[k][who].append(run_whole(job, who)[0])
                order = [*builds, "ffmpeg"]
                rng.shuffle(order)
                for who in order:
                    if who == "ffmpeg":
                        tool_own[k].append(run_whole(job, who)[1])
                    else:
                        warm[k][who].append(workers[who].run(
                            job, first.source(job), first.destination(job, f"{who}-warm"))[0])
    finally:
        for worker in workers.values():
            worker.close()
    print(f"{harness.load_average()} at the end")

    names = list(builds)
    base = names[0]
    print(f"\nms: median (min-max) of {options.repeats} interleaved repeats; x{base}: the "
          f"median (min-max) of the repeats' own ratios to {base}")
    headers = ["job", "what", *names, *[f"{n} x{base}" for n in names[1:]], "ffmpeg",
               "outputs"]
    rows = []
    for job in jobs:
        k = job["key"]
        outputs = {first.destination(job, n).read_bytes() for n in names}
        same = "byte-identical" if len(outputs) == 1 else "differ"
        rows.append([job["title"], "whole process", *[spread(whole[k][n]) for n in names],
                     *[harness.median_spread(harness.paired_ratios(whole[k][n], whole[k][base]))
                       for n in names[1:]], spread(whole[k]["ffmpeg"]), same])
        rows.append(["", "warm", *[spread(warm[k][n]) for n in names],
                     *[harness.median_spread(harness.paired_ratios(warm[k][n], warm[k][base]))
                       for n in names[1:]], spread(tool_own[k]) + " (-benchmark)", ""])
    harness.table(headers, rows)
    return 0


if __name__ == "__main__":
    sys.exit(main())
