"""MediaTranscoder and PrepareTranscodeResult on Windows: construction, every property and
method, against the scripted runtime classes registered in the prefix.
(On the stand-in: test_prepare_and_run.py, test_call_protocol.py, test_conversions.py.)"""

from datetime import timedelta

import pytest
import script
from helpers import (E_ILLEGAL_METHOD_CALL, destination, profile, source_clip, start_prepare,
                     storage_file)
from zorbic.windows.foundation import AsyncStatus
from zorbic.windows.media.core import MediaSource
from zorbic.windows.media.transcoding import (MediaTranscoder, MediaVideoProcessingAlgorithm,
                                              PrepareTranscodeResult, TranscodeFailureReason)
from zorbic.windows.storage.streams import InMemoryRandomAccessStream


def test_construction_activates_the_class_once_per_instance():
    before = script.calls(script.TRANSCODER, "ActivateInstance")
    first, second = MediaTranscoder(), MediaTranscoder()
    assert type(first) is MediaTranscoder and first is not second
    assert script.calls(script.TRANSCODER, "ActivateInstance") - before == 2


def test_the_prepare_result_cannot_be_created_from_python():
    with pytest.raises(TypeError):
        PrepareTranscodeResult()


def test_properties_read_the_platforms_defaults():
    transcoder = MediaTranscoder()
    assert transcoder.trim_start_time == timedelta(0)
    assert transcoder.trim_stop_time == timedelta(0)
    assert transcoder.always_reencode is False
    assert transcoder.hardware_acceleration_enabled is True
    assert transcoder.video_processing_algorithm is MediaVideoProcessingAlgorithm.DEFAULT


@pytest.mark.parametrize(
    "name, value",
    [
        ("trim_start_time", timedelta(seconds=1, microseconds=7)),
        ("trim_stop_time", timedelta(minutes=2, seconds=3)),
        ("always_reencode", True),
        ("hardware_acceleration_enabled", False),
        ("video_processing_algorithm", MediaVideoProcessingAlgorithm.MRF_CRF444),
    ],
)
def test_every_property_writes_and_reads_back_through_the_platform(name, value):
    transcoder = MediaTranscoder()
    setattr(transcoder, name, value)
    assert getattr(transcoder, name) == value
    platform = "".join(part.capitalize() for part in name.split("_"))
    assert script.calls(script.TRANSCODER, "put_" + platform) == 1
    assert script.calls(script.TRANSCODER, "get_" + platform) == 1


def test_time_spans_reach_the_platform_in_100_nanosecond_ticks(tmp_path):
    transcoder = MediaTranscoder()
    transcoder.trim_start_time = timedelta(seconds=1, microseconds=1)
    transcoder.trim_stop_time = timedelta(hours=1)
    start_prepare(tmp_path, transcoder).get()
    [line] = [l for l in script.log() if l.startswith("PrepareFileTranscodeAsync")]
    assert " trim=10000010,36000000000 " in line


@pytest.mark.parametrize("name, value", [("trim_start_time", 5), ("trim_stop_time", "1s"),
                                         ("video_processing_algorithm", "default")])
def test_a_value_of_the_wrong_type_is_refused_before_the_platform_is_called(name, value):
    transcoder = MediaTranscoder()
    with pytest.raises(TypeError):
        setattr(transcoder, name, value)
    platform = "".join(part.capitalize() for part in name.split("_"))
    assert script.calls(script.TRANSCODER, "put_" + platform) == 0


@pytest.mark.parametrize("value, expected", [("yes", True), ("", False), ([0], True), (0, False)])
def test_a_boolean_property_takes_the_values_truth(value, expected):
    transcoder = MediaTranscoder()
    transcoder.always_reencode = value
    assert transcoder.always_reencode is expected


def test_the_effect_methods_reach_the_platform_with_their_arguments():
    transcoder = MediaTranscoder()
    transcoder.add_audio_effect("Effects.Echo")
    transcoder.add_audio_effect_with_settings("Effects.Gain", True, None)
    transcoder.add_video_effect("Effects.Blur")
    transcoder.add_video_effect_with_settings("Effects.Crop", False, None)
    transcoder.clear_effects()
    assert script.log() == [
        "AddAudioEffect Effects.Echo",
        "AddAudioEffectWithSettings Effects.Gain 1 null",
        "AddVideoEffect Effects.Blur",
        "AddVideoEffectWithSettings Effects.Crop 0 null",
        "ClearEffects",
    ]


def test_a_file_transcode_is_prepared_and_runs(tmp_path):
    transcoder = MediaTranscoder()
    transcoder.always_reencode = True
    source = source_clip(tmp_path)
    operation = transcoder.prepare_file_transcode_async(storage_file(source),
                                                        destination(tmp_path), profile())
    result = operation.get()
    assert operation.status is AsyncStatus.COMPLETED
    assert isinstance(result, PrepareTranscodeResult)
    assert result.can_transcode is True
    assert result.failure_reason is TranscodeFailureReason.NONE
    [line] = [l for l in script.log() if l.startswith("PrepareFileTranscodeAsync")]
    assert line == (f"PrepareFileTranscodeAsync file:{source} file:{tmp_path / 'out.mp4'} "
                    "profile:mp4/2 trim=0,0 reencode=1 hardware=1 algorithm=0")
    assert result.transcode_async().get() is None
    assert (tmp_path / "out.mp4").read_bytes() == source.read_bytes()


def test_a_stream_transcode_is_prepared():
    transcoder = MediaTranscoder()
    source, target = InMemoryRandomAccessStream(), InMemoryRandomAccessStream()
    result = transcoder.prepare_stream_transcode_async(source, target, profile()).get()
    assert result.can_transcode is True
    assert [l for l in script.log() if l.startswith("PrepareStream")] == [
        "PrepareStreamTranscodeAsync stream:memory stream:memory profile:mp4/2 "
        "trim=0,0 reencode=0 hardware=1 algorithm=0"]


def test_a_media_source_transcode_is_prepared(tmp_path):
    transcoder = MediaTranscoder()
    source = MediaSource.create_from_storage_file(storage_file(source_clip(tmp_path)))
    result = transcoder.prepare_media_stream_source_transcode_async(
        source, InMemoryRandomAccessStream(), profile()).get()
    assert result.can_transcode is True
    [line] = [l for l in script.log() if l.startswith("PrepareMediaStreamSource")]
    assert line.startswith(f"PrepareMediaStreamSourceTranscodeAsync source:file:{tmp_path}")


@pytest.mark.parametrize("reason", [TranscodeFailureReason.CODEC_NOT_FOUND,
                                    TranscodeFailureReason.INVALID_PROFILE])
def test_a_prepare_that_cannot_transcode_gives_its_reason(tmp_path, reason):
    script.set_prepare(False, reason)
    result = start_prepare(tmp_path).get()
    assert result.can_transcode is False
    assert result.failure_reason is reason
    with pytest.raises(OSError) as raised:
        result.transcode_async()
    assert raised.value.winerror == script.signed(E_ILLEGAL_METHOD_CALL)


def test_the_transcode_reports_progress_to_its_handler(tmp_path):
    script.set_transcode(4, wait_for_progress_handler=True)
    action = start_prepare(tmp_path).get().transcode_async()
    seen = []
    action.progress = lambda sender, percent: seen.append((type(sender).__name__, percent))
    assert action.get() is None
    assert seen == [("_IAsyncActionWithProgress", p) for p in (25.0, 50.0, 75.0, 100.0)]
    assert action.status is AsyncStatus.COMPLETED
