"""Windows.Storage as a script relies on it: files and folders found by path, a missing one
reported as Windows reports it, CreateFileAsync's collision options, the refusal of names that
would leave the folder, and files opened as streams.

Static methods follow the call protocol of every member (argument count, one probe per
process, the class's factory fetched once); the scenarios that depend on cached answers run in
a fresh interpreter.
"""

import asyncio
import os

import pytest
from child import error, in_fresh_interpreter
from support import standin
from zorbic.windows.storage import (
    CreationCollisionOption,
    FileAccessMode,
    StorageFile,
    StorageFolder,
)


def signed(code):
    return code - (1 << 32) if code & 0x80000000 else code


FILE_NOT_FOUND = signed(0x80070002)
INVALID_ARG = signed(0x80070057)
ACCESS_DENIED = signed(0x80070005)
ALREADY_EXISTS = signed(0x800700B7)
INVALID_NAME = signed(0x8007007B)


def get_file(path):
    return StorageFile.get_file_from_path_async(str(path)).get()


def get_folder(path):
    return StorageFolder.get_folder_from_path_async(str(path)).get()


def listing(path):
    return sorted(os.listdir(path))


# ---- finding files and folders -----------------------------------------------------------------


@pytest.mark.parametrize(
    "name, file_type",
    [("clip.mp4", ".mp4"), ("archive.tar.gz", ".gz"), ("noext", ""), (".hidden", ""),
     ("UPPER.WAV", ".WAV"), ("naïve été.m4a", ".m4a")],
)
def test_a_file_found_by_path_has_its_name_path_and_type(tmp_path, name, file_type):
    (tmp_path / name).write_bytes(b"data")
    found = get_file(tmp_path / name)
    assert isinstance(found, StorageFile)
    assert (found.name, found.path, found.file_type) == (name, str(tmp_path / name), file_type)


def test_paths_come_back_in_normal_form(tmp_path):
    (tmp_path / "sub").mkdir()
    (tmp_path / "f.txt").write_bytes(b"")
    assert get_file(f"{tmp_path}/./sub/../f.txt").path == str(tmp_path / "f.txt")
    folder = get_folder(f"{tmp_path}//sub/")
    assert (folder.name, folder.path) == ("sub", str(tmp_path / "sub"))


@pytest.mark.parametrize(
    "lookup, make, error, code",
    [
        (get_file, None, FileNotFoundError, FILE_NOT_FOUND),
        (get_folder, None, FileNotFoundError, FILE_NOT_FOUND),
        (get_file, "dir", OSError, INVALID_ARG),  # a folder is not a file
        (get_folder, "file", OSError, INVALID_ARG),  # nor a file a folder
    ],
)
def test_lookups_that_fail_report_the_windows_code_from_the_operation(
    tmp_path, lookup, make, error, code
):
    target = tmp_path / "item"
    if make == "dir":
        target.mkdir()
    elif make == "file":
        target.write_bytes(b"")
    with pytest.raises(error) as raised:
        lookup(target)
    assert raised.value.winerror == code


def test_a_relative_path_is_refused_as_an_invalid_argument():
    operation = StorageFile.get_file_from_path_async("relative/clip.mp4")
    with pytest.raises(OSError) as raised:
        operation.get()
    assert raised.value.winerror == INVALID_ARG


def test_lookups_can_be_awaited(tmp_path):
    (tmp_path / "a.wav").write_bytes(b"")

    async def main():
        folder = await StorageFolder.get_folder_from_path_async(str(tmp_path))
        created = await folder.create_file_async("b.wav")
        return (await StorageFile.get_file_from_path_async(str(tmp_path / "a.wav"))).name, created

    name, created = asyncio.run(main())
    assert name == "a.wav"
    assert created.path == str(tmp_path / "b.wav")


def test_the_interface_name_the_transcoding_module_looks_up_is_the_file_type():
    import zorbic.windows.storage as storage

    assert storage._IStorageFile is StorageFile


@pytest.mark.parametrize("cls", [StorageFile, StorageFolder])
def test_items_are_made_by_the_platform_only(cls):
    with pytest.raises(TypeError, match="cannot create"):
        cls()


def test_a_failing_platform_call_reaches_python_translated(tmp_path):
    standin.fail_next("Windows.Storage.StorageFile", "GetFileFromPathAsync", 0x80070005)
    with pytest.raises(PermissionError) as raised:
        StorageFile.get_file_from_path_async(str(tmp_path))
    assert raised.value.winerror == ACCESS_DENIED


def test_a_path_that_is_not_a_string_is_refused_by_the_converter():
    with pytest.raises(TypeError):
        StorageFile.get_file_from_path_async(b"/tmp")


def static_method_protocol():
    from zorbic.windows.storage import StorageFile, StorageFolder

    out = {"count": error(StorageFile.get_file_from_path_async)}
    queries = standin.api_queries()
    StorageFile.get_file_from_path_async("/")
    StorageFile.get_file_from_path_async("/")
    out["probes"] = standin.api_queries() - queries
    out["factory_fetches"] = standin.activations("Windows.Storage.StorageFile")
    standin.set_present("Windows.Storage.StorageFolder", "GetFolderFromPathAsync", False)
    out["absent"] = error(StorageFolder.get_folder_from_path_async, "/")
    return out


def test_static_methods_follow_the_call_protocol():
    result = in_fresh_interpreter(static_method_protocol).results
    assert result["count"] == ["TypeError", "Invalid parameter count"]
    assert result["probes"] == 1
    assert result["factory_fetches"] == 1
    assert result["absent"] == [
        "AttributeError",
        "method overload with 1 arg(s) is not available in this version of Windows",
    ]


# ---- creating files in a folder ------------------------------------------------------------------


@pytest.mark.parametrize("option", list(CreationCollisionOption))
def test_every_option_creates_an_empty_file_under_a_free_name(tmp_path, option):
    created = get_folder(tmp_path).create_file_async_with_settings("new.mp4", option).get()
    assert (created.name, created.path) == ("new.mp4", str(tmp_path / "new.mp4"))
    assert (tmp_path / "new.mp4").read_bytes() == b""


@pytest.mark.parametrize(
    "option, name, content, others",
    [
        (CreationCollisionOption.OPEN_IF_EXISTS, "taken.txt", b"old", []),
        (CreationCollisionOption.REPLACE_EXISTING, "taken.txt", b"", []),
        (CreationCollisionOption.GENERATE_UNIQUE_NAME, "taken (2).txt", b"", ["taken (2).txt"]),
    ],
)
def test_options_for_a_taken_name(tmp_path, option, name, content, others):
    (tmp_path / "taken.txt").write_bytes(b"old")
    created = get_folder(tmp_path).create_file_async_with_settings("taken.txt", option).get()
    assert created.name == name
    assert (tmp_path / name).read_bytes() == content
    assert listing(tmp_path) == sorted(["taken.txt", *others])
    if name != "taken.txt":
        assert (tmp_path / "taken.txt").read_bytes() == b"old"


@pytest.mark.parametrize(
    "create",
    [
        lambda folder: folder.create_file_async("taken.txt"),
        lambda folder: folder.create_file_async_with_settings(
            "taken.txt", CreationCollisionOption.FAIL_IF_EXISTS
        ),
    ],
    ids=["one-argument overload", "FAIL_IF_EXISTS"],
)
def test_fail_if_exists_leaves_the_existing_file_alone(tmp_path, create):
    (tmp_path / "taken.txt").write_bytes(b"old")
    with pytest.raises(FileExistsError) as raised:
        create(get_folder(tmp_path)).get()
    assert raised.value.winerror == ALREADY_EXISTS
    assert (tmp_path / "taken.txt").read_bytes() == b"old"


def test_unique_names_keep_counting_and_keep_the_extension(tmp_path):
    folder = get_folder(tmp_path)
    unique = CreationCollisionOption.GENERATE_UNIQUE_NAME
    names = [folder.create_file_async_with_settings("a.b.c", unique).get().name for _ in range(4)]
    assert names == ["a.b.c", "a.b (2).c", "a.b (3).c", "a.b (4).c"]


@pytest.mark.parametrize(
    "option",
    [
        CreationCollisionOption.FAIL_IF_EXISTS,
        CreationCollisionOption.OPEN_IF_EXISTS,
        CreationCollisionOption.REPLACE_EXISTING,
    ],
)
def test_a_folder_holding_the_name_is_neither_replaced_nor_opened(tmp_path, option):
    (tmp_path / "clip").mkdir()
    (tmp_path / "clip" / "inside").write_bytes(b"keep")
    with pytest.raises(FileExistsError):
        get_folder(tmp_path).create_file_async_with_settings("clip", option).get()
    assert (tmp_path / "clip" / "inside").read_bytes() == b"keep"


@pytest.mark.parametrize(
    "name",
    ["../escape.txt", "sub/inner.txt", "..", ".", "a\\b.txt", "/zorbic-escape.txt", "sub/../x.txt",
     "a:b", "what?.txt", "bad\x01.txt", "nul\x00.txt"],
)
def test_invalid_names_are_refused_and_create_nothing_anywhere(tmp_path, name):
    folder_path = tmp_path / "folder"
    (folder_path / "sub").mkdir(parents=True)
    before = (listing(tmp_path), listing(folder_path), listing(folder_path / "sub"))
    folder = get_folder(folder_path)
    for option in CreationCollisionOption:
        with pytest.raises(OSError) as raised:
            folder.create_file_async_with_settings(name, option).get()
        assert raised.value.winerror == INVALID_NAME, option
    assert (listing(tmp_path), listing(folder_path), listing(folder_path / "sub")) == before
    if name.startswith("/"):
        assert not os.path.exists(name)


def test_an_empty_name_is_an_invalid_argument(tmp_path):
    with pytest.raises(OSError) as raised:
        get_folder(tmp_path).create_file_async("").get()
    assert raised.value.winerror == INVALID_ARG
    assert listing(tmp_path) == []


def test_an_unknown_option_is_refused_at_the_call(tmp_path):
    folder = get_folder(tmp_path)
    with pytest.raises(OSError) as raised:
        folder.create_file_async_with_settings("x", 4)
    assert raised.value.winerror == INVALID_ARG
    assert listing(tmp_path) == []


@pytest.mark.parametrize(
    "option, error, created",
    [
        (CreationCollisionOption.FAIL_IF_EXISTS, FileExistsError, None),
        (CreationCollisionOption.OPEN_IF_EXISTS, FileNotFoundError, None),  # nothing to open
        (CreationCollisionOption.REPLACE_EXISTING, None, "link.txt"),
        (CreationCollisionOption.GENERATE_UNIQUE_NAME, None, "link (2).txt"),
    ],
)
def test_a_link_in_the_folder_never_leads_creation_outside(tmp_path, option, error, created):
    outside = tmp_path / "outside"
    folder_path = tmp_path / "folder"
    outside.mkdir()
    folder_path.mkdir()
    (folder_path / "link.txt").symlink_to(outside / "target.txt")  # dangling
    operation = get_folder(folder_path).create_file_async_with_settings("link.txt", option)
    if error is not None:
        with pytest.raises(error):
            operation.get()
    else:
        assert operation.get().name == created
        assert (folder_path / created).is_file() and not (folder_path / created).is_symlink()
    assert listing(outside) == []


def test_replacing_a_link_replaces_the_link_not_its_target(tmp_path):
    (tmp_path / "target.txt").write_bytes(b"precious")
    folder_path = tmp_path / "folder"
    folder_path.mkdir()
    (folder_path / "link.txt").symlink_to(tmp_path / "target.txt")
    replace = CreationCollisionOption.REPLACE_EXISTING
    get_folder(folder_path).create_file_async_with_settings("link.txt", replace).get()
    assert not (folder_path / "link.txt").is_symlink()
    assert (folder_path / "link.txt").read_bytes() == b""
    assert (tmp_path / "target.txt").read_bytes() == b"precious"


# ---- opening files --------------------------------------------------------------------------------


def test_a_file_opened_for_reading_reads_and_refuses_writes(tmp_path):
    (tmp_path / "in.bin").write_bytes(b"0123456789")
    stream = get_file(tmp_path / "in.bin").open_async(FileAccessMode.READ).get()
    assert (stream.can_read, stream.can_write, stream.size) == (True, False, 10)
    assert stream.read_all() == b"0123456789"
    with pytest.raises(PermissionError):
        stream.write_bytes(b"x")
    with pytest.raises(PermissionError):
        stream.size = 0
    assert (tmp_path / "in.bin").read_bytes() == b"0123456789"


def test_a_file_opened_for_writing_changes_the_file(tmp_path):
    (tmp_path / "out.bin").write_bytes(b"0123456789")
    stream = get_file(tmp_path / "out.bin").open_async(FileAccessMode.READ_WRITE).get()
    assert stream.can_write
    stream.seek(8)
    stream.write_bytes(b"ab")
    assert (tmp_path / "out.bin").read_bytes() == b"01234567ab"
    stream.size = 3
    assert (tmp_path / "out.bin").read_bytes() == b"012"


def test_opening_a_file_that_went_away_fails_from_the_operation(tmp_path):
    (tmp_path / "gone.mp4").write_bytes(b"")
    found = get_file(tmp_path / "gone.mp4")
    (tmp_path / "gone.mp4").unlink()
    operation = found.open_async(FileAccessMode.READ)
    with pytest.raises(FileNotFoundError) as raised:
        operation.get()
    assert raised.value.winerror == FILE_NOT_FOUND


@pytest.mark.parametrize("mode", [2, -1])
def test_an_unknown_access_mode_is_refused_at_the_call(tmp_path, mode):
    (tmp_path / "f").write_bytes(b"")
    with pytest.raises(OSError) as raised:
        get_file(tmp_path / "f").open_async(mode)
    assert raised.value.winerror == INVALID_ARG
