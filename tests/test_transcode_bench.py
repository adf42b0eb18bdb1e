"""The transcode benchmark's job table (bench/transcode_jobs.py) on tiny clips: every job's
ffmpeg command runs and writes what the job says, the tool's own -benchmark time is read from
what it printed, and the module's worker does jobs of the table in both of its modes. No
figures: the benchmark's timings are its own business (bench/run transcode)."""

import importlib.util
import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

from support import PACKAGE_DIR

BENCH = Path(__file__).resolve().parent.parent / "bench"
SECONDS = 0.8  # every clip; the trim job cuts 0.4 to 0.8 s

_spec = importlib.util.spec_from_file_location("transcode_jobs", BENCH / "transcode_jobs.py")
jobs_table = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(jobs_table)
JOBS = {job["key"]: job for job in jobs_table.jobs(SECONDS)}
AUDIO_CODEC = {"aac": "aac", "libmp3lame": "mp3"}


@pytest.fixture(scope="module")
def clips(tmp_path_factory):
    folder = tmp_path_factory.mktemp("bench-clips")
    for name in jobs_table.CLIPS:
        subprocess.run(jobs_table.clip_command("ffmpeg", name, SECONDS,
                                               folder / jobs_table.clip_file(name)),
                       check=True, stdin=subprocess.DEVNULL, timeout=60)
    return folder


def streams(path):
    done = subprocess.run(
        ["ffprobe", "-v", "error", "-show_entries",
         "stream=codec_type,codec_name,width,height,avg_frame_rate,sample_rate,channels"
         ":format=duration", "-of", "json", str(path)],
        capture_output=True, text=True, check=True)
    found = json.loads(done.stdout)
    return {s["codec_type"]: s for s in found["streams"]}, float(found["format"]["duration"])


def check_output(job, source, output):
    """`output` holds what `job` describes: the target's streams (a copy: the source's)."""
    got, duration = streams(output)
    source_streams, source_duration = streams(source)
    assert set(got) == ({"video", "audio"} if job["video"] is not None else {"audio"})
    expected = (job["trim"][1] - job["trim"][0]) if job["trim"] else source_duration
    assert duration == pytest.approx(expected, abs=0.1)
    video, audio = job["video"], job["audio"]
    if video is not None and video.get("copy"):
        assert got["video"] == source_streams["video"]
    elif video is not None:
        assert (got["video"]["codec_name"], got["video"]["width"], got["video"]["height"],
                got["video"]["avg_frame_rate"]) == (
            "h264", video["width"], video["height"], "{}/{}".format(*video["rate"]))
    if audio.get("copy"):
        assert got["audio"] == source_streams["audio"]
    else:
        assert (got["audio"]["codec_name"], int(got["audio"]["sample_rate"]),
                got["audio"]["channels"]) == (
            AUDIO_CODEC[audio["codec"]], audio["rate"], audio["channels"])


@pytest.mark.parametrize("key", list(JOBS))
def test_the_tool_command_of_every_job_writes_what_the_job_says(clips, tmp_path, key):
    job = JOBS[key]
    source = clips / jobs_table.clip_file(job["clip"])
    output = tmp_path / f"out{jobs_table.output_suffix(job)}"
    done = subprocess.run(jobs_table.tool_command("ffmpeg", job, source, output),
                          capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=60)
    assert done.returncode == 0, done.stderr
    check_output(job, source, output)
    own = jobs_table.parse_tool_benchmark(done.stderr)
    assert own is not None and own >= 0, done.stderr


def test_the_tool_benchmark_line_is_read():
    text = "frame=  1\nbench: utime=0.100s stime=0.020s rtime=0.250s\nbench: maxrss=1kB\n"
    assert jobs_table.parse_tool_benchmark(text) == 0.25
    assert jobs_table.parse_tool_benchmark("no line of the tool's own timing\n") is None


def test_a_chain_splits_at_commas_outside_quotes():
    chain = jobs_table.video_filters(JOBS["720p-vga"]["video"])
    parts = jobs_table.split_chain(chain)
    assert [name for name, _ in parts] == ["scale", "pad", "setsar", "fps", "format"]
    assert parts[0][1].startswith("w='min(640,2*trunc(480*dar/2+0.001))':h='min(480,")
    assert jobs_table.split_chain("null") == [("null", None)]


def worker(*args, **run):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(BENCH), str(PACKAGE_DIR)]))
    if "ASAN_OPTIONS" in env:
        env["ASAN_OPTIONS"] += ":detect_leaks=0"
    return subprocess.run([sys.executable, str(BENCH / "transcode_module_worker.py"), *args],
                          env=env, capture_output=True, text=True, timeout=100, **run)


def test_the_module_worker_does_a_job_once(clips, tmp_path):
    job = JOBS["trim"]
    source = clips / jobs_table.clip_file(job["clip"])
    output = tmp_path / "out.mp4"
    output.write_bytes(b"")
    done = worker(*jobs_table.once_arguments(job, SECONDS), str(source), str(output))
    assert done.returncode == 0, done.stderr
    check_output(job, source, output)


def test_the_module_worker_serves_warm_runs(clips, tmp_path):
    requests = []
    for key in ("wav-m4a", "copy"):
        job = JOBS[key]
        output = tmp_path / f"{key}{jobs_table.output_suffix(job)}"
        output.write_bytes(b"")
        requests.append((job, clips / jobs_table.clip_file(job["clip"]), output))
    lines = "".join(json.dumps({"job": job, "source": str(source), "destination": str(out)})
                    + "\n" for job, source, out in requests)
    done = worker("serve", input=lines)
    assert done.returncode == 0, done.stderr
    replies = [json.loads(line) for line in done.stdout.splitlines()]
    assert len(replies) == len(requests)
    for reply, (job, source, output) in zip(replies, requests):
        assert reply["seconds"] > 0 and reply["rss_before_kib"] > 0
        check_output(job, source, output)
