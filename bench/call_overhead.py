"""Call overhead: what one call of a projected member costs, against four comparators.

Each row is one member, called the same way (the same statement text) on every binding:

- zorbic: the projected module, zorbic.windows.media.transcoding.MediaTranscoder;
- floor: _bench_floor.Transcoder, a minimal hand-written extension doing the same conversions,
  lock release and vtable call, with a static flag for the availability answer;
- pybind11, nanobind: the same members bound with those libraries;
- ctypes: the same vtable slots called through ctypes prototypes.

All five activate the same stand-in class through the same RoGetActivationFactory. Before
timing, every binding is checked to do the same thing (the value written is the value read,
each construction makes exactly one platform object, `_from` gives a working instance).
Figures are nanoseconds per call with the bare loop's cost taken off, medians of interleaved
batches. The ratios are zorbic's cost over the floor's and the others' costs over zorbic's, each
the median of the ratios of the batches that ran in the same repeat, with the interquartile
range of those ratios beside it.
"""

import gc
import statistics
import sys

import harness

import _bench_floor
from zorbic import standin
from zorbic.windows.foundation.collections import PropertySet
from zorbic.windows.media.transcoding import MediaTranscoder

try:
    import _bench_pybind11
except ImportError:
    _bench_pybind11 = None
try:
    import _bench_nanobind
except ImportError:
    _bench_nanobind = None
import ctypes_binding

BATCH = 20_000 if harness.QUICK else 100_000
REPEATS = 5 if harness.QUICK else 15

ROWS = [
    ("property read", "t.always_reencode"),
    ("property write", "t.always_reencode = True"),
    ("method, str argument", "t.add_audio_effect('x')"),
    ("method, object argument", "t.add_audio_effect_with_settings('x', False, ps)"),
    ("construction", "T()"),
    ("_from", "T._from(t)"),
]
# Rows whose calls add effects to the instance: timed in chunks of this many calls, each chunk
# followed by an untimed clear_effects(), so that the platform object's list stays small.
GROWING = {"method, str argument", "method, object argument"}
CHUNK = 1_000


def bindings():
    found = {"zorbic": MediaTranscoder, "floor": _bench_floor.Transcoder}
    if _bench_pybind11 is not None:
        found["pybind11"] = _bench_pybind11.Transcoder
    if _bench_nanobind is not None:
        found["nanobind"] = _bench_nanobind.Transcoder
    found["ctypes"] = ctypes_binding.Transcoder
    return found


def check_equivalent(name, T, settings):
    """Fails loudly unless binding `T` does what the projected type does."""
    live = standin.live_objects()
    t = T()
    if standin.live_objects() != live + 1:
        raise AssertionError(f"{name}: construction made {standin.live_objects() - live} "
                             "platform objects, not 1")
    for value in (True, False, True):
        t.always_reencode = value
        if t.always_reencode is not value:
            raise AssertionError(f"{name}: always_reencode reads back {t.always_reencode!r}")
    t.add_audio_effect("x")
    t.add_audio_effect_with_settings("x", False, settings)
    t.add_audio_effect_with_settings("x", True, None)
    t.clear_effects()
    other = T._from(t)
    if type(other) is not T or T._from(None) is not None:
        raise AssertionError(f"{name}: _from gives {type(other)!r}")
    other.always_reencode = False
    if t.always_reencode is not False:
        raise AssertionError(f"{name}: _from's instance is not over the same platform object")
    del t, other
    gc.collect()
    if standin.live_objects() != live:
        raise AssertionError(f"{name}: {standin.live_objects() - live} platform objects leaked")


def main():
    print("== Call overhead (ns per call, loop overhead subtracted; median of "
          f"{REPEATS} interleaved batches of {BATCH:,}; ratios: median of the {REPEATS} "
          "repeats' own ratios, interquartile range in brackets)")
    print(harness.machine_line())
    settings = PropertySet()
    found = bindings()
    missing = [n for n in ("pybind11", "nanobind") if n not in found]
    for name, T in found.items():
        check_equivalent(name, T, settings)

    namespaces = {name: {"T": T, "t": T(), "ps": settings} for name, T in found.items()}
    loop = harness.loop_overhead_ns(BATCH, REPEATS)
    results = {}
    for row, stmt in ROWS:
        cases = {}
        for name in found:
            if row in GROWING:
                run = harness.batch_timer(stmt, namespaces[name], BATCH, CHUNK,
                                          "t.clear_effects()")
            else:
                run = harness.batch_timer(stmt, namespaces[name], BATCH)
            run()  # warm: the first call probes availability, caches factories and types
            cases[name] = run
        samples = harness.interleaved(cases, REPEATS)
        results[row] = {name: [t / BATCH - loop for t in s] for name, s in samples.items()}

    names = list(found)
    others = [n for n in names if n not in ("zorbic", "floor")]
    headers = (["member"] + [f"{n} ns" for n in names] + ["zorbic/floor"]
               + [f"{n}/zorbic" for n in others])
    rows = []
    goals = harness.Goals()
    for row, _ in ROWS:
        per_batch = results[row]
        r = {n: statistics.median(v) for n, v in per_batch.items()}
        # Each ratio is the median of the repeats' own ratios (the batches of one repeat ran
        # side by side), with their interquartile range beside it.
        over_floor = harness.paired_ratios(per_batch["zorbic"], per_batch["floor"])
        behind = {n: harness.paired_ratios(per_batch[n], per_batch["zorbic"]) for n in others}
        z = statistics.median(over_floor)
        ahead = {n: statistics.median(v) for n, v in behind.items()}
        cells = [row] + [f"{r[n]:.1f}" for n in names]
        cells += [harness.median_spread(v, suffix="x", iqr=True)
                  for v in [over_floor, *behind.values()]]
        rows.append(cells)
        goals.check(f"{row}: within 1.25x of the floor ({z:.2f}x)", z <= 1.25)
        for other in ("pybind11", "nanobind"):
            if other in ahead:
                goals.check(f"{row}: ahead of {other} ({ahead[other]:.2f}x)", ahead[other] > 1)
        goals.check(f"{row}: at least 8x ahead of ctypes ({ahead['ctypes']:.1f}x)",
                    ahead["ctypes"] >= 8)
    harness.table(headers, rows)
    print(f"(bare loop: {loop:.1f} ns per iteration, subtracted from every figure; "
          f"{harness.load_average()} at the end)")
    for name in missing:
        goals.check(f"{name} comparator built (install requirements-dev.txt)", False)
    print("Goals:")
    return goals.report()


if __name__ == "__main__":
    sys.exit(0 if main() else 1)
