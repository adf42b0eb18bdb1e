"""Transcoding: the module against the ffmpeg tool and PyAV, job by job, as whole processes and
warm in one process, and N transcodes at once.

    bench/run transcode                   (builds first; BENCH_QUICK=1: a smoke run)
    PYTHONPATH=build/package:build/bench:bench .venv/bin/python bench/transcode.py
        [--seconds S] [--repeats N] [--parallel-repeats N] [--venv DIR] [--keep DIR]
        [--clips DIR]

The comparators, on the jobs of transcode_jobs.py (clips made once with the ffmpeg tool, not
timed):
  module  a script that does the job with Windows.Media.Transcoding and blocking get() calls
          (transcode_module_worker.py), in the project's interpreter; its engine is the stand-in
          transcoder on Debian's FFmpeg libraries;
  ffmpeg  the ffmpeg tool, on the same Debian libraries, with the engine's encoders, settings
          and filter chains spelled out on its command line (printed below);
  PyAV    the same work written with PyAV (transcode_pyav_worker.py), from the package index,
          installed into this benchmark's own virtual environment (--venv, made on first use):
          it bundles newer FFmpeg libraries and x264 than Debian's, so its figures include what
          the newer libraries gain or lose.

What is timed:
  whole process  from starting the process to reaping it: the interpreter's start-up, imports
                 and library loading count for the module and PyAV as the tool's start-up counts
                 for the tool; peak resident size is the kernel's ru_maxrss of that process.
  warm           in one long-lived process per comparator, after a warm-up run of the same job:
                 from the call that starts the job to its return (the module: from the first
                 get_file_from_path_async to the end of the transcode's get()); peak resident
                 size is the process's peak during that call (VmHWM, reset before it). The
                 tool has no warm process; its own `-benchmark` figure (rtime, from a run of
                 the tool in each repeat, interleaved with the warm runs of that repeat) stands
                 beside it: it leaves out the process's start-up, the
                 loading of its libraries, reading its options and opening and probing the input
                 and opening the output, and counts the rest (setting up the codecs and filters,
                 the transcode, the trailer).
  parallel       N transcodes of one job at once: the module from N threads of one process
                 (a whole process, start to exit), the tool as N processes started together
                 (until the last exits); throughput is the inverse of that wall time.
Runs are interleaved: in every repeat each job runs once per comparator, in a shuffled order, so
that drift of a shared machine reaches all alike; figures are medians over the repeats, with
min-max, and every ratio is the median of the repeats' own ratios (two samples taken in the same
repeat, seconds apart), with their min-max beside it.

What the outputs are checked for (the last run's of each): the module's and the tool's carry the
same media data (every packet of every stream, hashed with the tool's streamhash muxer), and the
table says whether the files are also byte-identical (they need not be: the tool writes its own
metadata, such as a handler name in the MP4 track header). PyAV's libraries are newer, so its
packets differ; its outputs are checked for the same streams (codec, frame size and rate, sample
rate, channels) and a duration within 0.1 s. Exits 1 when a goal was missed.
"""

import argparse
import hashlib
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import harness
import transcode_jobs as jobs_table

BENCH = Path(__file__).resolve().parent
ROOT = BENCH.parent
FFMPEG = shutil.which("ffmpeg")
FFPROBE = shutil.which("ffprobe")
MODULE_WORKER = BENCH / "transcode_module_worker.py"
PYAV_WORKER = BENCH / "transcode_pyav_worker.py"
PYAV_REQUIREMENTS = BENCH / "requirements-pyav.txt"
PARALLEL_JOB = "720p-vga"
COMPARATORS = ("module", "ffmpeg", "PyAV")

# The goals (numbers from the performance issue).
WHOLE_VS_TOOL = 0.90
VIDEO_VS_PYAV = 1.0
PARALLEL_VS_TOOL = 1.0
COLD_IMPORT_MS = 150
CALLBACK_US = 2.0
RSS_VS_TOOL = 1.10


# ---- environments and processes --------------------------------------------------------------
def pyav_python(venv):
    """The benchmark's own interpreter with PyAV, made (a virtual environment from this
    interpreter's base, PyAV from the package index) when it isn't there yet."""
    python = venv / "bin" / "python"
    if python.exists() and subprocess.run([python, "-c", "import av"],
                                          capture_output=True).returncode == 0:
        return python
    print(f"making {venv} with PyAV (once)", flush=True)
    subprocess.run([sys.executable, "-m", "venv", "--clear", str(venv)], check=True)
    subprocess.run([python, "-m", "pip", "install", "-q", "--disable-pip-version-check",
                    "-r", str(PYAV_REQUIREMENTS)], check=True)
    return python


def environments():
    """The environments of the module's processes (this process's PYTHONPATH: the build's
    package tree) and of PyAV's (only bench/, for transcode_jobs: never the module)."""
    module = dict(os.environ)
    module["PYTHONPATH"] = os.pathsep.join([str(BENCH), os.environ.get("PYTHONPATH", "")])
    pyav = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    pyav["PYTHONPATH"] = str(BENCH)
    return module, pyav


class Failed(Exception):
    pass


def spawn(argv, env, log):
    return subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=log)


def reap(process):
    """Waits for `process`; its peak resident size in KiB (the kernel's ru_maxrss)."""
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    return usage.ru_maxrss


def run_processes(argvs, env, scratch):
    """Starts the processes together and waits for all: (wall seconds, [peak KiB], [stderr])."""
    logs = [open(scratch / f"stderr.{i}", "w+", encoding="utf-8", errors="replace")
            for i in range(len(argvs))]
    try:
        start = time.perf_counter()
        processes = [spawn(argv, env, log) for argv, log in zip(argvs, logs)]
        peaks = [reap(p) for p in processes]
        elapsed = time.perf_counter() - start
        texts = []
        for process, log, argv in zip(processes, logs, argvs):
            log.seek(0)
            texts.append(log.read())
            if process.returncode != 0:
                raise Failed(f"{' '.join(map(str, argv[:3]))} ... failed "
                             f"(exit {process.returncode}):\n{texts[-1][-2000:]}")
        return elapsed, peaks, texts
    finally:
        for log in logs:
            log.close()


def fresh(path):
    """Empties `path` (made if missing): every comparator writes into an existing, empty file."""
    Path(path).write_bytes(b"")
    return str(path)


class Warm:
    """A long-lived worker in `serve` mode (transcode_jobs.serve)."""

    def __init__(self, argv, env):
        self.process = subprocess.Popen(argv + ["serve"], env=env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)

    def run(self, job, source, destination):
        request = {"job": job, "source": str(source), "destination": fresh(destination)}
        self.process.stdin.write(json.dumps(request) + "\n")
        self.process.stdin.flush()
        line = self.process.stdout.readline()
        if not line:
            raise Failed(f"a warm worker failed on {job['key']} (exit {self.process.wait()})")
        reply = json.loads(line)
        peak, before = reply["peak_kib"], reply["rss_before_kib"]
        return reply["seconds"], (peak, None if peak is None or before is None else peak - before)

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=60)


# ---- the comparators' commands -------------------------------------------------------------
class Bench:
    def __init__(self, args, scratch, pyav):
        self.args = args
        self.scratch = scratch
        self.jobs = jobs_table.jobs(args.seconds)
        self.by_key = {job["key"]: job for job in self.jobs}
        self.module_env, self.pyav_env = environments()
        self.module_argv = [sys.executable, str(MODULE_WORKER)]
        self.pyav_argv = [str(pyav), str(PYAV_WORKER)]
        self.rng = random.Random(0x5EED)
        clips = getattr(args, "clips", None)
        self.clips = Path(clips).resolve() if clips else scratch

    def source(self, job):
        return self.clips / jobs_table.clip_file(job["clip"])

    def destination(self, job, who, suffix=""):
        return self.scratch / f"out-{job['key']}-{who}{suffix}{jobs_table.output_suffix(job)}"

    def tool_argv(self, job, destination):
        return jobs_table.tool_command(FFMPEG, job, self.source(job), destination)

    def make_clips(self):
        """Makes the clips; in a folder given with --clips, only those not there yet, so that
        runs of other builds can read the same media data. Returns {file name: MD5}."""
        self.clips.mkdir(parents=True, exist_ok=True)
        digests = {}
        for name in jobs_table.CLIPS:
            path = self.clips / jobs_table.clip_file(name)
            if self.clips == self.scratch or not path.exists():
                subprocess.run(jobs_table.clip_command(FFMPEG, name, self.args.seconds, path),
                               check=True, stdin=subprocess.DEVNULL)
            digests[path.name] = hashlib.md5(path.read_bytes()).hexdigest()
        return digests

    def whole(self, job, who):
        """One whole-process run: (seconds, peak KiB, the tool's -benchmark seconds or None)."""
        out = fresh(self.destination(job, who))
        if who == "ffmpeg":
            argv, env = self.tool_argv(job, out), self.module_env
        else:
            base, env = ((self.module_argv, self.module_env) if who == "module"
                         else (self.pyav_argv, self.pyav_env))
            argv = base + jobs_table.once_arguments(job, self.args.seconds) + [
                str(self.source(job)), out]
        elapsed, (peak,), (log,) = run_processes([argv], env, self.scratch)
        tool = jobs_table.parse_tool_benchmark(log) if who == "ffmpeg" else None
        if who == "ffmpeg" and tool is None:
            raise Failed("the tool printed no -benchmark line")
        return elapsed, peak, tool

    def parallel(self, who, count):
        job = self.by_key[PARALLEL_JOB]
        if who == "module":
            prefix = self.destination(job, "parallel")
            for i in range(count):
                fresh(f"{prefix}.{i}")
            argv = self.module_argv + ["parallel", str(count), job["key"],
                                       repr(float(self.args.seconds)), str(self.source(job)),
                                       str(prefix)]
            elapsed, peaks, _ = run_processes([argv], self.module_env, self.scratch)
        else:
            argvs = [self.tool_argv(job, fresh(self.destination(job, "tool-parallel", f".{i}")))
                     for i in range(count)]
            elapsed, peaks, _ = run_processes(argvs, self.module_env, self.scratch)
        return elapsed, sum(peaks)

    def shuffled(self, items):
        items = list(items)
        self.rng.shuffle(items)
        return items


# ---- measuring ---------------------------------------------------------------------------------
def measure_whole(bench):
    samples = {job["key"]: {who: [] for who in COMPARATORS} for job in bench.jobs}
    for job in bench.jobs:  # warm-up: page cache, the venv's files
        for who in COMPARATORS:
            bench.whole(job, who)
    for _ in range(bench.args.repeats):
        for job in bench.jobs:
            for who in bench.shuffled(COMPARATORS):
                elapsed, peak, _ = bench.whole(job, who)
                samples[job["key"]][who].append((elapsed, peak))
    return samples


def measure_warm(bench):
    """The warm runs of the module and PyAV, each repeat's interleaved with a run of the tool
    whose own -benchmark time pairs with them: (samples, the tool's times), by job."""
    workers = {"module": Warm(bench.module_argv, bench.module_env),
               "PyAV": Warm(bench.pyav_argv, bench.pyav_env)}
    samples = {job["key"]: {who: [] for who in workers} for job in bench.jobs}
    tool_own = {job["key"]: [] for job in bench.jobs}
    try:
        for job in bench.jobs:
            for who, worker in workers.items():
                worker.run(job, bench.source(job), bench.destination(job, f"{who}-warm"))
        for _ in range(bench.args.repeats):
            for job in bench.jobs:
                for who in bench.shuffled(COMPARATORS):
                    if who == "ffmpeg":
                        tool_own[job["key"]].append(bench.whole(job, who)[2])
                    else:
                        samples[job["key"]][who].append(workers[who].run(
                            job, bench.source(job), bench.destination(job, f"{who}-warm")))
    finally:
        for worker in workers.values():
            worker.close()
    return samples, tool_own


def measure_parallel(bench, levels):
    samples = {n: {"module": [], "ffmpeg": []} for n in levels}
    bench.parallel("module", 1)
    bench.parallel("ffmpeg", 1)
    for _ in range(bench.args.parallel_repeats):
        for n in levels:
            for who in bench.shuffled(("module", "ffmpeg")):
                samples[n][who].append(bench.parallel(who, n))
    return samples


_IMPORT = ("import time; t = time.perf_counter(); import {name}; "
           "print(time.perf_counter() - t)")


def measure_imports(bench, repeats):
    """Cold imports, each in a fresh process (the files in the page cache), and the interpreter
    starting with nothing to do, as a whole process."""
    cases = {
        "import zorbic.windows.media.transcoding":
            ([sys.executable, "-c", _IMPORT.format(name="zorbic.windows.media.transcoding")],
             bench.module_env),
        "import av (PyAV)": ([bench.pyav_argv[0], "-c", _IMPORT.format(name="av")],
                             bench.pyav_env),
        "the job script's imports (+ mediaproperties, storage)":
            ([sys.executable, "-c", _IMPORT.format(
                name="zorbic.windows.media.transcoding, zorbic.windows.media.mediaproperties, "
                     "zorbic.windows.storage")], bench.module_env),
    }
    samples = {name: [] for name in cases}
    starts = []
    for _ in range(repeats):
        for name in bench.shuffled(cases):
            argv, env = cases[name]
            done = subprocess.run(argv, env=env, capture_output=True, text=True, check=True)
            samples[name].append(float(done.stdout))
        start = time.perf_counter()
        subprocess.run([sys.executable, "-c", "pass"], env=bench.module_env, check=True)
        starts.append(time.perf_counter() - start)
    done = subprocess.run(bench.module_argv + ["probe", str(bench.clips / "wav.wav")],
                          env=bench.module_env, capture_output=True, text=True, check=True)
    return samples, starts, json.loads(done.stdout)


def measure_callback():
    """ns per progress callback from the handler-dispatch benchmark's own measurement (the
    binding's handler invoked from a pool thread); None when its extension isn't built."""
    try:
        import handler_dispatch
    except ImportError:
        return None
    n = 20_000
    handler_dispatch.run_binding(1000)
    return statistics.median(handler_dispatch.run_binding(n) / n for _ in range(5))


# ---- the outputs -------------------------------------------------------------------------------
def stream_hashes(path):
    done = subprocess.run([FFMPEG, "-v", "error", "-i", str(path), "-map", "0", "-c", "copy",
                           "-f", "streamhash", "-hash", "md5", "-"],
                          capture_output=True, text=True, check=True)
    return done.stdout.split()


def streams_of(path):
    done = subprocess.run([FFPROBE, "-v", "error", "-show_entries",
                           "stream=codec_type,codec_name,width,height,avg_frame_rate,"
                           "sample_rate,channels:format=duration", "-of", "json", str(path)],
                          capture_output=True, text=True, check=True)
    found = json.loads(done.stdout)
    return found["streams"], float(found["format"].get("duration", "nan"))


def compare_outputs(bench):
    rows = []
    for job in bench.jobs:
        module, tool, pyav = (bench.destination(job, who) for who in COMPARATORS)
        same_media = stream_hashes(module) == stream_hashes(tool)
        a, b = module.read_bytes(), tool.read_bytes()
        if a == b:
            files = "byte-identical"
        elif len(a) == len(b):
            files = f"{sum(x != y for x, y in zip(a, b))} bytes differ"
        else:
            files = f"sizes differ by {len(a) - len(b):+d} bytes"
        (m_streams, m_duration), (p_streams, p_duration) = streams_of(module), streams_of(pyav)
        pyav_ok = m_streams == p_streams and abs(m_duration - p_duration) <= 0.1
        rows.append([job["title"], "identical" if same_media else "DIFFERENT", files,
                     f"{'same streams' if pyav_ok else 'DIFFERENT streams'}, "
                     f"{p_duration:.3f} s vs {m_duration:.3f} s"])
    return rows


# ---- the report --------------------------------------------------------------------------------
def spread(values, scale=1.0, digits=3):
    return harness.median_spread([v * scale for v in values], digits)


def median_ratio(a, b):
    """The median of the paired ratios a[i] / b[i] (the i-th samples ran in the same repeat)."""
    return statistics.median(harness.paired_ratios(a, b))


def ratio_spread(a, b):
    """The paired ratios a[i] / b[i]: their median and, beside it, their min-max."""
    return harness.median_spread(harness.paired_ratios(a, b))


def mib(kib_values):
    values = [v for v in kib_values if v is not None]
    return f"{statistics.median(values) / 1024:.0f}" if values else "n/a"


def warm_mib(samples):
    """The warm runs' peak, and its rise over the resident size before the run, in MiB."""
    return f"{mib([p for _, (p, _) in samples])} (+{mib([d for _, (_, d) in samples])})"


def report(bench, whole, warm, tool_own, parallel, imports, callback_ns, outputs):
    goals = harness.Goals()
    jobs = bench.jobs
    t = {k: {who: [s for s, _ in v] for who, v in by.items()} for k, by in whole.items()}
    r = {k: {who: [p for _, p in v] for who, v in by.items()} for k, by in whole.items()}

    print(f"\nWhole process, seconds: median (min-max) of {bench.args.repeats} interleaved "
          "runs; ratios: median (min-max) of the repeats' own ratios; peak RSS MiB (median "
          "ru_maxrss)")
    rows = []
    for job in jobs:
        k = job["key"]
        rows.append([job["title"], spread(t[k]["module"]), spread(t[k]["ffmpeg"]),
                     spread(t[k]["PyAV"]),
                     ratio_spread(t[k]["module"], t[k]["ffmpeg"]),
                     ratio_spread(t[k]["module"], t[k]["PyAV"]),
                     ratio_spread(t[k]["ffmpeg"], t[k]["PyAV"]),
                     mib(r[k]["module"]), mib(r[k]["ffmpeg"]), mib(r[k]["PyAV"])])
    harness.table(["job", "module", "ffmpeg", "PyAV", "module/ffmpeg", "module/PyAV",
                   "ffmpeg/PyAV", "RSS module", "RSS ffmpeg", "RSS PyAV"], rows)

    print(f"\nWarm, in one process, seconds: median (min-max) of {bench.args.repeats} "
          "interleaved runs after a warm-up; ffmpeg: the tool's own -benchmark rtime (no "
          "start-up, library loading, option parsing, input opening and probing, output "
          "opening), from a run of the tool interleaved with each repeat's warm runs; ratios: "
          "median (min-max) of the repeats' own ratios; peak RSS MiB during the run (+ its "
          "rise over the RSS before the run)")
    rows = []
    for job in jobs:
        k = job["key"]
        m = [s for s, _ in warm[k]["module"]]
        p = [s for s, _ in warm[k]["PyAV"]]
        rows.append([job["title"], spread(m), spread(p), spread(tool_own[k]),
                     ratio_spread(m, p), ratio_spread(m, tool_own[k]),
                     warm_mib(warm[k]["module"]), warm_mib(warm[k]["PyAV"])])
    harness.table(["job", "module", "PyAV", "ffmpeg -benchmark", "module/PyAV",
                   "module/ffmpeg -benchmark", "RSS module", "RSS PyAV"], rows)

    job = bench.by_key[PARALLEL_JOB]
    print(f"\nParallel: N transcodes of {job['title']} at once, seconds until all are done: "
          f"median (min-max) of {bench.args.parallel_repeats} interleaved runs; module: N "
          "threads of one process (whole process); ffmpeg: N processes; throughput: median "
          "(min-max) of the repeats' own ratios; peak RSS MiB (ffmpeg: the sum of its N "
          "processes)")
    rows = []
    throughput = {}
    for n, by in parallel.items():
        m = [s for s, _ in by["module"]]
        f = [s for s, _ in by["ffmpeg"]]
        throughput[n] = median_ratio(f, m)
        rows.append([str(n), spread(m), spread(f), ratio_spread(f, m),
                     mib([x for _, x in by["module"]]), mib([x for _, x in by["ffmpeg"]])])
    harness.table(["N", "module", "ffmpeg", "throughput module/ffmpeg", "RSS module",
                   "RSS ffmpeg"], rows)

    import_samples, starts, probe = imports
    print(f"\nImports, each in a fresh process (files cached), ms: median (min-max) of "
          f"{len(starts)}")
    rows = [[name, spread(v, 1000, 1)] for name, v in import_samples.items()]
    rows.append(["interpreter start-up and exit alone (python -c pass, whole process)",
                 spread(starts, 1000, 1)])
    harness.table(["what", "ms"], rows)
    print(f"asyncio in sys.modules: after the imports {probe['asyncio_after_import']}, after "
          f"the first get() {probe['asyncio_after_first_get']}, after a whole transcode by "
          f"get() {probe['asyncio_after_transcode']}")

    print("\nOutputs (the last whole-process run's): module against ffmpeg, PyAV against the "
          "module")
    harness.table(["job", "media data, module vs ffmpeg", "files", "PyAV"], outputs)

    print("\nGoals:")
    tool_ratios = {j["key"]: median_ratio(t[j["key"]]["module"], t[j["key"]]["ffmpeg"])
                   for j in jobs}
    pyav_ratios = {j["key"]: median_ratio(t[j["key"]]["module"], t[j["key"]]["PyAV"])
                   for j in jobs}

    def listed(values):
        return ", ".join(f"{j['title']} {values[j['key']]:.2f}" for j in jobs
                         if j["key"] in values)

    goals.check(f"whole process at most {WHOLE_VS_TOOL:.2f}x the ffmpeg tool on every job "
                f"({listed(tool_ratios)})",
                all(v <= WHOLE_VS_TOOL for v in tool_ratios.values()))
    video = {j["key"]: pyav_ratios[j["key"]] for j in jobs if jobs_table.is_video_job(j)}
    goals.check(f"whole process at most {VIDEO_VS_PYAV:.1f}x PyAV on the video jobs "
                f"({listed(video)})", all(v <= VIDEO_VS_PYAV for v in video.values()))
    goals.check(f"parallel throughput at least {PARALLEL_VS_TOOL:.1f}x the same number of "
                "ffmpeg processes (" + ", ".join(f"{n}: {v:.2f}" for n, v in throughput.items())
                + ")", all(v >= PARALLEL_VS_TOOL for v in throughput.values()))
    cold = statistics.median(import_samples["import zorbic.windows.media.transcoding"]) * 1000
    goals.check(f"cold import at most {COLD_IMPORT_MS} ms ({cold:.0f} ms)",
                cold <= COLD_IMPORT_MS)
    goals.check("the first get() imports no asyncio (" + ("imported" if
                probe["asyncio_after_first_get"] else "not imported") + ")",
                not probe["asyncio_after_first_get"])
    if callback_ns is None:
        goals.check(f"progress callback at most {CALLBACK_US:g} us (not measured: the "
                    "handler-dispatch benchmark's extension isn't built; bench/run builds it)",
                    False)
    else:
        goals.check(f"progress callback at most {CALLBACK_US:g} us ({callback_ns / 1000:.1f} us "
                    "per callback from a pool thread, the handler-dispatch benchmark's "
                    "measurement, bench/run dispatch)", callback_ns / 1000 <= CALLBACK_US)
    rss = {j["key"]: median_ratio(r[j["key"]]["module"], r[j["key"]]["ffmpeg"]) for j in jobs}
    goals.check(f"peak RSS within {RSS_VS_TOOL - 1:.0%} of the tool's, whole process "
                f"(module/ffmpeg: {listed(rss)})", all(v <= RSS_VS_TOOL for v in rss.values()))
    audio = {j["key"]: (pyav_ratios[j["key"]], median_ratio(t[j["key"]]["ffmpeg"],
                                                            t[j["key"]]["PyAV"]))
             for j in jobs if not jobs_table.is_video_job(j)}
    met = goals.report()
    print("  (not a goal) audio-only jobs against PyAV, whole process: " + ", ".join(
        f"{bench.by_key[k]['title']} module {m:.2f}x, the tool {f:.2f}x"
        for k, (m, f) in audio.items()))
    return met


def main():
    quick = harness.QUICK
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=2 if quick else 10,
                        help="length of every clip (default: 10; BENCH_QUICK=1: 2)")
    parser.add_argument("--repeats", type=int, default=1 if quick else 5)
    parser.add_argument("--parallel-repeats", type=int, default=1 if quick else 3)
    parser.add_argument("--venv", type=Path,
                        default=Path(os.environ.get("ZORBIC_BUILD", ROOT / "build"))
                        / "bench-venv", help="PyAV's virtual environment (made if missing)")
    parser.add_argument("--keep", type=Path, help="a folder for the clips and outputs, kept")
    parser.add_argument("--clips", type=Path,
                        help="a folder for the clips, kept: made where missing, otherwise "
                             "reused (another build's run then reads the same media data)")
    args = parser.parse_args()
    if FFMPEG is None or FFPROBE is None:
        raise SystemExit("the ffmpeg and ffprobe tools are needed (scripts/bootstrap installs "
                         "them)")
    pyav = pyav_python(args.venv)
    levels = (1, 2) if quick else (1, 2, 4, 8)
    with tempfile.TemporaryDirectory(prefix="zorbic-bench-") as temporary:
        scratch = args.keep or Path(temporary)
        scratch.mkdir(parents=True, exist_ok=True)
        scratch = scratch.resolve()
        bench = Bench(args, scratch, pyav)
        digests = bench.make_clips()
        versions = subprocess.run(
            [str(pyav), "-c", "import av; print(av.__version__, "
             "av.library_versions['libavcodec'])"], capture_output=True, text=True).stdout.split(
                maxsplit=1)
        tool_version = subprocess.run([FFMPEG, "-version"], capture_output=True,
                                      text=True).stdout.split()[2]
        print(f"== Transcode: module vs the ffmpeg tool vs PyAV ({args.seconds:g} s clips)")
        print("Whole process: every comparator timed alike, from its process's start to its "
              "exit; warm: in one process after a warm-up (bench/transcode.py says what each "
              "figure counts)")
        print(harness.machine_line())
        print(f"ffmpeg {tool_version} (Debian's libraries, as the module's engine); PyAV "
              f"{versions[0]} (its bundled libavcodec {versions[1].strip()})")
        for name, (what, *_rest) in jobs_table.CLIPS.items():
            file = jobs_table.clip_file(name)
            print(f"  clip {file}: {args.seconds:g} s of {what} (MD5 {digests[file]})")
        print("ffmpeg commands:")
        for job in bench.jobs:
            argv = bench.tool_argv(job, bench.destination(job, "ffmpeg").name)
            print(f"  {job['title']}: "
                  + " ".join(a if a == FFMPEG else Path(a).name if a.startswith("/") else a
                             for a in map(str, argv)))
        try:
            whole = measure_whole(bench)
            outputs = compare_outputs(bench)
            warm, tool_own = measure_warm(bench)
            parallel = measure_parallel(bench, levels)
            imports = measure_imports(bench, 3 if quick else 11)
        except Failed as failure:
            print(f"transcode benchmark: {failure}", file=sys.stderr)
            return 2
        callback_ns = measure_callback()
        print(f"{harness.load_average()} at the end")
        return 0 if report(bench, whole, warm, tool_own, parallel, imports, callback_ns,
                           outputs) else 1


if __name__ == "__main__":
    sys.exit(main())
