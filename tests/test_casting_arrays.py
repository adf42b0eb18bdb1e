"""The hooks every projected type carries: `_from` casts any projected object to the type, and
`_assign_array_` gives the runtime's Array a holder of references to the type's class.

The holder is driven through zorbic._zorbic.Array, and, for what Array never asks of it (a
second alloc, an alloc that fails on a filled holder), directly through its vtable in a fresh
interpreter whose runtime record hands the holder to the test instead of to an Array.
"""

import gc
from datetime import timedelta

import abi
import before_import
import pytest
from child import in_fresh_interpreter
from support import standin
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


def element_released_while_python_code_reads_it():
    seen = []

    class Backing:
        def __del__(self):
            seen.append(repr(array[0]))

    array = Array(MediaTranscoder, 1)
    array[0] = standin.python_backed(MediaTranscoder(), Backing())
    gc.collect()
    array[0] = None
    return {"seen": seen, "live": standin.live_objects()}


def test_releasing_an_element_runs_python_code_that_sees_the_array_whole():
    # The element's platform object stands for a Python object whose finaliser reads the
    # element while the array releases it; it must see the new value, never a released one.
    outcome = in_fresh_interpreter(element_released_while_python_code_reads_it).results
    assert outcome == {"seen": ["None"], "live": 0}


def test_the_holder_operations_and_its_constants():
    outcome = in_fresh_interpreter(before_import.holder_operations).results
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
    outcome = in_fresh_interpreter(before_import.second_alloc_while_python_code_reads).results
    assert outcome == {"seen": [[2, "None"]], "live": 0}
