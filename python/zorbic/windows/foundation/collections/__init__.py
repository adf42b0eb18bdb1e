"""Windows.Foundation.Collections: property sets.

A ``PropertySet`` is a mapping from str keys to values: ``settings["volume"] = 0.5``,
``settings["volume"]``, ``del settings["volume"]``, ``"volume" in settings``, ``len(settings)``
and iteration over the keys, besides the platform's own members ``insert``, ``lookup``,
``has_key``, ``remove``, ``clear`` and ``size``. Values are boxed as the platform's property
values: bool as Boolean, int as Int32 when it fits (else Int64, else UInt64), float as Double,
str as String, ``datetime.timedelta`` as TimeSpan, None as a null value, and a projected object
as itself; reading unboxes them back. A missing key raises ``KeyError`` through the mapping and
the platform's ``OSError`` (E_BOUNDS) through ``lookup`` and ``remove``.

Property sets that the platform hands out are instances of ``_IPropertySet``, which behaves the
same.
"""

from zorbic._zorbic_windows_foundation_collections import PropertySet, _IPropertySet

__all__ = ["PropertySet"]
