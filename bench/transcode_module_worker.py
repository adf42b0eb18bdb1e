"""The module's side of the transcode benchmark: a job done as a user's script does it, with
Windows.Media.Transcoding and blocking get() calls (no asyncio), in the project's interpreter.

    transcode_module_worker.py once KEY SECONDS SOURCE DEST     (see transcode_jobs.py)
    transcode_module_worker.py serve
    transcode_module_worker.py parallel N KEY SECONDS SOURCE DEST_PREFIX
        N transcodes of JOB at once from N threads of this one process, each into
        DEST_PREFIX.<i>; the process exits when all are done
    transcode_module_worker.py probe WAV_SOURCE
        prints JSON: whether asyncio was imported after the imports, after the first get()
        and after a whole transcode (WAV -> M4A), in this fresh process

Every destination must exist (the benchmark empties it before each run): the script opens it
with StorageFile.get_file_from_path_async, as an existing file.
"""

import sys
from datetime import timedelta

import transcode_jobs  # the standard library only; PyAV's worker imports it too
from zorbic.windows.media.mediaproperties import (
    AudioEncodingQuality,
    MediaEncodingProfile,
    VideoEncodingQuality,
)
from zorbic.windows.media.transcoding import MediaTranscoder
from zorbic.windows.storage import StorageFile


def profile(job):
    kind, quality = job["profile"]
    if kind == "mp4":
        return MediaEncodingProfile.create_mp4(getattr(VideoEncodingQuality, quality))
    if kind == "mp3":
        return MediaEncodingProfile.create_mp3(getattr(AudioEncodingQuality, quality))
    if kind == "m4a":
        return MediaEncodingProfile.create_m4a(getattr(AudioEncodingQuality, quality))
    raise ValueError(f"no profile {kind!r}")


def transcode(job, source, destination):
    transcoder = MediaTranscoder()
    if job["trim"]:
        start, stop = job["trim"]
        transcoder.trim_start_time = timedelta(seconds=start)
        transcoder.trim_stop_time = timedelta(seconds=stop)
    source_file = StorageFile.get_file_from_path_async(source).get()
    destination_file = StorageFile.get_file_from_path_async(destination).get()
    prepared = transcoder.prepare_file_transcode_async(
        source_file, destination_file, profile(job)).get()
    if not prepared.can_transcode:
        raise SystemExit(f"the module can't do {job['key']}: {prepared.failure_reason!r}")
    prepared.transcode_async().get()


def parallel(count, key, seconds, source, prefix):
    import threading

    job = transcode_jobs.job_by_key(key, seconds)
    failures = []

    def one(i):
        try:
            transcode(job, source, f"{prefix}.{i}")
        except BaseException as error:  # reported below; the other runs go on
            failures.append(repr(error))

    threads = [threading.Thread(target=one, args=(i,)) for i in range(int(count))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if failures:
        raise SystemExit(f"{len(failures)} of {count} parallel runs failed: {failures[0]}")


def probe(source):
    import json

    after_import = "asyncio" in sys.modules
    StorageFile.get_file_from_path_async(source).get()
    after_first_get = "asyncio" in sys.modules
    job = transcode_jobs.jobs(1)[3]  # WAV -> M4A: a whole transcode, quickly
    import tempfile

    with tempfile.NamedTemporaryFile(suffix=".m4a") as out:
        transcode(job, source, out.name)
    print(json.dumps({
        "asyncio_after_import": after_import,
        "asyncio_after_first_get": after_first_get,
        "asyncio_after_transcode": "asyncio" in sys.modules}))


if __name__ == "__main__":
    transcode_jobs.worker_main(transcode, {"parallel": parallel, "probe": probe})
