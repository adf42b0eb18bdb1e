"""The control module `standin` itself, where its own work shows: python_backed's source object
and its lifetime, the conversion of result codes and messages handed to the stand-in, the names
it accepts, reset(), and the words of refused prepares (last_refusal)."""

import gc
import re
import threading
import weakref
from datetime import timedelta
from pathlib import Path

import pytest
from support import standin

from child import error, in_fresh_interpreter, keep_until_exit
from transcode_support import PROFILES, clips, get_file  # noqa: F401  (clips: the fixture)
from zorbic.windows.media.transcoding import MediaTranscoder

TRANSCODER = "Windows.Media.Transcoding.MediaTranscoder"


def test_python_backed_hands_out_the_backing_object_while_the_platform_object_lives():
    class Backing:
        pass

    transcoder = MediaTranscoder()
    backing = Backing()
    backed = standin.python_backed(transcoder, backing)
    assert type(backed) is MediaTranscoder and backed is not transcoder
    # The platform object behind both now answers with the backing object.
    assert MediaTranscoder._from(backed) is backing
    assert MediaTranscoder._from(transcoder) is backing
    # Only the platform object keeps it alive now, and lets it go when it dies.
    alive = weakref.ref(backing)
    del backing
    gc.collect()
    assert alive() is not None
    del transcoder, backed
    gc.collect()
    assert alive() is None


def test_python_backed_refuses_what_is_no_projected_object():
    with pytest.raises(TypeError):
        standin.python_backed(object(), object())


@pytest.mark.parametrize(
    "hresult, message, error, strerror",
    [
        (0x80070005, None, PermissionError, None),
        (-2147024891, None, PermissionError, None),  # the same code, signed
        (0x80004005, "failed \U0001f600 here", OSError, "failed \U0001f600 here"),
    ],
)
def test_fail_next_codes_and_messages_reach_the_caller(hresult, message, error, strerror):
    standin.fail_next(TRANSCODER, "put_TrimStartTime", hresult, message)
    transcoder = MediaTranscoder()
    with pytest.raises(error) as raised:
        transcoder.trim_start_time = timedelta(seconds=1)
    assert raised.value.winerror == hresult - (1 << 32 if hresult >= 1 << 31 else 0)
    if strerror is not None:
        assert raised.value.strerror == strerror
    transcoder.trim_start_time = timedelta(seconds=1)  # count=1: only the next call failed


MEMBER = (TRANSCODER, "put_TrimStartTime")


@pytest.mark.parametrize(
    "control, args, error",
    [
        (standin.fail_next, (*MEMBER, 0), ValueError),  # a success code
        (standin.fail_next, (*MEMBER, 1 << 32), OverflowError),
        (standin.fail_next, (*MEMBER, -(1 << 31) - 1), OverflowError),
        (standin.fail_next, (*MEMBER, 0x80004005, b"text"), TypeError),
        (standin.fail_next, (*MEMBER, 0x80004005, None, -1), ValueError),
        (standin.delay_next, (*MEMBER, -1.0), ValueError),
        (standin.fail_activation, (TRANSCODER, 1), ValueError),
        (standin.activation_yields, (TRANSCODER, "nothing"), ValueError),
        (standin.set_apartment, (4,), ValueError),
        (standin.set_apartment, (0, 8), ValueError),
        (standin.set_present, (TRANSCODER, "TrimStartTime", True, -1), ValueError),
    ],
)
def test_controls_refuse_arguments_that_do_not_fit(control, args, error):
    with pytest.raises(error):
        control(*args)


def python_backed_alive_at_exit():
    class Backing:
        pass

    keep_until_exit(kept=standin.python_backed(MediaTranscoder(), Backing()))
    return {"exiting": True}


def test_python_backed_objects_alive_at_exit_do_not_break_the_interpreter_exit():
    # The child exits with the object alive; its exit status and report must be clean.
    result = in_fresh_interpreter(python_backed_alive_at_exit)
    assert result.results == {"exiting": True}


# ---- Names the stand-in doesn't have ---------------------------------------------------------


@pytest.mark.parametrize(
    "control, args, message",
    [
        (standin.fail_next, ("Windows.Media.Transcoding.MediaTranscodr", "put_TrimStartTime",
                             0x80004005),
         'no type "Windows.Media.Transcoding.MediaTranscodr"; close: '
         '"Windows.Media.Transcoding.MediaTranscoder"'),
        (standin.fail_next, (TRANSCODER, "prepare_file_transcode_async", 0x80004005),
         'no member "prepare_file_transcode_async" of Windows.Media.Transcoding.MediaTranscoder'
         ' (members are ABI names, such as "put_TrimStartTime"); close: '
         '"PrepareFileTranscodeAsync"'),
        (standin.fail_next, (TRANSCODER, "Frobnicate", 0x80004005), "; nothing close"),
        (standin.fail_next, ("Windows.Foundation.IAsyncInfo", "cancel", 0x80004005),
         'close: "Cancel"'),
        (standin.delay_next, (TRANSCODER, "trim_start_time", 1.0),
         'close: "put_TrimStartTime", "get_TrimStartTime"'),
        (standin.delay_next, ("Windows.Storage.StorageFiles", "OpenAsync", 1.0),
         'close: "Windows.Storage.StorageFile"'),
        (standin.set_present, (TRANSCODER, "put_TrimStartTime", False),
         'no member "put_TrimStartTime" of Windows.Media.Transcoding.MediaTranscoder (methods '
         'and properties by name, such as "TrimStartTime"); close: "TrimStartTime"'),
        (standin.set_present, ("Windows.Media.Transcoding.Transcoder", "TrimStartTime", False),
         'close: "Windows.Media.Transcoding.MediaTranscoder"'),
        (standin.fail_activation, ("Windows.Media.Transcoding.MediaTranscodr", 0x80004005),
         'fail_activation: the stand-in has no runtime class '
         '"Windows.Media.Transcoding.MediaTranscodr"; close: '
         '"Windows.Media.Transcoding.MediaTranscoder"'),
        (standin.activation_yields, ("Windows.Foundation.IAsyncInfo", "null"),
         "no runtime class"),  # an interface, no class
        (standin.set_factory_agile, ("Windows.Storage.StorageFolders", False),
         'close: "Windows.Storage.StorageFolder"'),
    ],
)
def test_controls_refuse_names_the_stand_in_does_not_have(control, args, message):
    with pytest.raises(ValueError) as refused:
        control(*args)
    assert message in str(refused.value)
    assert str(refused.value).startswith(f"{control.__name__}: the stand-in has no ")


def test_a_refused_name_arms_nothing():
    with pytest.raises(ValueError):
        standin.fail_next(TRANSCODER, "put_trimstarttime", 0x80004005)
    MediaTranscoder().trim_start_time = timedelta(seconds=1)


ROOT = Path(__file__).resolve().parent.parent
_ENTER = re.compile(r'(?:STANDIN_ENTER|consume_injection|[^_\w]enter)\(\s*([^,]+?),\s*"(\w+)"\)')
_CONSTANT = re.compile(r'const char\*\s+(\w+)\s*=\s*"([^"]+)"')
_TYPE_NAME = re.compile(r'"((?:Windows|Zorbic)\.[\w.`]+)"')


def injection_points_in_the_sources():
    """(type, member) of every injection point in the stand-in's sources whose type can be read
    there (a literal, or a constant of that file with one value); (None, member) otherwise."""
    found, types = set(), set()
    for source in (ROOT / "standin" / "system").rglob("*.[ch]*"):
        if source.name.startswith("injection."):
            continue
        text = source.read_text()
        constants = {}
        for name, value in _CONSTANT.findall(text):
            constants.setdefault(name, set()).add(value)
            types.add(value)
        types.update(_TYPE_NAME.findall(text))
        for expression, member in _ENTER.findall(text):
            name = expression.split("::")[-1].strip()
            values = {name.strip('"')} if name.startswith('"') else constants.get(name, set())
            found.add((values.pop() if len(values) == 1 else None, member))
    return found, types


def test_every_injection_point_of_the_sources_is_accepted():
    # fail_next checks names against the stand-in's table of injection points, which must
    # list every point the stand-in's members have.
    points, types = injection_points_in_the_sources()
    assert len(points) > 100 and ("kernel32", "CreateEventW") in points
    for type_name, member in sorted(points, key=str):
        for candidate in [type_name] if type_name is not None else sorted(types):
            try:
                standin.delay_next(candidate, member, 0.0, count=1)
                break
            except ValueError:
                continue
        else:
            pytest.fail(f"the stand-in refuses its own injection point {type_name}.{member}")
    standin.reset_injections()


# ---- reset() ---------------------------------------------------------------------------------


def every_control_then_reset():
    from zorbic.windows.foundation import AsyncStatus
    from zorbic.windows.storage import StorageFile

    def fetched_making_two():
        before = standin.activations(TRANSCODER)
        made = [MediaTranscoder(), MediaTranscoder()]
        return standin.activations(TRANSCODER) - before, [type(m).__name__ for m in made]

    # The first construction in this process: no factory is cached yet.
    standin.set_factory_agile(TRANSCODER, False)
    steered = {"non-agile fetches": fetched_making_two()[0]}
    standin.fail_activation(TRANSCODER, 0x80004005)
    steered["failed activation"] = error(MediaTranscoder)
    standin.fail_activation(TRANSCODER, None)
    standin.activation_yields(TRANSCODER, "null")
    steered["null activation"] = repr(MediaTranscoder())
    standin.fail_activation(TRANSCODER, 0x80004005)
    standin.fail_next(TRANSCODER, "put_AlwaysReencode", 0x80070005)
    done = StorageFile.get_file_from_path_async(__file__)
    done.completed = lambda operation, status: None  # a handler result, pending at the reset
    assert standin.wait_idle(30)
    standin.set_apartment(0)
    standin.hold()
    held = StorageFile.get_file_from_path_async(__file__)
    standin.reset()
    after = {"handler results": standin.handler_results(), "fetches, types": fetched_making_two(),
             "trim": error(setattr, MediaTranscoder(), "always_reencode", True),
             "held": held.get().name}
    after["held status"] = held.status == AsyncStatus.COMPLETED
    return {"steered": steered, "after": after}


def test_reset_undoes_every_control():
    result = in_fresh_interpreter(every_control_then_reset).results
    assert result["steered"]["non-agile fetches"] >= 2
    assert result["steered"]["failed activation"][0] == "OSError"
    assert result["steered"]["null activation"] == "None"
    # Agile again (fetched once, then cached), activated, nothing failing, nothing held, and
    # the apartment may block (get() refuses on an STA).
    assert result["after"] == {"fetches, types": [1, ["MediaTranscoder", "MediaTranscoder"]],
                               "trim": None, "held": "test_control_module.py",
                               "handler results": [], "held status": True}


# ---- last_refusal ------------------------------------------------------------------------------


NOT_MEDIA = ("the source is not media the libraries can read "
             "(Invalid data found when processing input)")


def prepare_on_this_thread(source, destination, profile, trim_start=None):
    """Prepares a transcode of `source` (a path) into `destination` with PROFILES[profile];
    the result, or the OSError the prepare failed with."""
    transcoder = MediaTranscoder()
    if trim_start is not None:
        transcoder.trim_start_time = timedelta(seconds=trim_start)
    operation = transcoder.prepare_file_transcode_async(
        get_file(source), get_file(destination), PROFILES[profile]())
    try:
        return operation.get()
    except OSError as failure:
        return failure


def test_last_refusal_follows_the_last_prepare_of_the_thread_and_reset_forgets_it(tmp_path, clips):
    text = tmp_path / "notes.txt"
    text.write_text("not media at all\n" * 100)
    destination = tmp_path / "out"
    destination.write_bytes(b"")
    assert standin.last_refusal() is None  # none since the fixture's reset
    steps = [
        ("refused", text, "wav low", None, NOT_MEDIA),
        ("can transcode", clips["tone_wav"], "wav low", None, None),
        ("refused again", clips["video_only"], "m4a high", None,
         "the profile asks for audio and the source has none"),
        ("failed (a trim past the end)", clips["tone_wav"], "wav low", 5.0, None),
        ("refused once more", text, "wav low", None, NOT_MEDIA),
    ]
    seen = []
    for name, source, profile, trim_start, _words in steps:
        outcome = prepare_on_this_thread(source, destination, profile, trim_start)
        refused = not isinstance(outcome, OSError) and not outcome.can_transcode
        seen.append((name, refused, standin.last_refusal()))
    assert seen == [(name, words is not None, words) for name, *_, words in steps]
    standin.reset()
    assert standin.last_refusal() is None


def test_last_refusal_is_the_calling_threads_own(tmp_path, clips):
    text = tmp_path / "notes.txt"
    text.write_text("not media at all\n" * 100)
    destination = tmp_path / "out"
    destination.write_bytes(b"")
    other = tmp_path / "other"
    other.write_bytes(b"")
    prepare_on_this_thread(clips["video_only"], destination, "m4a high")
    mine = "the profile asks for audio and the source has none"
    assert standin.last_refusal() == mine

    theirs = {}

    def elsewhere():
        theirs["before"] = standin.last_refusal()
        prepare_on_this_thread(text, other, "wav low")
        theirs["refused"] = standin.last_refusal()
        prepare_on_this_thread(clips["tone_wav"], other, "wav low")
        theirs["after"] = standin.last_refusal()
        standin.reset()  # the thread's own words only

    thread = threading.Thread(target=elsewhere)
    thread.start()
    thread.join()
    assert theirs == {"before": None, "refused": NOT_MEDIA, "after": None}
    assert standin.last_refusal() == mine
