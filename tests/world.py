"""The shared instances that the members of the catalogue (members.py) are called on, and the
arguments they take: the ``world`` fixture of conftest.py makes one per test; a fresh
interpreter (child.py) makes its own.

- ``transcoder``, ``result`` (a prepared PrepareTranscodeResult), ``operation`` and ``action``
  (finished), reached by a member's owner through ``instance``;
- the arguments: ``source`` and ``destination`` streams, ``profile``, ``settings`` (a
  PropertySet), ``media_source``;
- ``fresh(owner)``: a new operation or action of its own, running or just finished
  (``settled=True`` waits for the pool to be idle without taking its completion handler);
- ``loop``: an asyncio event loop, made on first use;
- ``probe_every_member()``: calls every probed member once, so that an availability answer is
  cached and an injected failure then meets the platform call itself;
- ``close()``: drops everything the world holds.
"""

import asyncio

from async_support import media_stream, wav_profile
from support import standin
from zorbic.windows.foundation.collections import PropertySet
from zorbic.windows.media.core import MediaSource
from zorbic.windows.media.transcoding import MediaTranscoder
from zorbic.windows.storage.streams import InMemoryRandomAccessStream


class World:
    def __init__(self, action=True):
        self.transcoder = MediaTranscoder()
        self.source = media_stream()
        self.destination = InMemoryRandomAccessStream()
        self.profile = wav_profile()
        self.settings = PropertySet()
        self.media_source = MediaSource.create_from_stream(media_stream(), "audio/wav")
        self.result = self.prepare().get()
        self.operation = self.prepare()
        self.operation.get()
        self.action = None
        if action:
            self.action = self.result.transcode_async()
            self.action.get()
        self._loop = None

    def prepare(self):
        return self.transcoder.prepare_stream_transcode_async(
            self.source, self.destination, self.profile)

    def instance(self, owner):
        return getattr(self, owner)

    def fresh(self, owner, settled=False):
        if owner == "operation":
            target = self.prepare()
        elif owner == "action":
            target = self.result.transcode_async()
        else:
            return self.instance(owner)
        if settled:
            standin.wait_idle(10.0)
        return target

    @property
    def loop(self):
        if self._loop is None:
            self._loop = asyncio.new_event_loop()
        return self._loop

    def probe_every_member(self):
        import members

        for row in members.MEMBERS:
            if row.probe is None or (row.owner == "action" and self.action is None):
                continue
            target = row.target(self)
            try:
                if row.is_property:
                    value = getattr(target, row.name)  # written back as it was
                    if row.writable:
                        setattr(target, row.name, value)
                else:
                    row.call(self, target)
            except OSError:
                if row.refused is None:
                    raise

    def close(self):
        # A test item keeps its fixture values until its teardown ends, after the leak check
        # of conftest.py: what the world holds is dropped here.
        if self._loop is not None:
            self._loop.close()
        self.__dict__.clear()
