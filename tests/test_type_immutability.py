"""Projected types are immutable: an instance keeps its type (`__class__` can't be assigned,
which would let members call the platform object through an interface it doesn't have), and
no attribute of a projected type can be set."""

import pytest
from child import in_fresh_interpreter

# (what is made, the type it is asked to become)
CASES = [
    ("PrepareTranscodeResult", "MediaTranscoder"),
    ("MediaTranscoder", "PrepareTranscodeResult"),
    ("InMemoryRandomAccessStream", "MediaTranscoder"),
    ("MediaTranscoder", "InMemoryRandomAccessStream"),
    ("operation", "action"),
]


def assign_classes(cases):
    from async_support import prepared_result, start_prepare
    from zorbic.windows.media.transcoding import MediaTranscoder, PrepareTranscodeResult
    from zorbic.windows.storage.streams import InMemoryRandomAccessStream

    action = prepared_result().transcode_async()
    action.get()
    operation = start_prepare()
    operation.get()
    makers = {
        "PrepareTranscodeResult": prepared_result,
        "MediaTranscoder": MediaTranscoder,
        "InMemoryRandomAccessStream": InMemoryRandomAccessStream,
        "operation": lambda: operation,
    }
    types = {
        "PrepareTranscodeResult": PrepareTranscodeResult,
        "MediaTranscoder": MediaTranscoder,
        "InMemoryRandomAccessStream": InMemoryRandomAccessStream,
        "action": type(action),
    }
    # A member of each kind that reads the platform object through its own interface.
    use = {
        "PrepareTranscodeResult": lambda o: [o.can_transcode, int(o.failure_reason)],
        "MediaTranscoder": lambda o: [o.trim_stop_time.total_seconds(), o.always_reencode],
        "InMemoryRandomAccessStream": lambda o: [o.size],
        "operation": lambda o: [int(o.status)],
        "action": lambda o: [int(o.status)],
    }
    results = []
    for made, target in cases:
        instance = makers[made]()
        before = use[made](instance)
        try:
            instance.__class__ = types[target]
            refusal = None
        except TypeError as e:
            refusal = str(e)
        else:
            use[target](instance)  # what the refusal prevents: another interface's member
        results.append({
            "case": [made, target],
            "refusal": refusal,
            "type kept": type(instance).__name__ == type(makers[made]()).__name__,
            "still works": use[made](instance) == before,
        })
    return results


def test_an_instance_can_not_become_another_projected_type():
    results = in_fresh_interpreter(assign_classes, CASES).results
    refusal = "__class__ assignment only supported for mutable types or ModuleType subclasses"
    assert [r["case"] for r in results] == [list(c) for c in CASES]
    for result in results:
        assert result["refusal"] == refusal, result
        assert result["type kept"] and result["still works"], result


@pytest.mark.parametrize("attribute", ["trim_stop_time", "new_attribute", "__doc__"])
def test_attributes_of_a_projected_type_can_not_be_set(attribute):
    from zorbic.windows.media.transcoding import MediaTranscoder

    before = MediaTranscoder.__dict__.get(attribute)
    with pytest.raises(TypeError, match="immutable type"):
        setattr(MediaTranscoder, attribute, 1)
    assert MediaTranscoder.__dict__.get(attribute) is before
