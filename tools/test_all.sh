#!/usr/bin/env bash
# Builds and runs every test of ct2kestrix, installing what a fresh machine
# lacks (as root, with apt-get). Each suite builds one or more of the builds
# that CMakePresets.json names, each in its own folder below build-all/
# (build-all/PRESET). A failing suite does not stop the run: every suite
# runs, each one's result and wall time is listed at the end, and the last
# line counts them (`suites: N passed, M failed`). Exits non-zero when any
# failed.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
out=$top/build-all
jobs=$(nproc 2>/dev/null || echo 2)

# Debian packages the native suites need. The other suites install their
# own when run alone; here everything is installed at once, in one apt-get
# run instead of one a suite (the 32-bit Wine, only where it can run, is
# left to the Windows suite).
bash tools/ci/install_packages.sh cmake g++ libgtest-dev python3 python3-pytest \
  googletest file git qemu-user g++-aarch64-linux-gnu g++-s390x-linux-gnu g++-i686-linux-gnu \
  libbenchmark-dev python3-pefile g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine64 \
  openssl osslsigncode python3-cryptography unzip clang-format clang-tidy shellcheck pyflakes3

ctest_suite() {  # ctest_suite PRESET: configure, build, run ctest
  local preset=$1
  # Chained, not left to `set -e`, which a suite run as a condition ignores.
  cmake --preset "$preset" >/dev/null &&
    cmake --build --preset "$preset" -j"$jobs" &&
    ctest --preset "$preset" -j"$jobs"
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
suite native ctest_suite native
# The analysers: clang-format, clang-tidy (with the native build's compile
# commands), shellcheck, pyflakes, the bytes of the text files and the
# commit subjects since 2.0; and their self-test on planted faults.
suite code bash tools/ci/check_code.sh
# long double with a 53-bit significand, as on MSVC and ARM64: every result
# must stay the same.
suite long-double-64 ctest_suite long-double-64
# Cross-built for 64-bit ARM and for big-endian IBM Z, run under qemu-user.
suite aarch64 bash tools/ci/check_cross.sh aarch64
suite s390x bash tools/ci/check_cross.sh s390x
# Cross-built for 32-bit x86, run under qemu-i386: the word sizes and the x87
# arithmetic of the 32-bit Windows executable, on any kernel.
suite i686 bash tools/ci/check_cross.sh i686
# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
suite sanitizers bash tools/ci/check_sanitizers.sh
# Arbitrary bytes as a log, through the whole conversion: a minute of
# fuzzing on two cores, in half a minute.
suite fuzz bash tools/ci/check_fuzz.sh
# The benchmark still builds and runs (briefly; bench/run.sh measures).
suite bench bash tools/ci/check_bench.sh
# The Windows executable, cross-built and run under Wine, against the native one.
suite windows bash tools/ci/check_windows.sh "$out/native/ct2kestrix"
# The release, built here and in a clone elsewhere: the same bytes.
suite release bash tools/ci/check_release.sh

echo "== suites, in $((SECONDS - start)) s:"
printf '%s\n' "${results[@]}"
echo "suites: $passed passed, $failed failed"
((failed == 0))
