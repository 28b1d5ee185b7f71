#!/usr/bin/env bash
# Builds the whole test suite a second time with AddressSanitizer and
# UndefinedBehaviorSanitizer, every finding fatal, and runs it with ctest.
# Exits non-zero on any failing test or sanitizer report; there is no
# suppression file.
#
# The build is the preset `sanitizers` of CMakePresets.json, in
# build-all/sanitizers; the preset also sets ASAN_OPTIONS and UBSAN_OPTIONS
# for the build and the tests. Installs what the machine lacks (as root,
# with apt-get).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$repo"
started=$(date +%s)
bash tools/ci/install_packages.sh cmake g++ libgtest-dev python3 python3-pytest

# Test discovery runs the instrumented test binary, so the options hold from
# the build on: a report ends the process with a failure, leaks included.
cmake --preset sanitizers >/dev/null
cmake --build --preset sanitizers -j2
ctest --preset sanitizers -j2

echo "sanitize: all tests passed under ASan and UBSan (script took $(( $(date +%s) - started )) s)"
