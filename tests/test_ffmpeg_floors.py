"""The FFmpeg version floors of the build (cmake/ffmpeg.cmake): the configure step takes
FFmpeg 5.1 (Debian 12's) and newer, and fails with a message naming the release needed for
anything older or missing. Checked on a project of its own that asks for the engine's and the
filters' libraries as the build does, against pkg-config files made for each case."""

import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
CMAKE = Path(sys.executable).parent / "cmake"

PROJECT = """\
cmake_minimum_required(VERSION 3.20)
project(floors NONE)
include("{root}/cmake/ffmpeg.cmake")
zorbic_find_ffmpeg(ENGINE ${{ZORBIC_FFMPEG_ENGINE_MODULES}})
zorbic_find_ffmpeg(FILTERS ${{ZORBIC_FFMPEG_FILTER_MODULES}})
"""

# The libraries' versions of FFmpeg releases.
FFMPEG_4_4 = {"libavformat": "58.76.100", "libavcodec": "58.134.100", "libavutil": "56.70.100",
              "libswscale": "5.9.100", "libswresample": "3.9.100", "libavfilter": "7.110.100"}
FFMPEG_5_1 = {"libavformat": "59.27.100", "libavcodec": "59.37.100", "libavutil": "57.28.100",
              "libswscale": "6.7.100", "libswresample": "4.7.100", "libavfilter": "8.44.100"}
FFMPEG_7_1 = {"libavformat": "61.7.100", "libavcodec": "61.19.100", "libavutil": "59.39.100",
              "libswscale": "8.3.100", "libswresample": "5.3.100", "libavfilter": "10.4.100"}

# name, the libraries pkg-config knows (name: version), the configure step passes
CASES = [
    ("FFmpeg 5.1", FFMPEG_5_1, True),
    ("FFmpeg 7.1", FFMPEG_7_1, True),
    ("FFmpeg 4.4", FFMPEG_4_4, False),
    ("5.1 but the codec library of 5.0", {**FFMPEG_5_1, "libavcodec": "59.18.100"}, False),
    ("5.1 but the filter library of 5.0", {**FFMPEG_5_1, "libavfilter": "8.24.100"}, False),
    ("no resampling library", {k: v for k, v in FFMPEG_5_1.items() if k != "libswresample"},
     False),
    ("no filter library", {k: v for k, v in FFMPEG_5_1.items() if k != "libavfilter"}, False),
]


@pytest.mark.parametrize("libraries, passes", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_the_configure_step_takes_ffmpeg_5_1_and_newer_only(tmp_path, libraries, passes):
    found = tmp_path / "pkgconfig"
    found.mkdir()
    for name, version in libraries.items():
        (found / f"{name}.pc").write_text(
            f"Name: {name}\nDescription: {name} as a release has it\nVersion: {version}\n"
            "Libs:\nCflags:\n")
    (tmp_path / "CMakeLists.txt").write_text(PROJECT.format(root=ROOT.as_posix()))
    done = subprocess.run([str(CMAKE), "-S", str(tmp_path), "-B", str(tmp_path / "build")],
                          env={"PATH": "/usr/bin:/bin", "PKG_CONFIG_LIBDIR": str(found)},
                          capture_output=True, text=True, timeout=120)
    assert (done.returncode == 0) == passes, done.stdout + done.stderr
    needs = "The transcode engine needs FFmpeg 5.1 or newer"
    assert (needs in " ".join(done.stderr.split())) == (not passes)
