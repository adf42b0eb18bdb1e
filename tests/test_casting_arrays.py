"""The hooks every projected type carries: `_from` casts any projected object to the type, and
`_assign_array_` gives the runtime's Array a holder of references to the type's class.

The holder is driven through zorbic._zorbic.Array, and, for what Array never asks of it (a
second alloc, an alloc that fails on a filled holder), directly through its vtable in a fresh
interpreter whose runtime record hands the holder to the test instead of to an Array.
"""

import gc
from datetime import timedelta

import abi
import pytest
import standin
from scenarios import scenario
from zorbic._zorbic import Array, Object
from zorbic.windows.foundation.collections import PropertySet
from zorbic.windows.media.transcoding import MediaTranscoder, PrepareTranscodeResult

NO_INTERFACE = -2147467262  # E_NOINTERFACE


def rehoused(type_, instance):
    """A new `type_` instance over the platform object of `instance` (a reference of its own)."""
    pointer = abi.platform_pointer(instance)
    abi.add_ref(pointer)
    return abi.projected(type_, pointer)


@pytest.mark.parametrize("type_", [MediaTranscoder, PrepareTranscodeResult])
@pytest.mark.parametrize(
    "value", [1, "transcoder", b"", 2.5, object(), [], MediaTranscoder, Object]
)
def test_from_refuses_what_is_not_projected(type_, value):
    with pytest.raises(TypeError) as caught:
        type_._from(value)
    assert str(caught.value) == "not a System.Object"


@pytest.mark.parametrize("type_", [MediaTranscoder, PrepareTranscodeResult])
@pytest.mark.parametrize("housing", [None, MediaTranscoder, PropertySet, Object])
def test_from_of_none_or_an_unfilled_instance_is_none(type_, housing):
    value = None if housing is None else abi.projected(housing, 0)
    assert type_._from(value) is None


@pytest.mark.parametrize("housing", [MediaTranscoder, PropertySet, Object])
def test_from_of_a_projected_transcoder_shares_its_platform_object(housing):
    transcoder = MediaTranscoder()
    transcoder.trim_start_time = timedelta(seconds=4)
    other = rehoused(housing, transcoder)
    cast = MediaTranscoder._from(other)
    assert type(cast) is MediaTranscoder and cast is not other and cast is not transcoder
    assert abi.platform_pointer(cast) == abi.platform_pointer(transcoder)
    assert cast.trim_start_time == timedelta(seconds=4)


def test_from_casts_a_prepare_result_to_its_own_type():
    result = abi.prepared_result()
    cast = PrepareTranscodeResult._from(rehoused(Object, result))
    assert type(cast) is PrepareTranscodeResult
    assert (cast.can_transcode, cast.failure_reason) == (result.can_transcode, result.failure_reason)


@pytest.mark.parametrize(
    "type_, make",
    [
        (MediaTranscoder, PropertySet),
        (MediaTranscoder, abi.prepared_result),
        (PrepareTranscodeResult, MediaTranscoder),
        (PrepareTranscodeResult, PropertySet),
    ],
)
def test_from_of_an_object_of_another_class_raises_the_platforms_error(type_, make):
    with pytest.raises(OSError) as caught:
        type_._from(make())
    assert (type(caught.value), caught.value.winerror) == (OSError, NO_INTERFACE)


def test_from_of_a_python_backed_object_is_the_backing_object():
    backing = object()
    backed = standin.python_backed(MediaTranscoder(), backing)
    assert MediaTranscoder._from(backed) is backing
    # An array element over that platform object reads back as the backing object too.
    array = Array(MediaTranscoder, [backed])
    assert array[0] is backing
    with pytest.raises(OSError):
        PrepareTranscodeResult._from(backed)


@pytest.mark.parametrize("type_", [MediaTranscoder, PrepareTranscodeResult])
def test_assign_array_refuses_what_is_no_array(type_):
    with pytest.raises(TypeError):
        type_._assign_array_(object())
    with pytest.raises(TypeError):
        type_._assign_array_(None)


@pytest.mark.parametrize("type_", [MediaTranscoder, PrepareTranscodeResult])
@pytest.mark.parametrize("size", [0, 3])
def test_a_new_array_holds_null_elements(type_, size):
    array = Array(type_, size)
    assert len(array) == size
    assert [array[i] for i in range(size)] == [None] * size
    view = memoryview(array)
    assert (view.format, view.itemsize, view.nbytes, view.readonly) == ("P", 8, 8 * size, True)
    assert view.tobytes() == bytes(8 * size)
    view.release()
    with pytest.raises(IndexError) as caught:
        array[size]
    assert str(caught.value) == "Invalid array subscript"


def test_an_array_element_stores_and_releases_its_reference():
    first, second = MediaTranscoder(), MediaTranscoder()
    array = Array(MediaTranscoder, 3)
    array[-1] = first  # index 2
    array[0] = second
    pointers = memoryview(array).cast("B").cast("Q").tolist()
    assert pointers == [abi.platform_pointer(second), 0, abi.platform_pointer(first)]
    element = array[2]
    assert type(element) is MediaTranscoder and element is not first
    assert abi.platform_pointer(element) == abi.platform_pointer(first)
    live = standin.live_objects()
    del first, second, element
    assert standin.live_objects() == live  # the array holds both
    array[2] = None
    assert array[2] is None and standin.live_objects() == live - 1
    del array
    gc.collect()
    assert standin.live_objects() == live - 2


@pytest.mark.parametrize("index", [3, -4, 2**40, -(2**40)])
def test_an_element_outside_the_array_is_refused(index):
    array = Array(MediaTranscoder, 3)
    with pytest.raises(IndexError) as caught:
        array[index] = MediaTranscoder()
    assert str(caught.value) == "index out of range"


@pytest.mark.parametrize(
    "make, exception, message",
    [
        (lambda: 5, TypeError, "convert_to returned null"),
        (lambda: "transcoder", TypeError, "convert_to returned null"),
        (object, TypeError, "convert_to returned null"),
        (lambda: PropertySet, TypeError, "convert_to returned null"),
        (PropertySet, OSError, "No such interface supported"),
    ],
)
def test_an_element_of_the_wrong_kind_leaves_the_element(make, exception, message):
    value = make()
    transcoder = MediaTranscoder()
    array = Array(MediaTranscoder, [transcoder, None])
    for index in (0, 1):
        with pytest.raises(exception) as caught:
            array[index] = value
        assert type(caught.value) is exception
        assert (caught.value.strerror if exception is OSError else str(caught.value)) == message
    assert abi.platform_pointer(array[0]) == abi.platform_pointer(transcoder)
    assert array[1] is None


def test_an_array_of_results_takes_results_only():
    result = abi.prepared_result()
    array = Array(PrepareTranscodeResult, [result, None])
    assert type(array[0]) is PrepareTranscodeResult and array[1] is None
    with pytest.raises(OSError):
        array[1] = MediaTranscoder()
    assert array[1] is None


def test_an_array_that_cannot_be_allocated_raises_memory_error():
    standin.fail_task_alloc(1)
    with pytest.raises(MemoryError) as caught:
        Array(MediaTranscoder, 3)
    assert caught.value.args == ("bad allocation",)
    assert len(Array(MediaTranscoder, 3)) == 3  # the next allocation succeeds


def test_releasing_an_element_runs_python_code_that_sees_the_array_whole():
    # The element's platform object stands for a Python object whose finaliser reads the
    # element while the array releases it; it must see the new value, never a released one.
    outcome = scenario(
        """
import gc, standin
from zorbic._zorbic import Array
from zorbic.windows.media.transcoding import MediaTranscoder

seen = []
class Backing:
    def __del__(self):
        seen.append(repr(array[0]))

array = Array(MediaTranscoder, 1)
array[0] = standin.python_backed(MediaTranscoder(), Backing())
gc.collect()
array[0] = None
report([seen, standin.live_objects()])
"""
    )
    assert outcome == [["None"], 0]


# Defines, in the child, `holder`: the py::Array that MediaTranscoder._assign_array_ made,
# called through its vtable (alloc, type_name, format, size, item_size, data, get_item,
# set_item, then the two destructors of this ABI).
HOLDER_HARNESS = """
import ctypes, sys, types
import zorbic, zorbic._zorbic as runtime

class Record(ctypes.Structure):
    _fields_ = [("magic", ctypes.c_uint64 * 2), ("abi_major", ctypes.c_uint16),
                ("abi_minor", ctypes.c_uint16), ("reserved", ctypes.c_uint32),
                ("entries", ctypes.c_void_p * 13)]

get_pointer = ctypes.pythonapi.PyCapsule_GetPointer
get_pointer.restype = ctypes.c_void_p
get_pointer.argtypes = [ctypes.py_object, ctypes.c_char_p]
record = Record.from_buffer_copy(bytes(Record.from_address(
    get_pointer(runtime._C_API, b"zorbic._zorbic._C_API"))))
holders = []

@ctypes.PYFUNCTYPE(ctypes.c_bool, ctypes.py_object, ctypes.c_void_p)
def assign_array(array, holder):
    holders.append(holder)
    return True

record.entries[12] = ctypes.cast(assign_array, ctypes.c_void_p).value
new_capsule = ctypes.pythonapi.PyCapsule_New
new_capsule.restype = ctypes.py_object
new_capsule.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
name = ctypes.create_string_buffer(b"zorbic._zorbic._C_API")
fake = types.ModuleType("zorbic._zorbic")
fake._C_API = new_capsule(ctypes.addressof(record), name, None)
sys.modules["zorbic._zorbic"] = zorbic._zorbic = fake
import zorbic._zorbic_windows_media_transcoding as transcoding
sys.modules["zorbic._zorbic"] = zorbic._zorbic = runtime
transcoding.MediaTranscoder._assign_array_(None)

class View(ctypes.Structure):
    _fields_ = [("length", ctypes.c_size_t), ("data", ctypes.c_void_p)]

class Holder:
    SLOTS = {"alloc": (0, ctypes.c_bool, ctypes.c_uint32), "type_name": (1, View),
             "format": (2, View), "size": (3, ctypes.c_uint32), "item_size": (4, ctypes.c_size_t),
             "data": (5, ctypes.c_void_p), "get_item": (6, ctypes.py_object, ctypes.c_uint32),
             "set_item": (7, ctypes.c_bool, ctypes.c_int64, ctypes.py_object),
             "destroy": (9, None)}

    def __init__(self, address):
        self.address = address

    def __getattr__(self, name):
        index, restype, *argtypes = self.SLOTS[name]
        vtable = ctypes.c_void_p.from_address(self.address).value
        function = ctypes.c_void_p.from_address(vtable + 8 * index).value
        call = ctypes.PYFUNCTYPE(restype, ctypes.c_void_p, *argtypes)(function)
        return lambda *args: call(self.address, *args)

    def elements(self):
        data = self.data()
        return list((ctypes.c_void_p * self.size()).from_address(data)) if data else []

def pointer(projected):
    return ctypes.c_void_p.from_address(id(projected) + 16).value

holder = Holder(holders[0])
"""


def test_the_holder_operations_and_its_constants():
    outcome = scenario(
        HOLDER_HARNESS
        + """
import standin
from zorbic.windows.media.transcoding import MediaTranscoder
type_name = holder.type_name()
fmt = holder.format()
rows = {
    "type_name": ctypes.string_at(type_name.data, 2 * type_name.length).decode("utf-16-le"),
    "format": ctypes.string_at(fmt.data, fmt.length).decode(),
    "empty": [holder.size(), holder.item_size(), holder.data()],
}
rows["alloc 0"] = [holder.alloc(0), holder.size(), holder.data()]
first, second = MediaTranscoder(), MediaTranscoder()
rows["alloc 2"] = [holder.alloc(2), holder.size(), holder.elements()]
rows["set"] = [holder.set_item(0, first), holder.set_item(-1, second),
               holder.elements() == [pointer(first), pointer(second)]]
rows["refused"] = [error(holder.set_item, 2, first), error(holder.set_item, -3, first),
                   error(holder.get_item, 2), error(holder.set_item, 0, 5),
                   holder.elements() == [pointer(first), pointer(second)]]
rows["get"] = [type(holder.get_item(1)).__name__, pointer(holder.get_item(1)) == pointer(second)]
live = standin.live_objects()
del first, second
standin.fail_task_alloc(1)
rows["failed alloc"] = [error(holder.alloc, 3), holder.size(), standin.live_objects() - live,
                        type(holder.get_item(0)).__name__]
rows["alloc again"] = [holder.alloc(1), holder.size(), holder.elements(),
                       standin.live_objects() - live]
holder.set_item(0, MediaTranscoder())
holder.destroy()
rows["destroyed"] = standin.live_objects() - live
report(rows)
"""
    )
    assert outcome == {
        "type_name": "Windows.Media.Transcoding.MediaTranscoder",
        "format": "P",
        "empty": [0, 8, None],
        "alloc 0": [True, 0, None],
        "alloc 2": [True, 2, [None, None]],
        "set": [True, True, True],
        "refused": [
            ["IndexError", "index out of range"],
            ["IndexError", "index out of range"],
            ["IndexError", "Invalid array subscript"],
            ["TypeError", "convert_to returned null"],
            True,
        ],
        "get": ["MediaTranscoder", True],
        # The failed allocation leaves the contents as they were.
        "failed alloc": [["MemoryError", "bad allocation"], 2, 0, "MediaTranscoder"],
        # A second allocation releases every reference the first contents held.
        "alloc again": [True, 1, [None], -2],
        "destroyed": -2,
    }


def test_a_second_alloc_releases_the_old_contents_before_python_code_can_see_them():
    outcome = scenario(
        HOLDER_HARNESS
        + """
import gc, standin
from zorbic.windows.media.transcoding import MediaTranscoder
seen = []
class Backing:
    def __del__(self):
        seen.append([holder.size(), repr(holder.get_item(0))])

holder.alloc(1)
holder.set_item(0, standin.python_backed(MediaTranscoder(), Backing()))
gc.collect()
holder.alloc(2)
holder.destroy()
report([seen, standin.live_objects()])
"""
    )
    assert outcome == [[[2, "None"]], 0]
