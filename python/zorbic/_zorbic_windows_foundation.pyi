from collections.abc import Callable, Generator
from types import GenericAlias
from typing import Any, Generic, Never, TypeVar, final, type_check_only

from zorbic._zorbic import Object
from zorbic.windows.foundation import AsyncStatus

_T = TypeVar("_T")
_P = TypeVar("_P")

@final
class HResult:
    """A platform result code."""

    def __new__(cls, value: int = 0) -> HResult: ...
    @property
    def value(self) -> int:
        """The signed 32-bit result code."""
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    def __hash__(self) -> int: ...

@type_check_only
class _AsyncInfoMembers(Object):
    # Stub only: what operations and actions share (Windows.Foundation.IAsyncInfo, the wait).
    def cancel(self) -> None: ...
    def close(self) -> None: ...
    def wait(self, timeout: float, /) -> AsyncStatus:
        """Waits at most `timeout` seconds and returns the status."""
    @property
    def error_code(self) -> HResult: ...
    @property
    def id(self) -> int: ...
    @property
    def status(self) -> AsyncStatus: ...
    def __class_getitem__(cls, item: Any, /) -> GenericAlias: ...

@final
class _IAsyncOperation(_AsyncInfoMembers, Generic[_T]):
    """Windows.Foundation.IAsyncOperation<T>: a running platform operation that gives a T."""

    def get_results(self) -> _T: ...
    def get(self) -> _T:
        """Waits, without the interpreter lock, until the operation has finished."""
    @property
    def completed(self) -> Never:
        """Assign-only (reading raises NotImplementedError): called as (operation, status)."""
    @completed.setter
    def completed(self, handler: Callable[[_IAsyncOperation[_T], AsyncStatus], object]) -> None: ...
    def __await__(self) -> Generator[Any, Any, _T]: ...

@final
class _IAsyncActionWithProgress(_AsyncInfoMembers, Generic[_P]):
    """Windows.Foundation.IAsyncActionWithProgress<P>: a running platform action reporting P."""

    def get_results(self) -> None: ...
    def get(self) -> None:
        """Waits, without the interpreter lock, until the action has finished."""
    @property
    def progress(self) -> Never:
        """Assign-only (reading raises NotImplementedError): called as (action, progress)."""
    @progress.setter
    def progress(self, handler: Callable[[_IAsyncActionWithProgress[_P], _P], object]) -> None: ...
    @property
    def completed(self) -> Never:
        """Assign-only (reading raises NotImplementedError): called as (action, status)."""
    @completed.setter
    def completed(
        self, handler: Callable[[_IAsyncActionWithProgress[_P], AsyncStatus], object]
    ) -> None: ...
    def __await__(self) -> Generator[Any, Any, None]: ...

def _raise_canceled() -> Never:
    """Raises the canceled operation's OSError (winerror 0x800704C7), as get() does."""
