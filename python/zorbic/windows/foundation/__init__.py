"""Windows.Foundation: asynchronous operations, their status and result codes.

Operations and actions returned by the platform are instances of ``IAsyncOperation`` and
``IAsyncActionWithProgress`` (the host types ``_IAsyncOperation`` and
``_IAsyncActionWithProgress``). For type checkers they are generic in what they give and report,
``IAsyncOperation[StorageFile]`` or ``IAsyncActionWithProgress[float]``, and they can be
subscripted so at run time too. Besides ``get()`` and ``wait(timeout)``, which block the calling
thread without holding the interpreter lock, they can be awaited from a coroutine: the awaiting
coroutine resumes on its own event loop's thread with the result, or with the error the
operation ended in.
"""

from __future__ import annotations

import enum

from zorbic._zorbic_windows_foundation import (
    HResult,
    _IAsyncActionWithProgress,
    _IAsyncOperation,
    _raise_canceled,
)

__all__ = ["AsyncStatus", "HResult", "IAsyncActionWithProgress", "IAsyncOperation"]

# One host type serves operations of every result type: subscripting it names the result for
# type checkers (IAsyncOperation[StorageFile]) and gives the host type's generic alias at run time.
IAsyncOperation = _IAsyncOperation
IAsyncActionWithProgress = _IAsyncActionWithProgress


class AsyncStatus(enum.IntEnum):
    """The state of an asynchronous operation."""

    STARTED = 0
    COMPLETED = 1
    CANCELED = 2
    ERROR = 3


# typing and asyncio are for type checkers only: importing typing costs a first asynchronous
# call about 10 ms (it pulls in re and contextlib), asyncio is imported when an operation is
# awaited. (Type checkers take any name TYPE_CHECKING as true.)
TYPE_CHECKING = False
if TYPE_CHECKING:
    import asyncio
    from typing import Any, TypeAlias

    _Running: TypeAlias = _IAsyncOperation[Any] | _IAsyncActionWithProgress[Any]

_E_ILLEGAL_DELEGATE_ASSIGNMENT = -2147483624


def _outcome(operation: _Running) -> Any:
    # The outcome of a finished operation, taken without the blocking path (which a thread in a
    # single-threaded apartment may not take): its result, the canceled error, or its error.
    if operation.status is AsyncStatus.CANCELED:
        _raise_canceled()
    return operation.get_results()  # raises the operation's error when it failed


def _settle(future: asyncio.Future[Any], operation: _Running) -> None:
    # On the loop's thread, once the operation has finished.
    if future.done():
        return
    try:
        result = _outcome(operation)
    except BaseException as error:  # the operation's own error, passed to the awaiter
        future.set_exception(error)
    else:
        future.set_result(result)


async def _await(operation: _Running) -> Any:
    """Awaits a platform operation: its completion handler wakes the loop that awaits. A
    finished operation gives its outcome at once, assigning nothing, as often as it is awaited.
    """
    if operation.status is not AsyncStatus.STARTED:
        return _outcome(operation)
    # Imported here, not with the module: only a script that awaits pays for asyncio.
    import asyncio

    loop = asyncio.get_running_loop()
    future = loop.create_future()

    def completed(sender: Any, _status: AsyncStatus) -> None:
        # A platform thread: hand over to the loop's thread. The handler keeps no reference to
        # `operation`, whose platform object holds the handler until it has run. A loop that has
        # closed meanwhile (its awaiter was cancelled) has nobody left to tell.
        try:
            loop.call_soon_threadsafe(_settle, future, sender)
        except RuntimeError:
            if not loop.is_closed():
                raise

    try:
        operation.completed = completed
    except OSError as refused:
        # The one completion handler is taken: refused while the operation runs; one that
        # finished meanwhile gives its outcome.
        # (winerror: the platform's code, which the module sets on every host.)
        if getattr(refused, "winerror", None) != _E_ILLEGAL_DELEGATE_ASSIGNMENT or (
                operation.status is AsyncStatus.STARTED):
            raise
        return _outcome(operation)
    try:
        return await future
    except asyncio.CancelledError:
        # The awaiting task was cancelled: so is the operation, if it still can be.
        try:
            operation.cancel()
        except OSError:
            pass
        raise
