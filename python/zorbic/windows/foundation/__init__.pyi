import enum

from zorbic._zorbic_windows_foundation import (
    HResult as HResult,
    _IAsyncActionWithProgress as _IAsyncActionWithProgress,
    _IAsyncOperation as _IAsyncOperation,
)

__all__ = ["AsyncStatus", "HResult", "IAsyncActionWithProgress", "IAsyncOperation"]

IAsyncOperation = _IAsyncOperation
IAsyncActionWithProgress = _IAsyncActionWithProgress

class AsyncStatus(enum.IntEnum):
    STARTED = 0
    COMPLETED = 1
    CANCELED = 2
    ERROR = 3
