#!/usr/bin/env bash
# Builds and runs every test of ct2kestrix, installing what a fresh machine
# lacks (as root, with apt-get). Each suite builds in its own folder below
# build-all/. A failing suite does not stop the run: every suite runs, each
# one's result and wall time is listed at the end, and the last line counts
# them (`suites: N passed, M failed`). Exits non-zero when any failed.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
out=$top/build-all
jobs=$(nproc 2>/dev/null || echo 2)

# Debian packages the native suites need. The other suites install their
# own when run alone; here everything is installed at once, in one apt-get
# run instead of one a suite (the 32-bit Wine, only where it can run, is
# left to the Windows suite).
bash tools/install_packages.sh cmake g++ libgtest-dev python3 \
  googletest file qemu-user g++-aarch64-linux-gnu g++-s390x-linux-gnu \
  libbenchmark-dev python3-pefile g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine64 git

ctest_suite() {  # ctest_suite NAME CMAKE_ARGS...: configure, build, run ctest
  local name=$1
  shift
  # Chained, not left to `set -e`, which a suite run as a condition ignores.
  cmake -S "$top" -B "$out/$name" "$@" >/dev/null &&
    cmake --build "$out/$name" -j"$jobs" &&
    ctest --test-dir "$out/$name" --output-on-failure --no-tests=error -j"$jobs"
}

passed=0
failed=0
results=()
suite() {  # suite NAME COMMAND...: runs one suite, counts it and notes its wall time
  local name=$1 begin=$SECONDS status=0 verdict=passed
  shift
  echo "== suite $name"
  "$@" || status=$?
  if ((status == 0)); then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    verdict="FAILED (exit $status)"
  fi
  results+=("$(printf '  %-16s %5d s  %s' "$name" $((SECONDS - begin)) "$verdict")")
  echo "== suite $name: $verdict in $((SECONDS - begin)) s"
}

start=$SECONDS
suite native ctest_suite native -DCMAKE_BUILD_TYPE=Release
# long double with a 53-bit significand, as on MSVC and ARM64: every result
# must stay the same.
suite long-double-64 ctest_suite long-double-64 -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS=-mlong-double-64
# Cross-built for 64-bit ARM and for big-endian IBM Z, run under qemu-user.
suite aarch64 bash tools/check_cross.sh aarch64
suite s390x bash tools/check_cross.sh s390x
# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
suite sanitizers env SANITIZE_BUILD_DIR="$out/sanitizers" bash tools/check_sanitizers.sh
# Arbitrary bytes as a log, through the whole conversion, for a minute.
suite fuzz env FUZZ_BUILD_DIR="$out/fuzz" bash tools/check_fuzz.sh
# The benchmark still builds and runs (briefly; bench/run.sh measures).
suite bench bash tools/check_bench.sh
# The Windows executable, cross-built and run under Wine, against the native one.
suite windows bash tools/check_windows.sh "$out/native/ct2kestrix"
# The release, built here and in a clone elsewhere: the same bytes.
suite release bash tools/check_release.sh

echo "== suites, in $((SECONDS - start)) s:"
printf '%s\n' "${results[@]}"
echo "suites: $passed passed, $failed failed"
((failed == 0))
