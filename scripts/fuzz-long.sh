#!/bin/bash
# Long fuzzing runs: builds the libFuzzer targets like fuzz-smoke.sh and runs
# each target (or the ones named as arguments) for FUZZ_SECONDS (default 3600)
# or until FUZZ_RUNS executions (when set), on a copy of its seed corpus with
# its dictionary and the extra options in fuzz/<name>.options. New inputs are
# kept in build/fuzz-long/corpus/<name>/, findings and logs in
# build/fuzz-long/; a summary line per target gives the executions reached.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD_DIR=${ORVANE_FUZZ_BUILD_DIR:-$ROOT/build/fuzz}
OUT_DIR=${ORVANE_FUZZ_OUT_DIR:-$ROOT/build/fuzz-long}
SECONDS_PER_TARGET=${FUZZ_SECONDS:-3600}

CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DORVANE_BUILD_FUZZ=ON -DORVANE_BUILD_TESTS=OFF -DORVANE_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)"

if [ $# -gt 0 ]; then
  names=("$@")
else
  names=()
  for source in fuzz/*_fuzz.cpp; do names+=("$(basename "$source" .cpp)"); done
fi

export ASAN_OPTIONS=detect_leaks=0
mkdir -p "$OUT_DIR"
status=0
for name in "${names[@]}"; do
  corpus="$OUT_DIR/corpus/$name"
  mkdir -p "$corpus"
  [ -d "fuzz/corpus/$name" ] && cp -rn "fuzz/corpus/$name/." "$corpus/"
  args=(-max_total_time="$SECONDS_PER_TARGET" -print_final_stats=1
        -artifact_prefix="$OUT_DIR/$name-")
  [ -f "fuzz/$name.dict" ] && args+=(-dict="fuzz/$name.dict")
  [ -f "fuzz/$name.options" ] && read -r -a extra < "fuzz/$name.options" && args+=("${extra[@]}")
  [ -n "${FUZZ_RUNS:-}" ] && args+=(-runs="$FUZZ_RUNS")
  log="$OUT_DIR/$name.log"
  echo "=== $name ==="
  if ! "$BUILD_DIR/fuzz/$name" "${args[@]}" "$corpus" >"$log" 2>&1; then
    status=1
    echo "FINDING: see $log"
  fi
  runs=$(awk '/stat::number_of_executed_units/ {print $2}' "$log")
  echo "$name: ${runs:-0} executions"
done
exit $status
