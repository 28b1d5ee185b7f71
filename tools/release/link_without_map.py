#!/usr/bin/env python3
"""Links a Windows build's ct2kestrix.exe again, with the build's own link
command but without the linker map, to OUT (its import library beside it):

    link_without_map.py BUILD_DIR OUT

so that tools/ci/check_release.sh can check that writing the map leaves the
executable's bytes as they are. Reads the command from the build's
CMakeFiles/ct2kestrix.dir/link.txt (CMake's Makefile generator).
"""
import pathlib
import shlex
import subprocess
import sys


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    build_dir, out = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]).resolve()
    lines = (build_dir / "CMakeFiles/ct2kestrix.dir/link.txt").read_text().splitlines()
    link = shlex.split(lines[-1])
    if not any(a.startswith("-Wl,-Map=") for a in link) or "-o" not in link:
        sys.exit("%s: the link command has no -Wl,-Map= or no -o: %s" % (build_dir, lines[-1]))
    command = []
    for arg in link:
        if arg.startswith("-Wl,-Map="):
            continue
        if arg.startswith("-Wl,--out-implib,"):
            arg = "-Wl,--out-implib," + str(out.with_suffix(".dll.a"))
        command.append(arg)
    command[command.index("-o") + 1] = str(out)
    subprocess.run(command, cwd=build_dir, check=True)


if __name__ == "__main__":
    main()
