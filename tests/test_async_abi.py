"""The order of the asynchronous implementation objects' virtual operations: the ABI through which
the foundation module's host types drive an operation, fixed independently of the C++ classes
that happen to implement it. Read here through the vtable itself (Itanium C++ ABI: the virtual
destructor takes the first two entries), so a reordering that both sides would agree on, being
built from one header, still shows."""

import ctypes
import sys

import pytest

from async_support import prepared_result, start_prepare

pytestmark = pytest.mark.skipif(sys.platform == "win32", reason="Itanium C++ ABI vtable layout")

# The operations after the two destructor entries, in their contracted order.
OPERATION_SLOTS = ["Cancel", "Close", "GetResults", "get_Completed", "put_Completed",
                   "get_ErrorCode", "get_Id", "get_Status", "get", "wait"]
ACTION_SLOTS = ["Cancel", "Close", "GetResults", "get_Progress", "put_Progress",
                "get_Completed", "put_Completed", "get_ErrorCode", "get_Id", "get_Status",
                "get", "wait"]

# PYFUNCTYPE: the operations are entered with the interpreter lock held.
_NO_ARGS = ctypes.PYFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p)
_POINTER = ctypes.sizeof(ctypes.c_void_p)


def _call_no_args(host, slots, name):
    """Calls the implementation object's operation `name` (no arguments, new reference)."""
    # AsyncProjectedObject: the object head, the platform reference, then async_impl.
    head = object.__basicsize__
    impl = ctypes.c_void_p.from_address(id(host) + head + _POINTER).value
    vtable = ctypes.c_void_p.from_address(impl).value
    entry = ctypes.c_void_p.from_address(vtable + (2 + slots.index(name)) * _POINTER).value
    result = _NO_ARGS(entry)(impl)
    assert result, "the operation failed"
    value = ctypes.cast(result, ctypes.py_object).value
    ctypes.pythonapi.Py_DecRef(ctypes.c_void_p(result))
    return value


@pytest.mark.parametrize("make, slots", [
    (start_prepare, OPERATION_SLOTS),
    (lambda: prepared_result().transcode_async(), ACTION_SLOTS),
], ids=["operation", "action"])
def test_the_operations_stand_in_their_contracted_slots(make, slots):
    host = make()
    host.get()
    assert _call_no_args(host, slots, "get_Status") == host.status
    assert _call_no_args(host, slots, "get_Id") == host.id
    assert _call_no_args(host, slots, "get_ErrorCode") == host.error_code
