"""The hooks of every projected type on Windows: `_from` casts a projected object to the type
(QueryInterface on the system's object), and the runtime's Array holds references to the
type's class through `_assign_array_`. (On the stand-in: test_casting_arrays.py,
test_runtime_module.py's arrays.)"""

import gc
from datetime import timedelta

import pytest
import script
from helpers import E_NOINTERFACE, prepared
from zorbic._zorbic import Array
from zorbic.windows.media.transcoding import MediaTranscoder, PrepareTranscodeResult


@pytest.mark.parametrize("type_", [MediaTranscoder, PrepareTranscodeResult])
@pytest.mark.parametrize("value", [1, "transcoder", object(), MediaTranscoder])
def test_from_refuses_what_is_not_projected(type_, value):
    with pytest.raises(TypeError) as caught:
        type_._from(value)
    assert str(caught.value) == "not a System.Object"


@pytest.mark.parametrize("type_", [MediaTranscoder, PrepareTranscodeResult])
def test_from_of_none_is_none(type_):
    assert type_._from(None) is None


def test_from_shares_the_platform_object():
    transcoder = MediaTranscoder()
    transcoder.trim_start_time = timedelta(seconds=4)
    cast = MediaTranscoder._from(transcoder)
    assert type(cast) is MediaTranscoder and cast is not transcoder
    cast.trim_stop_time = timedelta(seconds=9)
    assert (cast.trim_start_time, transcoder.trim_stop_time) == (timedelta(seconds=4),
                                                                 timedelta(seconds=9))


def test_from_casts_a_prepare_result_to_its_own_type(tmp_path):
    result = prepared(tmp_path)
    cast = PrepareTranscodeResult._from(result)
    assert type(cast) is PrepareTranscodeResult and cast.can_transcode is True


@pytest.mark.parametrize("type_, make", [(MediaTranscoder, prepared),
                                          (PrepareTranscodeResult, lambda _: MediaTranscoder())])
def test_from_of_an_object_of_another_class_raises_the_systems_error(tmp_path, type_, make):
    other = make(tmp_path)
    with pytest.raises(OSError) as caught:
        type_._from(other)
    assert (type(caught.value), caught.value.winerror) == (OSError, script.signed(E_NOINTERFACE))


@pytest.mark.parametrize("type_", [MediaTranscoder, PrepareTranscodeResult])
@pytest.mark.parametrize("size", [0, 3])
def test_a_new_array_holds_null_elements(type_, size):
    array = Array(type_, size)
    assert len(array) == size
    assert [array[i] for i in range(size)] == [None] * size
    with memoryview(array) as view:
        assert (view.format, view.itemsize, view.nbytes, view.readonly) == ("P", 8, 8 * size,
                                                                          True)
        assert view.tobytes() == bytes(8 * size)
    with pytest.raises(IndexError):
        array[size]


def test_an_array_holds_references_to_the_platform_objects():
    first, second = MediaTranscoder(), MediaTranscoder()
    first.trim_start_time = timedelta(seconds=1)
    second.trim_start_time = timedelta(seconds=2)
    live = script.live_objects()
    array = Array(MediaTranscoder, [first, second])
    array[-1] = first
    assert [a.trim_start_time for a in (array[0], array[1])] == [timedelta(seconds=1)] * 2
    del first, second
    gc.collect()
    assert script.live_objects() == live - 1  # the second transcoder: no reference left
    with pytest.raises(TypeError):
        array[0] = object()
    del array
    gc.collect()
    assert script.live_objects() == live - 2


def test_an_array_of_another_class_refuses_a_transcoder_with_the_systems_error():
    array = Array(PrepareTranscodeResult, 1)
    with pytest.raises(OSError) as caught:
        array[0] = MediaTranscoder()
    assert caught.value.winerror == script.signed(E_NOINTERFACE)
    assert array[0] is None
