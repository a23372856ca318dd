#!/usr/bin/env python3
"""Packs an installed distribution back into a wheel, from the files its
dist-info RECORD lists (those inside the site folder; scripts outside it are
left out, pip writes its entry points anew), with a fresh RECORD:

    wheel-from-installed.py <distribution> <output folder>

For the offline build check: Debian installs pybind11 (python3-pybind11) as
files, not as a wheel, and pip's isolated build environment takes only
wheels. Prints the wheel's path."""

import base64
import hashlib
import importlib.metadata
import pathlib
import sys
import zipfile


def record_hash(data):
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    dist = importlib.metadata.distribution(sys.argv[1])
    name = dist.metadata["Name"].replace("-", "_")
    version = dist.version
    dist_info = f"{name}-{version}.dist-info"
    files = [f for f in dist.files or [] if not str(f).startswith("..")]
    if not files:
        sys.exit(f"{sys.argv[1]} has no RECORD of its files")
    wheel_text = pathlib.Path(dist.locate_file(f"{dist_info}/WHEEL")).read_text()
    if "Root-Is-Purelib: true" not in wheel_text or "Tag: py3-none-any" not in wheel_text:
        sys.exit(f"{sys.argv[1]} is not a pure-Python py3-none-any distribution")
    out = pathlib.Path(sys.argv[2])
    out.mkdir(parents=True, exist_ok=True)
    wheel = out / f"{name}-{version}-py3-none-any.whl"
    record = []
    with zipfile.ZipFile(wheel, "w", zipfile.ZIP_DEFLATED) as archive:
        for f in sorted(files, key=str):
            path = str(f).replace("\\", "/")
            if path == f"{dist_info}/RECORD":
                continue
            data = pathlib.Path(dist.locate_file(f)).read_bytes()
            archive.writestr(path, data)
            record.append(f"{path},{record_hash(data)},{len(data)}")
        record.append(f"{dist_info}/RECORD,,")
        archive.writestr(f"{dist_info}/RECORD", "\n".join(record) + "\n")
    print(wheel)


if __name__ == "__main__":
    main()
