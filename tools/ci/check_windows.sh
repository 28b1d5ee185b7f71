#!/usr/bin/env bash
# The Windows executables, 64-bit (x86_64) and 32-bit (i686): cross-builds
# each with MinGW-w64 in its own folder (the presets windows64 and windows32
# of CMakePresets.json, in build-all/windows64 and build-all/windows32),
# checks that it needs no DLL beside it, that Windows 7
# can start it and that it carries its version information and manifest,
# runs every test under Wine (the 64-bit build on a 64-bit Windows, the
# 32-bit build on a 32-bit one; no case of the whole runs may skip itself
# but those for a Linux executable), checks that both write the same files
# as the Linux build for the same logs, and makes the two ZIPs for the
# host's installer. Installs what the machine lacks (as root, with apt-get).
#
#   check_windows.sh [LINUX_EXECUTABLE]
#
# The Linux executable defaults to build-all/native/ct2kestrix (the native
# suite of tools/test_all.sh), brought up to date here; the whole runs
# start it beside the Windows one too. The Wine prefixes (build-all/wine64,
# build-all/wine32) are kept for the next run; beside each, a copy of it
# made anew each run (build-all/wine64-other, hard links), whose own Wine
# server knows nothing of the first's, for the whole runs of two hosts on
# one folder.
#
# 32-bit Wine is a 32-bit Linux program. On a kernel that runs none (Linux
# started with ia32_emulation=off) the 32-bit executable is built and
# checked but cannot run. Its code is run as 32-bit code by the i686 cross
# suite instead (tools/ci/check_cross.sh i686, under qemu-i386): the same word
# sizes and the same x87 arithmetic, from the same GCC, checked there.
set -euo pipefail
linux_exe=${1:+$(realpath "$1")}
cd "$(dirname "$0")/../.."
top=$PWD
out=$top/build-all
mkdir -p "$out"
jobs=$(nproc 2>/dev/null || echo 2)
bits_all=(64 32)
start=$SECONDS
step_label=windows
source tools/ci/steps.sh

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
  echo "!! executable is built and checked; its code runs in tools/ci/check_cross.sh i686"
fi

# --- Debian packages: both cross compilers, 64-bit Wine and (where it can
# run) the 32-bit Wine of Debian's i386 architecture, GoogleTest's sources,
# pefile for reading the executables back, pytest for the whole runs, and
# what the Linux build needs.
step "packages" bash tools/ci/install_packages.sh \
  cmake g++ libgtest-dev googletest python3 python3-pefile python3-pytest \
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine64 "${wine32_package[@]}"

# Debian puts its Wine launchers outside PATH, in /usr/lib/wine; one server
# (libwine's wineserver) serves both.
package_file() {  # package_file PACKAGE REGEX: its first installed file that matches
  local files
  files=$(dpkg -L "$1")
  grep -m1 -E "$2" <<<"$files" || true
}
declare -A triple=([64]=x86_64-w64-mingw32 [32]=i686-w64-mingw32)
declare -A wine=([64]=$(package_file wine64 '/wine64$'))
[[ -z ${wine32_package[*]} ]] || wine[32]=$(package_file wine32:i386 '/wine/wine$')
wineserver=$(package_file libwine:amd64 '/wineserver$')
for f in "${wine[@]}" "$wineserver"; do
  [[ -n $f && -x $f ]] || { echo "no Wine launcher or server found (${wine[*]} $wineserver)" >&2; exit 1; }
done
build_dir() { echo "$out/windows$1"; }  # the preset's binary folder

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
other_prefix() { echo "$out/wine$1-other"; }  # other_prefix BITS
cleanup() {
  [[ -z ${prefixes_made:-} ]] || kill "$prefixes_made" 2>/dev/null || true
  for bits in "${wine_bits[@]}"; do
    with_wine "$bits" "$wineserver" -k >/dev/null 2>&1 || true
    if [[ -d $(other_prefix "$bits") ]]; then
      WINEPREFIX=$(other_prefix "$bits") "$wineserver" -k >/dev/null 2>&1 || true
    fi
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
  cmake --preset "windows$bits" -DBUILD_TESTING=$testing -DWINE_EXECUTABLE="${wine[$bits]:-}" >/dev/null
  cmake --build --preset "windows$bits" -j"$jobs"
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
  /usr/bin/python3 tools/release/check_windows_exe.py "$2" "$1" "$version"
}
for bits in "${bits_all[@]}"; do
  step "executable $bits-bit" check_exe "$bits" "$(build_dir "$bits")/ct2kestrix.exe"
done

wait_for_prefixes() {
  wait "$prefixes_made" || { cat "$out/wine-prefixes.log"; return 1; }
}
step "wine prefixes" wait_for_prefixes

# A second prefix for each: another Windows host on the same Linux folder,
# with a Wine server of its own. Hard links to the first's files: Wine
# saves what it changes (the registry) as new files.
other_prefixes() {
  local bits other
  for bits in "${wine_bits[@]}"; do
    other=$(other_prefix "$bits")
    WINEPREFIX=$other "$wineserver" -k >/dev/null 2>&1 || true
    rm -rf "$other"
    cp -al "$out/wine$bits" "$other"
    WINEPREFIX=$other WINEARCH=win$bits "$wineserver" -p </dev/null >/dev/null 2>&1
    WINEPREFIX=$other WINEARCH=win$bits "${wine[$bits]}" wineboot </dev/null >/dev/null 2>&1
  done
}
step "other wine prefixes" other_prefixes

# --- The Linux executable, which the whole runs start beside the Windows
# one, and which writes the same files (below).
native() {
  if [[ -z $linux_exe ]]; then
    [[ -f $out/native/CMakeCache.txt ]] || cmake --preset native >/dev/null
    cmake --build --preset native -j"$jobs" --target ct2kestrix
    linux_exe=$out/native/ct2kestrix
  fi
}
step "linux executable" native

# Every test of both builds, the two at the same time: each test run spends
# much of its time waiting for Wine.
tests_under_wine() {
  local bits status=0
  declare -A pid
  for bits in "${wine_bits[@]}"; do
    CT2KESTRIX_OTHER_WINEPREFIX=$(other_prefix "$bits") CT2KESTRIX_LINUX_EXECUTABLE=$linux_exe \
      with_wine "$bits" ctest --preset "windows$bits" -j"$jobs" \
      --test-output-size-passed 1000000 --output-junit "$(build_dir "$bits")/tests.xml" \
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

# Every group of whole runs ran the executable built here under Wine, and
# none of their cases skipped itself but those for a Linux executable: a
# case that skips itself here would pass unseen.
check_whole_runs() {
  local bits build
  for bits in "${wine_bits[@]}"; do
    build=$(build_dir "$bits")
    ctest --test-dir "$build" --show-only=json-v1 >"$build/tests.json"
    python3 - "$build" "${wine[$bits]}" <<'EOF'
import json
import re
import sys
import xml.etree.ElementTree as ElementTree
build, wine = sys.argv[1:]
for_linux = {"a link to /dev/full: the Windows executable refuses Linux devices",
             "Windows cannot open a folder as a file"}
problems = []
groups = [test for test in json.load(open(build + "/tests.json"))["tests"]
          if test["name"].startswith("whole_runs.")]
for test in groups:
    command = test.get("command") or []
    def option(name):
        return command[command.index(name) + 1] if name in command[:-1] else None
    if option("--emulator") != wine or option("--executable") != build + "/ct2kestrix.exe":
        problems.append("%s does not run %s/ct2kestrix.exe under %s: %s"
                        % (test["name"], build, wine, command))
for case in ElementTree.parse(build + "/tests.xml").getroot().iter("testcase"):
    if case.get("name").startswith("whole_runs."):
        output = case.findtext("system-out") or ""
        reasons = set(re.findall(r"^SKIPPED \[[0-9]+\] \S+: (.*)$", output, re.MULTILINE))
        if not re.search(r"^=+ [0-9]+ passed(, [0-9]+ skipped)? in ", output, re.MULTILINE) \
                or reasons - for_linux:
            problems.append("%s skipped some of its cases:\n%s" % (case.get("name"), output))
if problems or not groups:
    sys.exit("\n".join(problems) or "no whole runs in %s" % build)
print("%s: %d groups of whole runs under %s, no case skipped but those for Linux"
      % (build, len(groups), wine))
EOF
  done
}
step "whole runs under wine" check_whole_runs

# --- The packages, checked for what they hold and for what the packaged
# (stripped) executable needs and carries.
declare -A packaged_exe
package() {  # package BITS
  local bits=$1 dir zip
  dir=$(build_dir "$bits")
  zip=$dir/ct2kestrix-$version-win$bits.zip
  rm -f "$dir"/ct2kestrix-*.zip
  # The release's own ZIP maker, run as tools/release.sh runs it (Debian's
  # Python), entries dated as there; a test build, which its BUILDINFO.txt
  # says is not a release.
  (source tools/release/source_date.sh &&
    CT2KESTRIX_NOT_A_RELEASE=1 /usr/bin/python3 tools/release/make_zip.py "$dir" "$dir" >/dev/null)
  [[ -f $zip ]] || { echo "tools/release/make_zip.py did not make $zip" >&2; return 1; }
  rm -rf "$dir/package"
  python3 - "$zip" "$dir/package" <<'EOF'
import sys, zipfile
wanted = ["BUILDINFO.txt", "CHANGELOG.txt", "LICENSE.txt", "README.txt", "THIRD-PARTY-NOTICES.txt",
          "ct2kestrix.exe"]
with zipfile.ZipFile(sys.argv[1]) as z:
    files = sorted(n.split("/", 1)[1] for n in z.namelist() if not n.endswith("/"))
    if files != wanted:
        sys.exit("the ZIP holds %s, not %s" % (files, ", ".join(wanted)))
    for name in z.namelist():
        data = z.read(name)
        if name.endswith(".txt") and (data.count(b"\n") != data.count(b"\r\n") or
                                      data.count(b"\r") != data.count(b"\r\n")):
            sys.exit("%s: a line end that is not CRLF" % name)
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
compare() {
  local marker bits runs=()
  marker=$(sed -n 's/^CT2KESTRIX_MARKER:STRING=//p' "$(build_dir 64)/CMakeCache.txt")
  for bits in "${wine_bits[@]}"; do
    runs+=(--run "win$bits" env WINEPREFIX="$out/wine$bits" "${wine[$bits]}" "${packaged_exe[$bits]}")
  done
  python3 tools/testdata/compare_outputs.py "$out/windows-same-output" "$marker" \
    --run linux "$linux_exe" "${runs[@]}"
}
step "same output as linux" compare

echo "== windows: passed in $((SECONDS - start)) s"
print_step_times
[[ -z ${no_wine32:-} ]] || printf '  %-30s %s\n' "32-bit runs under wine" "$no_wine32"
