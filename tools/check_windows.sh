#!/usr/bin/env bash
# The Windows executable: cross-builds ct2kestrix.exe with MinGW-w64 in
# build-all/windows, checks that it needs no DLL beside it, runs every test
# under Wine, checks that it writes the same files as the Linux build for the
# same logs, and makes the ZIP for the host's installer. Installs what the
# machine lacks (as root, with apt-get).
#
#   check_windows.sh [LINUX_EXECUTABLE]
#
# The Linux executable defaults to build-all/native/ct2kestrix (the native
# suite of tools/test_all.sh), brought up to date here.
set -euo pipefail
linux_exe=${1:+$(realpath "$1")}
cd "$(dirname "$0")/.."
top=$PWD
out=$top/build-all
build=$out/windows
jobs=$(nproc 2>/dev/null || echo 2)
start=$SECONDS
timings=()

step() {  # step NAME COMMAND...: runs a step and notes its wall time
  local name=$1 begin=$SECONDS
  shift
  echo "== windows: $name"
  "$@"
  timings+=("$(printf '  %-28s %4d s' "$name" $((SECONDS - begin)))")
}

# --- Debian packages: the cross compiler, Wine, GoogleTest's sources, and
# what the Linux build needs.
step "packages" bash tools/install_packages.sh \
  cmake g++ libgtest-dev googletest python3 g++-mingw-w64-x86-64-posix wine64

# Debian's wine64 puts its launcher outside PATH.
wine=
for f in $(dpkg -L wine64 2>/dev/null); do
  [[ $f == */bin/wine64 || $f == */lib/wine/wine64 ]] && [[ -f $f && -x $f ]] && wine=$f && break
done
[[ -n $wine ]] || wine=$(command -v wine64 || command -v wine || true)
if [[ -z $wine || ! -x $wine ]]; then
  echo "no Wine launcher found" >&2
  exit 1
fi
wineserver=$(dirname "$wine")/wineserver
[[ -x $wineserver ]] || wineserver=$(command -v wineserver) || {
  echo "no wineserver found" >&2
  exit 1
}

# --- Cross build.
configure() {
  cmake -S "$top" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-x86_64.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DWINE_EXECUTABLE="$wine" >/dev/null
}
step "configure" configure
step "build" cmake --build "$build" -j"$jobs"

# Only Windows' own DLLs may be imported: everything else is linked in.
check_imports() {  # check_imports EXE...
  local exe dlls
  for exe in "$@"; do
    dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | awk '/DLL Name:/ {print $3}')
    echo "$(basename "$exe") imports: $(tr '\n' ' ' <<<"$dlls")"
    if grep -viqE '^(kernel32|msvcrt|user32|advapi32|shell32|ole32|ws2_32|ntdll)\.dll$' <<<"$dlls"; then
      echo "$exe needs a DLL that Windows does not have" >&2
      return 1
    fi
  done
}
step "imports" check_imports "$build/ct2kestrix.exe"

# --- Wine: a prefix of our own, quiet, no Mono/Gecko installers. The server
# is started and the prefix made before any test, with no output: otherwise
# the first test sees the setup messages and every run whose output is
# captured waits for the server to let go of its pipe.
export WINEPREFIX
WINEPREFIX=$(mktemp -d /tmp/ct2kestrix-wine.XXXXXX)
export WINEDEBUG=-all,err+module
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY
cleanup() {
  "$wineserver" -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
warm_up() {
  "$wineserver" -p </dev/null >/dev/null 2>&1
  "$wine" wineboot -i </dev/null >/dev/null 2>&1
}
step "wine prefix" warm_up
step "tests under wine" ctest --test-dir "$build" --output-on-failure -j"$jobs"

# --- The package, checked for what it holds and for what the packaged
# (stripped) executable needs.
package() {
  rm -f "$build"/ct2kestrix-*-win64.zip
  (cd "$build" && cpack >/dev/null)
  local zip
  zip=$(ls "$build"/ct2kestrix-*-win64.zip)
  rm -rf "$build/package"
  python3 - "$zip" "$build/package" <<'EOF'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    files = sorted(n.split("/", 1)[1] for n in z.namelist() if not n.endswith("/"))
    if files != ["README.md", "ct2kestrix.exe"]:
        sys.exit("the ZIP holds %s, not README.md and ct2kestrix.exe" % files)
    z.extractall(sys.argv[2])
EOF
  packaged_exe=$(ls "$build"/package/*/ct2kestrix.exe)
  check_imports "$packaged_exe"
  echo "$zip: $(stat -c %s "$zip") bytes"
}
step "package" package

# --- The same logs through both executables: the same output files, bytes
# for bytes, the same messages and exit status.
native() {
  if [[ -z $linux_exe ]]; then
    [[ -f $out/native/CMakeCache.txt ]] ||
      cmake -S "$top" -B "$out/native" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$out/native" -j"$jobs" --target ct2kestrix
    linux_exe=$out/native/ct2kestrix
  fi
}
step "linux executable" native

compare() {
  local marker
  marker=$(sed -n 's/^CT2KESTRIX_MARKER:STRING=//p' "$build/CMakeCache.txt")
  python3 - "$top" "$build/same-output" "$marker" "$linux_exe" "$wine" "$packaged_exe" <<'EOF'
import concurrent.futures, os, pathlib, random, shutil, subprocess, sys

top, work, marker, linux_exe, wine, windows_exe = sys.argv[1:]
sys.path.insert(0, os.path.join(top, "tools"))
import make_ctlog as ct

work = pathlib.Path(work)
shutil.rmtree(work, ignore_errors=True)
logs = {}  # log name -> bytes

# The bundled samples.
for path in sorted(pathlib.Path(top, "samples").glob("*.bin")):
    logs[path.stem] = path.read_bytes()

# Generated logs of every version and contest (and, for 8 and 9, contest
# codes beyond the table), every mode code, more than 100 QSOs each.
for version in (7, 8, 9):
    for contest in list(range(len(ct.CONTESTS))) + ([18, 40] if version != 7 else []):
        mode = contest % 6
        logs["gen_v%d_c%d" % (version, contest)] = ct.sample_bytes(
            version, contest, mode, 150, 1000 * version + contest)

# Records of random bytes: any band, mode, frequency and time, texts with
# any byte in them, and a partial record at the end.
rng = random.Random(20240521)
def noise(size):
    return bytes(rng.getrandbits(8) for _ in range(size))
for contest in (0, 7, 8, 9, 11, 15, 20):
    mode = contest % 6
    logs["random_v8_c%d" % contest] = (ct.v8_header("CT 8.22", "N0CALL", contest, mode)
                                       + noise(50 * 400 + 17))
    logs["random_v9_c%d" % contest] = (ct.v8_header("CT 9.10", "N0CALL", contest, mode, noise(3072))
                                       + noise(50 * 400 + 33))
for contest, mode in (("CQWW", "CW"), ("SS", "SSB"), ("VHF", "FM"), ("FD", "RTY"), ("XYZ", "??")):
    logs["random_v7_%s" % contest] = (ct.v7_header("7.26", "N0CALL", contest, mode)
                                      + noise(37 * 400 + 20))

def run(command, folder, name):
    """Exit status, console text after the banner, and the output file."""
    process = subprocess.run(command + [marker, name], cwd=folder, capture_output=True, timeout=120)
    # The Windows console writes its text with CR LF; the files must not differ.
    stdout = process.stdout.replace(b"\r\n", b"\n").split(b"\n", 3)[-1]
    stderr = process.stderr.replace(b"\r\n", b"\n")
    output = folder / (name + ".c2k")
    return process.returncode, stdout, stderr, output.read_bytes() if output.exists() else None

def both(name):
    return name, (run([linux_exe], work / "linux", name),
                  run([wine, windows_exe], work / "windows", name))

for label in ("linux", "windows"):
    (work / label).mkdir(parents=True)
    for name, data in logs.items():
        (work / label / (name + ".bin")).write_bytes(data)

failed = []
lines = 0
with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
    for name, (linux, windows) in pool.map(both, logs):
        if linux[0] != 0 or linux[3] is None:
            failed.append("%s: the Linux build did not convert it (exit %d)" % (name, linux[0]))
        for what, index in (("exit status", 0), ("standard output", 1), ("standard error", 2),
                            ("output file", 3)):
            if linux[index] != windows[index]:
                failed.append("%s: %s differs" % (name, what))
        lines += (linux[3] or b"").count(b"\r\n")
if failed:
    print("\n".join(failed))
    print("the logs and both outputs are in %s" % work)
    sys.exit(1)
print("%d logs, %d lines: the Windows and Linux executables wrote the same bytes" % (len(logs), lines))
EOF
}
step "same output as linux" compare

echo "== windows: passed in $((SECONDS - start)) s"
printf '%s\n' "${timings[@]}"
