"""Windows.Foundation.Collections: property sets."""

from zorbic._zorbic_windows_foundation_collections import PropertySet, _IPropertySet

__all__ = ["PropertySet"]
