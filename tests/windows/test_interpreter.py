"""The interpreter and the installed wheel: python.org's CPython 3.12.9 for Windows x64, with
every extension module of the package a .pyd of the installed wheel that imports in it.
(On the stand-in: test_module_import.py, test_runtime_module.py.)"""

import importlib
import importlib.metadata
import sys
import sysconfig
from pathlib import Path

import pytest

EXTENSIONS = [
    "_zorbic",
    "_zorbic_windows_foundation",
    "_zorbic_windows_foundation_collections",
    "_zorbic_windows_media_core",
    "_zorbic_windows_media_mediaproperties",
    "_zorbic_windows_media_transcoding",
    "_zorbic_windows_storage",
    "_zorbic_windows_storage_streams",
]
PACKAGES = [
    "zorbic.windows.foundation",
    "zorbic.windows.foundation.collections",
    "zorbic.windows.media.core",
    "zorbic.windows.media.mediaproperties",
    "zorbic.windows.media.transcoding",
    "zorbic.windows.storage",
    "zorbic.windows.storage.streams",
]


def test_the_interpreter_is_python_orgs_3_12_for_windows_x64():
    assert sys.platform == "win32"
    assert sys.version_info[:2] == (3, 12)
    assert sysconfig.get_platform() == "win-amd64"
    assert sys.maxsize == 2**63 - 1
    assert "MSC v." in sys.version  # python.org's MSVC build, not a mingw one
    assert ".cp312-win_amd64.pyd" in importlib.machinery.EXTENSION_SUFFIXES


@pytest.mark.parametrize("name", EXTENSIONS)
def test_every_extension_module_is_a_pyd_of_the_installed_wheel(name):
    module = importlib.import_module("zorbic." + name)
    path = Path(module.__file__)
    assert path.name == name + ".cp312-win_amd64.pyd"
    assert "site-packages" in [part.lower() for part in path.parts]
    assert type(module.__loader__).__name__ == "ExtensionFileLoader"


@pytest.mark.parametrize("name", PACKAGES)
def test_every_namespace_package_imports(name):
    importlib.import_module(name)


def test_the_wheel_is_installed_with_its_metadata_and_command():
    distribution = importlib.metadata.distribution("zorbic-windows-media-transcoding")
    assert distribution.version == "0.1.0"
    scripts = {e.name: e.value for e in distribution.entry_points if e.group == "console_scripts"}
    assert scripts == {"zorbic-transcode": "zorbic.transcode:main"}
    files = {str(f).replace("\\", "/") for f in distribution.files}
    assert {f"zorbic/{name}.cp312-win_amd64.pyd" for name in EXTENSIONS} <= files
    # No stand-in on Windows: neither its control module nor its stub.
    assert not any("standin" in f for f in files)


def test_the_module_holds_its_two_types_and_its_doc():
    import zorbic._zorbic_windows_media_transcoding as module

    assert module.__doc__ == "Windows.Media.Transcoding"
    assert module.MediaTranscoder.__module__ == "zorbic._zorbic_windows_media_transcoding"
    assert module.PrepareTranscodeResult.__name__ == "PrepareTranscodeResult"


def test_the_stand_ins_control_module_is_absent():
    with pytest.raises(ImportError):
        importlib.import_module("zorbic.standin")
