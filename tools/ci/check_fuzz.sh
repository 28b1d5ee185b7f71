#!/usr/bin/env bash
# Builds the libFuzzer target with clang and fuzzes the whole conversion for a
# bounded time, starting from a copy of fuzz/corpus (the repo's seeds are
# never written to). Exits non-zero on any finding: a crash, a sanitizer
# report, a broken promise of the target, a leak or an input that runs for
# more than 10 seconds. The input that caused it is left in the build folder.
#
#   bash tools/ci/check_fuzz.sh            fuzz for FUZZ_SECONDS (default 30) seconds
#
# The fuzzing takes FUZZ_SECONDS of wall time on FUZZ_WORKERS (default 2)
# processes at once, one a core, sharing one corpus: by default a minute of
# fuzzing in half a minute. Each is an ordinary libFuzzer process (-jobs and
# -workers), with its own log (fuzz-N.log in the run's folder), so that what
# one finds is reported as a single process would report it, and fails the
# run.
#
# The build is the preset `fuzz` of CMakePresets.json, in build-all/fuzz.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$repo"
build=$repo/build-all/fuzz  # the preset's binary folder
seconds=${FUZZ_SECONDS:-30}
workers=${FUZZ_WORKERS:-2}
started=$(date +%s)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# clang and its libFuzzer runtime: installed only when missing.
links_fuzzer() {
  command -v clang++ >/dev/null || return 1
  local probe
  probe=$(mktemp -d)
  printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' \
    >"$probe/probe.cpp"
  clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" >/dev/null 2>&1
  local status=$?
  rm -rf "$probe"
  return $status
}
if ! links_fuzzer; then
  echo "fuzz: installing clang and libclang-rt-14-dev"
  as_root apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q clang libclang-rt-14-dev
  links_fuzzer || { echo "fuzz: clang cannot link a libFuzzer target" >&2; exit 1; }
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j2

# The fuzzer adds what it finds to the first corpus folder: a fresh copy.
work="$build/fuzz-run"
rm -rf "$work"
mkdir -p "$work/corpus" "$work/findings"
cp "$repo"/fuzz/corpus/* "$work/corpus/"

status=0
(cd "$work" &&
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$build/fuzz/convert_fuzzer" corpus -jobs="$workers" -workers="$workers" \
    -max_len=8192 -timeout=10 -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$work/findings/") >"$work/fuzzer.log" 2>&1 || status=$?

# Each process's runs, from its own log.
runs=$(for log in "$work"/fuzz-*.log; do
         sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1
       done | awk '{ runs += $1 } END { print runs }')
elapsed=$(( $(date +%s) - started ))
findings=$(find "$work/findings" -type f | wc -l)
if [ "$status" -ne 0 ] || [ "$findings" -ne 0 ]; then
  grep -E '^=+ Job [0-9]+ exited' "$work/fuzzer.log" || cat "$work/fuzzer.log"
  for log in "$work"/fuzz-*.log; do
    echo "== $log"
    tail -n 60 "$log"
  done
  echo "fuzz: FAILED (exit $status) after ${runs:-?} runs; inputs kept in $work/findings:" >&2
  ls -l "$work/findings" >&2
  exit 1
fi
echo "fuzz: ${runs:-?} runs in ${seconds} s of fuzzing on $workers processes, no finding" \
  "(script took ${elapsed} s)"
