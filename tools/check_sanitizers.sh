#!/usr/bin/env bash
# Builds the whole test suite a second time with AddressSanitizer and
# UndefinedBehaviorSanitizer, every finding fatal, and runs it with ctest.
# Exits non-zero on any failing test or sanitizer report; there is no
# suppression file.
#
# Build folder: SANITIZE_BUILD_DIR, default build-asan in the checkout.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${SANITIZE_BUILD_DIR:-$repo/build-asan}
started=$(date +%s)

sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S "$repo" -B "$build" "${generator[@]}" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="$sanitizers" \
  -DCMAKE_EXE_LINKER_FLAGS="$sanitizers" \
  -DBUILD_TESTING=ON >/dev/null

# Test discovery runs the instrumented test binary, so the options hold from
# the build on: a report ends the process with a failure, leaks included.
export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cmake --build "$build" -j2
ctest --test-dir "$build" --output-on-failure --no-tests=error -j2

echo "sanitize: all tests passed under ASan and UBSan (script took $(( $(date +%s) - started )) s)"
