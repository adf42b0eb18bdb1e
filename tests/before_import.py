"""Scenarios for a fresh interpreter (child.in_fresh_interpreter) in which nothing of the
package has been imported yet: the module under test binds to the runtime record once, at its
import, so a scenario that hands it a crafted record must come first. At its top this module
imports only the standard library and this folder's modules that do too; each scenario imports
what it needs itself.
"""

import ctypes
import gc
import importlib
import sys
import types
import weakref

from child import error
from runtime_record import RuntimeRecord as Record

#: What a crafted record's module points into, kept for the life of the process.
_KEPT = []

# ---- A crafted runtime record for the import of the transcoding module ----------------------


def real_record():
    """The runtime's own record."""
    import zorbic._zorbic as runtime

    get_pointer = ctypes.pythonapi.PyCapsule_GetPointer
    get_pointer.restype = ctypes.c_void_p
    get_pointer.argtypes = [ctypes.py_object, ctypes.c_char_p]
    return Record.from_address(get_pointer(runtime._C_API, b"zorbic._zorbic._C_API"))


def crafted(magic0=None, magic1=None, abi_major=None, abi_minor=None):
    """A copy of the runtime's record with fields replaced."""
    record = Record.from_buffer_copy(bytes(real_record()))
    for name, value in [("abi_major", abi_major), ("abi_minor", abi_minor)]:
        if value is not None:
            setattr(record, name, value)
    if magic0 is not None:
        record.magic[0] = magic0
    if magic1 is not None:
        record.magic[1] = magic1
    return record


def install(record, capsule_name=b"zorbic._zorbic._C_API"):
    """A stand-in zorbic._zorbic whose capsule offers `record` (None: no capsule)."""
    import zorbic

    new_capsule = ctypes.pythonapi.PyCapsule_New
    new_capsule.restype = ctypes.py_object
    new_capsule.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
    name = ctypes.create_string_buffer(capsule_name)
    fake = types.ModuleType("zorbic._zorbic")
    if record is not None:
        fake._C_API = new_capsule(ctypes.addressof(record), name, None)
    _KEPT.append((record, name, fake))
    sys.modules["zorbic._zorbic"] = fake
    zorbic._zorbic = fake


def restore():
    import zorbic

    real = _REAL_RUNTIME[0]
    sys.modules["zorbic._zorbic"] = real
    zorbic._zorbic = real


_REAL_RUNTIME = []


def _remember_runtime():
    import zorbic._zorbic as runtime

    _REAL_RUNTIME[:] = [runtime]


def import_transcoding():
    return importlib.import_module("zorbic._zorbic_windows_media_transcoding")


def refused_record(fields):
    _remember_runtime()
    install(crafted(**fields))
    return {"import": error(import_transcoding),
            "in sys.modules": "zorbic._zorbic_windows_media_transcoding" in sys.modules}


def accepted_record(abi_minor):
    _remember_runtime()
    install(crafted(abi_minor=abi_minor))
    transcoding = import_transcoding()
    restore()
    return {"doc": transcoding.__doc__, "made": type(transcoding.MediaTranscoder()).__name__}


def missing_runtime_or_capsule(setup):
    _remember_runtime()
    if setup == "no runtime":
        sys.modules["zorbic._zorbic"] = None
    elif setup == "no capsule":
        install(None)
    else:
        install(crafted(), b"zorbic._zorbic.other")
    return {"import": error(import_transcoding)}


def failing_second_create_type():
    _remember_runtime()
    real = real_record()
    record = crafted()
    prototype = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.py_object, ctypes.c_void_p,
                                  ctypes.py_object, ctypes.py_object)
    real_create_type = prototype(real.entries[0])
    # A C function that sets MemoryError and returns null, whatever its arguments.
    no_memory = ctypes.cast(ctypes.pythonapi.PyErr_NoMemory, ctypes.c_void_p).value
    created = []

    @prototype
    def create_type(module, spec, bases, creation_arg):
        record.entries[0] = no_memory  # the next call fails
        new_type = real_create_type(module, spec, bases, creation_arg)
        created.append((new_type.__name__, weakref.ref(module), weakref.ref(new_type)))
        return new_type

    _KEPT.append(create_type)
    record.entries[0] = ctypes.cast(create_type, ctypes.c_void_p).value
    install(record)
    failure = error(import_transcoding)
    in_sys_modules = "zorbic._zorbic_windows_media_transcoding" in sys.modules
    gc.collect()
    names = [name for name, _, _ in created]
    alive = [module_ref() is not None or type_ref() is not None
             for _, module_ref, type_ref in created]
    restore()
    again = type(import_transcoding().MediaTranscoder()).__name__
    return {"import": failure, "in sys.modules": in_sys_modules, "created": names,
            "alive": alive, "again": again}


def datetime_modules_after_import():
    import zorbic._zorbic_windows_media_transcoding  # noqa: F401

    return {"datetime": sorted(name for name in sys.modules if "datetime" in name)}


# ---- The array holder, driven through its vtable ------------------------------------------


def holder_harness():
    """In a fresh interpreter: the py::Array that MediaTranscoder._assign_array_ made, called
    through its vtable (alloc, type_name, format, size, item_size, data, get_item, set_item,
    then the two destructors of this ABI). The module binds once to a copy of the runtime's
    record whose assign_array keeps the holder."""
    _remember_runtime()
    record = crafted()
    holders = []

    @ctypes.PYFUNCTYPE(ctypes.c_bool, ctypes.py_object, ctypes.c_void_p)
    def assign_array(array, holder):
        holders.append(holder)
        return True

    _KEPT.append(assign_array)
    record.entries[12] = ctypes.cast(assign_array, ctypes.c_void_p).value
    install(record)
    transcoding = import_transcoding()
    restore()
    transcoding.MediaTranscoder._assign_array_(None)
    return Holder(holders[0]), transcoding.MediaTranscoder


class _View(ctypes.Structure):
    _fields_ = [("length", ctypes.c_size_t), ("data", ctypes.c_void_p)]


class Holder:
    SLOTS = {"alloc": (0, ctypes.c_bool, ctypes.c_uint32), "type_name": (1, _View),
             "format": (2, _View), "size": (3, ctypes.c_uint32), "item_size": (4, ctypes.c_size_t),
             "data": (5, ctypes.c_void_p), "get_item": (6, ctypes.py_object, ctypes.c_uint32),
             "set_item": (7, ctypes.c_bool, ctypes.c_int64, ctypes.py_object),
             "destroy": (9, None)}

    def __init__(self, address):
        self.address = address

    def __getattr__(self, name):
        index, restype, *argtypes = self.SLOTS[name]
        vtable = ctypes.c_void_p.from_address(self.address).value
        function = ctypes.c_void_p.from_address(vtable + 8 * index).value
        call = ctypes.PYFUNCTYPE(restype, ctypes.c_void_p, *argtypes)(function)
        return lambda *args: call(self.address, *args)

    def elements(self):
        data = self.data()
        return list((ctypes.c_void_p * self.size()).from_address(data)) if data else []


def _pointer(projected):
    return ctypes.c_void_p.from_address(id(projected) + 16).value


def holder_operations():
    from support import standin

    holder, transcoder_type = holder_harness()
    type_name = holder.type_name()
    fmt = holder.format()
    rows = {
        "type_name": ctypes.string_at(type_name.data, 2 * type_name.length).decode("utf-16-le"),
        "format": ctypes.string_at(fmt.data, fmt.length).decode(),
        "empty": [holder.size(), holder.item_size(), holder.data()],
    }
    rows["alloc 0"] = [holder.alloc(0), holder.size(), holder.data()]
    first, second = transcoder_type(), transcoder_type()
    rows["alloc 2"] = [holder.alloc(2), holder.size(), holder.elements()]
    rows["set"] = [holder.set_item(0, first), holder.set_item(-1, second),
                   holder.elements() == [_pointer(first), _pointer(second)]]
    rows["refused"] = [error(holder.set_item, 2, first), error(holder.set_item, -3, first),
                       error(holder.get_item, 2), error(holder.set_item, 0, 5),
                       holder.elements() == [_pointer(first), _pointer(second)]]
    rows["get"] = [type(holder.get_item(1)).__name__,
                   _pointer(holder.get_item(1)) == _pointer(second)]
    live = standin.live_objects()
    del first, second
    standin.fail_task_alloc(1)
    rows["failed alloc"] = [error(holder.alloc, 3), holder.size(), standin.live_objects() - live,
                            type(holder.get_item(0)).__name__]
    rows["alloc again"] = [holder.alloc(1), holder.size(), holder.elements(),
                           standin.live_objects() - live]
    holder.set_item(0, transcoder_type())
    holder.destroy()
    rows["destroyed"] = standin.live_objects() - live
    return rows


def second_alloc_while_python_code_reads():
    from support import standin

    holder, transcoder_type = holder_harness()
    seen = []

    class Backing:
        def __del__(self):
            seen.append([holder.size(), repr(holder.get_item(0))])

    holder.alloc(1)
    holder.set_item(0, standin.python_backed(transcoder_type(), Backing()))
    gc.collect()
    holder.alloc(2)
    holder.destroy()
    return {"seen": seen, "live": standin.live_objects()}


# ---- asyncio only for awaiting -----------------------------------------------------------


def asyncio_after_each_step():
    """Whether asyncio has been imported after importing the module, a blocking get(), wait(),
    a completion and a progress handler; then an await, which must still work."""
    import threading

    from async_support import media_stream, wav_profile
    from zorbic.windows.media.transcoding import MediaTranscoder
    from zorbic.windows.storage.streams import InMemoryRandomAccessStream

    steps = {"import": "asyncio" in sys.modules}
    transcoder = MediaTranscoder()
    result = transcoder.prepare_stream_transcode_async(
        media_stream(), InMemoryRandomAccessStream(), wav_profile()).get()
    steps["get"] = "asyncio" in sys.modules
    done = threading.Event()
    progress = []
    action = result.transcode_async()
    action.progress = lambda sender, percent: progress.append(percent)
    action.completed = lambda sender, status: done.set()
    done.wait(10.0)
    result.transcode_async().wait(10.0)
    steps["wait and handlers"] = "asyncio" in sys.modules

    async def awaited():
        return await transcoder.prepare_stream_transcode_async(
            media_stream(), InMemoryRandomAccessStream(), wav_profile())

    import asyncio

    return {"steps": steps, "progress": bool(progress), "completed": done.is_set(),
            "awaited": asyncio.run(awaited()).can_transcode}
