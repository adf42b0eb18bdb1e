from zorbic._zorbic_windows_foundation_collections import (
    PropertySet as PropertySet,
    _IPropertySet as _IPropertySet,
)

__all__ = ["PropertySet"]
