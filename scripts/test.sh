#!/bin/bash
# Installs every dependency, builds the library with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD_DIR=${ORVANE_TEST_BUILD_DIR:-$ROOT/build/test}
export ORVANE_TSAN_BUILD_DIR=${ORVANE_TSAN_BUILD_DIR:-$ROOT/build/tsan}
JOBS=${ORVANE_JOBS:-$(nproc)}
SUMMARY=$ROOT/build/test-summary.txt

# The names ctest recorded as failed in its last run in build directory $1.
failed_ctests() {
  local log=$1/Testing/Temporary/LastTestsFailed.log
  if [ -f "$log" ]; then cut -d: -f2 "$log" | paste -sd ' '; else echo "(no test ran)"; fi
}

mkdir -p "$(dirname "$SUMMARY")" && rm -f "$SUMMARY"
./scripts/install-deps.sh
./scripts/prepare-tools.sh

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVANE_SANITIZE=ON
cmake --build "$BUILD_DIR" -j "$JOBS"

failed=()
for suite in tools/*/; do
  if [ -f "$suite/package.json" ] && grep -q '"test"' "$suite/package.json"; then
    echo "=== $suite ==="
    (cd "$suite" && npm test) || failed+=("service tests: $suite")
  fi
done

echo "=== library tests ==="
(cd "$BUILD_DIR" && xvfb-run -a -s "-screen 0 1280x720x24" \
  ctest --output-on-failure --timeout 600 -j "${ORVANE_TEST_JOBS:-2}") ||
  failed+=("library tests: $(failed_ctests "$BUILD_DIR")")

echo "=== thread sanitizer run ==="
./scripts/test-tsan.sh ||
  failed+=("thread sanitizer run: $(failed_ctests "$ORVANE_TSAN_BUILD_DIR")")

if [ -x scripts/fuzz-smoke.sh ]; then
  echo "=== fuzz smoke run ==="
  ./scripts/fuzz-smoke.sh || failed+=("fuzz smoke run")
fi

# The outcome again at the end, where a long log's tail shows it.
{
  echo "=== test summary ==="
  if [ ${#failed[@]} -eq 0 ]; then echo "all passed"; fi
  for step in "${failed[@]}"; do echo "FAILED: $step"; done
} | tee "$SUMMARY"
[ ${#failed[@]} -eq 0 ]
