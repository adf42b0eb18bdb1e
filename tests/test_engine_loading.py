"""The transcode engine's libraries, loaded on first use: importing the module maps none of
FFmpeg's libraries, the first prepare loads the engine (libavformat and friends), and only a run
that builds a filter graph loads the filter library (libavfilter); an engine library that
can't be loaded fails the prepare with the loader's code and a description naming the file.

Each scenario runs in a fresh interpreter, since a loaded library stays for the process's
life."""

import re
from pathlib import Path

import pytest
from child import in_fresh_interpreter
from transcode_support import (
    E_INVALIDARG,
    clips,  # noqa: F401  (the session fixture)
    signed,
)

ENGINE_LIBRARY = "libzorbic_media_engine.so"

ERROR_MOD_NOT_FOUND = signed(0x8007007E)
ERROR_PROC_NOT_FOUND = signed(0x8007007F)
ERROR_BAD_EXE_FORMAT = signed(0x800700C1)

# FFmpeg's libraries and the engine's two, by the start of their file names.
WATCHED = re.compile(r"lib(av[a-z]+|sw[a-z]+|postproc|zorbic_media_[a-z]+)\.so")


def _mapped():
    """The watched libraries this process maps now, by short name ("avformat", "zorbic_media_
    engine")."""
    found = set()
    for line in open("/proc/self/maps"):
        fields = line.split()
        if len(fields) >= 6 and (m := WATCHED.match(Path(fields[-1]).name)):
            found.add(m.group(1))
    return sorted(found)


def _transcode(source, destination, always_reencode):
    from transcode_support import PROFILES, get_file
    from zorbic.windows.media.transcoding import MediaTranscoder

    Path(destination).write_bytes(b"")
    transcoder = MediaTranscoder()
    transcoder.always_reencode = always_reencode
    prepared = transcoder.prepare_file_transcode_async(
        get_file(source), get_file(destination), PROFILES["mp4 qvga"]()).get()
    assert prepared.can_transcode
    after_prepare = _mapped()
    prepared.transcode_async().get()
    return after_prepare, _mapped()


def load_in_steps(source, copy_destination, encode_destination):
    import zorbic.windows.media.transcoding  # noqa: F401

    imported = _mapped()
    copy_prepared, copied = _transcode(source, copy_destination, always_reencode=False)
    _, encoded = _transcode(source, encode_destination, always_reencode=True)
    return {"imported": imported, "copy_prepared": copy_prepared, "copied": copied,
            "encoded": encoded}


def test_ffmpeg_is_mapped_only_once_a_transcode_needs_it(clips, tmp_path):
    steps = in_fresh_interpreter(load_in_steps, str(clips["av_qvga"]), str(tmp_path / "copy.mp4"),
                                 str(tmp_path / "encoded.mp4")).results
    assert steps["imported"] == []
    engine = {"avformat", "avcodec", "avutil", "zorbic_media_engine"}
    filters = {"avfilter", "zorbic_media_filters"}
    for step in ("copy_prepared", "copied"):
        mapped = set(steps[step])
        assert (engine <= mapped, mapped & filters) == (True, set()), (step, mapped)
    assert engine | filters <= set(steps["encoded"]), steps["encoded"]


def prepare_with_engine_library(libraries, source, destination):
    from child import error
    from transcode_support import PROFILES, get_file
    from zorbic import standin
    from zorbic.windows.media.transcoding import MediaTranscoder

    def prepare():
        Path(destination).write_bytes(b"")
        return MediaTranscoder().prepare_file_transcode_async(
            get_file(source), get_file(destination), PROFILES["mp4 qvga"]()).get()

    failures = []
    for library in libraries:
        standin.set_engine_library(library)
        try:
            prepare()
        except OSError as e:
            failures.append([e.winerror, e.strerror, "avformat" in _mapped()])
        else:
            failures.append(None)
    standin.set_engine_library(None)
    prepared = prepare()
    prepared.transcode_async().get()
    written = Path(destination).stat().st_size > 0
    # Once loaded, the engine stays, whatever the hook says afterwards.
    standin.set_engine_library(libraries[0])
    return {"failures": failures, "after": error(prepare), "written": written}


def test_an_engine_library_that_cant_be_loaded_fails_the_prepare_with_its_reason(clips, tmp_path):
    not_a_library = tmp_path / "not-a-library.so"
    not_a_library.write_text("text, not a shared object\n" * 10)  # longer than an ELF header
    # library, code, words the description holds
    cases = [
        (str(tmp_path / "missing.so"), ERROR_MOD_NOT_FOUND, [str(tmp_path / "missing.so"),
                                                           "does not exist"]),
        (str(not_a_library), ERROR_BAD_EXE_FORMAT, [str(not_a_library), "invalid ELF header"]),
        ("libzorbic_combase.so", ERROR_PROC_NOT_FOUND, ["libzorbic_combase.so",
                                                        "no entry zorbic_transcode_engine"]),
        ("no/such/relative.so", E_INVALIDARG, ["neither an absolute path nor a file name"]),
    ]
    child = in_fresh_interpreter(prepare_with_engine_library, [c[0] for c in cases],
                                 str(clips["av_qvga"]), str(tmp_path / "out.mp4"))
    failures = child.results["failures"]
    for (library, code, words), failure in zip(cases, failures, strict=True):
        assert failure is not None, library
        winerror, description, avformat_mapped = failure
        assert winerror == code, (library, description)
        assert description.startswith("The media engine library "), description
        assert all(w in description for w in words), (library, description)
        assert avformat_mapped is False, library
    assert child.results["after"] is None
    assert child.results["written"] is True


@pytest.mark.parametrize("library", [None, ENGINE_LIBRARY])
def test_the_hook_names_the_systems_own_engine_by_default_or_by_file_name(clips, tmp_path,
                                                                         library):
    child = in_fresh_interpreter(prepare_with_engine_library, [library], str(clips["av_qvga"]),
                                 str(tmp_path / "out.mp4"))
    assert child.results == {"failures": [None], "after": None, "written": True}
