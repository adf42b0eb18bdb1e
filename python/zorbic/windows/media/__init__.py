"""The ``Windows.Media`` namespace of the Windows Runtime."""
