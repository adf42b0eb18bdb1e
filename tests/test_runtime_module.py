"""The runtime module zorbic._zorbic: its record of entry points, the projected-object base type,
type creation, type lookup by dotted name, and the Array type.

The entries are called through ctypes, as a namespace module calls them. Array is driven here
by the test-only holder of _array_probe (32-bit integers, format "i"); Array over the projected
types' own holders (references, format "P") is covered by the tests of those types.
"""

import ctypes
import gc
import struct
import sys
import types
import weakref

import pytest

import zorbic._zorbic as runtime
from child import in_fresh_interpreter
from support import NULL, RuntimeApi, make_spec, native_module

Py_TPFLAGS_BASETYPE = 1 << 10
Py_TPFLAGS_HAVE_GC = 1 << 14
PyBUF_WRITABLE = 0x0001


@pytest.fixture(scope="module")
def api():
    return RuntimeApi()


# ---- The record and the base type -------------------------------------------------------------


def test_record_header_and_entries(api):
    record = api.record
    assert list(record.magic) == [0x4D058458B6C6659B, 0xD2E7976588A329AC]
    assert (record.abi_major, record.abi_minor) == (4, 2)
    offered = {0, 1, 9, 10, 12}
    for k, entry in enumerate(record.entries):
        assert (entry is not None) == (k in offered), f"entry {k}"
    assert api.get_object_type() is runtime.Object


def test_object_is_a_plain_base_that_python_cannot_instantiate():
    # Namespace modules lay their instances out as the head plus one pointer, with no
    # garbage-collector header in front.
    assert runtime.Object.__basicsize__ == object.__basicsize__ + ctypes.sizeof(ctypes.c_void_p)
    assert runtime.Object.__flags__ & Py_TPFLAGS_BASETYPE
    assert not runtime.Object.__flags__ & Py_TPFLAGS_HAVE_GC
    with pytest.raises(TypeError, match=r"^cannot create 'zorbic._zorbic.Object' instances$"):
        runtime.Object()


# ---- create_type ------------------------------------------------------------------------------


def test_create_type_adds_the_type_under_its_last_name_component(api):
    module = types.ModuleType("rt_created")
    created = api.create_type(
        module, make_spec("rt_created.inner.Widget"), (runtime.Object,), api.get_type_creation_arg()
    )
    assert module.Widget is created
    assert not hasattr(module, "inner")
    assert created.__name__ == "Widget" and created.__module__ == "rt_created.inner"
    assert created.__bases__ == (runtime.Object,)
    assert created.__basicsize__ == runtime.Object.__basicsize__
    # No constructor of its own: the base's refusal applies.
    with pytest.raises(TypeError, match=r"cannot create 'rt_created.inner.Widget' instances"):
        created()
    # The module's reference keeps the type alive once the caller has dropped its own.
    alive = weakref.ref(created)
    del created
    assert alive() is module.Widget


@pytest.mark.parametrize(
    "case, error",
    [
        ("wrong creation argument", TypeError),
        ("null creation argument", TypeError),
        ("module is not a module", TypeError),
        ("null module", TypeError),
        ("null spec", TypeError),
        ("bases is a list", TypeError),
        ("null bases", TypeError),
        ("empty bases", TypeError),
        ("base is not a type", TypeError),
        ("base refuses subtypes", TypeError),
        ("name ends in a dot", ValueError),
        ("basicsize below the base's", TypeError),
    ],
)
def test_create_type_refuses_wrong_arguments_and_adds_nothing(api, case, error):
    module = types.ModuleType("rt_refused")
    target = module
    spec = make_spec("rt_refused.Widget")
    bases = (runtime.Object,)
    arg = api.get_type_creation_arg()
    if case == "wrong creation argument":
        arg = object()
    elif case == "null creation argument":
        arg = NULL
    elif case == "module is not a module":
        target = {"__name__": "rt_refused"}
    elif case == "null module":
        target = NULL
    elif case == "null spec":
        spec = NULL
    elif case == "bases is a list":
        bases = [runtime.Object]
    elif case == "null bases":
        bases = NULL
    elif case == "empty bases":
        bases = ()
    elif case == "base is not a type":
        bases = (1,)
    elif case == "base refuses subtypes":
        bases = (runtime.Array,)
    elif case == "name ends in a dot":
        spec = make_spec("rt_refused.")
    elif case == "basicsize below the base's":
        spec = make_spec("rt_refused.Widget", basicsize=object.__basicsize__)
    before = dict(vars(module))
    with pytest.raises(error):
        api.create_type(target, spec, bases, arg)
    assert vars(module) == before


# ---- get_type_by_name -------------------------------------------------------------------------


def test_lookup_reads_exactly_size_bytes_of_the_name(api):
    assert api.get_type_by_name("zorbic._zorbic.Object") is runtime.Object
    assert api.get_type_by_name("zorbic._zorbic.ObjectXYZ", size=21) is runtime.Object
    assert api.get_type_by_name("zorbic._zorbic.Array.tail", size=20) is runtime.Array


def test_lookup_imports_the_module_part(api, tmp_path, monkeypatch):
    (tmp_path / "rt_lookup_imported.py").write_text("class Found:\n    pass\n")
    monkeypatch.syspath_prepend(str(tmp_path))
    assert "rt_lookup_imported" not in sys.modules
    found = api.get_type_by_name("rt_lookup_imported.Found")
    assert found is sys.modules["rt_lookup_imported"].Found


def test_lookup_caches_and_keeps_the_type_alive(api, monkeypatch):
    module = types.ModuleType("rt_lookup_cached")
    module.Cached = type("Cached", (), {})
    monkeypatch.setitem(sys.modules, "rt_lookup_cached", module)
    first = api.get_type_by_name("rt_lookup_cached.Cached")
    assert first is module.Cached
    alive = weakref.ref(first)
    # Neither a new attribute nor the module's disappearance reaches a cached name.
    module.Cached = type("Other", (), {})
    monkeypatch.delitem(sys.modules, "rt_lookup_cached")
    del first, module
    assert alive() is not None
    assert api.get_type_by_name("rt_lookup_cached.Cached") is alive()


def test_a_failed_lookup_is_not_cached(api, monkeypatch):
    with pytest.raises(ModuleNotFoundError):
        api.get_type_by_name("rt_lookup_late.Late")
    module = types.ModuleType("rt_lookup_late")
    monkeypatch.setitem(sys.modules, "rt_lookup_late", module)
    with pytest.raises(AttributeError):
        api.get_type_by_name("rt_lookup_late.Late")
    module.Late = type("Late", (), {})
    assert api.get_type_by_name("rt_lookup_late.Late") is module.Late


@pytest.mark.parametrize(
    "name, error",
    [
        ("", ValueError),
        ("zorbic", ValueError),
        (".Object", ValueError),
        ("zorbic._zorbic.", ValueError),
        ("zorbic.._zorbic.Object", ValueError),
        (b"zorbic._zorbic.Ob\0ject", ValueError),
        (b"zorbic.\xff.Object", UnicodeDecodeError),
        ("zorbic.rt_no_such_module.Type", ModuleNotFoundError),
        ("zorbic._zorbic.NoSuchType", AttributeError),
        ("zorbic._zorbic._C_API", TypeError),
        (NULL, TypeError),
    ],
)
def test_lookup_errors(api, name, error):
    with pytest.raises(error):
        api.get_type_by_name(name)


# ---- Array and assign_array -------------------------------------------------------------------


@pytest.fixture(scope="module")
def probe():
    return native_module("_array_probe")


@pytest.fixture
def Int32(probe):
    """An element type whose _assign_array_ hook hands the array an Int32 holder."""
    before = probe.live_holders()

    class Int32:
        _assign_array_ = staticmethod(probe.assign)

    yield Int32
    gc.collect()  # arrays caught in reference cycles (local classes, tracebacks)
    assert probe.live_holders() == before, "an array holder was leaked"


def test_array_of_n_elements_and_from_an_iterable(Int32):
    empty = runtime.Array(Int32, 3)
    assert len(empty) == 3 and list(empty) == [0, 0, 0]
    assert empty.element_type is Int32
    assert list(runtime.Array(Int32, (i * i for i in range(4)))) == [0, 1, 4, 9]
    assert list(runtime.Array(Int32, [])) == []
    assert 4 in runtime.Array(Int32, [3, 4])


def test_array_indexing(Int32):
    array = runtime.Array(Int32, [10, 20, 30])
    assert [array[i] for i in (0, 2, -1, -3)] == [10, 30, 30, 10]
    for index in (3, -4, 2**32, -(2**40), 2**70):
        with pytest.raises(IndexError, match="Invalid array subscript"):
            array[index]
    with pytest.raises(TypeError):
        array["0"]
    with pytest.raises(TypeError):
        array[0:2]


def test_array_item_assignment(Int32):
    array = runtime.Array(Int32, [10, 20, 30])
    array[-1] = 33
    array[0] = 11
    assert list(array) == [11, 20, 33]
    for index in (3, -4):
        with pytest.raises(IndexError, match="index out of range"):
            array[index] = 1
    with pytest.raises(TypeError):
        array[1] = "twenty"  # the holder's conversion refuses; the element stays
    with pytest.raises(TypeError, match="cannot be deleted"):
        del array[1]
    assert list(array) == [11, 20, 33]
    with pytest.raises(AttributeError):
        array.element_type = int


def test_array_buffer_is_a_read_only_view_of_the_elements(Int32):
    array = runtime.Array(Int32, [1, -2, 3])
    with memoryview(array) as view:
        assert (view.format, view.itemsize, view.shape, view.readonly) == ("i", 4, (3,), True)
        assert view.tolist() == [1, -2, 3]
        array[1] = 7  # the view shows the element block itself
        assert view[1] == 7
        with pytest.raises(TypeError):
            view[0] = 5
    assert bytes(array) == struct.pack("=3i", 1, 7, 3)
    # A writable export would let Python overwrite owned references.
    get_buffer = ctypes.pythonapi.PyObject_GetBuffer
    get_buffer.argtypes = [ctypes.py_object, ctypes.c_void_p, ctypes.c_int]
    view = ctypes.create_string_buffer(256)  # larger than a Py_buffer
    with pytest.raises(BufferError, match="read-only"):
        get_buffer(array, ctypes.addressof(view), PyBUF_WRITABLE)
    with memoryview(runtime.Array(Int32, 0)) as view:
        assert view.nbytes == 0 and view.tobytes() == b""


def test_assign_array_replaces_and_destroys_the_old_holder(Int32, probe):
    array = runtime.Array(Int32, [1, 2])
    live = probe.live_holders()
    Int32._assign_array_(array)  # a new, empty holder in place of the old one
    assert len(array) == 0
    assert probe.live_holders() == live
    del array
    assert probe.live_holders() == live - 1


def test_assign_array_refuses_while_the_storage_is_in_use(Int32, probe):
    array = runtime.Array(Int32, [1, 2])
    live = probe.live_holders()
    with memoryview(array):
        with pytest.raises(BufferError):
            Int32._assign_array_(array)

    class Reassigning:
        # Runs inside the holder's set_item (its int conversion), while it works on its block.
        def __index__(self):
            Int32._assign_array_(array)
            return 5

    with pytest.raises(RuntimeError):
        array[0] = Reassigning()
    assert list(array) == [1, 2]
    assert probe.live_holders() == live  # each refused holder was destroyed


def test_assign_array_to_what_is_no_array_destroys_the_holder(Int32, probe, api):
    live = probe.live_holders()
    for target in ([], runtime.Object, None):
        with pytest.raises(TypeError, match="not a zorbic._zorbic.Array"):
            probe.assign(target)
    assert probe.live_holders() == live
    with pytest.raises(TypeError):
        api.assign_array(NULL)
    with pytest.raises(TypeError):
        api.assign_array([])


def test_array_construction_errors(Int32, probe, api):
    class NoStorage:
        @staticmethod
        def _assign_array_(array):
            pass

    class NullHolder:
        @staticmethod
        def _assign_array_(array):
            api.assign_array(array, None)

    class PeekingFirst:
        @staticmethod
        def _assign_array_(array):
            len(array)  # the array has no storage yet

    class Failing:
        @staticmethod
        def _assign_array_(array):
            raise LookupError("hook failed")

    cases = [
        ((int, 3), TypeError),  # no hook
        ((3, 3), TypeError),  # no type
        ((NoStorage, 3), TypeError),
        ((NullHolder, 3), TypeError),
        ((PeekingFirst, 3), TypeError),
        ((Failing, 3), LookupError),
        ((Int32, -1), ValueError),
        ((Int32, 2**32), OverflowError),
        ((Int32, 2**70), OverflowError),
        ((Int32, 2**20 + 1), MemoryError),  # the holder's allocation fails
        ((Int32, [1, "2"]), TypeError),  # the holder refuses an item
        ((Int32, 1.5), TypeError),
        ((Int32,), TypeError),
        ((Int32, 1, 2), TypeError),
    ]
    live = probe.live_holders()
    for args, error in cases:
        with pytest.raises(error):
            runtime.Array(*args)
        assert probe.live_holders() == live, args
    with pytest.raises(TypeError):
        runtime.Array(Int32, n=3)


def reimported_runtime():
    import sys

    import zorbic._zorbic as first

    del sys.modules["zorbic._zorbic"]
    import zorbic._zorbic as second

    return {"same Object": second.Object is first.Object,
            "same Array": second.Array is first.Array}


def test_a_reimport_keeps_the_process_wide_types():
    # Namespace modules check instances against the base type they got at their own import.
    assert in_fresh_interpreter(reimported_runtime).results == {"same Object": True,
                                                                "same Array": True}
