"""Batch throughput: a folder of 8 clips transcoded by `zorbic-transcode FOLDER -o OUTDIR
--jobs N` against N ffmpeg tool processes at a time doing the same jobs, for N = 1, 2, 4.

Each clip is 1080p H.264 + AAC (transcode_jobs.CLIPS["hd1080"]), each job the MP4 720p
profile's (the tool with the engine's encoders, settings and filter chains:
transcode_jobs.tool_command). The two comparators run interleaved, in a shuffled order per
repeat; every figure is the median wall time of the repeats, as files per minute. The batch's
outputs of every N are checked to be the same bytes as those of --jobs 1.

    PYTHONPATH=build/package:bench .venv/bin/python bench/batch_throughput.py
    BENCH_QUICK=1 ...   shorter clips, one repeat
"""

import hashlib
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

from harness import QUICK
from transcode_jobs import clip_command, jobs, tool_command

CLIPS = 8
SECONDS = 2 if QUICK else 4
REPEATS = 1 if QUICK else 3
PARALLEL = (1, 2, 4)


def _digests(folder):
    return {p.name: hashlib.sha256(p.read_bytes()).hexdigest()
            for p in sorted(Path(folder).glob("*.mp4"))}


def run_batch(clips, out, parallel):
    shutil.rmtree(out, ignore_errors=True)
    started = time.perf_counter()
    done = subprocess.run([sys.executable, "-m", "zorbic.transcode", str(clips), "-o", str(out),
                           "--jobs", str(parallel), "--profile", "mp4-720p"],
                          capture_output=True, text=True, stdin=subprocess.DEVNULL)
    elapsed = time.perf_counter() - started
    if done.returncode != 0:
        raise SystemExit(f"the batch failed (exit {done.returncode}):\n{done.stderr}")
    return elapsed


def run_tool(ffmpeg, job, sources, out, parallel):
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir()

    def one(source):
        command = tool_command(ffmpeg, job, source, out / (source.stem + ".mp4"))
        done = subprocess.run(command, capture_output=True, text=True, stdin=subprocess.DEVNULL)
        if done.returncode != 0:
            raise SystemExit(f"ffmpeg failed on {source}:\n{done.stderr[-2000:]}")

    started = time.perf_counter()
    with ThreadPoolExecutor(parallel) as pool:
        list(pool.map(one, sources))
    return time.perf_counter() - started


def main():
    ffmpeg = shutil.which("ffmpeg")
    if ffmpeg is None:
        raise SystemExit("the ffmpeg tool is needed (scripts/bootstrap installs it)")
    job = next(j for j in jobs(SECONDS) if j["key"] == "1080p-720p")
    cpus = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    with tempfile.TemporaryDirectory(prefix="zorbic-bench-batch-") as scratch:
        scratch = Path(scratch)
        clips = scratch / "clips"
        clips.mkdir()
        sources = []
        for n in range(CLIPS):
            path = clips / f"clip{n}.mp4"
            subprocess.run(clip_command(ffmpeg, "hd1080", SECONDS, path), check=True,
                           stdin=subprocess.DEVNULL)
            sources.append(path)
        times = {(kind, n): [] for kind in ("zorbic", "ffmpeg") for n in PARALLEL}
        digests = {}
        load_before = os.getloadavg()
        for _ in range(REPEATS):
            runs = [(kind, n) for kind in ("zorbic", "ffmpeg") for n in PARALLEL]
            random.shuffle(runs)
            for kind, n in runs:
                out = scratch / f"out-{kind}-{n}"
                if kind == "zorbic":
                    times[kind, n].append(run_batch(clips, out, n))
                    digests[n] = _digests(out)
                else:
                    times[kind, n].append(run_tool(ffmpeg, job, sources, out, n))
        load_after = os.getloadavg()

    print(f"batch throughput: {CLIPS} clips of {SECONDS} s, {job['title']}; {cpus} usable CPUs; "
          f"load average {load_before[0]:.1f} before, {load_after[0]:.1f} after; "
          f"median of {REPEATS}")
    print(f"{'jobs':>4}  {'zorbic s':>9}  {'files/min':>9}  {'ffmpeg s':>9}  {'files/min':>9}"
          f"  {'zorbic/ffmpeg':>13}  same bytes as --jobs 1")
    for n in PARALLEL:
        ours = statistics.median(times["zorbic", n])
        tool = statistics.median(times["ffmpeg", n])
        same = "yes" if digests[n] == digests[1] else "NO"
        print(f"{n:>4}  {ours:9.2f}  {CLIPS * 60 / ours:9.1f}  {tool:9.2f}  "
              f"{CLIPS * 60 / tool:9.1f}  {ours / tool:13.2f}  {same}")
    # The one goal: parallel runs never change a file's bytes.
    return 0 if all(digests[n] == digests[1] for n in PARALLEL) else 1


if __name__ == "__main__":
    sys.exit(main())
