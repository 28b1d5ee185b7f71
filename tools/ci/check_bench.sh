#!/usr/bin/env bash
# CI: builds the Google Benchmark program in bench/ (Release; the preset
# `bench` of CMakePresets.json, in build-all/bench), so that it keeps
# compiling against the library, and runs every benchmark once, briefly. No
# figure is checked here: bench/run.sh measures the targets.
set -euo pipefail
cd "$(dirname "$0")/../.."
top=$PWD
out=$top/build-all/bench  # the preset's binary folder
jobs=$(nproc 2>/dev/null || echo 2)

# Debian packages the benchmark needs.
bash tools/ci/install_packages.sh cmake g++ libbenchmark-dev

start=$SECONDS
echo "== benchmark"
cmake --preset bench >/dev/null
cmake --build --preset bench -j"$jobs"
"$out/bench/convert_benchmark" --benchmark_min_time=0.01
echo "== benchmark built and run in $((SECONDS - start)) s"
