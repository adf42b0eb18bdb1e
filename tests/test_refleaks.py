"""Reference leaks: every member of MediaTranscoder, PrepareTranscodeResult and the asynchronous
host types, called many times in a loop on its success path and on each of its failure paths
(wrong counts, wrong types, deletion, refused reads, platform failures, absent members), leaves
the interpreter's count of allocated blocks and the stand-in's count of live platform objects
where they were.

A leak grows with the number of calls. Each case is warmed up (the interpreter fills its caches
on first use), then runs a short loop and one four times as long; neither may grow either count
by more than a small fixed slack. Release builds have no sys.gettotalrefcount, so a leaked
reference shows as the blocks of the objects it keeps alive. Under PYTHONMALLOC=malloc (the
sanitizer and memcheck runs) the interpreter counts no blocks: there the live platform objects
are still compared, and the leak checkers of those runs see the memory.

The members and their cases come from the member catalogue (members.py): each member gets its
valid call, a wrong argument count, the wrong values of each parameter (values.py), deletion,
and a failure of each of its platform calls; what is no single member's (construction, the
hooks of a projected type, an operation through its life) is listed here. The absent-member
case runs in a fresh interpreter, since the answers of ApiInformation are kept per process.
"""

import gc
import sys
import time

import abi
import pytest
from child import in_fresh_interpreter
from members import ACTION, MEMBERS, OPERATION, TRANSCODER, TYPES
from support import standin
from values import wrong_values
from zorbic._zorbic import Array
from zorbic.windows.media.transcoding import PrepareTranscodeResult

ACCESS_DENIED = 0x80070005
OUT_OF_MEMORY = 0x8007000E

WARMUP = 20
WARMUP_ASYNCIO = 1500  # asyncio's loop settles its own bookkeeping over the first thousand awaits
SHORT = 150  # calls of a cheap case; the long loop makes four times as many
SHORT_ASYNC = 40  # calls of a case that starts platform work each time
SLACK_BLOCKS = 24  # caches and free lists that settle at a fixed size
IDLE_SECONDS = 60  # the longest a loop's queued work may take to finish
COUNTS_BLOCKS = sys.getallocatedblocks() > 0


def quiet():
    """Collects garbage and waits until the pool is idle and the live count holds still (pool
    threads drop their last references a moment after the work they ran); the live count.

    A loop can queue a hundred transcodes at once, which on a loaded machine take longer than
    the five seconds allowed for settling: the pool must be idle first, or the work still
    running would count as leaked."""
    assert standin.wait_idle(IDLE_SECONDS), f"the pool was still busy after {IDLE_SECONDS} s"
    previous = standin.live_objects()
    deadline = time.monotonic() + 5.0
    while True:
        gc.collect()
        standin.wait_idle(5.0)
        live = standin.live_objects()
        if live == previous or time.monotonic() > deadline:
            return live
        previous = live
        time.sleep(0.005)


def growth(call, calls):
    """(blocks, live platform objects) gained over `calls` calls of `call`."""
    live = quiet()
    blocks = sys.getallocatedblocks()
    for _ in range(calls):
        call()
    after = quiet()
    return sys.getallocatedblocks() - blocks, after - live


def assert_flat(call, short=SHORT, warmup=WARMUP):
    """No growth of live platform objects over a short loop and two long ones, and at least one
    of them within the slack of blocks: a leak grows each of them, while the interpreter's free
    lists and caches fill now and then, and not again."""
    for _ in range(warmup):
        call()
    rounds = [growth(call, short), growth(call, 4 * short), growth(call, 4 * short)]
    report = (f"growth (blocks, platform objects) over {short}, {4 * short} and {4 * short} "
              f"calls: {rounds}")
    assert all(live == 0 for _, live in rounds), "platform objects leaked; " + report
    if COUNTS_BLOCKS:
        assert min(blocks for blocks, _ in rounds) <= SLACK_BLOCKS, "blocks leaked; " + report


def outcome(kind, call, *args):
    """A call of `call(*args)` that must raise `kind` (None: must return)."""

    def run():
        try:
            call(*args)
        except BaseException as error:
            if kind is None or not isinstance(error, kind):
                raise
            return
        if kind is not None:
            raise AssertionError(f"{call} returned instead of raising {kind}")

    return run


def failing(type_name, member, kind, call, *args, code=ACCESS_DENIED, message="refused"):
    """`call(*args)` with the next platform call of `member` on `type_name` failing."""
    expected = outcome(kind, call, *args)

    def run():
        standin.fail_next(type_name, member, code, message)
        expected()
        if code == OUT_OF_MEMORY:
            # Not a platform error to Python: the error information stays with the thread, as
            # on Windows, until the next failure replaces it. Taken away, so that the last one
            # isn't counted as alive after the test.
            abi.take_error_info()

    return run


def set_attr(obj, name, value):
    setattr(obj, name, value)


def del_attr(obj, name):
    delattr(obj, name)


def _wrong_count(arity):
    return arity - 1 if arity > 0 else 1


def member_cases(row):
    """The cases every member of the catalogue has: its valid call, a wrong argument count,
    every wrong value of each parameter, deletion, and each of its platform calls failing."""
    name = row.name
    target = row.target
    if not row.is_property:
        cases = {name: lambda w: outcome(row.refused, row.call, w)}
        if row.protocol:
            count = _wrong_count(row.arity)
            cases[f"{name} with {count} argument(s)"] = lambda w: outcome(
                TypeError, lambda: getattr(target(w), name)(*[None] * count))
        if row.refuses_null:
            cases[f"{name} of None"] = lambda w: outcome(
                OSError, lambda: getattr(target(w), name)(*[None] * row.arity))
        for position, kind in enumerate(row.params):
            for label, make, error in wrong_values(kind):
                def wrong(w, p=position, make=make, error=error):
                    arguments = list(row.valid(w))
                    arguments[p] = make(w)
                    return outcome(error, lambda: getattr(target(w), name)(*arguments))

                cases[f"{name} argument {position + 1} {label}"] = wrong
        def failing_call(w):
            if not row.held:
                return row.call(w)
            standin.hold()  # the failing call must meet the operation still running
            try:
                return row.call(w)
            finally:
                standin.release()

        for type_name, member in row.abi:
            for code, error, label in [(ACCESS_DENIED, PermissionError, "fails"),
                                       (OUT_OF_MEMORY, MemoryError, "fails, out of memory")]:
                cases[f"{name}, {member} {label}"] = (
                    lambda w, t=type_name, m=member, c=code, e=error: failing(
                        t, m, e, failing_call, w, code=c))
        if row.queries:
            cases[f"{name}, query fails"] = lambda w: failing(
                TRANSCODER, "QueryInterface", PermissionError, row.call, w)
        return cases
    # A read uses nothing up: it goes to the world's own instance, as a refused write does.
    read_error = row.refused if row.writable else None
    cases = {f"{name} read": lambda w: outcome(
        read_error, lambda: getattr(w.instance(row.owner), name))}
    for type_name, member in row.abi:
        if member.startswith("get_"):
            cases[f"{name} read fails"] = lambda w, t=type_name, m=member: failing(
                t, m, PermissionError, lambda: getattr(w.instance(row.owner), name))
        else:
            # A refused write uses nothing up either: the world's own instance.
            cases[f"{name} write fails"] = lambda w, t=type_name, m=member: failing(
                t, m, PermissionError if row.consumes else MemoryError,
                lambda: row.call(w, w.instance(row.owner)),
                code=ACCESS_DENIED if row.consumes else OUT_OF_MEMORY)
    if row.queries:
        cases[f"{name} read, query fails"] = lambda w: failing(
            TRANSCODER, "QueryInterface", PermissionError,
            lambda: getattr(w.instance(row.owner), name))
    if not row.writable:
        if row.owner in ("transcoder", "result"):
            cases[f"{name} write"] = lambda w: outcome(
                AttributeError, set_attr, target(w), name, True)
        return cases
    cases[f"{name} write"] = lambda w: outcome(None, row.call, w)
    for label, make, error in wrong_values(row.params[0]):
        def wrong(w, make=make, error=error):
            return outcome(error, set_attr, target(w), name, make(w))

        cases[f"{name} write {label}"] = wrong
    cases[f"{name} delete"] = lambda w: outcome(AttributeError, del_attr, target(w), name)
    return cases


def type_cases(projected):
    """Construction, _from, _assign_array_ and the array elements of a projected type."""
    kind = projected.type
    owner = projected.owner
    cases = {}
    if projected.constructible:
        cases.update({
            "construct": lambda w: outcome(None, kind()),
            "construct with an argument": lambda w: outcome(TypeError, kind(), 1),
            "construct with a keyword": lambda w: outcome(TypeError, lambda: kind()(x=1)),
            "construct, activation fails": lambda w: failing(
                projected.platform, "ActivateInstance", PermissionError, kind()),
            "construct, out of memory": lambda w: failing(
                projected.platform, "ActivateInstance", MemoryError, kind(), code=OUT_OF_MEMORY),
        })
    else:
        cases["construct"] = lambda w: outcome(TypeError, kind())
    other = "result" if owner == "transcoder" else "transcoder"
    cases.update({
        "_from": lambda w: outcome(None, kind()._from, w.instance(owner)),
        "_from None": lambda w: outcome(None, kind()._from, None),
        "_from a str": lambda w: outcome(TypeError, kind()._from, "x"),
        "_from another class": lambda w: outcome(OSError, kind()._from, w.instance(other)),
        "_from a property set": lambda w: outcome(OSError, kind()._from, w.settings),
        "_from, query fails": lambda w: failing(
            projected.platform, "QueryInterface", PermissionError, kind()._from,
            w.instance(owner)),
        "_assign_array_": lambda w: outcome(None, Array, kind(), 3),
        "_assign_array_ of a list": lambda w: outcome(TypeError, kind()._assign_array_, []),
        "_assign_array_ of an int": lambda w: outcome(TypeError, kind()._assign_array_, 1),
        "array element": lambda w: outcome(
            None, lambda: Array(kind(), 1).__setitem__(0, w.instance(owner))),
        "array element of another class": lambda w: outcome(
            OSError, lambda: Array(kind(), 1).__setitem__(0, w.settings)),
    })
    return cases


def async_cases(kind):
    """The cases of a host type (`kind` "operation" or "action") that are no member's alone:
    one operation through its life (closed, canceled, waited for, awaited), and the calls that
    a single-threaded apartment refuses."""
    generic = OPERATION if kind == "operation" else ACTION
    ok = None if kind == "action" else PrepareTranscodeResult

    def assign_twice(w):
        target = w.fresh(kind)
        target.completed = lambda *args: None
        with pytest.raises(OSError):
            target.completed = lambda *args: None

    def closed(w):
        target = w.fresh(kind)
        target.get()
        target.close()
        with pytest.raises(OSError):  # a closed operation refuses what it no longer has
            target.status

    def canceled(w):
        standin.hold()
        try:
            target = w.fresh(kind)
            target.cancel()
        finally:
            standin.release()
        with pytest.raises(OSError):
            target.get()

    def sta(w):
        standin.set_apartment(0)
        try:
            with pytest.raises(RuntimeError):
                w.instance(kind).get()
            with pytest.raises(RuntimeError):
                w.instance(kind).wait(0)
        finally:
            standin.clear_apartment()

    async def awaited(target):
        return await target

    def await_done(w):
        value = w.loop.run_until_complete(awaited(w.fresh(kind)))
        assert ok is None and value is None or isinstance(value, ok)

    def await_failing(w):
        target = w.fresh(kind)
        standin.wait_idle(10.0)  # finished; a wait would take the one completion handler
        standin.fail_next(generic, "GetResults", ACCESS_DENIED)
        with pytest.raises(PermissionError):
            w.loop.run_until_complete(awaited(target))

    return {
        "close, then read": lambda w: lambda: closed(w),
        "completed write twice": lambda w: lambda: assign_twice(w),
        "get of a fresh one": lambda w: lambda: w.fresh(kind).get(),
        "get of a canceled one": lambda w: lambda: canceled(w),
        "get and wait in a single-threaded apartment": lambda w: lambda: sta(w),
        "await": lambda w: lambda: await_done(w),
        "await of a failing one": lambda w: lambda: await_failing(w),
    }


# Cases that start platform work on every call run shorter loops.
STARTS_WORK = ("prepare_stream_transcode_async", "prepare_media_stream_source_transcode_async",
               "transcode_async", "write", "fresh", "canceled", "close", "wait", "await")


GROUPS = {"transcoder": "MediaTranscoder", "result": "PrepareTranscodeResult",
          "operation": "operation", "action": "action"}


def table():
    cases = {}
    for projected in TYPES:
        for name, make in type_cases(projected).items():
            cases[f"{projected.python}: {name}"] = make
    for row in MEMBERS:
        for name, make in member_cases(row).items():
            cases[f"{GROUPS[row.owner]}: {name}"] = make
    for kind in ("operation", "action"):
        for name, make in async_cases(kind).items():
            cases[f"{kind}: {name}"] = make
    return [pytest.param(make, id=name) for name, make in cases.items()]


@pytest.mark.parametrize("make", table())
def test_a_member_called_in_a_loop_leaks_nothing(world, make, request):
    name = request.node.callspec.id
    short = SHORT_ASYNC if any(word in name for word in STARTS_WORK) else SHORT
    assert_flat(make(world), short, WARMUP_ASYNCIO if "await" in name else WARMUP)


# Members told absent, and the calls that meet the refusal. TranscodeAsync has a group of its
# own: the other group needs it present, to start the action whose members it refuses.
ABSENT_GROUPS = ["every member but TranscodeAsync", "TranscodeAsync"]


def absent_calls(group):
    """(label, row, access) for the probed members of `group`, but for the one that the world
    itself calls before (its availability answer is then kept)."""
    calls = []
    for row in MEMBERS:
        if row.probe is None or (row.probe[1] == "TranscodeAsync") != (group == "TranscodeAsync"):
            continue
        if row.probe[1] == "PrepareStreamTranscodeAsync":
            continue
        accesses = ["read", "write"] if row.writable else ["read"] if row.is_property else ["call"]
        calls += [(f"{row.id} {access}", row, access) for access in accesses]
    return calls


def absent_refusals_leak_nothing(group):
    from world import World

    world = World(action=group != "TranscodeAsync")
    calls = absent_calls(group)
    for row in {row for _, row, _ in calls}:
        standin.set_present(*row.probe, False)
    flat = []
    for label, row, access in calls:
        # On the world's own instance: a fresh operation would meet an absent prepare first.
        target = world.instance(row.owner)
        if access == "read":
            call = lambda t=target, r=row: getattr(t, r.name)  # noqa: E731
        else:
            call = lambda t=target, r=row: r.call(world, t)  # noqa: E731
        assert_flat(outcome(AttributeError, call))
        flat.append(label)
    world.close()
    return {"flat": flat}


@pytest.mark.parametrize("group", ABSENT_GROUPS)
def test_absent_members_refused_in_a_loop_leak_nothing(group):
    # ApiInformation's answers are kept per process: a fresh interpreter, whose world is made
    # before the members are told absent and which asks about them only afterwards.
    child = in_fresh_interpreter(absent_refusals_leak_nothing, group, timeout=120)
    assert child.results == {"flat": [label for label, _, _ in absent_calls(group)]}
