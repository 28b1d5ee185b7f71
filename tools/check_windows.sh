#!/usr/bin/env bash
# The Windows executables, 64-bit (x86_64) and 32-bit (i686): cross-builds
# each with MinGW-w64 in its own folder (build-all/windows64,
# build-all/windows32), checks that it needs no DLL beside it, that Windows 7
# can start it and that it carries its version information and manifest,
# runs every test under Wine (the 64-bit build on a 64-bit Windows, the
# 32-bit build on a 32-bit one), checks that both write the same files as the
# Linux build for the same logs, and makes the two ZIPs for the host's
# installer. Installs what the machine lacks (as root, with apt-get).
#
#   check_windows.sh [LINUX_EXECUTABLE]
#
# The Linux executable defaults to build-all/native/ct2kestrix (the native
# suite of tools/test_all.sh), brought up to date here. The Wine prefixes
# (build-all/wine64, build-all/wine32) are kept for the next run.
#
# 32-bit Wine is a 32-bit Linux program. On a kernel that runs none (Linux
# started with ia32_emulation=off) the 32-bit executable is built and
# checked but cannot run; its arithmetic is tested instead by the whole
# native suite built to compute as it does, with x87 instructions
# (build-all/x87), and that build's output is compared with the others.
set -euo pipefail
linux_exe=${1:+$(realpath "$1")}
cd "$(dirname "$0")/.."
top=$PWD
out=$top/build-all
mkdir -p "$out"
jobs=$(nproc 2>/dev/null || echo 2)
bits_all=(64 32)
start=$SECONDS
step_label=windows
source tools/steps.sh

# Whether this kernel runs 32-bit programs: the smallest i386 Linux program,
# exit(0), tried once.
runs_32bit_programs() {
  local probe status=0
  probe=$(mktemp "$out/i386-probe.XXXXXX")
  python3 - "$probe" <<'EOF'
import struct, sys
code = bytes([0x31, 0xDB, 0x31, 0xC0, 0x40, 0xCD, 0x80])  # xor ebx,ebx; xor eax,eax; inc eax; int 0x80
base, header, entry_size = 0x08048000, 52, 32
size = header + entry_size + len(code)
elf = (b"\x7fELF\x01\x01\x01" + bytes(9)
       + struct.pack("<HHIIIIIHHHHHH", 2, 3, 1, base + header + entry_size, header, 0, 0,
                     header, entry_size, 1, 0, 0, 0)
       + struct.pack("<8I", 1, 0, base, base, size, size, 5, 0x1000) + code)
open(sys.argv[1], "wb").write(elf)
EOF
  chmod +x "$probe"
  "$probe" 2>/dev/null || status=1
  rm -f "$probe"
  return $status
}
wine_bits=(64)
wine32_package=()
if runs_32bit_programs; then
  wine_bits+=(32)
  wine32_package=(wine32:i386)
else
  no_wine32="skipped: this kernel runs no 32-bit programs"
  echo "!! windows: this kernel runs no 32-bit programs, so no 32-bit Wine: the 32-bit"
  echo "!! executable is built and checked, and its arithmetic tested in build-all/x87"
fi

# --- Debian packages: both cross compilers, 64-bit Wine and (where it can
# run) the 32-bit Wine of Debian's i386 architecture, GoogleTest's sources,
# pefile for reading the executables back, and what the Linux build needs.
step "packages" bash tools/install_packages.sh \
  cmake g++ libgtest-dev googletest python3 python3-pefile \
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine64 "${wine32_package[@]}"

# Debian puts its Wine launchers outside PATH, in /usr/lib/wine; one server
# (libwine's wineserver) serves both.
package_file() {  # package_file PACKAGE REGEX: its first installed file that matches
  local files
  files=$(dpkg -L "$1")
  grep -m1 -E "$2" <<<"$files" || true
}
declare -A triple=([64]=x86_64-w64-mingw32 [32]=i686-w64-mingw32)
declare -A toolchain=([64]=mingw-w64-x86_64.cmake [32]=mingw-w64-i686.cmake)
declare -A wine=([64]=$(package_file wine64 '/wine64$'))
[[ -z ${wine32_package[*]} ]] || wine[32]=$(package_file wine32:i386 '/wine/wine$')
wineserver=$(package_file libwine:amd64 '/wineserver$')
for f in "${wine[@]}" "$wineserver"; do
  [[ -n $f && -x $f ]] || { echo "no Wine launcher or server found (${wine[*]} $wineserver)" >&2; exit 1; }
done
build_dir() { echo "$out/windows$1"; }

# --- Wine: a prefix for each, a 64-bit and a 32-bit Windows, quiet, no
# Mono/Gecko installers, kept in build-all/ for the next run. A prefix is
# made or brought up to date before any test; making it goes on after
# wineboot returns, and `wineserver -w` waits for it. Then a persistent
# server and Wine's own services are started with no output: otherwise the
# first test starts them, and every run whose output is captured waits for
# them to let go of its pipe.
export WINEDEBUG=-all,err+module
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WINEPREFIX WINEARCH
with_wine() {  # with_wine BITS COMMAND...: runs a command in that Wine's prefix
  local bits=$1
  shift
  WINEPREFIX=$out/wine$bits WINEARCH=win$bits "$@"
}
prefix() {  # prefix BITS
  local bits=$1
  with_wine "$bits" "${wine[$bits]}" wineboot -i </dev/null >/dev/null 2>&1
  with_wine "$bits" "$wineserver" -w
  with_wine "$bits" "$wineserver" -p </dev/null >/dev/null 2>&1
  with_wine "$bits" "${wine[$bits]}" wineboot </dev/null >/dev/null 2>&1
}
cleanup() {
  [[ -z ${prefixes_made:-} ]] || kill "$prefixes_made" 2>/dev/null || true
  for bits in "${wine_bits[@]}"; do
    with_wine "$bits" "$wineserver" -k >/dev/null 2>&1 || true
  done
}
trap cleanup EXIT
# The prefixes are made while the executables build: most of that time
# Wine waits, not computes.
prefixes() {
  local bits pids=() status=0
  for bits in "${wine_bits[@]}"; do
    prefix "$bits" &
    pids+=($!)
  done
  for bits in "${pids[@]}"; do
    wait "$bits" || status=1
  done
  return $status
}
prefixes >"$out/wine-prefixes.log" 2>&1 &
prefixes_made=$!

# --- Cross builds.
# An executable that cannot run here is built without its tests.
cross_build() {  # cross_build BITS
  local bits=$1 testing=OFF
  [[ -z ${wine[$bits]:-} ]] || testing=ON
  cmake -S "$top" -B "$(build_dir "$bits")" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/${toolchain[$bits]}" \
        -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=$testing -DWINE_EXECUTABLE="${wine[$bits]:-}" >/dev/null
  cmake --build "$(build_dir "$bits")" -j"$jobs"
}
for bits in "${bits_all[@]}"; do
  step "build $bits-bit" cross_build "$bits"
done

# Only Windows' own DLLs may be imported: everything else is linked in.
check_imports() {  # check_imports BITS EXE...
  local bits=$1 exe dlls
  shift
  for exe in "$@"; do
    dlls=$("${triple[$bits]}-objdump" -p "$exe" | awk '/DLL Name:/ {print $3}')
    echo "$(basename "$exe") ($bits-bit) imports: $(tr '\n' ' ' <<<"$dlls")"
    if grep -viqE '^(kernel32|msvcrt|user32|advapi32|shell32|ole32|ws2_32|ntdll)\.dll$' <<<"$dlls"; then
      echo "$exe needs a DLL that Windows does not have" >&2
      return 1
    fi
  done
}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$(build_dir 64)/CMakeCache.txt")
# Windows 7 can start it; the version information and the manifest.
check_exe() {  # check_exe BITS EXE
  check_imports "$1" "$2"
  # pefile comes from Debian's python3-pefile: Debian's own Python reads it,
  # whichever python3 comes first on PATH.
  /usr/bin/python3 tools/check_windows_exe.py "$2" "$1" "$version"
}
for bits in "${bits_all[@]}"; do
  step "executable $bits-bit" check_exe "$bits" "$(build_dir "$bits")/ct2kestrix.exe"
done

wait_for_prefixes() {
  wait "$prefixes_made" || { cat "$out/wine-prefixes.log"; return 1; }
}
step "wine prefixes" wait_for_prefixes

# Every test of both builds, the two at the same time: each test run spends
# much of its time waiting for Wine.
tests_under_wine() {
  local bits status=0
  declare -A pid
  for bits in "${wine_bits[@]}"; do
    with_wine "$bits" ctest --test-dir "$(build_dir "$bits")" --output-on-failure -j"$jobs" \
      >"$(build_dir "$bits")/ctest.log" 2>&1 &
    pid[$bits]=$!
  done
  for bits in "${wine_bits[@]}"; do
    echo "-- $bits-bit:"
    if wait "${pid[$bits]}"; then
      grep -E 'tests passed|Total Test time' "$(build_dir "$bits")/ctest.log"
    else
      cat "$(build_dir "$bits")/ctest.log"
      status=1
    fi
  done
  return $status
}
step "tests under wine" tests_under_wine

# Where the 32-bit executable cannot run: the whole native suite computing as
# it does, double arithmetic on the x87 unit with its 64-bit significand.
x87_exe=
x87_suite() {
  cmake -S "$top" -B "$out/x87" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-mfpmath=387 >/dev/null
  cmake --build "$out/x87" -j"$jobs"
  ctest --test-dir "$out/x87" --output-on-failure -j"$jobs"
  x87_exe=$out/x87/ct2kestrix
}
[[ -z ${no_wine32:-} ]] || step "x87 arithmetic (32-bit)" x87_suite

# --- The packages, checked for what they hold and for what the packaged
# (stripped) executable needs and carries.
declare -A packaged_exe
package() {  # package BITS
  local bits=$1 dir zip
  dir=$(build_dir "$bits")
  zip=$dir/ct2kestrix-$version-win$bits.zip
  rm -f "$dir"/ct2kestrix-*.zip
  # The release's own ZIP maker (tools/release.sh), entries dated as there.
  (source tools/source_date.sh && python3 tools/make_zip.py "$dir" "$dir" >/dev/null)
  [[ -f $zip ]] || { echo "tools/make_zip.py did not make $zip" >&2; return 1; }
  rm -rf "$dir/package"
  python3 - "$zip" "$dir/package" <<'EOF'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    files = sorted(n.split("/", 1)[1] for n in z.namelist() if not n.endswith("/"))
    if files != ["CHANGELOG.md", "LICENSE", "README.md", "ct2kestrix.exe"]:
        sys.exit("the ZIP holds %s, not CHANGELOG.md, LICENSE, README.md and ct2kestrix.exe" % files)
    z.extractall(sys.argv[2])
EOF
  packaged_exe[$bits]=$(ls "$dir"/package/*/ct2kestrix.exe)
  check_exe "$bits" "${packaged_exe[$bits]}" >/dev/null
  echo "$zip: $(stat -c %s "$zip") bytes"
}
for bits in "${bits_all[@]}"; do
  step "package $bits-bit" package "$bits"
done

# --- The same logs through the Linux executable and both Windows ones: the
# same output files, byte for byte, the same messages and exit status.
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
  local marker bits windows=()
  marker=$(sed -n 's/^CT2KESTRIX_MARKER:STRING=//p' "$(build_dir 64)/CMakeCache.txt")
  for bits in "${wine_bits[@]}"; do
    windows+=("win$bits" "$out/wine$bits" "${wine[$bits]}" "${packaged_exe[$bits]}")
  done
  [[ -z $x87_exe ]] || windows+=("x87" "" "" "$x87_exe")
  python3 - "$top" "$out/windows-same-output" "$marker" "$linux_exe" "${windows[@]}" <<'EOF'
import concurrent.futures, os, pathlib, random, shutil, subprocess, sys

top, work, marker, linux_exe = sys.argv[1:5]
# label -> (Wine prefix, Wine launcher, executable); no launcher for the x87
# build, a Linux executable.
windows = {sys.argv[i]: sys.argv[i + 1:i + 4] for i in range(5, len(sys.argv), 4)}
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

def run(label, name):
    """Exit status, console text after the banner, and the output file."""
    folder = work / label
    if label == "linux":
        command, env = [linux_exe], None
    else:
        prefix, wine, exe = windows[label]
        command, env = ([wine, exe], dict(os.environ, WINEPREFIX=prefix)) if wine else ([exe], None)
    process = subprocess.run(command + [marker, name], cwd=folder, env=env,
                             capture_output=True, timeout=120)
    # The Windows console writes its text with CR LF; the files must not differ.
    stdout = process.stdout.replace(b"\r\n", b"\n").split(b"\n", 3)[-1]
    stderr = process.stderr.replace(b"\r\n", b"\n")
    output = folder / (name + ".c2k")
    return process.returncode, stdout, stderr, output.read_bytes() if output.exists() else None

labels = ["linux"] + list(windows)
for label in labels:
    (work / label).mkdir(parents=True)
    for name, data in logs.items():
        (work / label / (name + ".bin")).write_bytes(data)

failed = []
lines = 0
with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
    runs = {(label, name): pool.submit(run, label, name) for name in logs for label in labels}
    for name in logs:
        linux = runs["linux", name].result()
        if linux[0] != 0 or linux[3] is None:
            failed.append("%s: the Linux build did not convert it (exit %d)" % (name, linux[0]))
        for label in windows:
            result = runs[label, name].result()
            for what, index in (("exit status", 0), ("standard output", 1), ("standard error", 2),
                                ("output file", 3)):
                if linux[index] != result[index]:
                    failed.append("%s: %s differs on %s" % (name, what, label))
        lines += (linux[3] or b"").count(b"\r\n")
if failed:
    print("\n".join(failed))
    print("the logs and every output are in %s" % work)
    sys.exit(1)
print("%d logs, %d lines: the %s and Linux executables wrote the same bytes"
      % (len(logs), lines, ", ".join(windows)))
EOF
}
step "same output as linux" compare

echo "== windows: passed in $((SECONDS - start)) s"
print_step_times
[[ -z ${no_wine32:-} ]] || printf '  %-30s %s\n' "32-bit runs under wine" "$no_wine32"
