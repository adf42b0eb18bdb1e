"""Importing the transcoding module: what it binds to, what it refuses, what it creates.

The refusals run in fresh interpreters against a crafted runtime record: a stand-in module
`zorbic._zorbic` whose `_C_API` capsule points to a ctypes copy of the real record with some
fields changed.
"""

import gc
import sys
import weakref

import abi
import pytest
import zorbic._zorbic
import zorbic._zorbic_windows_media_transcoding as module
import zorbic.windows.media.transcoding as package
import before_import
from child import in_fresh_interpreter
from members import PROJECTED, TYPES
from zorbic.windows.media.transcoding import MediaTranscoder, PrepareTranscodeResult

MODULE_NAME = "zorbic._zorbic_windows_media_transcoding"

MAGIC = (0x4D058458B6C6659B, 0xD2E7976588A329AC)
INVALID = "zorbic._zorbic._C_API capsule has invalid data"


def major(value):
    return f"zorbic._zorbic._C_API ABI major version mismatch: expected 4, got {value}"


def minor(value):
    return f"_zorbic._C_API ABI minor version mismatch: expected >= 2, got {value}"


@pytest.mark.parametrize(
    "fields, message",
    [
        ({"magic0": MAGIC[0] ^ 1}, INVALID),
        ({"magic1": MAGIC[1] ^ (1 << 63)}, INVALID),
        ({"magic0": MAGIC[1], "magic1": MAGIC[0]}, INVALID),
        # The magic is checked before either version.
        ({"magic1": 0, "abi_major": 3, "abi_minor": 0}, INVALID),
        ({"abi_major": 3}, major(3)),
        ({"abi_major": 5}, major(5)),
        ({"abi_major": 0xFFFF}, major(65535)),
        # The major version is checked before the minor one.
        ({"abi_major": 5, "abi_minor": 0}, major(5)),
        ({"abi_minor": 0}, minor(0)),
        ({"abi_minor": 1}, minor(1)),
    ],
)
def test_a_refused_record_fails_the_import_with_its_message(fields, message):
    outcome = in_fresh_interpreter(before_import.refused_record, fields).results
    assert outcome == {"import": ["RuntimeError", message], "in sys.modules": False}


@pytest.mark.parametrize("abi_minor", [2, 3, 0xFFFF])
def test_a_record_of_minor_version_2_or_later_is_accepted(abi_minor):
    outcome = in_fresh_interpreter(before_import.accepted_record, abi_minor).results
    assert outcome == {"doc": "Windows.Media.Transcoding", "made": "MediaTranscoder"}


@pytest.mark.parametrize(
    "setup, expected",
    [
        # The runtime module can't be imported: the import error stands.
        ("no runtime", "ModuleNotFoundError"),
        # The runtime has no capsule, or one of another name: the capsule import's error.
        ("no capsule", "AttributeError"),
        ("a capsule of another name", "AttributeError"),
    ],
)
def test_a_missing_runtime_or_capsule_fails_with_the_interpreters_error(setup, expected):
    outcome = in_fresh_interpreter(before_import.missing_runtime_or_capsule, setup).results
    assert outcome["import"][0] == expected


def test_a_failing_second_create_type_leaves_no_half_built_module():
    outcome = in_fresh_interpreter(before_import.failing_second_create_type).results
    assert outcome == {"import": ["MemoryError", ""], "in sys.modules": False,
                       "created": ["MediaTranscoder"], "alive": [False],
                       "again": "MediaTranscoder"}


def test_the_module_holds_its_two_types_and_its_doc():
    public = sorted(name for name in vars(module) if not name.startswith("__"))
    assert public == ["MediaTranscoder", "PrepareTranscodeResult"]
    assert module.__doc__ == "Windows.Media.Transcoding"
    assert module.__name__ == MODULE_NAME
    assert module.MediaTranscoder is package.MediaTranscoder is MediaTranscoder
    assert module.PrepareTranscodeResult is package.PrepareTranscodeResult is PrepareTranscodeResult


def test_importing_does_not_import_datetime():
    outcome = in_fresh_interpreter(before_import.datetime_modules_after_import).results
    assert outcome == {"datetime": []}


def test_only_awaiting_imports_asyncio():
    outcome = in_fresh_interpreter(before_import.asyncio_after_each_step).results
    assert outcome == {"steps": {"import": False, "get": False, "wait and handlers": False},
                       "progress": True, "completed": True, "awaited": True}


def _listed(projected):
    """The members a type lists, in order: its methods, the two hooks, its properties."""
    rows = [row for row in PROJECTED if row.owner == projected.owner]
    methods = [row.name for row in rows if not row.is_property] + ["_assign_array_", "_from"]
    return methods, [row.name for row in rows if row.is_property]


@pytest.mark.parametrize(
    "type_, name, methods, properties",
    [(projected.type(), projected.python, *_listed(projected)) for projected in TYPES],
    ids=[projected.python for projected in TYPES],
)
def test_a_type_is_built_from_its_spec(type_, name, methods, properties):
    assert type_.__module__ == MODULE_NAME
    assert type_.__name__ == type_.__qualname__ == name
    assert type_.__bases__ == (zorbic._zorbic.Object,)
    assert (type_.__basicsize__, type_.__itemsize__) == (24, 0)
    assert type_.__doc__ is None
    members = [n for n in vars(type_) if not n.startswith("__")]
    assert members == methods + properties
    assert [getattr(type_, n).__doc__ for n in methods] == [None] * len(methods)
    assert [vars(type_)[n].__doc__ for n in properties] == [None] * len(properties)
    with pytest.raises(TypeError):  # no base-type flag

        class Derived(type_):
            pass


def test_an_instance_has_no_dictionary_weak_reference_or_collector_header():
    transcoder = MediaTranscoder()
    with pytest.raises(AttributeError):
        transcoder.extra = 1
    with pytest.raises(TypeError):
        weakref.ref(transcoder)
    assert not gc.is_tracked(transcoder)


def test_an_unfilled_instance_is_freed_and_drops_its_type_reference():
    references = sys.getrefcount(MediaTranscoder)
    instances = [abi.projected(MediaTranscoder, 0) for _ in range(10)]
    assert sys.getrefcount(MediaTranscoder) == references + 10
    del instances
    assert sys.getrefcount(MediaTranscoder) == references


@pytest.mark.parametrize(
    "args, kwargs",
    [((), {}), ((1,), {}), ((None, "x"), {}), ((), {"x": 1}), ((1,), {"obj": None})],
)
def test_prepare_transcode_result_cannot_be_created(args, kwargs):
    with pytest.raises(TypeError) as caught:
        PrepareTranscodeResult(*args, **kwargs)
    assert str(caught.value) == "cannot create 'PrepareTranscodeResult' instances"
    with pytest.raises(TypeError) as caught:
        PrepareTranscodeResult.__new__(PrepareTranscodeResult, *args, **kwargs)
    assert str(caught.value) == "cannot create 'PrepareTranscodeResult' instances"
