"""The stand-in transcoder against the ffmpeg tool: the same clip, the same codecs and settings.

    PYTHONPATH=build/package .venv/bin/python bench/transcode_vs_ffmpeg.py [--seconds S] [--repeats N]

Makes a test clip (1280x720 25 fps H.264 and 44.1 kHz stereo AAC, S seconds; not timed), then,
N times in alternating order, transcodes it to the MP4 VGA profile (640x480 30 fps H.264 at
2 Mbit/s, AAC 48 kHz stereo at 192 kbit/s: every stream re-encoded, scaled, re-timed and
resampled):

  module  prepare_file_transcode_async + transcode_async from Python, as a user would, timed
          from the prepare call to the action's completion;
  ffmpeg  the ffmpeg tool with the filter chains and encoder settings the module uses (printed
          below), timed from the process's start to its exit.

Both use the libraries' automatic thread counts. Prints the median wall time of each and the
ratio module / ffmpeg (the goal: at most 1.05). BENCH_QUICK=1 makes it one short run.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from zorbic.windows.media.mediaproperties import MediaEncodingProfile, VideoEncodingQuality
from zorbic.windows.media.transcoding import MediaTranscoder
from zorbic.windows.storage import StorageFile

FFMPEG = shutil.which("ffmpeg")

# What the module's engine builds for this profile and clip (ffmpeg_pipeline.cpp): the video
# chain after its frame-accurate trim (none here), the audio chain after its atrim.
VIDEO_FILTERS = ("scale=w='min(640,2*trunc(480*dar/2+0.001))':h='min(480,2*trunc(640/dar/2+0.001))'"
                 ":flags=bilinear,pad=640:480:(ow-iw)/2:(oh-ih)/2,setsar=1,fps=30/1,"
                 "format=yuv420p")
AUDIO_FILTERS = ("atrim=start=0.000000,asetpts=PTS-0.000000/TB,"
                 "aresample=48000:async=1:rematrix_maxval=1000,"
                 "aformat=sample_fmts=fltp:sample_rates=48000:channel_layouts=stereo")


def make_clip(path, seconds):
    subprocess.run(
        [FFMPEG, "-loglevel", "error", "-y",
         "-f", "lavfi", "-i", f"testsrc2=duration={seconds}:size=1280x720:rate=25",
         "-f", "lavfi", "-i", f"sine=frequency=440:duration={seconds}:sample_rate=44100",
         "-c:v", "libx264", "-pix_fmt", "yuv420p", "-b:v", "4M",
         "-c:a", "aac", "-ac", "2", "-b:a", "128k", "-shortest", str(path)],
        check=True)


def tool_command(source, destination):
    return [FFMPEG, "-loglevel", "error", "-y", "-i", str(source),
            "-map", "0:v:0", "-map", "0:a:0",
            "-vf", VIDEO_FILTERS, "-c:v", "libx264", "-b:v", "2000000",
            "-af", AUDIO_FILTERS, "-c:a", "aac", "-b:a", "192000",
            "-f", "mp4", str(destination)]


def run_module(source, destination):
    destination.write_bytes(b"")
    start = time.perf_counter()
    prepared = MediaTranscoder().prepare_file_transcode_async(
        StorageFile.get_file_from_path_async(str(source)).get(),
        StorageFile.get_file_from_path_async(str(destination)).get(),
        MediaEncodingProfile.create_mp4(VideoEncodingQuality.VGA)).get()
    if not prepared.can_transcode:
        raise SystemExit(f"the module can't transcode the clip: {prepared.failure_reason!r}")
    prepared.transcode_async().get()
    return time.perf_counter() - start


def run_tool(source, destination):
    command = tool_command(source, destination)
    start = time.perf_counter()
    subprocess.run(command, check=True, stdin=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    quick = os.environ.get("BENCH_QUICK") == "1"
    parser.add_argument("--seconds", type=float, default=2 if quick else 10)
    parser.add_argument("--repeats", type=int, default=1 if quick else 5)
    args = parser.parse_args()
    if FFMPEG is None:
        raise SystemExit("the ffmpeg tool is needed (scripts/bootstrap installs it)")

    with tempfile.TemporaryDirectory(prefix="zorbic-bench-") as scratch:
        folder = Path(scratch)
        source = folder / "clip.mp4"
        make_clip(source, args.seconds)
        module_out, tool_out = folder / "module.mp4", folder / "ffmpeg.mp4"
        print(f"clip: {args.seconds:g} s of 1280x720 25 fps H.264 + 44.1 kHz stereo AAC "
              f"({source.stat().st_size} bytes); profile MP4 VGA; {os.cpu_count()} cores")
        print("ffmpeg command:", " ".join(tool_command(source, tool_out)))
        run_module(source, module_out)  # warm-up: libraries loaded, caches filled
        run_tool(source, tool_out)
        times = {"module": [], "ffmpeg": []}
        for repeat in range(args.repeats):
            order = [("module", run_module, module_out), ("ffmpeg", run_tool, tool_out)]
            if repeat % 2:
                order.reverse()
            for name, runner, out in order:
                times[name].append(runner(source, out))
        module, tool = statistics.median(times["module"]), statistics.median(times["ffmpeg"])
        print(f"module: median {module:.3f} s  ({', '.join(f'{t:.3f}' for t in times['module'])})")
        print(f"ffmpeg: median {tool:.3f} s  ({', '.join(f'{t:.3f}' for t in times['ffmpeg'])})")
        print(f"output sizes: module {module_out.stat().st_size} bytes, "
              f"ffmpeg {tool_out.stat().st_size} bytes")
        print(f"ratio module/ffmpeg: {module / tool:.3f} (goal <= 1.05)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
