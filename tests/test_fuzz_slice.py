"""A fixed slice of the fuzz campaign in the suite: each seed clip and a fixed set of damaged
copies of it (tests/fuzz/seeds.py: flipped bits, overwritten and deleted runs, truncations,
changed box sizes, splices, drawn from a fixed random seed) go through the fuzz harness's
standalone driver (tests/fuzz/: prepare and transcode on the stream and the file path, some
runs cancelled part-way). The harness fails an input whose run crashes, outlasts its hang
guard, ignores a cancel, writes an output longer than the source's content, leaves a status
that doesn't match the destination (Completed with nothing decodable, Error without a
description or with bytes left behind) or leaves a platform object alive.

The driver runs in a child process with a time limit, so a hang fails the test instead of
stopping the suite; the checks themselves are all work-based (output length against the
source's content), never timed. scripts/fuzz runs the longer, coverage-guided campaign.
"""

import importlib.util
import os
import random
import shutil
import subprocess
from pathlib import Path

import pytest
from support import BUILD_DIR

DRIVER = BUILD_DIR / "tests" / "fuzz" / "zorbic_fuzz_transcode"

#: Damaged copies of each seed. The random seed fixes them: the same mutants on every run
#: (for the same ffmpeg tool, which makes the seeds).
MUTANTS_PER_SEED = 30
RANDOM_SEED = 25

pytestmark = pytest.mark.timeout(900)


def _seeds_module():
    path = Path(__file__).resolve().parent / "fuzz" / "seeds.py"
    spec = importlib.util.spec_from_file_location("fuzz_seeds", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


seeds = _seeds_module()


@pytest.fixture(scope="module")
def seed_clips(tmp_path_factory):
    return seeds.make_seeds(tmp_path_factory.mktemp("fuzz-seeds"))


def _slice(name, clip, folder):
    """Writes the seed and its mutants into `folder`; returns {path: what was done to it}."""
    data = clip.read_bytes()
    rng = random.Random(f"{RANDOM_SEED}:{name}")
    (folder / f"{name}.seed").write_bytes(data)
    made = {folder / f"{name}.seed": "the seed itself"}
    for number, (applied, mutant) in enumerate(seeds.mutants(data, rng, MUTANTS_PER_SEED)):
        path = folder / f"{name}.{number:03d}"
        path.write_bytes(mutant)
        made[path] = ", ".join(applied)
    return made


def _far_timestamp(seeds_made, path):
    """The MPEG-TS seed with one video packet stamped 20 s late (the ffmpeg tool's setts)."""
    moved = "if(eq(N\\,5)\\,{0}+1800000\\,{0})"  # 20 s at 90 kHz
    subprocess.run([shutil.which("ffmpeg"), "-loglevel", "error", "-y", "-i",
                    str(seeds_made["h264_aac.ts"]), "-c", "copy", "-bsf:v",
                    f"setts=pts={moved.format('PTS')}:dts={moved.format('DTS')}", "-f", "mpegts",
                    str(path)], check=True, stdin=subprocess.DEVNULL)


def _huge_sample_size(seeds_made, path):
    """The MP4 seed with the high byte of one audio sample's size set: about 721 MB."""
    data = bytearray(seeds_made["h264_aac.mp4"].read_bytes())
    audio_sizes = data.rfind(b"stsz") - 4  # the last track's table: the audio's
    data[audio_sizes + 20 + 4 * 5] = 0x2B
    path.write_bytes(data)


#: Damage made on purpose that once got through: (how it is made, profile). The far timestamp
#: must not stretch the output to 20 s, the sample size must not be allocated.
KNOWN_DAMAGE = {
    "one far timestamp in MPEG-TS": (_far_timestamp, "mp4"),
    "a huge sample size in MP4": (_huge_sample_size, "mp4"),
}


@pytest.mark.parametrize("name", KNOWN_DAMAGE)
def test_known_damage_passes_the_fuzz_harness(name, seed_clips, tmp_path):
    make, profile = KNOWN_DAMAGE[name]
    path = tmp_path / "damaged"
    make(seed_clips, path)
    result = subprocess.run([str(DRIVER), "--trace", str(path)], capture_output=True, text=True,
                            timeout=850, stdin=subprocess.DEVNULL,
                            env={**os.environ, "ZORBIC_FUZZ_PROFILE": profile})
    assert result.returncode == 0, f"exit {result.returncode}\n{result.stdout}\n{result.stderr}"


def test_the_mutations_are_fixed_by_the_random_seed():
    data = bytes(range(256)) * 40
    first = list(seeds.mutants(data, random.Random(RANDOM_SEED), 20))
    again = list(seeds.mutants(data, random.Random(RANDOM_SEED), 20))
    assert first == again
    assert all(mutant != data for _, mutant in first)
    assert {name for applied, _ in first for name in applied} == {
        m.__name__.lstrip("_") for m in seeds.MUTATIONS}


def test_a_box_size_change_finds_the_boxes_of_an_mp4(seed_clips):
    data = seed_clips["h264_aac.mp4"].read_bytes()
    kinds = {data[at + 4:at + 8] for at in seeds._box_offsets(bytearray(data))}
    assert {b"ftyp", b"moov", b"trak", b"stsz", b"mdat"} <= kinds


@pytest.mark.parametrize("name", sorted(seeds.SEEDS))
def test_damaged_copies_of_a_seed_pass_the_fuzz_harness(name, seed_clips, tmp_path):
    made = _slice(name, seed_clips[name], tmp_path)
    result = subprocess.run([str(DRIVER), "--keep-going", *map(str, made)], capture_output=True,
                            text=True, timeout=850, stdin=subprocess.DEVNULL)
    faults = [line for line in result.stdout.splitlines() if line.startswith("FAULT")]
    report = "\n".join(
        f"{line}\n    ({made.get(next((p for p in made if str(p) in line), None), '?')})"
        for line in faults)
    assert not faults, f"{len(faults)} of {len(made)} inputs failed:\n{report}"
    assert result.returncode == 0, f"exit {result.returncode}\n{result.stdout}\n{result.stderr}"
    passed = [line for line in result.stdout.splitlines() if line.startswith("ok ")]
    assert len(passed) == len(made), result.stdout
