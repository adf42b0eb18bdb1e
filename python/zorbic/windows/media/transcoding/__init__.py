"""Windows.Media.Transcoding: transcoding of media files, streams and media sources."""

import enum

from zorbic._zorbic_windows_media_transcoding import MediaTranscoder, PrepareTranscodeResult

__all__ = [
    "MediaTranscoder",
    "MediaVideoProcessingAlgorithm",
    "PrepareTranscodeResult",
    "TranscodeFailureReason",
]


class TranscodeFailureReason(enum.IntEnum):
    """Why a prepared transcode can't run."""

    NONE = 0
    UNKNOWN = 1
    INVALID_PROFILE = 2
    CODEC_NOT_FOUND = 3


class MediaVideoProcessingAlgorithm(enum.IntEnum):
    """The algorithm that scales and converts video frames."""

    DEFAULT = 0
    MRF_CRF444 = 1
