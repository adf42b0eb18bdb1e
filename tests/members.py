"""The member catalogue: one row per Python entry point that the module supplies, read by the
call-protocol, reference-leak, fault-sweep and hostile-input tests. Adding a member to the
module means adding its row here; each of those tests then covers it.

A ``Member`` row says:

- ``name``: the Python name; ``owner``: which instance of the world has it ("transcoder",
  "result", "operation", "action"; see world.py);
- ``abi``: the platform calls it makes, as (type name, ABI name) pairs in the form that
  ``standin.fail_next`` and ``standin.delay_next`` take; a property's reads are ``get_*`` and its
  writes ``put_*`` (``CreateEventW`` of "kernel32" is the Win32 call of a timed wait);
- ``arity``: the number of positional arguments of a method, or ``PROPERTY``;
- ``params``: the conversion each argument (a property's new value) goes through, by kind:
  "string", "truth", "time", "enum", "timeout", "handler", or an interface kind (``Interface``);
- ``valid``: world -> a valid call's arguments (a method) or a value to write (a property, which
  differs from its default); None for a read-only property;
- ``probe``: the (type name, member name) that ApiInformation is asked about, or None;
- ``writable``: whether the property has a setter;
- ``refused``: the error the stand-in's platform call gives even to the valid call (null files:
  there is no file in the world), or that the module's getter always gives;
- ``consumes``: the call uses up what it calls (a close, a handler slot), so each call needs a
  target of its own (``World.fresh``), running (True) or "finished" (a close);
- ``refuses_null``: the platform refuses a null reference for any of its interface parameters;
- ``protocol``: the call runs the module's call protocol (argument count first); ``get`` and
  ``wait`` are the host type's own and parse their arguments themselves;
- ``held``: its platform calls are made only while the operation runs (a finished operation's
  wait gives its status at once, assigning nothing): a test that fails one of them holds the
  operation running (``standin.hold``) until the call has been made;
- ``queries``: the member asks the instance for a second interface on every call, and that
  query can fail on its own.

``TYPES`` has a row per projected type: the hooks every projected type carries (construction,
``_from``, ``_assign_array_`` and the elements of ``zorbic._zorbic.Array``) are made from it.
"""

from dataclasses import dataclass
from datetime import timedelta

TRANSCODER = "Windows.Media.Transcoding.MediaTranscoder"
RESULT = "Windows.Media.Transcoding.PrepareTranscodeResult"
INFO = "Windows.Foundation.IAsyncInfo"
OPERATION = "Windows.Foundation.IAsyncOperation`1"
ACTION = "Windows.Foundation.IAsyncActionWithProgress`1"
API_INFORMATION = "Windows.Foundation.Metadata.ApiInformation"
KERNEL32 = "kernel32"
PROPERTY = None

COUNT = "Invalid parameter count"
METHOD_ABSENT = "method overload with {} arg(s) is not available in this version of Windows"
PROPERTY_ABSENT = "property is not available in this version of Windows"
NO_DELETE = "can't delete attribute"


@dataclass(frozen=True)
class Interface:
    """An interface parameter: the projected kinds (see values.projected_kind) that implement
    it. None and an unfilled instance give a null reference."""

    accepts: frozenset

    def __repr__(self):
        return f"Interface({sorted(self.accepts)})"


STREAM = Interface(frozenset({"stream"}))
PROFILE = Interface(frozenset({"profile"}))
STORAGE_FILE = Interface(frozenset())  # no value of the tests is a storage file
MEDIA_SOURCE = Interface(frozenset())  # a media source is made only by the world
SETTINGS = Interface(frozenset({"property set"}))


@dataclass(frozen=True)
class Member:
    name: str
    owner: str
    abi: tuple
    arity: object
    params: tuple = ()
    valid: object = None
    probe: object = None
    writable: bool = False
    refused: object = None
    consumes: bool = False
    queries: bool = False
    refuses_null: bool = False
    protocol: bool = True
    held: bool = False

    @property
    def is_property(self):
        return self.arity is PROPERTY

    @property
    def id(self):
        return self.name if self.owner in ("transcoder", "result") else f"{self.owner} {self.name}"

    def target(self, world):
        if not self.consumes:
            return world.instance(self.owner)
        return world.fresh(self.owner, settled=self.consumes == "finished")

    def call(self, world, target=None):
        """The valid call: a method with its valid arguments, a property read (read-only) or
        written with its valid value."""
        target = self.target(world) if target is None else target
        if not self.is_property:
            return getattr(target, self.name)(*self.valid(world))
        if self.writable:
            return setattr(target, self.name, self.valid(world))
        return getattr(target, self.name)


def _method(name, owner, type_name, abi_names, arity, params, valid, probe=None, **more):
    return Member(name, owner, tuple((type_name, n) for n in abi_names), arity, params, valid,
                  (type_name, probe) if probe else None, **more)


def _property(name, owner, type_name, platform, kind, valid=None, probed=True, **more):
    abi = ((type_name, f"get_{platform}"),)
    if valid is not None:
        abi += ((type_name, f"put_{platform}"),)
    return Member(name, owner, abi, PROPERTY, (kind,), valid,
                  (type_name, platform) if probed else None, writable=valid is not None, **more)


def _null(count):
    return lambda w: (None,) * count


def _prepare_stream(w):
    return (w.source, w.destination, w.profile)


def _prepare_media_source(w):
    return (w.media_source, w.destination, w.profile)


def _transcoder_members():
    rows = []
    for effect in ("Audio", "Video"):
        method = f"add_{effect.lower()}_effect"
        rows += [
            _method(method, "transcoder", TRANSCODER, [f"Add{effect}Effect"], 1, ("string",),
                    lambda w: ("Windows.Effect",), f"Add{effect}Effect"),
            _method(method + "_with_settings", "transcoder", TRANSCODER,
                    [f"Add{effect}EffectWithSettings"], 3, ("string", "truth", SETTINGS),
                    lambda w: ("x", True, w.settings), f"Add{effect}Effect"),
        ]
    rows += [
        _method("clear_effects", "transcoder", TRANSCODER, ["ClearEffects"], 0, (), _null(0),
                "ClearEffects"),
        _method("prepare_file_transcode_async", "transcoder", TRANSCODER,
                ["PrepareFileTranscodeAsync"], 3, (STORAGE_FILE, STORAGE_FILE, PROFILE), _null(3),
                "PrepareFileTranscodeAsync", refused=OSError, refuses_null=True),
        _method("prepare_media_stream_source_transcode_async", "transcoder", TRANSCODER,
                ["PrepareMediaStreamSourceTranscodeAsync"], 3, (MEDIA_SOURCE, STREAM, PROFILE),
                _prepare_media_source, "PrepareMediaStreamSourceTranscodeAsync", queries=True,
                refuses_null=True),
        _method("prepare_stream_transcode_async", "transcoder", TRANSCODER,
                ["PrepareStreamTranscodeAsync"], 3, (STREAM, STREAM, PROFILE), _prepare_stream,
                "PrepareStreamTranscodeAsync", refuses_null=True),
        _property("trim_stop_time", "transcoder", TRANSCODER, "TrimStopTime", "time",
                  lambda w: timedelta(milliseconds=200)),
        _property("trim_start_time", "transcoder", TRANSCODER, "TrimStartTime", "time",
                  lambda w: timedelta(milliseconds=20)),
        _property("hardware_acceleration_enabled", "transcoder", TRANSCODER,
                  "HardwareAccelerationEnabled", "truth", lambda w: False),
        _property("always_reencode", "transcoder", TRANSCODER, "AlwaysReencode", "truth",
                  lambda w: True),
        _property("video_processing_algorithm", "transcoder", TRANSCODER,
                  "VideoProcessingAlgorithm", "enum", lambda w: 1, queries=True),
    ]
    return rows


def _result_members():
    return [
        _method("transcode_async", "result", RESULT, ["TranscodeAsync"], 0, (), _null(0),
                "TranscodeAsync"),
        _property("can_transcode", "result", RESULT, "CanTranscode", "truth"),
        _property("failure_reason", "result", RESULT, "FailureReason", "enum"),
    ]


def _handler(w):
    return lambda *args: None


def _async_members(kind):
    generic = OPERATION if kind == "operation" else ACTION
    rows = [
        _method("cancel", kind, INFO, ["Cancel"], 0, (), _null(0), "Cancel"),
        _method("close", kind, INFO, ["Close"], 0, (), _null(0), "Close", consumes="finished"),
        _method("get_results", kind, generic, ["GetResults"], 0, (), _null(0), "GetResults"),
        Member("get", kind, ((INFO, "get_Status"), (generic, "GetResults")), 0, (), _null(0),
               protocol=False),
        Member("wait", kind, ((generic, "put_Completed"), (KERNEL32, "CreateEventW")), 1,
               ("timeout",), lambda w: (10,), consumes=True, protocol=False, held=True),
        _property("completed", kind, generic, "Completed", "handler", _handler, probed=False,
                  consumes=True, refused=NotImplementedError),
        _property("error_code", kind, INFO, "ErrorCode", "hresult", probed=False),
        _property("id", kind, INFO, "Id", "int", probed=False),
        _property("status", kind, INFO, "Status", "status", probed=False),
    ]
    if kind == "action":
        rows.append(_property("progress", kind, generic, "Progress", "handler", _handler,
                              probed=False, consumes=True, refused=NotImplementedError))
    return rows


#: Every entry point, in the order the types list them.
MEMBERS = (_transcoder_members() + _result_members() + _async_members("operation")
           + _async_members("action"))
#: The members of the module's own two types (the asynchronous host types live in the sibling
#: module, which calls this one).
PROJECTED = [m for m in MEMBERS if m.owner in ("transcoder", "result")]
METHODS = [m for m in PROJECTED if not m.is_property]
PROPERTIES = [m for m in PROJECTED if m.is_property]


def member(owner, name):
    return next(m for m in MEMBERS if (m.owner, m.name) == (owner, name))


@dataclass(frozen=True)
class ProjectedType:
    """A projected type of the module: `python` its name in zorbic.windows.media.transcoding,
    `platform` the runtime class, `owner` the world's instance of it, `kind` its projected kind
    (values.projected_kind), `constructible` whether Python may create one."""

    python: str
    platform: str
    owner: str
    kind: str
    constructible: bool

    def type(self):
        import zorbic.windows.media.transcoding as package

        return getattr(package, self.python)


TYPES = [
    ProjectedType("MediaTranscoder", TRANSCODER, "transcoder", "transcoder", True),
    ProjectedType("PrepareTranscodeResult", RESULT, "result", "prepare result", False),
]


def param_ids(rows):
    return [row.id for row in rows]
