"""The ``Windows`` root namespace of the Windows Runtime."""
