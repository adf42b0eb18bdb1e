"""Real-world trouble and unusual but valid inputs, made once per session with the ffmpeg tool.

Damaged and awkward sources (each about a second):
  wma_overlap      WMA 2 (wmav2) stereo in Matroska whose packet times overlap: every other
                   packet is stamped 30 ms late, so it reaches into the next one
  aac_damaged      320x240 H.264 + AAC, the first and the tenth audio packet overwritten
                   (the noise bitstream filter): the AAC decoder refuses them
  flac_damaged     FLAC mono in Matroska, its third and sixth packet overwritten
  aac_ruined       AAC in M4A with every packet overwritten: nothing can be decoded
  keyless          320x240 H.264 without its key frames: no picture can be decoded
  av_keyless       keyless with sound: the sound decodes, the picture doesn't
  silent_track     H.264 + an AAC track without a single packet, in MPEG-TS: the track's
                   sample rate and channels can't be known
  rotated_90/180/270  320x240 H.264 (the test pattern) whose display matrix turns it by that
                   many degrees clockwise, the pixels themselves unturned
  surround         6-channel 48 kHz WAV (5.1) with a 1 kHz tone in the centre channel only

Unusual but valid sources (half a second each), UNUSUAL names them with what they have.
"""

import subprocess

import pytest
from transcode_support import FFMPEG, FFPROBE

_LAVFI_VIDEO = ["-f", "lavfi", "-i", "testsrc=duration={d}:size={size}:rate={rate}"]
_LAVFI_TONE = ["-f", "lavfi", "-i", "sine=frequency=440:duration={d}:sample_rate={rate}"]


def _video(size="320x240", rate=25, d=1):
    return [a.format(d=d, size=size, rate=rate) for a in _LAVFI_VIDEO]


def _tone(rate=44100, d=1):
    return [a.format(d=d, rate=rate) for a in _LAVFI_TONE]


def _noise_on(*packets):
    """The noise filter overwriting every byte of the numbered packets (counted from 0)."""
    return "noise=amount=" + "+".join(f"eq(n\\,{n})" for n in packets)


_H264 = ["-c:v", "libx264", "-pix_fmt", "yuv420p"]

# name: (steps, extension); a step is the ffmpeg arguments between the inputs' options and the
# output; "{prev}" in a later step is the previous step's output.
_DAMAGED = {
    "wma_overlap": ([[*_tone(), "-ac", "2", "-c:a", "wmav2", "-b:a", "128k",
                      "-bsf:a", "setts=pts=PTS+mod(N\\,2)*30"]], "mkv"),
    "aac_damaged": ([[*_video(), *_tone(), *_H264, "-c:a", "aac", "-shortest",
                      "-bsf:a", _noise_on(0, 9)]], "mp4"),
    "flac_damaged": ([[*_tone(), "-c:a", "flac", "-bsf:a", _noise_on(2, 5)]], "mkv"),
    "aac_ruined": ([[*_tone(), "-c:a", "aac", "-bsf:a", "noise=amount=1"]], "m4a"),
    "keyless": ([[*_video(), *_H264, "-bsf:v", "noise=drop=key"]], "mp4"),
    "av_keyless": ([[*_video(), *_tone(), *_H264, "-c:a", "aac", "-shortest",
                     "-bsf:v", "noise=drop=key"]], "mp4"),
    "silent_track": ([[*_video(), *_tone(), *_H264, "-c:a", "aac", "-shortest",
                       "-bsf:a", "noise=drop=1", "-f", "mpegts"]], "ts"),
    "surround": ([["-f", "lavfi", "-i",
                   "aevalsrc=0|0|0.5*sin(2*PI*1000*t)|0|0|0:c=5.1:s=48000:d=1",
                   "-c:a", "pcm_s16le"]], "wav"),
}


def _tool_major_version():
    """The ffmpeg tool's major version (5 on Debian 12, 7 on Debian 13), or 0 if unknown."""
    if FFMPEG is None:
        return 0
    first = subprocess.run([FFMPEG, "-version"], capture_output=True, text=True).stdout
    words = first.split()
    try:
        return int(words[2].split(".")[0]) if len(words) > 2 and words[0] == "ffmpeg" else 0
    except ValueError:
        return 0


def _rotated(degrees):
    """Copies the previous step's video with a display matrix that turns it `degrees`
    clockwise: the rotate tag up to FFmpeg 5; from FFmpeg 6 the tag no longer makes a matrix and
    the input option -display_rotation (counter-clockwise degrees) does."""
    if _tool_major_version() >= 6:
        return ["-display_rotation:v:0", str((360 - degrees) % 360), "-i", "{prev}", "-c", "copy"]
    return ["-i", "{prev}", "-c", "copy", "-metadata:s:v:0", f"rotate={degrees}"]


for _degrees in (90, 180, 270):
    _DAMAGED[f"rotated_{_degrees}"] = ([[*_video(rate=30), *_H264], _rotated(_degrees)], "mp4")

# name: (ffmpeg arguments, extension, what the source has: {"video": (w, h) or None,
# "audio": (rate, channels) or None})
UNUSUAL = {
    "mono 8 kHz": ([*_tone(8000, 0.5), "-ac", "1", "-c:a", "pcm_s16le"], "wav",
                   {"video": None, "audio": (8000, 1)}),
    "6 channels": (["-f", "lavfi", "-i", "sine=frequency=300:duration=0.5:sample_rate=48000",
                    "-ac", "6", "-c:a", "pcm_s16le"], "wav", {"video": None, "audio": (48000, 6)}),
    "11.025 kHz 24-bit": ([*_tone(11025, 0.5), "-ac", "2", "-c:a", "pcm_s24le"], "wav",
                          {"video": None, "audio": (11025, 2)}),
    "float": ([*_tone(22050, 0.5), "-ac", "1", "-c:a", "pcm_f32le"], "wav",
              {"video": None, "audio": (22050, 1)}),
    "opus audio only": ([*_tone(48000, 0.5), "-ac", "2", "-c:a", "libopus"], "ogg",
                        {"video": None, "audio": (48000, 2)}),
    "odd frame size": ([*_video("321x241", 25, 0.5), *_tone(44100, 0.5), "-c:v", "libx264",
                        "-pix_fmt", "yuv444p", "-c:a", "aac", "-shortest"], "mp4",
                       {"video": (321, 241), "audio": (44100, 1)}),
    "non-square pixels": ([*_video("352x288", 25, 0.5), "-vf", "setsar=12/11", *_H264], "mp4",
                          {"video": (352, 288), "audio": None}),
    "variable frame rate": ([*_video("320x240", 30, 1),
                             "-vf", "setpts='if(lt(N,15),N*2,30+(N-15))/30/TB'",
                             "-fps_mode", "vfr", *_H264], "mkv",
                            {"video": (320, 240), "audio": None}),
    "mpeg-4 video only": ([*_video("176x144", 15, 0.5), "-c:v", "mpeg4"], "avi",
                          {"video": (176, 144), "audio": None}),
}


def _make(folder, name, steps, extension):
    previous = None
    for number, step in enumerate(steps):
        path = folder / (f"{name}.{extension}" if number == len(steps) - 1
                         else f"{name}.step{number}.{extension}")
        arguments = [str(previous) if a == "{prev}" else a for a in step]
        subprocess.run([FFMPEG, "-loglevel", "error", "-y", *arguments, str(path)], check=True)
        previous = path
    return previous


@pytest.fixture(scope="session")
def media_clips(tmp_path_factory):
    """{name: Path} of the damaged and awkward clips and of the UNUSUAL ones, made once."""
    if FFMPEG is None or FFPROBE is None:
        pytest.fail("the ffmpeg and ffprobe tools are needed (scripts/bootstrap installs them)")
    folder = tmp_path_factory.mktemp("media-clips")
    made = {name: _make(folder, name.replace(" ", "_").replace(".", ""), steps, extension)
            for name, (steps, extension) in _DAMAGED.items()}
    for name, (arguments, extension, _) in UNUSUAL.items():
        made[name] = _make(folder, name.replace(" ", "_").replace(".", ""), [arguments],
                           extension)
    return made
