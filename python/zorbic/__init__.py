"""zorbic: Python projections of Windows Runtime namespaces.

The namespaces live under ``zorbic.windows`` (for example ``zorbic.windows.media.transcoding``);
``zorbic._zorbic`` is the runtime that every projected namespace module shares.

Where the stand-in Windows Runtime stands in for Windows, ``zorbic.standin`` steers it from
tests and ``zorbic.testing`` is a pytest plugin built on it (``pytest -p zorbic.testing``).
``zorbic.transcode`` is the command ``zorbic-transcode``.
"""
