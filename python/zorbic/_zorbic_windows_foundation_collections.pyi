from collections.abc import Iterator
from datetime import timedelta
from typing import Any, type_check_only, TypeAlias

from zorbic._zorbic import Array, Object

# What a property set stores, boxed as the platform's property values. Reading unboxes to one
# of these, typed Any: which kind a key holds is the caller's to know.
_Value: TypeAlias = bool | int | float | str | timedelta | Object | None

@type_check_only
class _PropertySetMembers(Object):
    # Stub only: the members that PropertySet and _IPropertySet share.
    def clear(self) -> None: ...
    def has_key(self, key: str, /) -> bool: ...
    def insert(self, key: str, value: _Value, /) -> bool:
        """Stores value under key; True when it replaced a value."""
    def lookup(self, key: str, /) -> Any:
        """The value under key; OSError (E_BOUNDS) for a missing key."""
    def remove(self, key: str, /) -> None:
        """Removes key; OSError (E_BOUNDS) for a missing key."""
    @property
    def size(self) -> int: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __setitem__(self, key: str, value: _Value, /) -> None: ...
    def __delitem__(self, key: str, /) -> None: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __iter__(self) -> Iterator[str]: ...
    def __len__(self) -> int: ...
    @staticmethod
    def _assign_array_(array: Array[Any], /) -> None: ...

class PropertySet(_PropertySetMembers):
    """A map from str keys to values, boxed as the platform's property values."""

    @staticmethod
    def _from(obj: Object, /) -> PropertySet: ...

class _IPropertySet(_PropertySetMembers):
    """Windows.Foundation.Collections.IPropertySet: a property set that the platform handed out."""

    @staticmethod
    def _from(obj: Object, /) -> _IPropertySet: ...
