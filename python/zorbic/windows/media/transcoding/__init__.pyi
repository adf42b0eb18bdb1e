import enum

from zorbic._zorbic_windows_media_transcoding import (
    MediaTranscoder as MediaTranscoder,
    PrepareTranscodeResult as PrepareTranscodeResult,
)

__all__ = [
    "MediaTranscoder",
    "MediaVideoProcessingAlgorithm",
    "PrepareTranscodeResult",
    "TranscodeFailureReason",
]

class TranscodeFailureReason(enum.IntEnum):
    NONE = 0
    UNKNOWN = 1
    INVALID_PROFILE = 2
    CODEC_NOT_FOUND = 3

class MediaVideoProcessingAlgorithm(enum.IntEnum):
    DEFAULT = 0
    MRF_CRF444 = 1
