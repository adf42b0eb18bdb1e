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
from scenarios import scenario
from zorbic.windows.media.transcoding import MediaTranscoder, PrepareTranscodeResult

MODULE_NAME = "zorbic._zorbic_windows_media_transcoding"

# Defines, in the child: `real` (the runtime's record), `crafted(**fields)` (a copy with fields
# replaced), `install(record)` (a stand-in zorbic._zorbic offering it) and `restore()`.
CRAFTED_RECORD = """
import ctypes, importlib, sys, types
import zorbic, zorbic._zorbic as real_runtime

class Record(ctypes.Structure):
    _fields_ = [("magic", ctypes.c_uint64 * 2), ("abi_major", ctypes.c_uint16),
                ("abi_minor", ctypes.c_uint16), ("reserved", ctypes.c_uint32),
                ("entries", ctypes.c_void_p * 13)]

get_pointer = ctypes.pythonapi.PyCapsule_GetPointer
get_pointer.restype = ctypes.c_void_p
get_pointer.argtypes = [ctypes.py_object, ctypes.c_char_p]
real = Record.from_address(get_pointer(real_runtime._C_API, b"zorbic._zorbic._C_API"))

def crafted(magic0=None, magic1=None, abi_major=None, abi_minor=None):
    record = Record.from_buffer_copy(bytes(real))
    for name, value in [("abi_major", abi_major), ("abi_minor", abi_minor)]:
        if value is not None:
            setattr(record, name, value)
    if magic0 is not None:
        record.magic[0] = magic0
    if magic1 is not None:
        record.magic[1] = magic1
    return record

def install(record, capsule_name=b"zorbic._zorbic._C_API"):
    new_capsule = ctypes.pythonapi.PyCapsule_New
    new_capsule.restype = ctypes.py_object
    new_capsule.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
    name = ctypes.create_string_buffer(capsule_name)
    fake = types.ModuleType("zorbic._zorbic")
    if record is not None:
        fake._C_API = new_capsule(ctypes.addressof(record), name, None)
    fake._keep = (record, name)  # the module keeps pointing into both
    sys.modules["zorbic._zorbic"] = fake
    zorbic._zorbic = fake

def restore():
    sys.modules["zorbic._zorbic"] = real_runtime
    zorbic._zorbic = real_runtime

def import_transcoding():
    return importlib.import_module("zorbic._zorbic_windows_media_transcoding")
"""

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
    outcome = scenario(
        CRAFTED_RECORD
        + f"""
install(crafted(**{fields!r}))
report([error(import_transcoding), "zorbic._zorbic_windows_media_transcoding" in sys.modules])
"""
    )
    assert outcome == [["RuntimeError", message], False]


@pytest.mark.parametrize("abi_minor", [2, 3, 0xFFFF])
def test_a_record_of_minor_version_2_or_later_is_accepted(abi_minor):
    outcome = scenario(
        CRAFTED_RECORD
        + f"""
install(crafted(abi_minor={abi_minor}))
transcoding = import_transcoding()
restore()
report([transcoding.__doc__, type(transcoding.MediaTranscoder()).__name__])
"""
    )
    assert outcome == ["Windows.Media.Transcoding", "MediaTranscoder"]


@pytest.mark.parametrize(
    "setup, expected",
    [
        # The runtime module can't be imported: the import error stands.
        ('sys.modules["zorbic._zorbic"] = None', "ModuleNotFoundError"),
        # The runtime has no capsule, or one of another name: the capsule import's error.
        ("install(None)", "AttributeError"),
        ('install(crafted(), b"zorbic._zorbic.other")', "AttributeError"),
    ],
)
def test_a_missing_runtime_or_capsule_fails_with_the_interpreters_error(setup, expected):
    outcome = scenario(CRAFTED_RECORD + setup + "\nreport(error(import_transcoding))")
    assert outcome[0] == expected


def test_a_failing_second_create_type_leaves_no_half_built_module():
    outcome = scenario(
        CRAFTED_RECORD
        + """
import gc, weakref
record = crafted()
prototype = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.py_object, ctypes.c_void_p,
                              ctypes.py_object, ctypes.py_object)
real_create_type = prototype(real.entries[0])
# A C function that sets MemoryError and returns null, whatever its arguments.
no_memory = ctypes.cast(ctypes.pythonapi.PyErr_NoMemory, ctypes.c_void_p).value
created = []

@prototype
def create_type(module, spec, bases, creation_arg):
    record.entries[0] = no_memory  # the next call fails
    new_type = real_create_type(module, spec, bases, creation_arg)
    created.append((new_type.__name__, weakref.ref(module), weakref.ref(new_type)))
    return new_type

record.entries[0] = ctypes.cast(create_type, ctypes.c_void_p).value
install(record)
failure = error(import_transcoding)
in_sys_modules = "zorbic._zorbic_windows_media_transcoding" in sys.modules
gc.collect()
names = [name for name, _, _ in created]
alive = [module_ref() is not None or type_ref() is not None for _, module_ref, type_ref in created]
restore()
again = type(import_transcoding().MediaTranscoder()).__name__
report([failure, in_sys_modules, names, alive, again])
"""
    )
    assert outcome == [["MemoryError", ""], False, ["MediaTranscoder"], [False], "MediaTranscoder"]


def test_the_module_holds_its_two_types_and_its_doc():
    public = sorted(name for name in vars(module) if not name.startswith("__"))
    assert public == ["MediaTranscoder", "PrepareTranscodeResult"]
    assert module.__doc__ == "Windows.Media.Transcoding"
    assert module.__name__ == MODULE_NAME
    assert module.MediaTranscoder is package.MediaTranscoder is MediaTranscoder
    assert module.PrepareTranscodeResult is package.PrepareTranscodeResult is PrepareTranscodeResult


def test_importing_does_not_import_datetime():
    outcome = scenario(
        """
import zorbic._zorbic_windows_media_transcoding
report(sorted(name for name in sys.modules if "datetime" in name))
"""
    )
    assert outcome == []


@pytest.mark.parametrize(
    "type_, name, methods, properties",
    [
        (
            MediaTranscoder,
            "MediaTranscoder",
            [
                "add_audio_effect",
                "add_audio_effect_with_settings",
                "add_video_effect",
                "add_video_effect_with_settings",
                "clear_effects",
                "prepare_file_transcode_async",
                "prepare_media_stream_source_transcode_async",
                "prepare_stream_transcode_async",
                "_assign_array_",
                "_from",
            ],
            [
                "trim_stop_time",
                "trim_start_time",
                "hardware_acceleration_enabled",
                "always_reencode",
                "video_processing_algorithm",
            ],
        ),
        (
            PrepareTranscodeResult,
            "PrepareTranscodeResult",
            ["transcode_async", "_assign_array_", "_from"],
            ["can_transcode", "failure_reason"],
        ),
    ],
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
