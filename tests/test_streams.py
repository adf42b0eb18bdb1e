"""Random-access streams: InMemoryRandomAccessStream and the file streams that
StorageFile.open_async gives, with Size, Position, Seek, CanRead and CanWrite as Windows has
them, and the stand-in-only read_all / write_bytes that get bytes in and out.
"""

import pytest
from zorbic.windows.storage import FileAccessMode, StorageFile
from zorbic.windows.storage.streams import InMemoryRandomAccessStream, _IRandomAccessStream


def memory_stream(content=b""):
    stream = InMemoryRandomAccessStream()
    stream.write_bytes(content)
    return stream


def file_stream(tmp_path, content=b""):
    (tmp_path / "stream.bin").write_bytes(content)
    found = StorageFile.get_file_from_path_async(str(tmp_path / "stream.bin")).get()
    return found.open_async(FileAccessMode.READ_WRITE).get()


@pytest.fixture(params=["memory", "file"])
def make_stream(request, tmp_path):
    """A writable stream of either kind, holding the given bytes, positioned at 0."""

    def make(content=b""):
        stream = memory_stream(content) if request.param == "memory" else file_stream(tmp_path, content)
        stream.seek(0)
        return stream

    return make


def test_a_new_memory_stream_is_empty_and_both_readable_and_writable():
    stream = InMemoryRandomAccessStream()
    assert (stream.size, stream.position, stream.can_read, stream.can_write) == (0, 0, True, True)
    assert stream.read_all() == b""


def test_writes_land_at_the_position_and_move_it(make_stream):
    stream = make_stream(b"0123456789")
    stream.seek(3)
    assert stream.write_bytes(b"abc") == 3
    assert stream.position == 6
    assert stream.read_all() == b"012abc6789"
    assert stream.position == 6  # reading everything back leaves the position alone


def test_writing_past_the_end_fills_the_gap_with_zeros(make_stream):
    stream = make_stream(b"ab")
    stream.seek(5)  # past the end is a valid position
    assert (stream.position, stream.size) == (5, 2)
    stream.write_bytes(b"z")
    assert (stream.size, stream.read_all()) == (6, b"ab\0\0\0z")


@pytest.mark.parametrize(
    "new_size, content",
    [(0, b""), (3, b"012"), (10, b"0123456789"), (12, b"0123456789\0\0")],
)
def test_setting_the_size_truncates_or_extends(make_stream, new_size, content):
    stream = make_stream(b"0123456789")
    stream.size = new_size
    assert (stream.size, stream.read_all()) == (new_size, content)


@pytest.mark.parametrize("data", [bytearray(b"xy"), memoryview(b"xy"), b"xy"])
def test_write_bytes_takes_any_bytes_like_object(data):
    assert memory_stream(data).read_all() == b"xy"


@pytest.mark.parametrize("data", ["xy", 12, None])
def test_write_bytes_refuses_what_is_not_bytes_like(data):
    stream = InMemoryRandomAccessStream()
    with pytest.raises(TypeError):
        stream.write_bytes(data)
    assert stream.size == 0


def test_a_large_content_round_trips():
    content = bytes(range(256)) * 4096  # 1 MiB
    assert memory_stream(content).read_all() == content


@pytest.mark.parametrize(
    "act, error",
    [
        (lambda s: s.seek(-1), OverflowError),
        (lambda s: s.seek(1 << 64), OverflowError),
        (lambda s: setattr(s, "size", -1), OverflowError),
        (lambda s: s.seek("0"), TypeError),
        (lambda s: s.seek(), TypeError),
        (lambda s: delattr(s, "size"), AttributeError),
        (lambda s: setattr(s, "position", 0), AttributeError),  # read-only, as on Windows
    ],
)
def test_bad_arguments_are_refused_before_the_platform_call(act, error):
    stream = memory_stream(b"abc")
    with pytest.raises(error):
        act(stream)
    assert (stream.size, stream.position, stream.read_all()) == (3, 3, b"abc")


def test_a_memory_stream_refuses_a_size_it_cannot_hold():
    stream = InMemoryRandomAccessStream()
    with pytest.raises(MemoryError):
        stream.size = 1 << 40
    assert stream.size == 0


def test_two_wrappers_of_one_stream_share_its_bytes_and_position():
    stream = memory_stream(b"abc")
    other = _IRandomAccessStream._from(stream)
    assert type(other) is _IRandomAccessStream
    other.write_bytes(b"d")
    assert (stream.position, stream.read_all()) == (4, b"abcd")


@pytest.mark.parametrize(
    "construct, error",
    [
        (lambda: InMemoryRandomAccessStream(1), "Invalid parameter count"),
        (lambda: InMemoryRandomAccessStream(size=1), "keyword arguments not supported"),
        (lambda: _IRandomAccessStream(), "cannot create"),
    ],
)
def test_construction_takes_no_arguments_and_interfaces_are_not_constructed(construct, error):
    with pytest.raises(TypeError, match=error):
        construct()
