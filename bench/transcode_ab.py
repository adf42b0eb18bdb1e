"""Builds of the module side by side on the transcode benchmark's jobs, with the ffmpeg tool
beside them: each job as a whole process and warm in one process, for every build, interleaved
repeat by repeat in a shuffled order, on the same clips.

    .venv/bin/python bench/transcode_ab.py NAME=SPEC NAME=SPEC ... [--tool NAME=chroot:ROOT]
        [--repeats N] [--clips DIR] [--jobs KEY,KEY,...] [--seconds S]

A SPEC is a build's package tree (build/package; another checkout's, for the figures before a
change), run with this checkout's worker (transcode_module_worker.py) in this interpreter; or
pyav:VENV, PyAV's worker in that virtual environment (bench/transcode.py makes one); or
chroot:ROOT, the module built in a root made by `scripts/check-debian13 --bench`, with its
checkout's worker and interpreter (its clips then have to be in a folder the root shares). The
host's ffmpeg tool runs beside them, and with --tool the tool of such a root too. The clips are made in --clips DIR where they are missing and reused where they are
there, so that runs at other times (or of bench/transcode.py --clips DIR) read the same media
data; their MD5s are printed. What is timed is what transcode.py times: a whole process from
its start to its exit, and a warm run in a long-lived worker after a warm-up run of the same
job; the tool's figure beside the warm ones is its own -benchmark rtime, from a tool run in the
same repeat. Prints, per job, each build's medians with their min-max, each build's ratio to
the first build named (the median of the repeats' own ratios, with their min-max) and whether
the builds' last outputs are byte-identical.
"""

import argparse
import os
import random
import subprocess
import sys
import tempfile
import types
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402
import transcode  # noqa: E402
import transcode_jobs  # noqa: E402


CLONE = "/work/zorbic"  # the checkout in a root made by scripts/check-debian13 --bench
SYSTEM_PATH = "PATH=/usr/local/bin:/usr/bin:/bin"


def spread(values, scale=1000.0, digits=1):
    return harness.median_spread([v * scale for v in values], digits)


def in_root(root):
    """The start of a command line run in root file system `root`, with a clean environment."""
    return ["chroot", root, "/usr/bin/env", "-i", SYSTEM_PATH, "LANG=C.UTF-8"]


def worker(spec):
    """(argv, environment) of the worker that `spec` names: TREE (this interpreter with that
    package tree), pyav:VENV (PyAV's worker in that virtual environment) or chroot:ROOT (the
    module built in ROOT's checkout, in ROOT's interpreter)."""
    kind, _, where = spec.partition(":")
    if kind == "pyav" and where:
        env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
        env["PYTHONPATH"] = str(transcode.BENCH)
        return [str(Path(where) / "bin" / "python"), str(transcode.PYAV_WORKER)], env
    if kind == "chroot" and where:
        return in_root(where) + [f"PYTHONPATH={CLONE}/bench:{CLONE}/build/package",
                                 f"{CLONE}/.venv/bin/python",
                                 f"{CLONE}/bench/transcode_module_worker.py"], dict(os.environ)
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([str(transcode.BENCH), str(Path(spec).resolve())])
    return [sys.executable, str(transcode.MODULE_WORKER)], env


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("builds", nargs="+", metavar="NAME=SPEC",
                        help="SPEC: a package tree, pyav:VENV or chroot:ROOT")
    parser.add_argument("--tool", action="append", default=[], metavar="NAME=chroot:ROOT",
                        help="another ffmpeg tool, ROOT's, beside the host's")
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--clips", type=Path, help="the clips' folder (default: a temporary "
                        "one); the outputs go to a temporary folder inside it")
    parser.add_argument("--jobs", help="the jobs' keys, comma-separated (default: all six)")
    options = parser.parse_args()
    builds = {name: worker(spec) for name, spec in (b.split("=", 1) for b in options.builds)}
    tools = {"ffmpeg": []}
    for t in options.tool:
        name, _, spec = t.partition("=")
        kind, _, root = spec.partition(":")
        if kind != "chroot" or not root:
            parser.error(f"--tool {t}: NAME=chroot:ROOT")
        tools[name] = in_root(root)
    if options.clips:
        options.clips.mkdir(parents=True, exist_ok=True)
    scratch = Path(tempfile.mkdtemp(prefix="zorbic-transcode-ab-", dir=options.clips)).resolve()
    args = types.SimpleNamespace(seconds=options.seconds, repeats=options.repeats,
                                 parallel_repeats=0, clips=options.clips or scratch)
    bench = transcode.Bench(args, scratch, "/bin/false")  # jobs, clips and destinations
    digests = bench.make_clips()
    jobs = bench.jobs
    if options.jobs:
        keys = options.jobs.split(",")
        jobs = [job for job in jobs if job["key"] in keys]
    print(harness.machine_line())
    for build in options.builds:
        print(f"  {build}")
    for name, prefix in tools.items():
        version = subprocess.run(prefix + [transcode.FFMPEG if not prefix else "ffmpeg",
                                           "-version"], capture_output=True, text=True)
        print(f"  tool {name}: ffmpeg {version.stdout.split()[2]}")
    for file, digest in digests.items():
        print(f"  clip {file}: MD5 {digest}")

    def tool_argv(name, job, out):
        if not tools[name]:
            return bench.tool_argv(job, out)
        return tools[name] + transcode_jobs.tool_command("ffmpeg", job, bench.source(job), out)

    def run_whole(job, who):
        """One whole process: (seconds, the tool's -benchmark seconds or None)."""
        out = transcode.fresh(bench.destination(job, who))
        if who in tools:
            elapsed, _, (log,) = transcode.run_processes([tool_argv(who, job, out)],
                                                         os.environ, scratch)
            return elapsed, transcode_jobs.parse_tool_benchmark(log)
        argv, env = builds[who]
        elapsed, _, _ = transcode.run_processes(
            [argv + transcode_jobs.once_arguments(job, options.seconds)
             + [str(bench.source(job)), out]], env, scratch)
        return elapsed, None

    everyone = [*builds, *tools]
    whole = {job["key"]: {who: [] for who in everyone} for job in jobs}
    warm = {job["key"]: {who: [] for who in everyone} for job in jobs}
    workers = {name: transcode.Warm(*builds[name]) for name in builds}
    rng = random.Random(0xAB)
    try:
        for job in jobs:  # warm-up: the page cache, each worker's first run of the job
            for who in everyone:
                run_whole(job, who)
            for name, w in workers.items():
                w.run(job, bench.source(job), bench.destination(job, f"{name}-warm"))
        for _ in range(options.repeats):
            for job in jobs:
                k = job["key"]
                for who in rng.sample(everyone, len(everyone)):
                    whole[k][who].append(run_whole(job, who)[0])
                for who in rng.sample(everyone, len(everyone)):
                    if who in tools:
                        warm[k][who].append(run_whole(job, who)[1])
                    else:
                        warm[k][who].append(workers[who].run(
                            job, bench.source(job), bench.destination(job, f"{who}-warm"))[0])
    finally:
        for w in workers.values():
            w.close()
    print(f"{harness.load_average()} at the end")

    names = list(builds)
    base = names[0]
    print(f"\nms: median (min-max) of {options.repeats} interleaved repeats; x{base}: the "
          f"median (min-max) of the repeats' own ratios to {base}; warm, for a tool: its own "
          "-benchmark rtime; outputs: the builds whose last output is byte-identical to "
          f"{base}'s")
    headers = ["job", "what", *everyone, *[f"{n} x{base}" for n in everyone[1:]], "outputs"]
    rows = []
    for job in jobs:
        k = job["key"]
        mine = bench.destination(job, base).read_bytes()
        same = [n for n in names[1:] if bench.destination(job, n).read_bytes() == mine]
        for what, samples in (("whole process", whole[k]), ("warm", warm[k])):
            rows.append([job["title"] if what == "whole process" else "", what,
                         *[spread(samples[n]) for n in everyone],
                         *[harness.median_spread(harness.paired_ratios(samples[n],
                                                                       samples[base]))
                           for n in everyone[1:]],
                         (", ".join(same) or "none") if what == "whole process" else ""])
    harness.table(headers, rows)
    return 0


if __name__ == "__main__":
    sys.exit(main())
