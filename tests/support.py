"""Helpers shared by the Python tests.

- ``standin``: the stand-ins' control module, imported here only, for the tests to import from
  here.
- Where the build put things: the package tree the tests import from, and the folder of the
  test-only extensions.
- ``RuntimeApi``: the runtime module's record of entry points behind ``zorbic._zorbic._C_API``,
  callable through ctypes, with ``PyType_Spec`` built from ctypes structures for create_type.
"""

import ctypes
from pathlib import Path

from runtime_record import RuntimeRecord  # noqa: F401 - also for other modules
from zorbic import standin  # noqa: F401 - the stand-ins' control module; the other modules import it from here
import zorbic

# build/package/zorbic/__init__.py -> build/package, build
PACKAGE_DIR = Path(zorbic.__file__).resolve().parent.parent
BUILD_DIR = PACKAGE_DIR.parent
NATIVE_DIR = BUILD_DIR / "tests" / "native"


def native_module(name):
    """A test-only extension of the build's tests/native folder, imported by its name."""
    import importlib
    import sys

    sys.path.insert(0, str(NATIVE_DIR))
    try:
        return importlib.import_module(name)
    finally:
        sys.path.remove(str(NATIVE_DIR))


# ---- The runtime's record -------------------------------------------------------------------

#: Marks a null pointer argument for the RuntimeApi entries (None is a Python object too).
NULL = object()


class TypeName(ctypes.Structure):
    """The (data, size) pair that get_type_by_name takes; data need not be NUL-terminated."""

    _fields_ = [("data", ctypes.c_void_p), ("size", ctypes.c_size_t)]


class PyType_Slot(ctypes.Structure):
    _fields_ = [("slot", ctypes.c_int), ("pfunc", ctypes.c_void_p)]


class PyType_Spec(ctypes.Structure):
    _fields_ = [
        ("name", ctypes.c_char_p),
        ("basicsize", ctypes.c_int),
        ("itemsize", ctypes.c_int),
        ("flags", ctypes.c_uint),
        ("slots", ctypes.POINTER(PyType_Slot)),
    ]


def make_spec(name, basicsize=0, flags=0):
    """A PyType_Spec with no slots: basicsize 0 takes the base's instance size."""
    slots = (PyType_Slot * 1)()  # the {0, NULL} terminator
    spec = PyType_Spec(name.encode(), basicsize, 0, flags, slots)
    spec._slots = slots  # keep the slot array alive with the type spec
    return spec


def _address(value):
    return None if value is NULL else id(value)


def _borrowed(address):
    return ctypes.cast(ctypes.c_void_p(address), ctypes.py_object).value


class RuntimeApi:
    """The entries of the record, called as the namespace modules call them (lock held).

    Arguments are Python objects, or NULL for a null pointer. A null or false result raises the
    Python error that the entry set (the functions are PYFUNCTYPE: ctypes checks the error).
    """

    def __init__(self):
        import zorbic._zorbic as runtime

        get_pointer = ctypes.pythonapi.PyCapsule_GetPointer
        get_pointer.restype = ctypes.c_void_p
        get_pointer.argtypes = [ctypes.py_object, ctypes.c_char_p]
        self.capsule = runtime._C_API
        self.record = RuntimeRecord.from_address(
            get_pointer(self.capsule, b"zorbic._zorbic._C_API"))
        entries = self.record.entries
        object_pointer = ctypes.c_void_p
        self._create_type = ctypes.PYFUNCTYPE(
            ctypes.py_object, object_pointer, ctypes.c_void_p, object_pointer, object_pointer
        )(entries[0])
        self._get_type_by_name = ctypes.PYFUNCTYPE(ctypes.c_void_p, ctypes.POINTER(TypeName))(
            entries[1]
        )
        self._get_type_creation_arg = ctypes.PYFUNCTYPE(ctypes.c_void_p)(entries[9])
        self._get_object_type = ctypes.PYFUNCTYPE(ctypes.c_void_p)(entries[10])
        self._assign_array = ctypes.PYFUNCTYPE(ctypes.c_bool, object_pointer, ctypes.c_void_p)(
            entries[12]
        )

    def create_type(self, module, spec, bases, creation_arg):
        """New reference to the created type."""
        spec_pointer = None if spec is NULL else ctypes.addressof(spec)
        return self._create_type(
            _address(module), spec_pointer, _address(bases), _address(creation_arg)
        )

    def get_type_by_name(self, name, size=None):
        """The type under `name` (bytes, str or NULL); `size` counts fewer bytes than given."""
        if name is NULL:
            return _borrowed(self._get_type_by_name(None))
        data = name.encode() if isinstance(name, str) else name
        buffer = ctypes.create_string_buffer(data, len(data))  # no NUL terminator of its own
        pair = TypeName(ctypes.addressof(buffer), len(data) if size is None else size)
        return _borrowed(self._get_type_by_name(ctypes.byref(pair)))

    def get_type_creation_arg(self):
        return _borrowed(self._get_type_creation_arg())

    def get_object_type(self):
        return _borrowed(self._get_object_type())

    def assign_array(self, array, holder_address=None):
        """`holder_address` is a raw py::Array* (None: null); ownership passes to the entry."""
        return self._assign_array(_address(array), holder_address)
