#!/bin/bash
# Builds the libFuzzer targets with clang and runs each one briefly on its
# seed corpus (fuzz/corpus/<name>/) with its dictionary (fuzz/<name>.dict) and
# the extra options in fuzz/<name>.options (one line, for example -max_len).
# FUZZ_SECONDS sets the time per target (default 10). The mutations start from
# a fixed seed (FUZZ_SEED, default 1), so that a run that checks a change
# explores what the last one did; finding new inputs is the random long runs'
# job: scripts/fuzz-long.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD_DIR=${ORVANE_FUZZ_BUILD_DIR:-$ROOT/build/fuzz}
SECONDS_PER_TARGET=${FUZZ_SECONDS:-10}
SEED=${FUZZ_SEED:-1}

shopt -s nullglob
targets=(fuzz/*_fuzz.cpp)
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets"
  exit 0
fi

CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DORVANE_BUILD_FUZZ=ON -DORVANE_BUILD_TESTS=OFF -DORVANE_BUILD_EXAMPLES=OFF
cmake --build "$BUILD_DIR" -j "$(nproc)"

export ASAN_OPTIONS=detect_leaks=0
failed=()
for source in "${targets[@]}"; do
  name=$(basename "$source" .cpp)
  work=$(mktemp -d)
  [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name/." "$work/"
  dict=()
  [ -f "fuzz/$name.dict" ] && dict=(-dict="fuzz/$name.dict")
  [ -f "fuzz/$name.options" ] && read -r -a extra < "fuzz/$name.options" && dict+=("${extra[@]}")
  echo "=== $name (${SECONDS_PER_TARGET}s) ==="
  log="$work.log"
  if "$BUILD_DIR/fuzz/$name" "${dict[@]}" -max_total_time="$SECONDS_PER_TARGET" -seed="$SEED" \
       -print_final_stats=1 -artifact_prefix="$BUILD_DIR/fuzz/$name-" "$work" > "$log" 2>&1; then
    tail -5 "$log"
  else
    # The finding, its stack and the input it was saved as.
    grep -v -E '^#[0-9]+' "$log" | tail -60
    failed+=("$name")
  fi
  rm -rf "$work" "$log"
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets that failed: ${failed[*]}"
  exit 1
fi
