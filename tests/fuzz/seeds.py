"""The fuzzer's seeds and the suite's deterministic mutations of them.

Seeds are half-second clips made with the ffmpeg tool, one per container and codec family the
engine reads: H.264 + AAC in MP4, VP8 + Vorbis in WebM, MPEG-4 Part 2 + MP3 in AVI, FLAC, PCM
in WAV, H.264 + AAC in MPEG-TS. Small frames and low rates keep each transcode short.

``mutants(data, rng, count)`` damages a seed the ways real files break: flipped bits,
overwritten and deleted runs of bytes, truncations, changed box (atom) sizes and splices of two
places of the file. Everything comes from the `random.Random` it is given, so a fixed seed
gives the same mutants on every machine.

Run as a script, ``python seeds.py FOLDER`` makes the seeds in FOLDER (scripts/fuzz does).
"""

import shutil
import struct
import subprocess
import sys
from pathlib import Path

_VIDEO = ["-f", "lavfi", "-i", "testsrc=duration=0.5:size=160x120:rate=15"]
_TONE = ["-f", "lavfi", "-i", "sine=frequency=440:duration=0.5:sample_rate=22050"]

# name: ffmpeg arguments between the inputs and the output; the name's suffix is the format.
SEEDS = {
    "h264_aac.mp4": [*_VIDEO, *_TONE, "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "8",
                     "-c:a", "aac", "-b:a", "32k", "-shortest"],
    "vp8_vorbis.webm": [*_VIDEO, *_TONE, "-c:v", "libvpx", "-b:v", "100k", "-c:a", "libvorbis",
                        "-shortest"],
    "mpeg4_mp3.avi": [*_VIDEO, *_TONE, "-c:v", "mpeg4", "-q:v", "10", "-c:a", "libmp3lame",
                      "-b:a", "32k", "-shortest"],
    "tone.flac": [*_TONE, "-c:a", "flac"],
    "tone.wav": [*_TONE, "-c:a", "pcm_s16le"],
    "h264_aac.ts": [*_VIDEO, *_TONE, "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "8",
                    "-c:a", "aac", "-b:a", "32k", "-shortest", "-f", "mpegts"],
}


def make_seeds(folder, ffmpeg=None):
    """Makes every seed in `folder` (a Path); returns {name: Path}."""
    ffmpeg = ffmpeg or shutil.which("ffmpeg")
    if ffmpeg is None:
        raise RuntimeError("the ffmpeg tool is needed to make the seeds")
    folder.mkdir(parents=True, exist_ok=True)
    made = {}
    for name, arguments in SEEDS.items():
        path = folder / name
        subprocess.run([ffmpeg, "-loglevel", "error", "-y", *arguments, "-bitexact",
                        str(path)], check=True, stdin=subprocess.DEVNULL)
        made[name] = path
    return made


# ---- mutations -------------------------------------------------------------------------------


def _flip_bits(data, rng):
    for _ in range(rng.randint(1, 4)):
        i = rng.randrange(len(data))
        data[i] ^= 1 << rng.randrange(8)


def _overwrite_run(data, rng):
    start = rng.randrange(len(data))
    length = min(rng.randint(1, 64), len(data) - start)
    fill = rng.choice([None, 0x00, 0xFF])
    for i in range(start, start + length):
        data[i] = rng.randrange(256) if fill is None else fill


def _delete_run(data, rng):
    start = rng.randrange(len(data))
    del data[start:start + rng.randint(1, 256)]


def _truncate(data, rng):
    del data[rng.randint(1, max(1, len(data) - 1)):]


def _box_offsets(data):
    """Offsets of the 32-bit size fields of ISO boxes (a size, then four letters), found by
    walking the box tree from the start; empty for other formats."""
    found = []

    def walk(start, end, depth):
        at = start
        while at + 8 <= end and depth < 6:
            size = struct.unpack_from(">I", data, at)[0]
            kind = bytes(data[at + 4:at + 8])
            if size < 8 or at + size > end or not kind.isalnum():
                return
            found.append(at)
            if kind in (b"moov", b"trak", b"mdia", b"minf", b"stbl", b"edts", b"udta"):
                walk(at + 8, at + size, depth + 1)
            at += size

    walk(0, len(data), 0)
    return found


def _change_box_size(data, rng):
    offsets = _box_offsets(data)
    if not offsets:
        # Not a box file: a length-like field anywhere, the same treatment.
        offsets = [rng.randrange(max(1, len(data) - 4))]
    at = rng.choice(offsets)
    size = struct.unpack_from(">I", data, at)[0] if at + 4 <= len(data) else 0
    new = rng.choice([0, 1, 7, size - 1, size + 1, size * 2, 0xFFFFFFFF, rng.randrange(1 << 32)])
    data[at:at + 4] = struct.pack(">I", new & 0xFFFFFFFF)[:len(data) - at]


def _splice(data, rng):
    a = rng.randrange(len(data))
    b = rng.randrange(len(data))
    length = rng.randint(1, 512)
    data[a:a + length] = data[b:b + length]


MUTATIONS = [_flip_bits, _overwrite_run, _delete_run, _truncate, _change_box_size, _splice]


def mutants(seed, rng, count):
    """`count` damaged copies of the bytes `seed`, each with one to three mutations; yields
    (names of the mutations, bytes)."""
    for _ in range(count):
        data = bytearray(seed)
        applied = []
        for _ in range(rng.randint(1, 3)):
            if len(data) < 16:
                break
            mutation = rng.choice(MUTATIONS)
            mutation(data, rng)
            applied.append(mutation.__name__.lstrip("_"))
        yield applied, bytes(data)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: seeds.py FOLDER")
    for made in make_seeds(Path(sys.argv[1])).values():
        print(made)
