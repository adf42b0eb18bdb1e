"""Operations to drive in the asynchronous tests: tiny real media and the calls that start
preparing or transcoding it."""

import io
import math
import struct
import wave

from zorbic.windows.media.mediaproperties import AudioEncodingQuality, MediaEncodingProfile
from zorbic.windows.media.transcoding import MediaTranscoder
from zorbic.windows.storage.streams import InMemoryRandomAccessStream

INFO = "Windows.Foundation.IAsyncInfo"
OPERATION = "Windows.Foundation.IAsyncOperation`1"
ACTION = "Windows.Foundation.IAsyncActionWithProgress`1"


def signed(code):
    """A result code as the signed 32-bit value that winerror and HResult carry."""
    return code - (1 << 32) if code >= 1 << 31 else code


E_FAIL = signed(0x80004005)
E_POINTER = signed(0x80004003)
CANCELED = signed(0x800704C7)
UNRAISABLE = signed(0xA0EE4005)
FILE_NOT_FOUND = signed(0x80070002)


def wav_bytes(seconds=0.25, rate=8000):
    """A mono 16-bit sine tone as a WAV file."""
    frames = int(seconds * rate)
    samples = b"".join(
        struct.pack("<h", int(8000 * math.sin(2 * math.pi * 440 * i / rate))) for i in range(frames))
    out = io.BytesIO()
    with wave.open(out, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(samples)
    return out.getvalue()


def media_stream():
    stream = InMemoryRandomAccessStream()
    stream.write_bytes(wav_bytes())
    stream.seek(0)
    return stream


def wav_profile():
    return MediaEncodingProfile.create_wav(AudioEncodingQuality.LOW)


def start_prepare(transcoder=None):
    """A running IAsyncOperation<PrepareTranscodeResult> over in-memory streams."""
    transcoder = transcoder or MediaTranscoder()
    return transcoder.prepare_stream_transcode_async(
        media_stream(), InMemoryRandomAccessStream(), wav_profile())


def prepared_result():
    return start_prepare().get()


def settle(operation, seconds=10.0):
    """Waits for an operation whose completion handler is taken (get() and wait() would assign
    their own) by polling its status; returns the final status."""
    import time

    from zorbic.windows.foundation import AsyncStatus

    deadline = time.monotonic() + seconds
    while operation.status is AsyncStatus.STARTED:
        assert time.monotonic() < deadline, "the operation did not finish"
        time.sleep(0.005)
    return operation.status
