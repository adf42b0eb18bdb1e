"""Memory: calls leave nothing behind, and an instance costs its object layout.

Resident memory (from /proc/self/statm) is read after a thousand calls of a member and again
after a million; the two must agree within 1 MiB, and the count of live platform objects must
not move. Members that add effects are cleared every thousand calls (the platform keeps what
they add, by design). Then each projected instance's cost: sys.getsizeof against the object
layout (the object head and one interface pointer, no dictionary, no weak-reference list, no
garbage-collector header), and tracemalloc's count of the bytes the interpreter allocated
while 100,000 instances were made, less the list that holds them.
"""

import gc
import sys
import tracemalloc

import harness

import _bench_async
from zorbic import standin
from zorbic.windows.foundation.collections import PropertySet
from zorbic.windows.media.transcoding import MediaTranscoder

FEW = 1_000
MANY = 100_000 if harness.QUICK else 1_000_000
INSTANCES = 100_000
MIB = 1 << 20
LAYOUT = object.__basicsize__ + 8  # the object head and one interface pointer


def members(t, settings):
    """(name, function making one call) for every benchmarked member and the handler path."""
    def progress(count):
        action = _bench_async.progress_action(count)
        action.progress = lambda op, value: None
        action.get()

    return [
        ("property read", lambda: t.always_reencode, None),
        ("property write", lambda: setattr(t, "always_reencode", True), None),
        ("method, str argument", lambda: t.add_audio_effect("x"), t.clear_effects),
        ("method, object argument",
         lambda: t.add_audio_effect_with_settings("x", False, settings), t.clear_effects),
        ("construction", MediaTranscoder, None),
        ("_from", lambda: MediaTranscoder._from(t), None),
        # One call here is 1,000 progress callbacks into Python from a native thread.
        ("progress callbacks (x1000)", lambda: progress(1000), None),
    ]


def live_objects():
    """Live platform objects: the stand-in system's and the bench's own actions."""
    return standin.live_objects() + _bench_async.live_actions()


def run(call, clear, count):
    for i in range(1, count + 1):
        call()
        if clear is not None and i % 1000 == 0:
            clear()


def main():
    print(f"== Memory (resident after {FEW:,} calls and after {MANY:,}; instance sizes)")
    print(harness.machine_line())
    t = MediaTranscoder()
    settings = PropertySet()
    goals = harness.Goals()
    rows = []
    for name, call, clear in members(t, settings):
        # The progress row counts callbacks: 1,000 per call.
        scale = 1000 if name.startswith("progress") else 1
        run(call, clear, FEW // scale)
        gc.collect()
        live = live_objects()
        after_few = harness.resident_bytes()
        run(call, clear, (MANY - FEW) // scale)
        gc.collect()
        after_many = harness.resident_bytes()
        growth = after_many - after_few
        objects = live_objects() - live
        rows.append([name, f"{after_few / MIB:.1f}", f"{after_many / MIB:.1f}",
                     f"{growth / 1024:+.0f}", f"{objects:+d}"])
        goals.check(f"{name}: resident memory flat within 1 MiB ({growth / 1024:+.0f} KiB)",
                    abs(growth) <= MIB)
        goals.check(f"{name}: live platform objects unchanged ({objects:+d})", objects == 0)
    harness.table(["member", "RSS after few (MiB)", "RSS after many (MiB)", "growth (KiB)",
                   "live objects"], rows)

    size = sys.getsizeof(t)
    gc.collect()
    tracemalloc.start()
    before = tracemalloc.get_traced_memory()[0]
    instances = [MediaTranscoder() for _ in range(INSTANCES)]
    traced = tracemalloc.get_traced_memory()[0] - before - sys.getsizeof(instances)
    tracemalloc.stop()
    per_instance = traced / INSTANCES
    del instances
    harness.table(["instance", "bytes"],
                  [["object layout (head + interface pointer)", LAYOUT],
                   ["type's basic size", type(t).__basicsize__],
                   ["sys.getsizeof(MediaTranscoder())", size],
                   [f"tracemalloc per instance ({INSTANCES:,} made)", f"{per_instance:.1f}"]])
    goals.check(f"sys.getsizeof is the layout ({size} == {LAYOUT})", size == LAYOUT)
    goals.check(f"each instance allocates its layout ({per_instance:.1f} bytes)",
                abs(per_instance - LAYOUT) < 1)
    print("Goals:")
    return goals.report()


if __name__ == "__main__":
    sys.exit(0 if main() else 1)
