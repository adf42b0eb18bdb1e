"""The runtime module's record behind its capsule ``zorbic._zorbic._C_API``, as a ctypes
structure: magic, ABI versions, entry points. Standard library only, so that a fresh interpreter
can use it before anything of the package is imported (before_import.py).
"""

import ctypes


class RuntimeRecord(ctypes.Structure):
    _fields_ = [
        ("magic", ctypes.c_uint64 * 2),
        ("abi_major", ctypes.c_uint16),
        ("abi_minor", ctypes.c_uint16),
        ("reserved", ctypes.c_uint32),
        ("entries", ctypes.c_void_p * 13),
    ]
