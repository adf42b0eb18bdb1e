"""The pytest plugin zorbic.testing, run in a pytest of its own on tiny test files: inactive
unless enabled, and then resetting the controls after every test and failing a test that
leaves platform objects alive; also as an installed distribution's pytest11 entry point."""

import os
import re
import subprocess
import sys
import textwrap
import tomllib
from pathlib import Path

import pytest

from support import PACKAGE_DIR

ROOT = Path(__file__).resolve().parent.parent

# A test file for the plugin: a clean test, one that steers the stand-in and one after it that
# sees the defaults again, and one that keeps a platform object alive past its end.
TESTS = """\
from zorbic import standin
from zorbic.windows.media.transcoding import MediaTranscoder

kept = []


def test_clean():
    MediaTranscoder()


def test_steers():
    standin.hold()
    standin.fail_next("Windows.Media.Transcoding.MediaTranscoder", "put_AlwaysReencode",
                      0x80004005)


def test_sees_the_defaults_again():
    transcoder = MediaTranscoder()
    transcoder.always_reencode = True  # the failure set by test_steers is gone
    assert standin.wait_idle(0.5)  # nothing held


def test_leaks():
    kept.append(MediaTranscoder())
"""

FIXTURE_TEST = """\
import zorbic.standin


def test_fixture(zorbic_standin):
    assert zorbic_standin is zorbic.standin
"""


def run_pytest(folder, *args, files, ini="", paths=()):
    """pytest in a fresh interpreter on `files` written into `folder`; (status, output)."""
    for name, text in files.items():
        (folder / name).write_text(text)
    (folder / "pytest.ini").write_text("[pytest]\n" + ini)
    env = dict(os.environ)
    env.pop("PYTEST_ADDOPTS", None)
    env.pop("PYTEST_PLUGINS", None)
    env["PYTHONPATH"] = os.pathsep.join([str(PACKAGE_DIR), *map(str, paths)])
    if "ASAN_OPTIONS" in env:  # under scripts/sanitize: see test_command.child_environment
        env["ASAN_OPTIONS"] += ":detect_leaks=0"
    done = subprocess.run(
        [sys.executable, "-m", "pytest", "-p", "no:cacheprovider", "-q", *args, *files],
        cwd=folder, env=env, capture_output=True, text=True, timeout=100,
        stdin=subprocess.DEVNULL,
    )
    return done.returncode, done.stdout + done.stderr


def outcome(output):
    """The counts of pytest's closing line: {"passed": 3, "error": 1, ...}."""
    closing = output.strip().splitlines()[-1]
    return {word.rstrip("s"): int(n) for n, word in re.findall(r"(\d+) (\w+)", closing)
            if not word.startswith("second")}


@pytest.fixture
def installed(tmp_path):
    """A folder holding a distribution's metadata with the package's pytest11 entry points, as
    pip install writes it, for a PYTHONPATH: pytest then finds the plugin as it would."""
    points = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]["entry-points"]
    info = tmp_path / "site" / "zorbic_probe-0.dist-info"
    info.mkdir(parents=True)
    (info / "METADATA").write_text("Metadata-Version: 2.1\nName: zorbic-probe\nVersion: 0\n")
    lines = [f"{name} = {target}" for name, target in points["pytest11"].items()]
    (info / "entry_points.txt").write_text("[pytest11]\n" + "\n".join(lines) + "\n")
    return info.parent


ENABLED = {"passed": 4, "error": 1}  # the leak fails test_leaks (in its teardown)
INACTIVE = {"passed": 3, "failed": 1}  # test_sees_the_defaults_again: the failure is still set


@pytest.mark.parametrize(
    "how, args, ini, expected",
    [
        ("not enabled", [], "", INACTIVE),
        ("-p on the command line", ["-p", "zorbic.testing"], "", ENABLED),
        ("-p in the configuration", [], "addopts = -p zorbic.testing\n", ENABLED),
    ],
)
@pytest.mark.parametrize("through_entry_point", [False, True], ids=["importable", "installed"])
def test_the_plugin_acts_only_when_enabled(tmp_path, installed, how, args, ini, expected,
                                           through_entry_point):
    paths = [installed] if through_entry_point else []
    status, output = run_pytest(tmp_path, *args, files={"test_scenario.py": TESTS}, ini=ini,
                                paths=paths)
    assert outcome(output) == expected, output
    assert status == 1
    if expected is ENABLED:
        assert "ERROR at teardown of test_leaks" in output
        assert "stand-in platform objects left alive: 1 (" in output


def test_enabled_the_fixture_yields_the_control_module_and_passes_clean_tests(tmp_path):
    status, output = run_pytest(tmp_path, "-p", "zorbic.testing",
                                files={"test_fixture.py": FIXTURE_TEST})
    assert (status, outcome(output)) == (0, {"passed": 1}), output


def test_installed_but_not_enabled_it_offers_no_fixture(tmp_path, installed):
    status, output = run_pytest(tmp_path, files={"test_fixture.py": FIXTURE_TEST},
                                paths=[installed])
    assert status == 1 and "fixture 'zorbic_standin' not found" in output, output


def test_installed_it_can_be_blocked(tmp_path, installed):
    check = ("def test_blocked(request):\n"
             "    assert not request.config.pluginmanager.has_plugin('zorbic.testing')\n")
    status, output = run_pytest(tmp_path, "-p", "no:zorbic.testing",
                                files={"test_blocked.py": check}, paths=[installed])
    assert status == 0, output


def test_the_example_passes_with_the_plugin(tmp_path):
    example = (ROOT / "examples" / "test_with_standin.py").read_text()
    status, output = run_pytest(tmp_path, "-p", "zorbic.testing",
                                files={"test_with_standin.py": example})
    assert (status, outcome(output)) == (0, {"passed": 3}), output


def test_the_plugin_functions_undo_the_controls():
    from zorbic import standin, testing
    from zorbic.windows.media.transcoding import MediaTranscoder

    standin.fail_next("Windows.Media.Transcoding.MediaTranscoder", "put_AlwaysReencode",
                      0x80004005)
    standin.hold()
    testing.reset_controls()
    MediaTranscoder().always_reencode = True  # no failure pending any more
    assert standin.wait_idle(0.5)
    before = standin.live_objects()
    kept = MediaTranscoder()
    assert testing.live_objects_settled(before, seconds=0.1) == before + 1
    del kept
    assert testing.live_objects_settled(before) == before


# One test steers an activation control, the next must see the default again. Each in a pytest
# of its own: the first construction of a class in a process caches an agile factory.
STEERS_ACTIVATION = """\
import pytest
from zorbic import standin
from zorbic.windows.media.transcoding import MediaTranscoder

TRANSCODER = "Windows.Media.Transcoding.MediaTranscoder"


def fetched_making_two():
    before = standin.activations(TRANSCODER)
    made = [MediaTranscoder(), MediaTranscoder()]
    assert all(type(m) is MediaTranscoder for m in made)
    return standin.activations(TRANSCODER) - before


def test_steers():
{steer}


def test_sees_the_default_again():
{check}
"""


@pytest.mark.parametrize(
    "steer, check",
    [
        ("standin.fail_activation(TRANSCODER, 0x80004005)\n"
         "    with pytest.raises(OSError):\n"
         "        MediaTranscoder()",
         "MediaTranscoder()"),
        ("standin.activation_yields(TRANSCODER, 'null')\n"
         "    assert MediaTranscoder() is None",
         "fetched_making_two()"),
        ("standin.set_factory_agile(TRANSCODER, False)\n"
         "    assert fetched_making_two() >= 2  # a factory that isn't agile is never cached",
         "assert fetched_making_two() <= 1  # the agile one is, at its first fetch"),
    ],
    ids=["fail_activation", "activation_yields", "set_factory_agile"],
)
def test_the_plugin_undoes_the_activation_controls(tmp_path, steer, check):
    scenario = STEERS_ACTIVATION.format(steer="    " + steer, check="    " + check)
    status, output = run_pytest(tmp_path, "-p", "zorbic.testing",
                                files={"test_activation.py": scenario})
    assert (status, outcome(output)) == (0, {"passed": 2}), output


# What a test leaves when it fails, and objects older than a test that it lets go.
AFTER_FAILURES = """\
from zorbic import standin
from zorbic.windows.foundation import AsyncStatus
from zorbic.windows.media.transcoding import MediaTranscoder
from zorbic.windows.storage import StorageFile

older = [MediaTranscoder()]  # made before any test
kept = []


def test_lets_go_of_an_older_object():
    older.clear()


def test_fails_while_its_work_is_held():
    standin.hold()
    found = StorageFile.get_file_from_path_async(__file__)
    transcoder = MediaTranscoder()
    assert found.status == AsyncStatus.COMPLETED  # fails: held


def test_after_a_failure():
    pass


def test_fails_and_leaks():
    kept.append(MediaTranscoder())
    assert not kept


def test_after_a_failure_that_leaked():
    pass
"""


@pytest.mark.parametrize("check", ["the plugin", "the suite's conftest"])
def test_the_leak_check_blames_only_the_test_that_left_objects(tmp_path, check):
    files = {"test_failures.py": AFTER_FAILURES}
    args = ["-p", "zorbic.testing"]
    if check == "the suite's conftest":
        files["conftest.py"] = (ROOT / "tests" / "conftest.py").read_text()
        args = []
    status, output = run_pytest(tmp_path, *args, "-rA", files=files)
    assert status == 1
    assert outcome(output) == {"passed": 3, "failed": 2, "error": 1}, output
    # A failed test is charged only with what outlives its failure (what its traceback holds
    # goes with it), and a test that ends with fewer objects than it began with leaks nothing.
    assert re.findall(r"^ERROR \S+::(\w+)", output, re.M) == ["test_fails_and_leaks"], output
    assert "stand-in platform objects left alive: 1 (" in output
