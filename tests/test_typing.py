"""The type stubs of the package: mypy's stubtest holds them against the built modules, mypy
--strict passes on the examples, on the package's own typed modules and on a typed usage file
(typing_usage.py), which also runs for real; and the stubs are strict enough to catch misuse."""

import asyncio
import os
import subprocess
import sys
from pathlib import Path

import pytest

import typing_usage
from support import BUILD_DIR, PACKAGE_DIR

ROOT = Path(__file__).resolve().parent.parent
ALLOWLIST = Path(__file__).resolve().parent / "stubtest-allowlist.txt"


def run_mypy(*args, cwd=ROOT):
    """mypy (or one of its tools, `-m mypy.stubtest`) over the build's package tree."""
    env = dict(os.environ, MYPYPATH=str(PACKAGE_DIR), PYTHONPATH=str(PACKAGE_DIR))
    return subprocess.run(
        [sys.executable, *args],
        capture_output=True, text=True, cwd=cwd, env=env, timeout=110, stdin=subprocess.DEVNULL,
    )


def test_the_stubs_match_the_built_modules():
    # Every module of the package (extensions, the control module, the package modules): each
    # needs a stub or inline types, and their names, kinds of member and finality must agree.
    done = run_mypy("-m", "mypy.stubtest", "zorbic", "--strict-type-check-only",
                    "--allowlist", str(ALLOWLIST))
    assert done.returncode == 0, done.stdout + done.stderr


def test_the_package_is_marked_typed_in_the_build_tree():
    assert (PACKAGE_DIR / "zorbic" / "py.typed").is_file()


@pytest.mark.parametrize("what", [["examples", "tests/typing_usage.py"], ["-p", "zorbic"]],
                         ids=["examples and usage", "package"])
def test_mypy_strict_passes(what):
    done = run_mypy("-m", "mypy", "--strict", "--cache-dir", str(BUILD_DIR / "mypy-cache"), *what)
    assert done.returncode == 0, done.stdout + done.stderr


def test_the_typed_usage_holds_at_run_time(tmp_path):
    seen = asyncio.run(typing_usage.use(tmp_path))
    assert seen and seen == sorted(seen) and 0.0 <= seen[0] and seen[-1] <= 100.0


# Misuse that the stubs must refuse, one case a line: (code, the error code mypy reports).
MISUSE = [
    ("MediaTranscoder().prepare_file_transcode_async(None, None, None)", "[arg-type]"),
    ("MediaTranscoder().trim_start_time = 1.5", "[assignment]"),
    ("MediaTranscoder().prepare_stream_transcode_async(InMemoryRandomAccessStream())",
     "[call-arg]"),
    ("x: int = MediaEncodingProfile.create_mp4(VideoEncodingQuality.VGA)", "[assignment]"),
    ("MediaEncodingProfile.create_mp4(AudioEncodingQuality.HIGH)", "[arg-type]"),
    ("r: PrepareTranscodeResult = StorageFile.get_file_from_path_async('f').get()",
     "[assignment]"),
    ("def f(r: PrepareTranscodeResult) -> None: "
     "r.transcode_async().progress = lambda action, percent: percent.upper()", "[attr-defined]"),
    ("StorageFile.get_file_from_path_async('f').completed = lambda operation: None",
     "[assignment]"),
    ("MediaTranscoder().video_processing_algorithm = 'fast'", "[assignment]"),
    ("standin.activation_yields('X', 'nothing')", "[arg-type]"),
    ("standin.fail_next('X', 'Y')", "[call-arg]"),
]

MISUSE_HEADER = """\
from zorbic import standin
from zorbic.windows.media.mediaproperties import (
    AudioEncodingQuality, MediaEncodingProfile, VideoEncodingQuality)
from zorbic.windows.media.transcoding import MediaTranscoder, PrepareTranscodeResult
from zorbic.windows.storage import StorageFile
from zorbic.windows.storage.streams import InMemoryRandomAccessStream
"""


@pytest.fixture(scope="module")
def misuse_report(tmp_path_factory):
    """mypy --strict's report on a file holding every case of MISUSE, one a line."""
    folder = tmp_path_factory.mktemp("misuse")
    (folder / "misuse.py").write_text(MISUSE_HEADER + "".join(c + "\n" for c, _ in MISUSE))
    done = run_mypy("-m", "mypy", "--strict", "--cache-dir", str(BUILD_DIR / "mypy-cache"),
                    "misuse.py", cwd=folder)
    assert done.returncode == 1, done.stdout + done.stderr
    return done.stdout


@pytest.mark.parametrize("line, code, error", [
    (MISUSE_HEADER.count("\n") + 1 + i, code, error) for i, (code, error) in enumerate(MISUSE)
])
def test_the_stubs_refuse_misuse(misuse_report, line, code, error):
    errors = [m for m in misuse_report.splitlines() if m.startswith(f"misuse.py:{line}: error:")]
    assert any(error in e for e in errors), f"{code}\n{misuse_report}"
