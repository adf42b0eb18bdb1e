"""A batch on a dask.distributed cluster: ``zorbic-transcode SOURCE... -o OUTDIR --dask ADDRESS``.

The client (this process) plans the files and shows them; each file is one task that a worker
runs with ``zorbic.batch.run_item`` (so with ``zorbic.jobs.transcode_file``). Every worker
needs the package installed and must see the sources and OUTDIR under the same paths.

- Progress: a worker logs "started" and "progress" events under the batch's own topic (the
  scheduler's structured events), which this client subscribes to.
- Cancel: the batch has a distributed Event of its own name; the workers' transcodes poll it
  and cancel their platform action when it is set, which removes their partial files. A
  task that has not started yet finds it set and returns at once.
- A worker that dies: the scheduler gives its task to another worker. A file is written under
  its own name only when complete and a task looks for a complete output before it starts, so
  a task the scheduler runs again after its file was finished writes nothing. The client lets
  go of each task once it has its result, so a finished task is not recomputed either.
"""

from __future__ import annotations

import importlib
import queue
import threading
import time
import uuid
from typing import Any, Final

from zorbic.batch import Event, Item, Settings, is_complete, run_item
from zorbic.jobs import Status, TranscodeResult

# dask.distributed's calls are mostly untyped: it is held as Any here, where it is used.
_distributed: Any = importlib.import_module("distributed")

__all__ = ["DaskRunner", "transcode_on_worker"]

#: How often a worker looks at the batch's cancel event and sends progress, in seconds.
POLL_SECONDS: Final = 0.5

#: How many times a file is begun: once, and once more after its worker died.
ATTEMPTS: Final = 2


def _attempts(name: str, item: Item, client: Any = None) -> Any:
    """The count of a file's beginnings, kept on the scheduler for the batch's workers."""
    return _distributed.Variable(f"{name}-attempts-{item.index}", client=client)


def transcode_on_worker(item: Item, settings: Settings, name: str) -> TranscodeResult:
    """The task of one file, on a worker: `name` is the batch's topic and cancel event."""
    worker = _distributed.get_worker()
    flag = _distributed.Event(name)
    lock = threading.Lock()
    last = {"poll": 0.0, "sent": 0.0, "percent": -1.0}

    def log(kind: str, **fields: Any) -> None:
        worker.log_event(name, {"kind": kind, "index": item.index, "worker": worker.address,
                                **fields})

    def progress(percent: float) -> None:
        # From the platform's threads: at most a message every POLL_SECONDS, and the last.
        now = time.monotonic()
        with lock:
            if percent < 100 and (now - last["sent"] < POLL_SECONDS
                                  or percent == last["percent"]):
                return
            last["sent"], last["percent"] = now, percent
        log("progress", percent=percent)

    set_before = False

    def cancel() -> bool:
        nonlocal set_before
        now = time.monotonic()
        if not set_before and now - last["poll"] >= POLL_SECONDS:
            last["poll"] = now
            set_before = flag.is_set()
        return set_before

    if not is_complete(item.source, item.destination, item.not_before_ns):
        # A worker that dies while it transcodes takes the file with it: it is given to
        # another worker, but only once (the scheduler itself would go on a few more times).
        attempts = _attempts(name, item)
        try:
            begun = int(attempts.get(timeout=0))
        except TimeoutError:
            begun = 0
        if begun >= ATTEMPTS:
            return TranscodeResult(item.source, item.destination, "failed",
                                   f"its worker died while transcoding it, {begun} times",
                                   0.0, item.source_bytes)
        attempts.set(begun + 1)
    return run_item(item, settings, cancel=cancel, progress=progress,
                    started=lambda: log("started"))


class DaskRunner:
    """Runs a batch's items on the cluster whose scheduler is at `address` (a string), or
    with a distributed.Client given as `address` (left open at the end)."""

    def __init__(self, address: Any, *, timeout: float = 30) -> None:
        self._own = isinstance(address, str)
        self._client: Any = _distributed.Client(address, timeout=timeout) if self._own \
            else address
        self._name = f"zorbic-transcode-{uuid.uuid4().hex}"
        self._cancel: Any = _distributed.Event(self._name, client=self._client)
        self._futures: dict[int, Any] = {}
        self._lock = threading.Lock()
        self._closed = False

    def start(self, items: list[Item], settings: Settings,
              events: queue.SimpleQueue[Event]) -> None:
        def handler(event: tuple[float, dict[str, Any]]) -> None:
            message = event[1]
            events.put(Event(message["kind"], message["index"],
                             float(message.get("percent", 0.0)),
                             worker=str(message.get("worker", ""))))

        self._client.subscribe_topic(self._name, handler)
        for item in items:
            future = self._client.submit(transcode_on_worker, item, settings, self._name,
                                         key=f"{self._name}-{item.index}", pure=False)
            with self._lock:
                self._futures[item.index] = future
            future.add_done_callback(lambda f, item=item: self._finished(item, f, events))

    def _finished(self, item: Item, future: Any, events: queue.SimpleQueue[Event]) -> None:
        try:
            result = future.result()
        except Exception as error:  # noqa: BLE001 - the cluster's failure is this file's
            status: Status = "cancelled" if future.cancelled() else "failed"
            result = TranscodeResult(item.source, item.destination, status,
                                     f"on the cluster: {type(error).__name__}: {error}", 0.0,
                                     item.source_bytes)
        with self._lock:
            self._futures.pop(item.index, None)  # its result is here: never recomputed
        try:
            _attempts(self._name, item, self._client).delete()
        except Exception:  # noqa: BLE001 - (a count left on a scheduler that has gone)
            pass
        events.put(Event("finished", item.index, result=result))

    def cancel(self) -> None:
        self._cancel.set()

    def close(self) -> None:
        if self._closed:
            return
        self._closed = True
        with self._lock:
            left = list(self._futures.values())
            self._futures.clear()
        if left:
            self._client.cancel(left)
        try:
            self._client.unsubscribe_topic(self._name)
        except (KeyError, ValueError):
            pass
        self._cancel.clear()
        if self._own:
            self._client.close()
