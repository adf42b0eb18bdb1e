"""The benchmarks' shared helpers (bench/harness.py) that turn samples into the figures they
print: ratios of paired samples, a median with its spread, the CPUs of a pinned run. No timing:
the samples here are made up."""

import importlib.util
from pathlib import Path

import pytest

_spec = importlib.util.spec_from_file_location(
    "harness", Path(__file__).resolve().parent.parent / "bench" / "harness.py")
harness = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(harness)


def test_paired_ratios_divide_the_samples_of_one_repeat():
    # A sorted pairing would give 1.0 for every pair here; the repeats' own ratios differ.
    assert harness.paired_ratios([2.0, 9.0, 4.0], [1.0, 3.0, 8.0]) == [2.0, 3.0, 0.5]


def test_paired_ratios_refuse_samples_that_do_not_pair():
    with pytest.raises(ValueError):
        harness.paired_ratios([1.0, 2.0], [1.0])


def test_median_spread_gives_the_range_or_the_middle_half():
    values = [5.0, 1.0, 3.0, 2.0, 100.0]
    assert harness.median_spread(values) == "3.00 (1.00-100.00)"
    assert harness.median_spread(values, iqr=True) == "3.00 (2.00-5.00)"
    assert harness.median_spread([1.5, 0.5], digits=1, suffix="x") == "1.0x (0.5-1.5)"


def test_median_spread_of_one_sample_is_that_sample():
    assert harness.median_spread([0.25], digits=3, iqr=True) == "0.250 (0.250-0.250)"


@pytest.mark.parametrize("cpus, text", [
    ({3}, "3"),
    ({6, 7, 8, 9, 10, 11, 12, 13, 14}, "6-14"),
    ({0, 2, 4, 5, 9}, "0,2,4-5,9"),
])
def test_cpu_list_is_written_as_taskset_writes_it(cpus, text):
    assert harness._cpu_list(cpus) == text
