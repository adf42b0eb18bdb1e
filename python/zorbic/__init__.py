"""zorbic: Python projections of Windows Runtime namespaces.

The namespaces live under ``zorbic.windows`` (for example ``zorbic.windows.media.transcoding``);
``zorbic._zorbic`` is the runtime that every projected namespace module shares.
"""
