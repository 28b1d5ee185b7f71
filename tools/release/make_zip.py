#!/usr/bin/env python3
"""Makes the ZIP of one Windows build for the host's installer: what the
build installs (the executable and the documents that CMakeLists.txt names,
each text file a .txt) and BUILDINFO.txt (tools/release/buildinfo.py), in one
folder named after the ZIP, ct2kestrix-2.0-win64/ or -win32/.

    make_zip.py [--exe EXE] BUILD_DIR OUT_DIR

writes OUT_DIR/<name>.zip and prints its path; the name comes from the
build's CMake cache (CT2KESTRIX_PACKAGE_NAME). --exe packs EXE (the build's
executable once signed, tools/release.sh) in place of the build's own
ct2kestrix.exe. Every .txt gets CRLF line ends, whatever the line ends of
its source (LF in git), for Notepad before Windows 10 1809.

The same files give the same bytes: the entries in sorted order, each dated
SOURCE_DATE_EPOCH (which must be set; tools/release/source_date.sh sets it), with
the permissions 0755 for the executable and 0644 for the rest, whatever the
files' own times, owners and modes. The deflated bytes are those of the
zlib that Python uses (Debian 12's zlib 1.2.13); another zlib may compress
differently, though the files inside stay the same.
"""
import os
import pathlib
import subprocess
import sys
import tempfile
import time
import zipfile

import buildinfo

DOS_EPOCH = 315532800  # 1980-01-01 00:00:00 UTC, the earliest time a ZIP entry holds


def crlf(data):
    """Text with CRLF line ends, from LF, CRLF or a mix of them."""
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def main():
    args = sys.argv[1:]
    exe = None
    if args[:1] == ["--exe"] and len(args) > 1:
        exe = pathlib.Path(args[1])
        args = args[2:]
    if len(args) != 2:
        sys.exit(__doc__)
    build_dir, out_dir = args
    if not os.environ.get("SOURCE_DATE_EPOCH", "").isdigit():
        sys.exit("make_zip.py: SOURCE_DATE_EPOCH must be set to the entries' time, in seconds")
    # ZIP times are local times with no zone: the UTC time is written, at
    # even seconds.
    date_time = time.gmtime(max(int(os.environ["SOURCE_DATE_EPOCH"]), DOS_EPOCH))[:6]
    name = buildinfo.package_name(buildinfo.cache_values(build_dir), build_dir)
    zip_path = pathlib.Path(out_dir, name + ".zip")

    with tempfile.TemporaryDirectory(dir=build_dir) as stage:
        subprocess.run(["cmake", "--install", build_dir, "--prefix", stage],
                       check=True, stdout=subprocess.DEVNULL)
        pathlib.Path(stage, "BUILDINFO.txt").write_text(buildinfo.buildinfo(build_dir), encoding="utf-8")
        if exe is not None:
            pathlib.Path(stage, "ct2kestrix.exe").write_bytes(exe.read_bytes())
        files = sorted(p for p in pathlib.Path(stage).rglob("*") if p.is_file())
        temporary = zip_path.with_suffix(".zip.tmp")
        with zipfile.ZipFile(temporary, "w") as archive:
            for path in files:
                relative = path.relative_to(stage).as_posix()
                entry = zipfile.ZipInfo(name + "/" + relative, date_time)
                entry.create_system = 3  # Unix, so that the permissions below are read
                mode = 0o755 if relative.endswith(".exe") else 0o644
                entry.external_attr = (0o100000 | mode) << 16  # a regular file
                entry.compress_type = zipfile.ZIP_DEFLATED
                data = path.read_bytes()
                if relative.endswith(".txt"):
                    data = crlf(data)
                archive.writestr(entry, data, compresslevel=9)
        os.replace(temporary, zip_path)
    print(zip_path)


if __name__ == "__main__":
    main()
