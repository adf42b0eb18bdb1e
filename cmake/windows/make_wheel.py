"""Packs a cross build's package tree as a wheel for Windows (the `wheel` target of
cmake/windows.cmake): <name>-<version>-cp312-cp312-<platform>.whl, with the project's metadata
and entry points from pyproject.toml, as scikit-build-core would pack it on Windows.

    make_wheel.py --pyproject pyproject.toml --package <build>/package --platform win_amd64
                  --out <build>/dist

Every file of the package tree goes in (the .pyd files, the Python modules, their stubs, the
py.typed marker; no __pycache__), in sorted order with a fixed time stamp, so the same tree gives
the same wheel. Standard library only (Python 3.11 or later, for tomllib).
"""

from __future__ import annotations

import argparse
import base64
import hashlib
import re
import sys
import tomllib
import zipfile
from pathlib import Path

EPOCH = (1980, 1, 1, 0, 0, 0)


def record_hash(data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=")
    return "sha256=" + digest.decode("ascii")


def metadata(project: dict) -> str:
    lines = ["Metadata-Version: 2.1", f"Name: {project['name']}",
             f"Version: {project['version']}"]
    if "description" in project:
        lines.append(f"Summary: {project['description']}")
    if "requires-python" in project:
        lines.append(f"Requires-Python: {project['requires-python']}")
    for requirement in project.get("dependencies", []):
        lines.append(f"Requires-Dist: {requirement}")
    return "\n".join(lines) + "\n"


def entry_points(project: dict) -> str | None:
    groups = {}
    if project.get("scripts"):
        groups["console_scripts"] = project["scripts"]
    for group, entries in project.get("entry-points", {}).items():
        groups[group] = entries
    if not groups:
        return None
    text = []
    for group, entries in groups.items():
        text.append(f"[{group}]")
        text += [f"{name} = {target}" for name, target in entries.items()]
        text.append("")
    return "\n".join(text)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--pyproject", type=Path, required=True)
    parser.add_argument("--package", type=Path, required=True, help="the package tree")
    parser.add_argument("--platform", required=True, help="win_amd64 or win32")
    parser.add_argument("--out", type=Path, required=True)
    args = parser.parse_args()

    project = tomllib.loads(args.pyproject.read_text(encoding="utf-8"))["project"]
    name = re.sub(r"[-_.]+", "_", project["name"]).lower()
    version = project["version"]
    tag = f"cp312-cp312-{args.platform}"
    dist_info = f"{name}-{version}.dist-info"
    suffix = ".cp312-" + args.platform + ".pyd"

    files = sorted(p for p in args.package.rglob("*")
                   if p.is_file() and "__pycache__" not in p.parts)
    pyds = [p for p in files if p.name.endswith(".pyd")]
    if not pyds or any(not p.name.endswith(suffix) for p in pyds):
        print(f"make_wheel: expected extension modules named *{suffix} in {args.package}",
              file=sys.stderr)
        return 1

    args.out.mkdir(parents=True, exist_ok=True)
    for old in args.out.glob(f"{name}-*.whl"):
        old.unlink()
    wheel = args.out / f"{name}-{version}-{tag}.whl"
    record = []

    def add(archive: zipfile.ZipFile, arcname: str, data: bytes) -> None:
        info = zipfile.ZipInfo(arcname, EPOCH)
        info.compress_type = zipfile.ZIP_DEFLATED
        info.external_attr = 0o644 << 16
        archive.writestr(info, data)
        record.append(f"{arcname},{record_hash(data)},{len(data)}")

    with zipfile.ZipFile(wheel, "w") as archive:
        for path in files:
            add(archive, path.relative_to(args.package).as_posix(), path.read_bytes())
        add(archive, f"{dist_info}/METADATA", metadata(project).encode())
        add(archive, f"{dist_info}/WHEEL",
            ("Wheel-Version: 1.0\nGenerator: zorbic cmake/windows/make_wheel.py\n"
             f"Root-Is-Purelib: false\nTag: {tag}\n").encode())
        points = entry_points(project)
        if points:
            add(archive, f"{dist_info}/entry_points.txt", points.encode())
        record.append(f"{dist_info}/RECORD,,")
        info = zipfile.ZipInfo(f"{dist_info}/RECORD", EPOCH)
        info.compress_type = zipfile.ZIP_DEFLATED
        info.external_attr = 0o644 << 16
        archive.writestr(info, "\n".join(record) + "\n")
    print(wheel)
    return 0


if __name__ == "__main__":
    sys.exit(main())
