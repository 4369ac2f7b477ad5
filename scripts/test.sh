#!/bin/bash
# Installs every dependency, builds the library with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD_DIR=${ORVANE_TEST_BUILD_DIR:-$ROOT/build/test}
JOBS=${ORVANE_JOBS:-$(nproc)}

./scripts/install-deps.sh
./scripts/prepare-tools.sh

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVANE_SANITIZE=ON
cmake --build "$BUILD_DIR" -j "$JOBS"

status=0
for suite in tools/*/; do
  if [ -f "$suite/package.json" ] && grep -q '"test"' "$suite/package.json"; then
    echo "=== $suite ==="
    (cd "$suite" && npm test) || status=1
  fi
done

echo "=== library tests ==="
(cd "$BUILD_DIR" && xvfb-run -a -s "-screen 0 1280x720x24" \
  ctest --output-on-failure --timeout 600 -j "${ORVANE_TEST_JOBS:-2}") || status=1

echo "=== thread sanitizer run ==="
./scripts/test-tsan.sh || status=1

if [ -x scripts/fuzz-smoke.sh ]; then
  echo "=== fuzz smoke run ==="
  ./scripts/fuzz-smoke.sh || status=1
fi
exit $status
