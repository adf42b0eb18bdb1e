"""The statics that the README's example uses, on Windows: StorageFile.get_file_from_path_async,
StorageFolder.get_folder_from_path_async and create_file_async_with_settings,
MediaEncodingProfile.create_mp4 (and its siblings), each asked of the availability service first.
(On the stand-in: test_storage.py, test_media_profiles.py, test_call_protocol.py.)"""

import pytest
import script
from fresh import run
from helpers import FILE_EXISTS, FILE_NOT_FOUND, source_clip, system_text
from zorbic.windows.foundation import AsyncStatus
from zorbic.windows.media.mediaproperties import (AudioEncodingQuality, MediaEncodingProfile,
                                                  VideoEncodingQuality)
from zorbic.windows.storage import CreationCollisionOption, StorageFile, StorageFolder


def test_a_file_is_got_from_its_path(tmp_path):
    path = source_clip(tmp_path, "clip.mp4")
    operation = StorageFile.get_file_from_path_async(str(path))
    file = operation.get()
    assert operation.status is AsyncStatus.COMPLETED
    assert type(file) is StorageFile
    assert (file.name, file.path, file.file_type) == ("clip.mp4", str(path), ".mp4")


def test_a_missing_file_fails_with_the_systems_error(tmp_path):
    operation = StorageFile.get_file_from_path_async(str(tmp_path / "missing.mp4"))
    with pytest.raises(FileNotFoundError) as raised:
        operation.get()
    assert raised.value.winerror == script.signed(FILE_NOT_FOUND)
    assert raised.value.strerror == system_text(FILE_NOT_FOUND)
    assert operation.status is AsyncStatus.ERROR
    assert operation.error_code.value == script.signed(FILE_NOT_FOUND)


def test_a_folder_makes_files_by_the_collision_option(tmp_path):
    folder = StorageFolder.get_folder_from_path_async(str(tmp_path)).get()
    assert (folder.path, type(folder)) == (str(tmp_path), StorageFolder)
    made = folder.create_file_async_with_settings(
        "out.mp4", CreationCollisionOption.REPLACE_EXISTING).get()
    assert made.path == str(tmp_path / "out.mp4") and (tmp_path / "out.mp4").exists()
    with pytest.raises(FileExistsError) as raised:
        folder.create_file_async_with_settings(
            "out.mp4", CreationCollisionOption.FAIL_IF_EXISTS).get()
    assert raised.value.winerror == script.signed(FILE_EXISTS)
    assert raised.value.strerror == system_text(FILE_EXISTS)
    assert folder.create_file_async("new.mp4").get().name == "new.mp4"
    assert script.log()[-3:] == ["CreateFileAsync out.mp4 1", "CreateFileAsync out.mp4 2",
                                 "CreateFileAsync new.mp4 2"]


@pytest.mark.parametrize(
    "make, kind",
    [
        (lambda: MediaEncodingProfile.create_mp4(VideoEncodingQuality.HD720P), "mp4/2"),
        (lambda: MediaEncodingProfile.create_mp4(VideoEncodingQuality.UHD2160P), "mp4/8"),
        (lambda: MediaEncodingProfile.create_m4a(AudioEncodingQuality.HIGH), "m4a/1"),
        (lambda: MediaEncodingProfile.create_mp3(AudioEncodingQuality.LOW), "mp3/3"),
        (lambda: MediaEncodingProfile.create_wav(AudioEncodingQuality.MEDIUM), "wav/2"),
        (lambda: MediaEncodingProfile(), "empty"),
    ],
)
def test_the_encoding_profiles_statics_make_profiles(tmp_path, make, kind):
    from helpers import destination, storage_file
    from zorbic.windows.media.transcoding import MediaTranscoder

    profile = make()
    assert type(profile) is MediaEncodingProfile
    assert profile.video is None and profile.audio is None
    source = storage_file(source_clip(tmp_path))
    MediaTranscoder().prepare_file_transcode_async(source, destination(tmp_path), profile).get()
    assert f" profile:{kind} " in script.log()[-1]


def absent_static():
    """In a fresh process (availability is asked once per member and process): the service
    says GetFileFromPathAsync is absent."""
    import script
    from child import error
    from zorbic.windows.storage import StorageFile

    script.set_present(script.FILE, "GetFileFromPathAsync", False)
    before = script.api_queries()
    refused = error(StorageFile.get_file_from_path_async, "C:\\x")
    again = error(StorageFile.get_file_from_path_async, "C:\\x")
    return {"refused": refused, "again": again, "queries": script.api_queries() - before,
            "called": script.calls(script.FILE, "GetFileFromPathAsync")}


def test_an_absent_static_is_refused_without_calling_the_platform():
    outcome = run(absent_static).results
    assert outcome["refused"] == outcome["again"] == [
        "AttributeError",
        "method overload with 1 arg(s) is not available in this version of Windows"]
    assert outcome["queries"] == 1  # asked once, the answer kept
    assert outcome["called"] == 0
