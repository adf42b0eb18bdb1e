"""What the batch tests share: a small library of mixed clips made with the ffmpeg tool, the
command run from the build's package tree, and looks at what a batch left in its OUTDIR."""

import json
import os
import subprocess
import sys
from pathlib import Path

from support import PACKAGE_DIR
from transcode_support import FFMPEG

_VIDEO = "testsrc=duration={d}:size=160x120:rate=25"
_TONE = "sine=frequency=440:duration={d}:sample_rate=44100"


def _clip(path, seconds, video=True, audio=True, codecs=("-c:v", "libx264", "-pix_fmt",
                                                          "yuv420p", "-c:a", "aac")):
    inputs = []
    if video:
        inputs += ["-f", "lavfi", "-i", _VIDEO.format(d=seconds)]
    if audio:
        inputs += ["-f", "lavfi", "-i", _TONE.format(d=seconds)]
    path.parent.mkdir(parents=True, exist_ok=True)
    subprocess.run([FFMPEG, "-loglevel", "error", "-y", *inputs, *codecs, "-shortest",
                    str(path)], check=True, stdin=subprocess.DEVNULL)
    return path


def make_library(top, seconds=0.5):
    """A nested folder of mixed clips: MP4, Matroska, WAV, a broken "MP4" (text) and a
    hidden clip; returns {relative name: path}."""
    made = {
        "a.mp4": _clip(top / "a.mp4", seconds),
        "sub/b.mkv": _clip(top / "sub" / "b.mkv", seconds),
        "sub/deeper/c.wav": _clip(top / "sub" / "deeper" / "c.wav", seconds, video=False,
                                  codecs=("-c:a", "pcm_s16le")),
    }
    broken = top / "sub" / "broken.mp4"
    broken.write_text("not media at all")
    made["sub/broken.mp4"] = broken
    hidden = top / ".hidden.mp4"
    hidden.write_bytes(made["a.mp4"].read_bytes())
    return made


def make_clips_of(folder, count, seconds, size="320x240"):
    """`count` clips of `seconds` each, named clip0.mp4 ...; returns their paths."""
    paths = []
    for n in range(count):
        path = folder / f"clip{n}.mp4"
        subprocess.run(
            [FFMPEG, "-loglevel", "error", "-y",
             "-f", "lavfi", "-i", f"testsrc=duration={seconds}:size={size}:rate=25",
             "-f", "lavfi", "-i", f"sine=frequency=440:duration={seconds}:sample_rate=44100",
             "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", str(path)],
            check=True, stdin=subprocess.DEVNULL)
        paths.append(path)
    return paths


def environment():
    env = dict(os.environ, PYTHONPATH=str(PACKAGE_DIR))
    if "ASAN_OPTIONS" in env:
        env["ASAN_OPTIONS"] += ":detect_leaks=0"
    return env


def argv(*args):
    """The command's argv: started with SIGINT at its default disposition, as from a
    terminal, also when this process inherited it ignored."""
    return ["env", "--default-signal=INT", sys.executable, "-m", "zorbic.transcode",
            *map(str, args)]


def command(*args, cwd, timeout=500):
    return subprocess.run(argv(*args), cwd=cwd, env=environment(), text=True,
                          capture_output=True, timeout=timeout, stdin=subprocess.DEVNULL)


def json_lines(text):
    """Every line of `text` as JSON (each must parse)."""
    return [json.loads(line) for line in text.splitlines()]


def partial_files(top):
    return sorted(str(p.relative_to(top)) for p in Path(top).rglob("*.partial.*"))


def outputs(top):
    """The files under `top` but the journal, as relative names."""
    return sorted(str(p.relative_to(top)) for p in Path(top).rglob("*")
                  if p.is_file() and p.name != ".zorbic-transcode.jsonl")
