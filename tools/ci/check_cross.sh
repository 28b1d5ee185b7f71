#!/usr/bin/env bash
# The Linux executable on another processor: cross-builds ct2kestrix and its
# tests, static, with Debian's cross compiler (the preset ARCH of
# CMakePresets.json, in build-all/ARCH) and runs every test under qemu-user.
# Installs what the machine lacks (as root, with apt-get).
#
#   check_cross.sh aarch64    64-bit ARM (Raspberry Pi OS 64-bit)
#   check_cross.sh s390x      IBM Z: big-endian
#   check_cross.sh i686       32-bit x86: the word sizes and the x87
#                             arithmetic of the 32-bit Windows executable
#
# Beyond the tests passing, it checks that the executables are built for ARCH
# in its word size and byte order, that every test runs through qemu (the
# whole runs start the cross-built ct2kestrix, not a host one), that no test
# or case of the whole runs was skipped except the one that needs an 80-bit
# long double on aarch64 and s390x, which have none, and that the executable
# writes the same bytes as the native one (build-all/native, brought up to
# date here) for about 80 logs. On i686 it also checks that doubles are computed on the x87 unit,
# and computed as MinGW-w64's i686 compiler computes them for the 32-bit
# Windows executable (tools/testdata/check_x87_arithmetic.py).
set -euo pipefail
arch=${1:-}
case $arch in
  aarch64) elf="ELF 64-bit LSB" machine="ARM aarch64" ;;
  s390x) elf="ELF 64-bit MSB" machine="IBM S/390" ;;
  i686) elf="ELF 32-bit LSB" machine="Intel 80386" ;;
  *)
    echo "usage: check_cross.sh aarch64|s390x|i686" >&2
    exit 2
    ;;
esac
# The tests that may skip themselves here: the comparison with an 80-bit long
# double, where long double is 128 bits wide. On i686 it is the x87 format:
# nothing may skip.
declare -A may_skip=([aarch64]=FrequencyInBand.AgreesWithExtendedPrecision
                     [s390x]=FrequencyInBand.AgreesWithExtendedPrecision [i686]="")
cd "$(dirname "$0")/../.."
top=$PWD
build=$top/build-all/$arch  # the preset's binary folder
jobs=$(nproc 2>/dev/null || echo 2)
start=$SECONDS
step_label="$arch"
source tools/ci/steps.sh

# --- Debian packages: the cross compiler, qemu-user (its emulators only:
# no binfmt handlers are registered, so nothing built for ARCH runs but
# through the emulator named in the build), GoogleTest's sources, the native
# compiler and GoogleTest for the reference executable, and what the tests
# and checks need (pytest runs the whole runs); on i686 also MinGW-w64's
# i686 compiler, whose arithmetic is compared.
mingw=()
[[ $arch != i686 ]] || mingw=(g++-mingw-w64-i686-posix)
step "packages" bash tools/ci/install_packages.sh \
  cmake g++ libgtest-dev googletest python3 python3-pytest file qemu-user "g++-$arch-linux-gnu" "${mingw[@]}"

# --- Cross build.
configure() {
  cmake --preset "$arch" >/dev/null
  qemu=$(sed -n 's/^QEMU_EXECUTABLE:FILEPATH=//p' "$build/CMakeCache.txt")
  if [[ -z $qemu || ! -x $qemu ]]; then
    echo "no qemu-user emulator for $arch found: pass -DQEMU_EXECUTABLE=... in $build" >&2
    return 1
  fi
  echo "emulator: $qemu"
}
step "configure" configure
step "build" cmake --build --preset "$arch" -j"$jobs"

# The executables are built for ARCH, in its word size and byte order (MSB:
# big-endian).
check_executables() {
  local exe description
  for exe in "$build/ct2kestrix" "$build/tests/ct2kestrix_tests"; do
    description=$(file -b "$exe")
    echo "$(basename "$exe"): $description"
    if [[ $description != "$elf "*", $machine,"* ]]; then
      echo "$exe is not an $elf executable for $machine" >&2
      return 1
    fi
  done
}
step "executables" check_executables

# 32-bit x86: doubles on the x87 unit, as in the 32-bit Windows executable.
# Its compile command comes from the windows32 preset, configured (not
# built) beside this build.
x87_arithmetic() {
  cmake --preset windows32 -B "$build/windows32-flags" -DBUILD_TESTING=OFF >/dev/null
  python3 tools/testdata/check_x87_arithmetic.py "$build" "$build/windows32-flags"
}
[[ $arch != i686 ]] || step "x87 arithmetic" x87_arithmetic

# Every test that runs a program built here runs it through the emulator:
# the unit tests directly, each group of whole runs (pytest) with the
# cross-built ct2kestrix and the emulator as its options.
check_commands() {
  ctest --test-dir "$build" --show-only=json-v1 >"$build/tests.json"
  python3 - "$build/tests.json" "$qemu" "$build" <<'EOF'
import json, sys
tests = json.load(open(sys.argv[1]))["tests"]
qemu, build = sys.argv[2:]
wrong, unit, whole = [], 0, 0
for test in tests:
    command = test.get("command") or []
    def option(name):
        return command[command.index(name) + 1] if name in command[:-1] else None
    if test["name"].startswith("whole_runs."):
        if option("--emulator") != qemu or option("--executable") != build + "/ct2kestrix":
            wrong.append("%s does not run %s/ct2kestrix under %s: %s"
                         % (test["name"], build, qemu, command))
        whole += 1
    elif test["name"] == "samples_regenerate":
        pass  # the log generator alone, in Python
    elif command[:1] == [qemu] and command[1].startswith(build + "/"):
        unit += 1
    else:
        wrong.append("%s does not run under %s: %s" % (test["name"], qemu, command))
if wrong or unit == 0 or whole == 0:
    sys.exit("\n".join(wrong) or "no unit test or no whole run found")
print("%d unit tests and %d groups of whole runs start under %s" % (unit, whole, qemu))
EOF
}
step "test commands" check_commands

run_tests() {
  ctest --preset "$arch" -j"$jobs" --test-output-size-passed 1000000 \
        --output-junit "$build/tests.xml"
}
step "tests under qemu" run_tests

# Nothing skipped: a test that skips itself here would pass unseen. Only
# the tests named in may_skip may; no case of the whole runs may (those that
# need a Windows executable are not listed for this build). pytest closes
# with "N passed in ..." when every case ran and passed.
check_skips() {
  python3 - "$build/tests.xml" ${may_skip[$arch]} <<'EOF'
import re
import sys
import xml.etree.ElementTree as ElementTree
expected = set(sys.argv[2:])
skipped, problems = set(), []
for case in ElementTree.parse(sys.argv[1]).getroot().iter("testcase"):
    if case.get("status") != "run" or case.find("skipped") is not None:
        skipped.add(case.get("name"))
    output = case.findtext("system-out") or ""
    if case.get("name").startswith("whole_runs."):
        if not re.search(r"^=+ [0-9]+ passed in [0-9.]+s", output, re.MULTILINE):
            problems.append("%s did not run all its cases:\n%s" % (case.get("name"), output))
problems += ["%s was skipped" % name for name in sorted(skipped - expected)]
if problems:
    sys.exit("\n".join(problems))
print("skipped, as expected: %s" % (", ".join(sorted(skipped)) or "none"))
EOF
}
step "skipped tests" check_skips

# The same logs through the native executable and this one, under qemu.
native() {
  [[ -f $top/build-all/native/CMakeCache.txt ]] || cmake --preset native >/dev/null
  cmake --build --preset native -j"$jobs" --target ct2kestrix
}
step "native executable" native
compare() {
  local marker
  marker=$(sed -n 's/^CT2KESTRIX_MARKER:STRING=//p' "$build/CMakeCache.txt")
  python3 tools/testdata/compare_outputs.py "$build/same-output" "$marker" \
    --run native "$top/build-all/native/ct2kestrix" --run "$arch" "$qemu" "$build/ct2kestrix"
}
step "same output as native" compare

echo "== $arch: passed in $((SECONDS - start)) s"
print_step_times
