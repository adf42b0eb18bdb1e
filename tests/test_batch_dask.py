"""Batches on a dask.distributed cluster: a LocalCluster of two worker processes, real
transcodes of small clips. All files done (the command with --dask), a cancelled batch (its
running transcodes stop on the workers and leave no partial file) and a worker killed while it
transcodes (its file redone, finished ones not)."""

import os
import signal
import threading

import pytest

from batch_support import command, json_lines, make_clips_of, outputs, partial_files
from transcode_support import probe

distributed = pytest.importorskip("distributed")

from zorbic import batch  # noqa: E402
from zorbic.batch_dask import DaskRunner, transcode_on_worker  # noqa: E402

pytestmark = pytest.mark.timeout(600)  # (transcodes on two busy cores, or sanitized)


@pytest.fixture(scope="module")
def cluster():
    # Under scripts/sanitize the workers (started now and again after a kill) inherit the
    # sanitizer: its leak check goes, as for the command's runs (the in-process tests check
    # the same code for leaks), since dask's own extension modules are none of this project's.
    saved = os.environ.get("ASAN_OPTIONS")
    if saved is not None:
        os.environ["ASAN_OPTIONS"] = saved + ":detect_leaks=0"
    try:
        with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                      dashboard_address=None, silence_logs=50) as made:
            yield made
    finally:
        if saved is not None:
            os.environ["ASAN_OPTIONS"] = saved


@pytest.fixture(scope="module")
def client(cluster):
    with distributed.Client(cluster) as made:
        yield made


class Recorder:
    """A display that keeps every event and calls `on_event(event, state)` for each."""

    def __init__(self, on_event=None):
        self.events = []
        self._on_event = on_event

    def begin(self, state):
        pass

    def event(self, event, state):
        self.events.append(event)
        if self._on_event is not None:
            self._on_event(event, state)

    def tick(self, state):
        pass

    def cancelling(self, state):
        pass

    def close(self, state, cancelled):
        self.cancelled = cancelled


def _batch(folder, out, profile="mp4-1080p"):
    return batch.plan([folder], out, batch.Settings(profile))


def test_the_command_runs_a_batch_on_the_cluster(cluster, tmp_path):
    clips = tmp_path / "clips"
    clips.mkdir()
    make_clips_of(clips, 4, 0.5)
    (clips / "broken.mp4").write_text("not media")
    out = tmp_path / "out"
    done = command(clips, "-o", out, "--json", "--dask", cluster.scheduler_address,
                   cwd=tmp_path, timeout=300)
    assert done.returncode == 3, done.stderr
    events = json_lines(done.stdout)
    assert sorted(os.path.basename(e["source"]) for e in events if e["event"] == "done") == [
        f"clip{n}.mp4" for n in range(4)]
    assert [os.path.basename(e["source"]) for e in events
            if e["event"] == "unsupported"] == ["broken.mp4"]
    workers = {e["worker"] for e in events if e["event"] == "started"}
    assert workers <= set(cluster.scheduler_info["workers"]) and workers
    assert any(e["event"] == "progress" for e in events)  # it came back from the workers
    assert outputs(out) == [f"clip{n}.mp4" for n in range(4)]
    for n in range(4):
        assert {s["codec_type"] for s in probe(out / f"clip{n}.mp4")["streams"]} == {
            "video", "audio"}


def test_a_cancelled_batch_stops_the_transcodes_on_the_workers(client, tmp_path):
    clips = tmp_path / "clips"
    clips.mkdir()
    make_clips_of(clips, 4, 8, size="640x360")
    out = tmp_path / "out"
    cancel = threading.Event()

    def on_event(event, state):
        if event.kind == "progress":  # a transcode runs on a worker
            cancel.set()

    recorder = Recorder(on_event)
    state = batch.run_batch(_batch(clips, out), DaskRunner(client), recorder, cancel=cancel)
    statuses = sorted(r.status for r in state.results)
    assert recorder.cancelled == "interrupted"
    assert set(statuses) <= {"done", "cancelled"} and "cancelled" in statuses, statuses
    done = sorted(os.path.basename(r.destination) for r in state.results if r.status == "done")
    assert outputs(out) == done and partial_files(out) == []
    # The journal holds the finished ones only, so a later run does the rest.
    journal = batch.read_journal(out)
    assert sorted(journal) == done


def _nanny_of(cluster, address):
    for nanny in cluster.workers.values():
        if nanny.worker_address == address:
            return nanny
    raise AssertionError(f"no worker at {address}")


def test_a_killed_worker_has_its_file_redone_and_no_finished_one(cluster, client, tmp_path):
    clips = tmp_path / "clips"
    clips.mkdir()
    make_clips_of(clips, 5, 4, size="640x360")
    out = tmp_path / "out"
    killed = {}

    def on_event(event, state):
        # The first file that starts once another has finished: its worker dies.
        if event.kind == "started" and not killed and state.counts["done"] >= 1:
            killed["index"] = event.index
            killed["finished"] = {r.destination for r in state.results}
            os.kill(_nanny_of(cluster, event.worker).process.pid, signal.SIGKILL)

    recorder = Recorder(on_event)
    state = batch.run_batch(_batch(clips, out), DaskRunner(client), recorder)
    assert killed, "no file started after another finished"
    assert sorted(r.status for r in state.results) == ["done"] * 5, state.results
    assert outputs(out) == [f"clip{n}.mp4" for n in range(5)] and partial_files(out) == []
    starts = {}
    for event in recorder.events:
        if event.kind == "started":
            starts[event.index] = starts.get(event.index, 0) + 1
    items = {item.index: item for item in state.batch.todo}
    for index, count in starts.items():
        if items[index].destination in killed["finished"]:
            assert count == 1, f"{items[index].name} was transcoded again"
        assert count <= 2
    assert starts[killed["index"]] == 2  # begun again on the other worker
    for n in range(5):
        assert {s["codec_type"] for s in probe(out / f"clip{n}.mp4")["streams"]} == {
            "video", "audio"}


def test_a_file_whose_workers_died_twice_is_not_begun_a_third_time(client, tmp_path):
    (clip,) = make_clips_of(tmp_path, 1, 0.5)
    item = batch.Item(0, str(clip), str(tmp_path / "out" / "clip0.mp4"), "clip0.mp4",
                      clip.stat().st_size)
    name = "zorbic-transcode-test-attempts"
    attempts = distributed.Variable(f"{name}-attempts-0", client=client)
    attempts.set(2)  # as two workers that died with it would have left it
    try:
        result = client.submit(transcode_on_worker, item, batch.Settings("m4a"), name,
                               pure=False).result(timeout=120)
    finally:
        attempts.delete()
    assert (result.status, result.reason) == ("failed", "its worker died while transcoding "
                                                        "it, 2 times")
    assert not (tmp_path / "out").exists()
