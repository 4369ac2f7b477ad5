#!/bin/bash
# Builds the benchmarks in an optimised build (build/bench) and runs them.
# Extra arguments go to every benchmark (for example --benchmark_filter=Redact).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${ORVANE_BENCH_BUILD_DIR:-$(pwd)/build/bench}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORVANE_BUILD_BENCH=ON -DORVANE_BUILD_TESTS=OFF -DORVANE_BUILD_EXAMPLES=OFF
cmake --build "$BUILD_DIR" -j "$(nproc)"
for bench in "$BUILD_DIR"/bench/*_bench; do
  echo "=== $(basename "$bench") ==="
  "$bench" "$@"
done
