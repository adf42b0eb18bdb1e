"""Which of a source's video streams a transcode makes its video from: the largest picture, the
first of those on a tie, never an attached picture (cover art), whatever order the streams come
in. Each stream of a clip is one solid colour, so the output's colour names the stream chosen."""

import pytest
from transcode_support import (
    decoded,
    make_clips,
    prepare_file,
    streams_by_type,
)


def _colour(name, size):
    return ["-f", "lavfi", "-i", f"color=c={name}:size={size}:rate=25:duration=1"]


_H264 = ["-c:v", "libx264", "-pix_fmt", "yuv420p"]
# Stream 1 an attached picture (one JPEG frame), larger than the video beside it.
_COVER = ["-c:v:1", "mjpeg", "-frames:v:1", "1", "-disposition:v:1", "attached_pic"]
_TONE = ["-f", "lavfi", "-i", "sine=frequency=440:duration=1"]

# name: (ffmpeg arguments, the colour the output's video must have; None: no video)
_CASES = {
    "small_then_large": ([*_colour("red", "160x120"), *_colour("blue", "320x240"),
                          "-map", "0", "-map", "1", *_H264], "blue"),
    "large_then_small": ([*_colour("blue", "320x240"), *_colour("red", "160x120"),
                          "-map", "0", "-map", "1", *_H264], "blue"),
    "a_tie": ([*_colour("blue", "240x180"), *_colour("red", "240x180"),
               "-map", "0", "-map", "1", *_H264], "blue"),
    "beside_a_cover": ([*_colour("blue", "160x120"), *_colour("red", "640x480"),
                        "-map", "0", "-map", "1", "-c:v:0", "libx264", "-pix_fmt:v:0", "yuv420p",
                        *_COVER], "blue"),
    "only_a_cover": ([*_TONE, *_colour("red", "640x480"), "-map", "0", "-map", "1",
                      "-c:a", "aac", "-c:v", "mjpeg", "-frames:v", "1",
                      "-disposition:v", "attached_pic"], None),
}

_RGB = {"red": (255, 0, 0), "blue": (0, 0, 255)}


@pytest.fixture(scope="module")
def choice_clips(tmp_path_factory):
    folder = tmp_path_factory.mktemp("stream_choice")
    return make_clips(folder, {name: arguments for name, (arguments, _) in _CASES.items()})


def first_picture_rgb(path):
    """The mean colour of the first picture of `path`'s video, as (r, g, b)."""
    pixel = decoded(path, "-frames:v", "1", "-vf", "scale=1:1", "-f", "rawvideo",
                    "-pix_fmt", "rgb24")
    return tuple(pixel[:3])


@pytest.mark.parametrize("clip", list(_CASES))
def test_the_video_is_made_from_the_largest_picture_never_a_cover(choice_clips, tmp_path, clip):
    out = tmp_path / "out.mp4"
    prepare_file(choice_clips[clip], out, "mp4 qvga").transcode_async().get()
    streams = streams_by_type(out)
    expected = _CASES[clip][1]
    if expected is None:
        assert "video" not in streams and "audio" in streams
        return
    assert (streams["video"]["width"], streams["video"]["height"]) == (320, 240)
    rgb = first_picture_rgb(out)
    assert all(abs(got - want) <= 40 for got, want in zip(rgb, _RGB[expected])), (rgb, expected)
