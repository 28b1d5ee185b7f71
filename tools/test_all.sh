#!/usr/bin/env bash
# Builds and runs every test of ct2kestrix, installing what a fresh machine
# lacks (as root, with apt-get). Each suite builds in its own folder below
# build-all/. Stops at the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
out=$top/build-all
jobs=$(nproc 2>/dev/null || echo 2)

# Debian packages the native suites need; the other suites install their own.
bash tools/install_packages.sh cmake g++ libgtest-dev python3

suite() {  # suite NAME CMAKE_ARGS...: configure, build, run ctest
  local name=$1
  shift
  echo "== $name"
  cmake -S "$top" -B "$out/$name" "$@" >/dev/null
  cmake --build "$out/$name" -j"$jobs"
  ctest --test-dir "$out/$name" --output-on-failure -j"$jobs"
}

start=$SECONDS
suite native -DCMAKE_BUILD_TYPE=Release
# long double with a 53-bit significand, as on MSVC and ARM64: every result
# must stay the same.
suite long-double-64 -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-mlong-double-64
# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
SANITIZE_BUILD_DIR=$out/sanitizers bash tools/check_sanitizers.sh
# Arbitrary bytes as a log, through the whole conversion, for a minute.
FUZZ_BUILD_DIR=$out/fuzz bash tools/check_fuzz.sh
# The benchmark still builds and runs (briefly; bench/run.sh measures).
bash tools/check_bench.sh
# The Windows executable, cross-built and run under Wine, against the native one.
bash tools/check_windows.sh "$out/native/ct2kestrix"
echo "== all suites passed in $((SECONDS - start)) s"
echo "suites: 6 passed, 0 failed"
