"""The jobs of the transcode benchmark and what the three comparators share about them.

A job is a source clip, an encoding profile of the module and an optional trim; from the
profile follow the settings the module's engine (standin/system/ffmpeg) picks for that source,
and the same settings are spelled out here for the ffmpeg tool's command line and for the PyAV
script: the encoders (libx264, aac, libmp3lame, or stream copy), frame size, frame rate, bit
rates, sample format, and the filter chains the engine builds (ffmpeg_stream_worker.cpp). Kept
to the standard library and JSON-able plain data, so that the module's worker and PyAV's
worker, in their own interpreters, read the same job description from their command line.

Workers (transcode_module_worker.py, transcode_pyav_worker.py) take one of:

    once KEY SECONDS SOURCE DEST
                              one transcode, then exit (the whole-process runs): the job of
                              jobs(SECONDS) with that key; no JSON, so that the process
                              imports what a user's script imports (json and the re module
                              under it cost a fresh interpreter several ms)
    serve                     warm runs: one JSON request a line on standard input
                              ({"job": ..., "source": ..., "destination": ...}), one JSON reply
                              a line on standard output (see serve)
"""

import sys
import time

# The clips, made once by the benchmark with the ffmpeg tool (not timed). Each is `seconds`
# long. "hd1080" and "hd720" are 25 fps, so every video job re-times to the profiles' 30 fps;
# "copy720" is already what the MP4 HD720p profile asks for (H.264 1280x720 30 fps 4:2:0 under
# 8 Mbit/s, AAC 48 kHz stereo under 192 kbit/s), so the engine copies both of its streams.
# The video has a key frame every 2 s (the trim job's seek lands near its start); the audio is
# two tones with a little noise, so that the encoders have something to code.
_AUDIO = "aevalsrc=0.4*sin(2*PI*440*t)+0.05*random(0)|0.4*sin(2*PI*660*t)+0.05*random(1)"

CLIPS = {
    "hd1080": ("1920x1080 25 fps H.264 + 44.1 kHz stereo AAC", "mp4",
               "testsrc2=size=1920x1080:rate=25", 44100,
               ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-b:v", "8M", "-g", "50",
                "-c:a", "aac", "-b:a", "128k"]),
    "hd720": ("1280x720 25 fps H.264 + 44.1 kHz stereo AAC", "mp4",
              "testsrc2=size=1280x720:rate=25", 44100,
              ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-b:v", "4M", "-g", "50",
               "-c:a", "aac", "-b:a", "128k"]),
    "copy720": ("1280x720 30 fps H.264 + 48 kHz stereo AAC", "mp4",
                "testsrc2=size=1280x720:rate=30", 48000,
                ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-b:v", "4M", "-g", "50",
                 "-c:a", "aac", "-b:a", "128k"]),
    "aac": ("44.1 kHz stereo AAC", "m4a", None, 44100, ["-c:a", "aac", "-b:a", "128k"]),
    "wav": ("44.1 kHz stereo 16-bit PCM", "wav", None, 44100, ["-c:a", "pcm_s16le"]),
}


def clip_command(ffmpeg, name, seconds, path):
    """The ffmpeg tool's command that makes clip `name`, `seconds` long, at `path`."""
    _, _, video, rate, codecs = CLIPS[name]
    inputs = []
    if video is not None:
        inputs += ["-f", "lavfi", "-i", f"{video}:duration={seconds:g}"]
    inputs += ["-f", "lavfi", "-i", f"{_AUDIO}:s={rate}:d={seconds:g}"]
    return [ffmpeg, "-loglevel", "error", "-y", *inputs, *codecs, "-shortest", str(path)]


def clip_file(name):
    return f"{name}.{CLIPS[name][1]}"


# The profiles' targets (standin/system/media/encoding_profile.cpp) as the engine carries them
# out: H.264 by libx264 in 4:2:0 at 30 fps; AAC by FFmpeg's own encoder (planar float),
# MP3 by libmp3lame (its first sample format, planar 32-bit), both 48 kHz stereo 192 kbit/s.
def _video(width, height, bitrate):
    return {"codec": "libx264", "width": width, "height": height, "rate": [30, 1],
            "bitrate": bitrate, "pix_fmt": "yuv420p", "scaler": "bilinear"}


def _audio(codec, sample_fmt):
    return {"codec": codec, "rate": 48000, "channels": 2, "layout": "stereo",
            "bitrate": 192000, "sample_fmt": sample_fmt}


_COPY = {"copy": True}


def jobs(seconds):
    """The jobs for clips `seconds` long, in the order they are reported. The trim job cuts the
    second half of its clip (5 to 10 s of a 10 s clip)."""
    start, stop = seconds / 2, seconds
    return [
        {"key": "1080p-720p", "title": "1080p H.264+AAC -> MP4 720p", "clip": "hd1080",
         "profile": ["mp4", "HD720P"], "container": "mp4", "trim": None,
         "video": _video(1280, 720, 8_000_000), "audio": _audio("aac", "fltp")},
        {"key": "720p-vga", "title": "720p -> MP4 VGA", "clip": "hd720",
         "profile": ["mp4", "VGA"], "container": "mp4", "trim": None,
         "video": _video(640, 480, 2_000_000), "audio": _audio("aac", "fltp")},
        {"key": "aac-mp3", "title": "AAC -> MP3", "clip": "aac",
         "profile": ["mp3", "HIGH"], "container": "mp3", "trim": None,
         "video": None, "audio": _audio("libmp3lame", "s32p")},
        {"key": "wav-m4a", "title": "WAV -> M4A", "clip": "wav",
         "profile": ["m4a", "HIGH"], "container": "mp4", "trim": None,
         "video": None, "audio": _audio("aac", "fltp")},
        {"key": "copy", "title": "stream copy (720p30 MP4 -> MP4 720p)", "clip": "copy720",
         "profile": ["mp4", "HD720P"], "container": "mp4", "trim": None,
         "video": _COPY, "audio": _COPY},
        {"key": "trim", "title": f"trim {start:g}-{stop:g} s, 1080p -> 720p", "clip": "hd1080",
         "profile": ["mp4", "HD720P"], "container": "mp4", "trim": [start, stop],
         "video": _video(1280, 720, 8_000_000), "audio": _audio("aac", "fltp")},
    ]


def job_by_key(key, seconds):
    """The job of jobs(seconds) that `key` names (a worker's `once` arguments)."""
    return {job["key"]: job for job in jobs(float(seconds))}[key]


def once_arguments(job, seconds):
    """A worker's arguments for `once` before SOURCE and DEST: the job's key and the clips'
    length (`job` must be one of jobs(seconds))."""
    if job_by_key(job["key"], seconds) != job:
        raise ValueError(f"{job['key']} is not a job of jobs({seconds!r})")
    return ["once", job["key"], repr(float(seconds))]


def is_video_job(job):
    return job["video"] is not None


def output_suffix(job):
    return ".mp3" if job["container"] == "mp3" else ".m4a" if job["video"] is None else ".mp4"


def video_filters(video):
    """The engine's video chain after its frame-accurate trim (the sources have no rotation):
    the picture fitted within the frame size by its shown aspect (even sides), padded and
    centred, square pixels, the profile's frame rate, the encoder's pixel format."""
    w, h = video["width"], video["height"]
    num, den = video["rate"]
    return (f"scale=w='min({w},2*trunc({h}*dar/2+0.001))':h='min({h},2*trunc({w}/dar/2+0.001))'"
            f":flags={video['scaler']},pad={w}:{h}:(ow-iw)/2:(oh-ih)/2,setsar=1,"
            f"fps={num}/{den},format={video['pix_fmt']}")


def audio_filters(audio, trim):
    """The engine's audio chain: its sample-accurate trim (from the source's start; none is
    start 0), resampling stamped by samples with the unscaled mix, the encoder's sample
    format, rate and channels."""
    start = trim[0] if trim else 0.0
    cut = f"atrim=start={start:.6f}" + (f":end={trim[1]:.6f}" if trim else "")
    return (f"{cut},asetpts=PTS-{start:.6f}/TB,aresample={audio['rate']}:async=1"
            f":rematrix_maxval=1000,aformat=sample_fmts={audio['sample_fmt']}"
            f":sample_rates={audio['rate']}:channel_layouts={audio['layout']}")


def split_chain(chain):
    """The filters of a chain, [(name, arguments or None)], as the filter-graph parser splits
    it: at commas outside single quotes."""
    parts, current, quoted = [], [], False
    for c in chain + ",":
        if c == "'":
            quoted = not quoted
        if c == "," and not quoted:
            name, _, args = "".join(current).partition("=")
            parts.append((name, args or None))
            current = []
        else:
            current.append(c)
    return parts


def tool_command(ffmpeg, job, source, destination):
    """The ffmpeg tool doing `job`, with the engine's encoders, settings and filter chains.

    The tool trims its own way, as its users do: `-ss START -to STOP` before the input (a seek
    to the key frame before START, then the decoded frames before START dropped), so its audio
    chain goes without the engine's atrim. `-benchmark` only makes the tool print its own time
    at the end (which needs log level info; -nostats leaves out the running status line).
    """
    command = [ffmpeg, "-hide_banner", "-nostats", "-loglevel", "info", "-benchmark", "-y"]
    trim = job["trim"]
    if trim:
        command += ["-ss", f"{trim[0]:g}", "-to", f"{trim[1]:g}"]
    command += ["-i", str(source)]
    video, audio = job["video"], job["audio"]
    if video is not None:
        command += ["-map", "0:v:0"]
    command += ["-map", "0:a:0"]
    if video is not None:
        if video.get("copy"):
            command += ["-c:v", "copy"]
        else:
            command += ["-vf", video_filters(video), "-c:v", video["codec"],
                        "-b:v", str(video["bitrate"])]
    if audio.get("copy"):
        command += ["-c:a", "copy"]
    else:
        command += ["-af", audio_filters(audio, None), "-c:a", audio["codec"],
                    "-b:a", str(audio["bitrate"])]
    command += ["-f", job["container"], str(destination)]
    return command


def parse_tool_benchmark(stderr_text):
    """The tool's own `-benchmark` wall time (rtime, seconds) from its standard error."""
    for line in stderr_text.splitlines():
        if line.startswith("bench: utime="):
            for field in line.split()[1:]:
                if field.startswith("rtime="):
                    return float(field[len("rtime="):].rstrip("s"))
    return None


def _status_kib(field):
    """A figure of /proc/self/status in KiB (VmRSS, VmHWM); None where there is none."""
    try:
        with open("/proc/self/status", encoding="ascii") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def _reset_peak():
    """Resets this process's peak resident size to its current one (Linux: clear_refs 5);
    False where it can't."""
    try:
        with open("/proc/self/clear_refs", "w", encoding="ascii") as f:
            f.write("5")
        return True
    except OSError:
        return False


def serve(transcode):
    """The warm loop of a worker: `transcode(job, source, destination)` per request line,
    timed from the call to its return, with the process's resident size before it and its
    peak during it (None where the peak can't be reset)."""
    import json

    for line in sys.stdin:
        request = json.loads(line)
        before = _status_kib("VmRSS")
        reset = _reset_peak()
        start = time.perf_counter()
        transcode(request["job"], request["source"], request["destination"])
        elapsed = time.perf_counter() - start
        reply = {"seconds": elapsed, "rss_before_kib": before,
                 "peak_kib": _status_kib("VmHWM") if reset else None}
        sys.stdout.write(json.dumps(reply) + "\n")
        sys.stdout.flush()


def worker_main(transcode, extra=None):
    """A worker's command line (see the top of this file); `extra` maps further modes to
    functions of the remaining arguments."""
    mode, args = sys.argv[1], sys.argv[2:]
    if mode == "once":
        transcode(job_by_key(args[0], args[1]), args[2], args[3])
    elif mode == "serve":
        serve(transcode)
    elif extra and mode in extra:
        extra[mode](*args)
    else:
        raise SystemExit(f"{sys.argv[0]}: unknown mode {mode!r}")
    sys.stdout.flush()
