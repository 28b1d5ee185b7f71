#!/usr/bin/env bash
# The Linux executable on another processor: cross-builds ct2kestrix and its
# tests, static, with Debian's cross compiler in build-all/ARCH and runs every
# test under qemu-user. Installs what the machine lacks (as root, with
# apt-get).
#
#   check_cross.sh aarch64    64-bit ARM (Raspberry Pi OS 64-bit)
#   check_cross.sh s390x      IBM Z: big-endian
#
# Beyond the tests passing, it checks that the executables are built for ARCH
# in its byte order, that every test runs through qemu (the whole runs start
# the cross-built ct2kestrix, not a host one), and that no test was skipped
# except the one that needs an 80-bit long double, which neither has.
set -euo pipefail
arch=${1:-}
case $arch in
  aarch64) machine="ARM aarch64" byte_order=LSB ;;
  s390x) machine="IBM S/390" byte_order=MSB ;;
  *)
    echo "usage: check_cross.sh aarch64|s390x" >&2
    exit 2
    ;;
esac
cd "$(dirname "$0")/.."
top=$PWD
build=$top/build-all/$arch
jobs=$(nproc 2>/dev/null || echo 2)
start=$SECONDS
step_label="$arch"
source tools/steps.sh

# --- Debian packages: the cross compiler, qemu-user (its emulators only:
# no binfmt handlers are registered, so nothing built for ARCH runs but
# through the emulator named in the build), GoogleTest's sources, and what
# the tests and checks need.
step "packages" bash tools/install_packages.sh \
  cmake googletest python3 file qemu-user "g++-$arch-linux-gnu"

# --- Cross build.
configure() {
  cmake -S "$top" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/$arch-linux-gnu.cmake" \
        -DCMAKE_BUILD_TYPE=Release >/dev/null
  qemu=$(sed -n 's/^QEMU_EXECUTABLE:FILEPATH=//p' "$build/CMakeCache.txt")
  if [[ -z $qemu || ! -x $qemu ]]; then
    echo "no qemu-$arch found: pass -DQEMU_EXECUTABLE=... in $build" >&2
    return 1
  fi
  echo "emulator: $qemu"
}
step "configure" configure
step "build" cmake --build "$build" -j"$jobs"

# The executables are built for ARCH, in its byte order (MSB: big-endian).
check_executables() {
  local exe description
  for exe in "$build/ct2kestrix" "$build/tests/ct2kestrix_tests"; do
    description=$(file -b "$exe")
    echo "$(basename "$exe"): $description"
    if [[ $description != "ELF 64-bit $byte_order "*", $machine,"* ]]; then
      echo "$exe is not a $byte_order executable for $machine" >&2
      return 1
    fi
  done
}
step "executables" check_executables

# Every test that runs a program built here runs it through the emulator.
check_commands() {
  ctest --test-dir "$build" --show-only=json-v1 >"$build/tests.json"
  python3 - "$build/tests.json" "$qemu" "$build" <<'EOF'
import json, sys
tests = json.load(open(sys.argv[1]))["tests"]
qemu, build = sys.argv[2:]
wrong, unit = [], 0
for test in tests:
    command = test.get("command") or []
    if test["name"] == "whole_runs":
        if command[-3:] != ["--emulator", qemu, build + "/ct2kestrix"]:
            wrong.append("whole_runs does not run %s/ct2kestrix under %s: %s" % (build, qemu, command))
    elif test["name"] == "samples_regenerate":
        pass  # the log generator alone, in Python
    elif command[:1] == [qemu] and command[1].startswith(build + "/"):
        unit += 1
    else:
        wrong.append("%s does not run under %s: %s" % (test["name"], qemu, command))
if wrong or unit == 0:
    sys.exit("\n".join(wrong) or "no unit test found")
print("%d unit tests and the whole runs start under %s" % (unit, qemu))
EOF
}
step "test commands" check_commands

run_tests() {
  ctest --test-dir "$build" --output-on-failure --no-tests=error -j"$jobs" \
        --test-output-size-passed 1000000 --output-junit "$build/tests.xml"
}
step "tests under qemu" run_tests

# Nothing skipped: a test that skips itself here would pass unseen. Only the
# check against an 80-bit long double may skip: long double is 128 bits wide
# on both targets.
check_skips() {
  python3 - "$build/tests.xml" <<'EOF'
import sys
import xml.etree.ElementTree as ElementTree
expected = {"FrequencyInBand.AgreesWithExtendedPrecision"}
skipped, problems = set(), []
for case in ElementTree.parse(sys.argv[1]).getroot().iter("testcase"):
    if case.get("status") != "run" or case.find("skipped") is not None:
        skipped.add(case.get("name"))
    output = case.findtext("system-out") or ""
    if case.get("name") == "whole_runs" and ("\nOK\n" not in output or "skipped" in output):
        problems.append("whole_runs skipped some of its tests:\n" + output)
problems += ["%s was skipped" % name for name in sorted(skipped - expected)]
if problems:
    sys.exit("\n".join(problems))
print("skipped, as expected: %s" % (", ".join(sorted(skipped)) or "none"))
EOF
}
step "skipped tests" check_skips

echo "== $arch: passed in $((SECONDS - start)) s"
print_step_times
