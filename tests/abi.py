"""Reaching the platform objects behind projected instances, for tests that need what Python
alone can't give: a raw value the platform holds (a time span of 15 ticks), an instance whose
`obj` is null or holds an object of another class, and a platform object written in Python that
records what the module hands to it.

- ``platform_pointer(p)``: the address in a projected instance's `obj` field (borrowed).
- ``slot(pointer, index, restype, *argtypes)``: the vtable function at `index`, callable with the
  pointer first. Calls run with the interpreter lock released, as a platform call does.
- ``add_ref``, ``release``, ``query_interface``.
- ``projected(type, pointer)``: a new instance of `type` (allocated with PyType_GenericAlloc, no
  constructor) whose `obj` takes over one reference to `pointer` (0 for an unfilled instance).
- ``ComObject``: a COM object implemented with ctypes callbacks, answering the IIDs it is given
  and counting its references; ``refs`` must be back at 0 when everything that took one is gone.
- ``hstring_text(h)``, ``live_strings()``: read a platform string, count heap strings.
- ``take_error_info()``: take the calling thread's error information away.
- ``prepared_result()``: a PrepareTranscodeResult made by the stand-in transcoder.

Everything here runs on the calling thread; the ctypes callbacks of a ComObject take the
interpreter lock themselves when the module calls them without it.
"""

import ctypes
import uuid

from support import PACKAGE_DIR, standin

HRESULT = ctypes.c_int32
ULONG = ctypes.c_uint32
E_NOINTERFACE = -2147467262  # 0x80004002
OBJ_OFFSET = 16  # after the object head (reference count, type pointer)

COMBASE = ctypes.CDLL(str(PACKAGE_DIR / "zorbic" / "libzorbic_combase.so"))
COMBASE.WindowsGetStringRawBuffer.restype = ctypes.c_void_p
COMBASE.WindowsGetStringRawBuffer.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_uint32)]
COMBASE.standin_live_strings.restype = ctypes.c_int64
COMBASE.standin_live_strings.argtypes = []

_generic_alloc = ctypes.pythonapi.PyType_GenericAlloc
_generic_alloc.restype = ctypes.py_object
_generic_alloc.argtypes = [ctypes.py_object, ctypes.c_ssize_t]


class GUID(ctypes.Structure):
    _fields_ = [("bytes", ctypes.c_uint8 * 16)]

    @classmethod
    def parse(cls, text):
        return cls((ctypes.c_uint8 * 16)(*uuid.UUID(text).bytes_le))

    def text(self):
        return str(uuid.UUID(bytes_le=bytes(self.bytes))).upper()


IID_IUNKNOWN = "00000000-0000-0000-C000-000000000046"
IID_IINSPECTABLE = "AF86E2E0-B12D-4C6A-9C5A-D7AA65101E90"
IID_IMEDIA_TRANSCODER = "190C99D2-A0AA-4D34-86BC-EED1B12C2F5B"
IID_IPREPARE_TRANSCODE_RESULT = "05F25DCE-994F-4A34-9D68-97CCCE1730D6"
IID_IPROPERTY_SET = "8A43ED9F-F4E6-4421-ACF9-1DAB2986820C"


def platform_pointer(instance):
    """The platform object in a projected instance's `obj` field, as an address (0 for null)."""
    return ctypes.c_void_p.from_address(id(instance) + OBJ_OFFSET).value or 0


def slot(pointer, index, restype, *argtypes):
    """The function at vtable slot `index` of the interface at `pointer`."""
    vtable = ctypes.c_void_p.from_address(pointer).value
    function = ctypes.c_void_p.from_address(vtable + 8 * index).value
    return ctypes.CFUNCTYPE(restype, ctypes.c_void_p, *argtypes)(function)


def add_ref(pointer):
    return slot(pointer, 1, ULONG)(pointer)


def release(pointer):
    return slot(pointer, 2, ULONG)(pointer)


def query_interface(pointer, iid):
    """(HRESULT, new reference or 0)."""
    out = ctypes.c_void_p()
    hr = slot(pointer, 0, HRESULT, ctypes.POINTER(GUID), ctypes.POINTER(ctypes.c_void_p))(
        pointer, ctypes.byref(GUID.parse(iid)), ctypes.byref(out)
    )
    return hr, out.value or 0


def check(hr):
    if hr < 0:
        raise AssertionError(f"platform call failed: 0x{hr & 0xFFFFFFFF:08X}")


def projected(type_, pointer):
    """A new `type_` instance over `pointer`, taking over one reference (0: obj stays null)."""
    instance = _generic_alloc(type_, 0)
    ctypes.c_void_p.from_address(id(instance) + OBJ_OFFSET).value = pointer or None
    return instance


def hstring_text(handle):
    """The code units of an HSTRING as a str of one character per unit (a surrogate pair stays
    two characters); None for the null string."""
    if not handle:
        return None
    length = ctypes.c_uint32()
    buffer = COMBASE.WindowsGetStringRawBuffer(handle, ctypes.byref(length))
    return "".join(map(chr, (ctypes.c_uint16 * length.value).from_address(buffer)))


def live_strings():
    return COMBASE.standin_live_strings()


def take_error_info():
    """Takes the calling thread's error information (GetErrorInfo); True if there was some."""
    info = ctypes.c_void_p()
    COMBASE.GetErrorInfo(0, ctypes.byref(info))
    if info.value:
        release(info.value)
    return bool(info.value)


COMBASE.GetErrorInfo.restype = HRESULT
COMBASE.GetErrorInfo.argtypes = [ctypes.c_uint32, ctypes.c_void_p]


class ComObject:
    """A platform object implemented here. `iids` are the interfaces it answers (IUnknown and
    IInspectable always); `methods` are (restype, argtypes, function) for the slots after
    IInspectable's, each function called with the arguments after the interface pointer.
    The creator holds the first reference; hand it on with ``projected(type, obj.detach())``.
    """

    _QI = ctypes.CFUNCTYPE(
        HRESULT, ctypes.c_void_p, ctypes.POINTER(GUID), ctypes.POINTER(ctypes.c_void_p)
    )
    _REF = ctypes.CFUNCTYPE(ULONG, ctypes.c_void_p)
    _NOT_IMPLEMENTED = ctypes.CFUNCTYPE(HRESULT, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p)

    def __init__(self, iids, methods):
        self.refs = 1
        self.queried = []  # the IIDs asked for, in order
        self._iids = {IID_IUNKNOWN, IID_IINSPECTABLE, *iids}
        self._callbacks = [
            self._QI(self._query_interface),
            self._REF(self._add_ref),
            self._REF(self._release),
            *(self._NOT_IMPLEMENTED(lambda *_: -2147467263) for _ in range(3)),  # E_NOTIMPL
        ]
        for restype, argtypes, function in methods:
            prototype = ctypes.CFUNCTYPE(restype, ctypes.c_void_p, *argtypes)
            self._callbacks.append(prototype(lambda _this, *args, f=function: f(*args)))
        self._vtable = (ctypes.c_void_p * len(self._callbacks))(
            *(ctypes.cast(c, ctypes.c_void_p) for c in self._callbacks)
        )
        self._object = ctypes.c_void_p(ctypes.addressof(self._vtable))
        self.pointer = ctypes.addressof(self._object)

    def detach(self):
        """The creator's reference, for the receiver to own."""
        return self.pointer

    def _query_interface(self, _this, iid, out):
        self.queried.append(iid.contents.text())
        if self.queried[-1] in self._iids:
            self.refs += 1
            out[0] = self.pointer
            return 0
        out[0] = None
        return E_NOINTERFACE

    def _add_ref(self, _this):
        self.refs += 1
        return self.refs

    def _release(self, _this):
        self.refs -= 1
        return self.refs


def activate(class_name, iid):
    """A new instance of a stand-in runtime class (its default constructor), asked for `iid`."""
    units = class_name.encode("utf-16-le")
    handle = ctypes.c_void_p()
    check(COMBASE.WindowsCreateString(units, len(units) // 2, ctypes.byref(handle)))
    factory = ctypes.c_void_p()
    try:
        check(COMBASE.RoGetActivationFactory(
            handle, ctypes.byref(GUID.parse("00000035-0000-0000-C000-000000000046")),
            ctypes.byref(factory)))
    finally:
        COMBASE.WindowsDeleteString(handle)
    instance = ctypes.c_void_p()
    try:
        check(slot(factory.value, 6, HRESULT, ctypes.c_void_p)(factory.value,
                                                               ctypes.byref(instance)))
    finally:
        release(factory.value)
    hr, pointer = query_interface(instance.value, iid)
    release(instance.value)
    check(hr)
    return pointer


COMBASE.WindowsCreateString.restype = HRESULT
COMBASE.WindowsCreateString.argtypes = [ctypes.c_char_p, ctypes.c_uint32, ctypes.c_void_p]
COMBASE.WindowsDeleteString.restype = HRESULT
COMBASE.WindowsDeleteString.argtypes = [ctypes.c_void_p]
COMBASE.RoGetActivationFactory.restype = HRESULT
COMBASE.RoGetActivationFactory.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]
IID_IRANDOM_ACCESS_STREAM = "905A0FE1-BC53-11DF-8C49-001E4FC686DA"
IID_IMEDIA_ENCODING_PROFILE = "E7DBF5A8-1DB9-4783-876B-3DFE12ACFDB3"


def prepared_result():
    """A PrepareTranscodeResult that the stand-in transcoder prepared for a transcode from one
    empty memory stream to another (a new Python object)."""
    from zorbic._zorbic import Object
    from zorbic.windows.media.transcoding import MediaTranscoder, PrepareTranscodeResult

    transcoder = MediaTranscoder()
    stream_class = "Windows.Storage.Streams.InMemoryRandomAccessStream"
    references = [
        activate(stream_class, IID_IRANDOM_ACCESS_STREAM),
        activate(stream_class, IID_IRANDOM_ACCESS_STREAM),
        activate("Windows.Media.MediaProperties.MediaEncodingProfile",
                 IID_IMEDIA_ENCODING_PROFILE),
    ]
    operation = ctypes.c_void_p()
    try:
        this = platform_pointer(transcoder)
        prepare = slot(this, 20, HRESULT, *[ctypes.c_void_p] * 4)
        check(prepare(this, *references, ctypes.byref(operation)))
    finally:
        for reference in references:
            release(reference)
    try:
        assert standin.wait_idle(10.0)
        result = ctypes.c_void_p()
        check(slot(operation.value, 8, HRESULT, ctypes.c_void_p)(operation.value,
                                                                  ctypes.byref(result)))
    finally:
        release(operation.value)
    return PrepareTranscodeResult._from(projected(Object, result.value))
