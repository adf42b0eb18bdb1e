"""PyAV's side of the transcode benchmark: each job's work as the module's engine does it
(ffmpeg_pipeline.cpp and the components it wires), written the way PyAV's users write a
transcode, in the benchmark's own virtual environment (PyAV from the package index, with the
FFmpeg and x264 it bundles; never the
project's environment).

    transcode_pyav_worker.py once KEY SECONDS SOURCE DEST     (see transcode_jobs.py)
    transcode_pyav_worker.py serve

The same work as the engine, in one serial loop: one thread reads packets in file order and
decodes, filters (the engine's chains, built from the same text), encodes and muxes each in turn.
The engine overlaps those steps on threads of its own (reading, each stream's decoding and
filtering, video encoding); here only the codecs' own threads run beside the loop, with the
settings a PyAV user writes for them: every decoder and encoder context with thread_type "AUTO"
(frame and slice threads; PyAV's own default is slice threads only, which would also switch x264
to sliced threads, unlike the tool and the engine) and thread_count 0 (the libraries' automatic
count). The trim as the engine cuts it (a seek to the key frame before the start, video frames
cut by their times, audio by atrim); stream copy re-stamps packets. PyAV's audio encoder cuts
frames to the encoder's frame size itself (the engine asks the buffer sink for it).
"""

from fractions import Fraction

import av
import transcode_jobs
from av.video.frame import PictureType


def _chain(graph, head, text):
    """Adds the filters of the chain `text` after `head`; returns the last one."""
    for name, args in transcode_jobs.split_chain(text):
        node = graph.add(name, args)
        head.link_to(node)
        head = node
    return head


def _threads(context):
    context.thread_type = "AUTO"  # frame and slice threads, as the tool and the engine
    context.thread_count = 0      # the libraries' automatic count


class _Stream:
    """One re-encoded stream: decoder, filters (built at the first frame), encoder."""

    def __init__(self, out, source, target, chain, offset):
        self.out, self.source, self.offset = out, source, offset
        self.chain = chain
        self.graph = self.buffer = self.sink = None
        self.done = False
        _threads(source.codec_context)
        if source.type == "video":
            num, den = target["rate"]
            self.encoder = out.add_stream(target["codec"], rate=Fraction(num, den))
            ctx = self.encoder.codec_context
            ctx.width, ctx.height = target["width"], target["height"]
            ctx.pix_fmt = target["pix_fmt"]
            ctx.time_base = Fraction(den, num)
            ctx.sample_aspect_ratio = Fraction(1, 1)
        else:
            self.encoder = out.add_stream(target["codec"], rate=target["rate"])
            ctx = self.encoder.codec_context
            ctx.layout = target["layout"]
            ctx.format = target["sample_fmt"]
            ctx.time_base = Fraction(1, target["rate"])
        ctx.bit_rate = target["bitrate"]
        _threads(ctx)

    def _build(self):
        self.graph = av.filter.Graph()
        if self.source.type == "video":
            self.buffer = self.graph.add_buffer(template=self.source)
            self.sink = self.graph.add("buffersink")
        else:
            self.buffer = self.graph.add_abuffer(template=self.source)
            self.sink = self.graph.add("abuffersink")
        _chain(self.graph, self.buffer, self.chain).link_to(self.sink)
        self.graph.configure()

    def filter(self, frame):
        """Passes a decoded frame (None: the end) through the filters to the encoder."""
        if self.done:
            return
        if self.graph is None:
            self._build()
        self.buffer.push(frame)
        while True:
            try:
                filtered = self.sink.pull()
            except av.BlockingIOError:
                return
            except av.EOFError:
                self.done = True
                return
            if self.source.type == "video":
                filtered.pict_type = PictureType.NONE
            self.out.mux(self.encoder.encode(filtered))

    def finish(self):
        if not self.done:
            if self.graph is not None:
                self.filter(None)
            self.done = True
        self.out.mux(self.encoder.encode(None))


def _copy(inp, out, streams):
    outs = {s.index: out.add_stream_from_template(s) for s in streams}
    for packet in inp.demux(*streams):
        if packet.dts is None:
            continue  # the demuxer's end-of-stream packet
        packet.stream = outs[packet.stream_index]
        out.mux(packet)


def transcode(job, source, destination):
    video, audio = job["video"], job["audio"]
    trim = job["trim"]
    with av.open(source) as inp, av.open(destination, "w", format=job["container"]) as out:
        vin = inp.streams.video[0] if video is not None else None
        ain = inp.streams.audio[0]
        streams = [s for s in (vin, ain) if s is not None]
        if (video is None or video.get("copy")) and audio.get("copy"):
            _copy(inp, out, streams)
            return
        start_us = inp.start_time or 0  # the source's start, as the engine takes times from it
        by_index = {}
        if vin is not None:
            by_index[vin.index] = _Stream(out, vin, video, transcode_jobs.video_filters(video),
                                          start_us)
        by_index[ain.index] = _Stream(out, ain, audio, transcode_jobs.audio_filters(audio, trim),
                                      start_us)
        tb = vin.time_base if vin is not None else None
        if vin is not None:
            rate = vin.average_rate or vin.base_rate or Fraction(30)
            frame_ticks = max(1, round(1 / (rate * tb)))
            start_ticks = round(trim[0] / tb) if trim else 0
            stop_ticks = round(trim[1] / tb) if trim else None
        if trim:
            inp.seek(start_us + int(trim[0] * 1_000_000), backward=True)

        def on_video(stream, frame):
            frame.pts -= round(start_us / 1_000_000 / tb)
            if stop_ticks is not None and frame.pts >= stop_ticks:
                stream.filter(None)  # the first frame at or past the stop ends the filters
                return
            if frame.pts + frame_ticks <= start_ticks:
                return  # over before the start
            frame.pts = max(frame.pts - start_ticks, 0)  # the one on screen at the start
            stream.filter(frame)

        def on_audio(stream, frame):
            frame.pts -= round(start_us / 1_000_000 / stream.source.time_base)
            stream.filter(frame)

        def feed(stream, packet):
            for frame in stream.source.codec_context.decode(packet):
                if stream.source.type == "video":
                    on_video(stream, frame)
                else:
                    on_audio(stream, frame)
                if stream.done:
                    return

        for packet in inp.demux(*streams):
            if packet.dts is None:
                continue
            stream = by_index[packet.stream_index]
            if not stream.done:
                feed(stream, packet)
            if all(s.done for s in by_index.values()):
                break
        for stream in by_index.values():
            if not stream.done:
                feed(stream, None)
            stream.finish()


if __name__ == "__main__":
    transcode_jobs.worker_main(transcode)
