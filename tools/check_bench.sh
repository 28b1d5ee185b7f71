#!/usr/bin/env bash
# CI: builds the Google Benchmark program in bench/ (Release), so that it
# keeps compiling against the library, and runs every benchmark once,
# briefly. No figure is checked here: bench/run.sh measures the targets.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
out=$top/build-all/bench
jobs=$(nproc 2>/dev/null || echo 2)

# Debian packages the benchmark needs.
packages=(cmake g++ libbenchmark-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "== installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

start=$SECONDS
echo "== benchmark"
cmake -S "$top" -B "$out" -DCMAKE_BUILD_TYPE=Release -DCT2KESTRIX_BENCHMARK=ON \
  -DBUILD_TESTING=OFF >/dev/null
cmake --build "$out" --target convert_benchmark -j"$jobs"
"$out/bench/convert_benchmark" --benchmark_min_time=0.01
echo "== benchmark built and run in $((SECONDS - start)) s"
