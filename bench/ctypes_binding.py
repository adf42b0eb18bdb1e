"""MediaTranscoder's benchmarked members through ctypes: the ctypes comparator.

The stand-in system library is loaded with ctypes.CDLL (the process already has it: the same
copy), the class's factory is fetched once through its RoGetActivationFactory, and every member
calls the same vtable slot as the projected module, through a CFUNCTYPE prototype (which gives up
the interpreter lock for the call). Conversions follow the module's rules: bool to one byte, str
to a counted UTF-16 platform string, a property set borrowed from a projected object of exactly
the interface type and asked for IPropertySet otherwise; failing result codes raise OSError.

Slot functions are made once per vtable (all transcoders share one), so a call costs one
attribute lookup and one foreign call, as a careful ctypes binding would have it.
"""

import ctypes
import os
import uuid
from ctypes import POINTER, byref, c_char_p, c_int32, c_uint8, c_uint16, c_uint32, c_void_p

import zorbic
from zorbic._zorbic import Object
from zorbic.windows.foundation.collections import _IPropertySet


class GUID(ctypes.Structure):
    _fields_ = [("Data1", c_uint32), ("Data2", c_uint16), ("Data3", c_uint16),
                ("Data4", c_uint8 * 8)]


def _guid(text):
    u = uuid.UUID(text)
    return GUID(u.time_low, u.time_mid, u.time_hi_version, (c_uint8 * 8)(*u.bytes[8:]))


IID_IInspectable = _guid("AF86E2E0-B12D-4C6A-9C5A-D7AA65101E90")
IID_IActivationFactory = _guid("00000035-0000-0000-C000-000000000046")
IID_IMediaTranscoder = _guid("190C99D2-A0AA-4D34-86BC-EED1B12C2F5B")
IID_IPropertySet = _guid("8A43ED9F-F4E6-4421-ACF9-1DAB2986820C")
IID_IPythonObjectSource = _guid("9C3654BC-4ADC-463A-B392-D6BC9289C925")

CO_E_NOTINITIALIZED = -0x7FFBFE10  # 0x800401F0
E_NOINTERFACE = -0x7FFFBFFE  # 0x80004002

_system = ctypes.CDLL(os.path.join(os.path.dirname(zorbic.__file__), "libzorbic_combase.so"))
_system.WindowsCreateString.argtypes = [c_char_p, c_uint32, POINTER(c_void_p)]
_system.WindowsCreateString.restype = c_int32
_system.WindowsDeleteString.argtypes = [c_void_p]
_system.WindowsDeleteString.restype = c_int32
_system.RoGetActivationFactory.argtypes = [c_void_p, POINTER(GUID), POINTER(c_void_p)]
_system.RoGetActivationFactory.restype = c_int32
_system.CoIncrementMTAUsage.argtypes = [POINTER(c_void_p)]
_system.CoIncrementMTAUsage.restype = c_int32

_create_string = _system.WindowsCreateString
_delete_string = _system.WindowsDeleteString


def _check(hr):
    if hr < 0:
        raise OSError(0, f"platform call failed (0x{hr & 0xFFFFFFFF:08X})", None, hr)


# Prototypes of the slots used, the interface pointer first.
_QueryInterface = ctypes.CFUNCTYPE(c_int32, c_void_p, POINTER(GUID), POINTER(c_void_p))
_Release = ctypes.CFUNCTYPE(c_uint32, c_void_p)
_ActivateInstance = ctypes.CFUNCTYPE(c_int32, c_void_p, POINTER(c_void_p))
_PutBool = ctypes.CFUNCTYPE(c_int32, c_void_p, c_uint8)
_GetBool = ctypes.CFUNCTYPE(c_int32, c_void_p, POINTER(c_uint8))
_WithString = ctypes.CFUNCTYPE(c_int32, c_void_p, c_void_p)
_WithSettings = ctypes.CFUNCTYPE(c_int32, c_void_p, c_void_p, c_uint8, c_void_p)
_NoArgs = ctypes.CFUNCTYPE(c_int32, c_void_p)


def _slot(vtable, index, prototype):
    return prototype(ctypes.c_void_p.from_address(vtable + 8 * index).value)


class _Slots:
    """The IUnknown slot functions of one vtable, made on first sight of it."""

    _cache = {}

    def __init__(self, vtable):
        self.QueryInterface = _slot(vtable, 0, _QueryInterface)
        self.Release = _slot(vtable, 2, _Release)

    @classmethod
    def of(cls, pointer):
        vtable = ctypes.c_void_p.from_address(pointer).value
        slots = cls._cache.get(vtable)
        if slots is None:
            slots = cls._cache[vtable] = cls(vtable)
        return slots


class _TranscoderSlots(_Slots):
    """The IMediaTranscoder slot functions of one vtable (IInspectable ends at slot 5)."""

    _cache = {}

    def __init__(self, vtable):
        super().__init__(vtable)
        self.put_AlwaysReencode = _slot(vtable, 10, _PutBool)
        self.get_AlwaysReencode = _slot(vtable, 11, _GetBool)
        self.AddAudioEffect = _slot(vtable, 14, _WithString)
        self.AddAudioEffectWithSettings = _slot(vtable, 15, _WithSettings)
        self.ClearEffects = _slot(vtable, 18, _NoArgs)


def _query(pointer, iid):
    """A new reference to `iid` of the object at `pointer`, or None for E_NOINTERFACE."""
    out = c_void_p()
    hr = _Slots.of(pointer).QueryInterface(pointer, byref(iid), byref(out))
    if hr == E_NOINTERFACE:
        return None
    _check(hr)
    return out.value


def _release(pointer):
    _Slots.of(pointer).Release(pointer)


def _factory():
    name = "Windows.Media.Transcoding.MediaTranscoder".encode("utf-16-le")
    text = c_void_p()
    _check(_create_string(name, len(name) // 2, byref(text)))
    try:
        factory = c_void_p()
        hr = _system.RoGetActivationFactory(text, byref(IID_IActivationFactory), byref(factory))
        if hr == CO_E_NOTINITIALIZED:
            _check(_system.CoIncrementMTAUsage(byref(c_void_p())))
            hr = _system.RoGetActivationFactory(text, byref(IID_IActivationFactory),
                                                byref(factory))
        _check(hr)
        return factory.value
    finally:
        _delete_string(text)


_FACTORY = _factory()  # kept for the life of the process, as the module keeps its own
_ACTIVATE_INSTANCE = _slot(ctypes.c_void_p.from_address(_FACTORY).value, 6, _ActivateInstance)
_OBJ_OFFSET = object.__basicsize__  # a projected object's `obj` follows the object head


def _platform_object(projected):
    return ctypes.c_void_p.from_address(id(projected) + _OBJ_OFFSET).value


def _property_set(settings):
    """(pointer, owned) for a property-set argument, as the module converts one."""
    if settings is None:
        return None, False
    if type(settings) is _IPropertySet:
        return _platform_object(settings), False
    if not isinstance(settings, Object):
        raise TypeError("expected a property set")
    inner = _platform_object(settings)
    if not inner:
        return None, False
    pointer = _query(inner, IID_IPropertySet)
    if pointer is None:
        _check(E_NOINTERFACE)
    return pointer, True


class Transcoder:
    __slots__ = ("_p", "_s")

    def __init__(self):
        inspectable = c_void_p()
        _check(_ACTIVATE_INSTANCE(_FACTORY, byref(inspectable)))
        pointer = _query(inspectable.value, IID_IMediaTranscoder)
        _release(inspectable.value)
        if pointer is None:
            _check(E_NOINTERFACE)
        self._p = pointer
        self._s = _TranscoderSlots.of(pointer)

    def __del__(self):
        p = getattr(self, "_p", None)
        if p:
            self._s.Release(p)

    @classmethod
    def _adopt(cls, pointer):
        instance = cls.__new__(cls)
        instance._p = pointer
        instance._s = _TranscoderSlots.of(pointer)
        return instance

    @property
    def always_reencode(self):
        value = c_uint8()
        _check(self._s.get_AlwaysReencode(self._p, byref(value)))
        return value.value != 0

    @always_reencode.setter
    def always_reencode(self, value):
        _check(self._s.put_AlwaysReencode(self._p, 1 if value else 0))

    def add_audio_effect(self, activatable_class_id):
        units = activatable_class_id.encode("utf-16-le", "surrogatepass")
        text = c_void_p()
        _check(_create_string(units, len(units) // 2, byref(text)))
        try:
            _check(self._s.AddAudioEffect(self._p, text))
        finally:
            _delete_string(text)

    def add_audio_effect_with_settings(self, activatable_class_id, effect_required,
                                       configuration):
        units = activatable_class_id.encode("utf-16-le", "surrogatepass")
        text = c_void_p()
        _check(_create_string(units, len(units) // 2, byref(text)))
        try:
            required = 1 if effect_required else 0
            settings, owned = _property_set(configuration)
            try:
                _check(self._s.AddAudioEffectWithSettings(self._p, text, required, settings))
            finally:
                if owned:
                    _release(settings)
        finally:
            _delete_string(text)

    def clear_effects(self):
        _check(self._s.ClearEffects(self._p))

    @classmethod
    def _from(cls, other):
        if other is None:
            return None
        if not isinstance(other, Transcoder):
            raise TypeError("not a System.Object")
        inspectable = _query(other._p, IID_IInspectable)
        try:
            pointer = _query(inspectable, IID_IMediaTranscoder)
        finally:
            _release(inspectable)
        if pointer is None:
            _check(E_NOINTERFACE)
        source = _query(pointer, IID_IPythonObjectSource)
        if source is not None:
            _release(source)
            _release(pointer)
            raise NotImplementedError("a Python-backed transcoder")
        return cls._adopt(pointer)
