#!/usr/bin/env python3
"""Writes DIR/SHA256SUMS for the release ZIPs in DIR: each ZIP, then each
SBOM beside them (NAME.zip.cdx.json), then each executable in a ZIP by its
path in the ZIP (ct2kestrix-2.0-win64/ct2kestrix.exe), in the form that
`sha256sum -c` reads. The ZIPs and SBOMs are checked where they lie
(sha256sum -c --ignore-missing SHA256SUMS); the executables once the ZIPs
are unpacked beside SHA256SUMS.

    sha256sums.py DIR
"""
import hashlib
import pathlib
import sys
import zipfile


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    folder = pathlib.Path(sys.argv[1])
    zips = sorted(folder.glob("*.zip"))
    if not zips:
        sys.exit("sha256sums.py: no ZIP in %s" % folder)
    lines = ["%s  %s" % (hashlib.sha256(f.read_bytes()).hexdigest(), f.name)
             for f in zips + sorted(folder.glob("*.zip.cdx.json"))]
    for z in zips:
        with zipfile.ZipFile(z) as archive:
            lines += ["%s  %s" % (hashlib.sha256(archive.read(e)).hexdigest(), e.filename)
                      for e in archive.infolist() if e.filename.endswith(".exe")]
    (folder / "SHA256SUMS").write_text("".join(line + "\n" for line in lines))


if __name__ == "__main__":
    main()
