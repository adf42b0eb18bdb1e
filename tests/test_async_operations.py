"""The objects that stand for running platform operations: wrapping, the methods and
properties their host types reach through the module's implementation objects, and the
refusals for handler reads and deletions."""

import threading

import pytest
from async_support import (
    E_FAIL,
    FILE_NOT_FOUND,
    INFO,
    OPERATION,
    prepared_result,
    settle,
    start_prepare,
)
from child import error, in_fresh_interpreter
from support import standin
from zorbic.windows.foundation import AsyncStatus, HResult
from zorbic.windows.media.transcoding import PrepareTranscodeResult
from zorbic.windows.storage import StorageFile


def test_each_wrapping_is_a_new_object_driving_the_same_operation():
    op = start_prepare()
    seen = []
    done = threading.Event()

    def completed(sender, status):
        seen.append((sender, status, sender.id, sender.status))
        done.set()

    op.completed = completed
    assert done.wait(10)
    sender, status, sender_id, sender_status = seen[0]
    assert sender is not op
    assert type(sender) is type(op)
    assert sender_id == op.id
    assert status is AsyncStatus.COMPLETED and sender_status is AsyncStatus.COMPLETED


def test_ids_are_unique():
    ops = [start_prepare() for _ in range(5)]
    assert len({op.id for op in ops}) == 5
    for op in ops:
        op.get()


def test_status_follows_the_operation():
    standin.hold()
    held = start_prepare()
    assert held.status is AsyncStatus.STARTED
    held.cancel()
    assert held.wait(10) is AsyncStatus.CANCELED
    assert held.status is AsyncStatus.CANCELED
    standin.release()

    finished = start_prepare()
    finished.get()
    assert finished.status is AsyncStatus.COMPLETED
    assert finished.error_code == HResult(0)
    assert finished.error_code.value == 0

    missing = StorageFile.get_file_from_path_async("/nonexistent/zorbic/file.wav")
    assert missing.wait(10) is AsyncStatus.ERROR
    assert missing.status is AsyncStatus.ERROR
    assert missing.error_code.value == FILE_NOT_FOUND


@pytest.mark.parametrize("name", ["cancel", "close", "get_results"])
def test_methods_take_no_arguments(name):
    op = start_prepare()
    with pytest.raises(TypeError, match="^Invalid parameter count$"):
        getattr(op, name)(1)
    op.get()
    action = prepared_result().transcode_async()
    with pytest.raises(TypeError, match="^Invalid parameter count$"):
        getattr(action, name)(None)
    action.get()


def test_get_results_and_close():
    op = start_prepare()
    op.get()
    result = op.get_results()
    assert isinstance(result, PrepareTranscodeResult)
    op.close()
    action = result.transcode_async()
    action.get()
    assert action.get_results() is None
    action.close()


def test_failing_platform_calls_raise_and_leave_the_operation_usable():
    op = start_prepare()
    standin.fail_next(INFO, "Cancel", E_FAIL, "cancel refused")
    with pytest.raises(OSError) as raised:
        op.cancel()
    assert raised.value.winerror == E_FAIL
    assert raised.value.strerror == "cancel refused"
    standin.fail_next(INFO, "get_Status", E_FAIL)
    with pytest.raises(OSError):
        op.status
    assert isinstance(op.get(), PrepareTranscodeResult)
    assert op.status is AsyncStatus.COMPLETED


def absent_host_methods():
    standin.set_present(INFO, "Cancel", False)
    standin.set_present(INFO, "Close", False)
    standin.set_present(OPERATION, "GetResults", False)
    op = start_prepare()
    op.get()
    before = standin.api_queries()
    refusals = {}
    for name in ("cancel", "close", "get_results"):
        refusals[name] = [error(getattr(op, name)) for _ in range(3)]
    return {"refusals": refusals, "probes": standin.api_queries() - before}


def test_absent_methods_are_probed_once_each():
    outcome = in_fresh_interpreter(absent_host_methods).results
    absent = ["AttributeError",
              "method overload with 0 arg(s) is not available in this version of Windows"]
    assert outcome == {"refusals": {name: [absent] * 3
                                    for name in ("cancel", "close", "get_results")},
                       "probes": 3}


@pytest.mark.parametrize(
    "attribute, handler",
    [
        ("completed", "AsyncOperationCompletedHandler<PrepareTranscodeResult>"),
    ],
)
def test_reading_an_operation_handler_is_refused(attribute, handler):
    op = start_prepare()
    op.completed = lambda *args: None
    message = f"py::converter<{handler}>::convert() is not implemented for delegates"
    with pytest.raises(NotImplementedError) as raised:
        getattr(op, attribute)
    assert str(raised.value) == message
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        delattr(op, attribute)
    settle(op)


@pytest.mark.parametrize(
    "attribute, handler",
    [
        ("completed", "AsyncActionWithProgressCompletedHandler<double>"),
        ("progress", "AsyncActionProgressHandler<double>"),
    ],
)
def test_reading_an_action_handler_is_refused(attribute, handler):
    action = prepared_result().transcode_async()
    message = f"py::converter<{handler}>::convert() is not implemented for delegates"
    with pytest.raises(NotImplementedError) as raised:
        getattr(action, attribute)
    assert str(raised.value) == message
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        delattr(action, attribute)
    action.get()


def test_host_types_cannot_be_made_from_python():
    op = start_prepare()
    with pytest.raises(TypeError):
        type(op)()
    op.get()
