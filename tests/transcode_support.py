"""Tiny real media for the transcode tests, made once per session with the ffmpeg tool, and the
helpers that read what a transcode wrote (ffprobe's JSON) or drive one from start to end.

Clips (each a fraction of a second or about one, small frames):
  av_qvga    320x240 30 fps H.264 (yuv420p, low bit rate) + AAC 48 kHz stereo: what the QVGA
             MP4 profile asks for, so its streams can be copied
  av_wide    480x270 25 fps H.264 + AAC 44.1 kHz mono: needs scaling, a new frame rate and
             resampling for every profile
  video_only 320x240 30 fps H.264, no audio
  tone_wav   1 s of PCM 16-bit 44.1 kHz mono, what the WAV LOW profile asks for
  faststart  av_wide with its index first, so that cutting it keeps the index (for truncation)
  av_long    2 s of av_wide, for progress and cancellation
  av_big     av_long at a high bit rate: larger than what preparing reads of a source, so a
             transcode reads the source while it runs (for read failures mid-way)
"""

import json
import shutil
import struct
import subprocess
from datetime import timedelta
from pathlib import Path

import pytest
from zorbic.windows.media.mediaproperties import (
    AudioEncodingQuality,
    MediaEncodingProfile,
    VideoEncodingQuality,
)
from zorbic.windows.media.transcoding import MediaTranscoder
from zorbic.windows.storage import StorageFile
from zorbic.windows.storage.streams import InMemoryRandomAccessStream

#: The engine's own injection points (standin.delay_next / fail_next): "ReadPacket", entered
#: before each packet is read from the source while transcoding, and "EncodeVideo", before each
#: picture goes to the video encoder. An injected E_OUTOFMEMORY fails there as the engine's own
#: out-of-memory would.
ENGINE = "Zorbic.Standin.FFmpegTranscodeEngine"
MEMORY_STREAM = "Windows.Storage.Streams.InMemoryRandomAccessStream"
FILE_STREAM = "Windows.Storage.Streams.FileRandomAccessStream"

FFMPEG = shutil.which("ffmpeg")
FFPROBE = shutil.which("ffprobe")


def signed(code):
    return code - (1 << 32) if code >= 1 << 31 else code


E_INVALIDARG = signed(0x80070057)
E_ACCESSDENIED = signed(0x80070005)
ERROR_INVALID_DATA = signed(0x8007000D)
ERROR_DISK_FULL = signed(0x80070070)
ERROR_READ_FAULT = signed(0x8007001E)
ERROR_CANCELLED = signed(0x800704C7)

_CLIPS = {
    "av_qvga": (["-f", "lavfi", "-i", "testsrc=duration=1:size=320x240:rate=30",
                 "-f", "lavfi", "-i", "sine=frequency=440:duration=1:sample_rate=48000",
                 "-c:v", "libx264", "-pix_fmt", "yuv420p", "-b:v", "200k",
                 "-c:a", "aac", "-ac", "2", "-b:a", "96k", "-shortest"], "mp4"),
    "av_wide": (["-f", "lavfi", "-i", "testsrc=duration=1:size=480x270:rate=25",
                 "-f", "lavfi", "-i", "sine=frequency=660:duration=1:sample_rate=44100",
                 "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "1",
                 "-shortest"], "mp4"),
    "video_only": (["-f", "lavfi", "-i", "testsrc=duration=0.5:size=320x240:rate=30",
                    "-c:v", "libx264", "-pix_fmt", "yuv420p"], "mp4"),
    "tone_wav": (["-f", "lavfi", "-i", "sine=frequency=440:duration=1:sample_rate=44100",
                  "-c:a", "pcm_s16le", "-ac", "1"], "wav"),
    "faststart": (["-f", "lavfi", "-i", "testsrc=duration=1:size=480x270:rate=25",
                   "-f", "lavfi", "-i", "sine=frequency=660:duration=1:sample_rate=44100",
                   "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
                   "-movflags", "+faststart"], "mp4"),
    "av_long": (["-f", "lavfi", "-i", "testsrc=duration=2:size=480x270:rate=25",
                 "-f", "lavfi", "-i", "sine=frequency=660:duration=2:sample_rate=44100",
                 "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"], "mp4"),
    "av_big": (["-f", "lavfi", "-i", "testsrc=duration=2:size=480x270:rate=25",
                "-f", "lavfi", "-i", "sine=frequency=660:duration=2:sample_rate=44100",
                "-c:v", "libx264", "-pix_fmt", "yuv420p", "-b:v", "3M", "-c:a", "aac",
                "-shortest"], "mp4"),
}


@pytest.fixture(scope="session")
def clips(tmp_path_factory):
    """{name: Path} of the clips above, made once."""
    if FFMPEG is None or FFPROBE is None:
        pytest.fail("the ffmpeg and ffprobe tools are needed (scripts/bootstrap installs them)")
    folder = tmp_path_factory.mktemp("clips")
    made = {}
    for name, (arguments, extension) in _CLIPS.items():
        path = folder / f"{name}.{extension}"
        subprocess.run([FFMPEG, "-loglevel", "error", "-y", *arguments, str(path)], check=True)
        made[name] = path
    return made


def probe(path):
    """ffprobe's view of a file: {"format": {...}, "streams": [...]}."""
    result = subprocess.run(
        [FFPROBE, "-v", "error", "-show_format", "-show_streams", "-of", "json", str(path)],
        capture_output=True, text=True)
    assert result.returncode == 0, f"ffprobe can't read {path}: {result.stderr}"
    return json.loads(result.stdout)


def streams_by_type(path):
    return {s["codec_type"]: s for s in probe(path)["streams"]}


def packet_sizes(path, selector):
    """The sizes of the packets of one stream ("v:0", "a:0"), in order."""
    result = subprocess.run(
        [FFPROBE, "-v", "error", "-select_streams", selector, "-show_entries", "packet=size",
         "-of", "csv=p=0", str(path)], capture_output=True, text=True, check=True)
    return [int(line.strip(",")) for line in result.stdout.split()]


def first_packet_offset(path):
    """Where in the file the first packet of any stream begins (bytes)."""
    result = subprocess.run(
        [FFPROBE, "-v", "error", "-show_entries", "packet=pos", "-of", "csv=p=0", str(path)],
        capture_output=True, text=True, check=True)
    return min(int(line.strip(",")) for line in result.stdout.split() if line.strip(",") != "N/A")


def decoded(path, *arguments):
    """The raw output of decoding `path` with the ffmpeg tool (arguments pick the format)."""
    return subprocess.run([FFMPEG, "-loglevel", "error", "-i", str(path), *arguments, "-"],
                          capture_output=True, check=True).stdout


def make_clips(folder, specs):
    """Makes a clip in `folder` for each name -> ffmpeg arguments of `specs` (an .mp4 each);
    returns name -> path."""
    made = {}
    for name, arguments in specs.items():
        path = folder / f"{name}.mp4"
        subprocess.run([FFMPEG, "-loglevel", "error", "-y", *arguments, str(path)], check=True)
        made[name] = path
    return made


def unknown_codec_wav():
    """A WAV whose format tag no library knows: a container the libraries open, holding a
    stream they can't decode."""
    data = bytes(8000)
    fmt = struct.pack("<HHIIHH", 0x3A7C, 1, 8000, 16000, 2, 16)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt
    body += b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def get_file(path):
    return StorageFile.get_file_from_path_async(str(path)).get()


def memory(content=b""):
    stream = InMemoryRandomAccessStream()
    stream.write_bytes(content)
    return stream


PROFILES = {
    "mp4 qvga": lambda: MediaEncodingProfile.create_mp4(VideoEncodingQuality.QVGA),
    "mp4 vga": lambda: MediaEncodingProfile.create_mp4(VideoEncodingQuality.VGA),
    "m4a high": lambda: MediaEncodingProfile.create_m4a(AudioEncodingQuality.HIGH),
    "mp3 medium": lambda: MediaEncodingProfile.create_mp3(AudioEncodingQuality.MEDIUM),
    "wav low": lambda: MediaEncodingProfile.create_wav(AudioEncodingQuality.LOW),
    "wav auto": lambda: MediaEncodingProfile.create_wav(AudioEncodingQuality.AUTO),
}


def prepare_file(source, destination, profile="mp4 qvga", trim=None, previous=b""):
    """Prepares a transcode of the file `source` into the file `destination` (holding `previous`
    first) with PROFILES[profile], trimmed to `trim` (start, stop in seconds) when given;
    asserts that it can transcode."""
    destination.write_bytes(previous)
    transcoder = MediaTranscoder()
    if trim is not None:
        transcoder.trim_start_time, transcoder.trim_stop_time = (timedelta(seconds=t) for t in trim)
    prepared = transcoder.prepare_file_transcode_async(get_file(source), get_file(destination),
                                                       PROFILES[profile]()).get()
    assert prepared.can_transcode
    return prepared


def run(prepared, progress=None):
    """Runs a prepared result with a progress handler collecting into `progress`; returns the
    action (finished)."""
    action = prepared.transcode_async()
    if progress is not None:
        action.progress = lambda _action, value: progress.append(value)
    action.get()
    return action
