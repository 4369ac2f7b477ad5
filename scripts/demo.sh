#!/bin/bash
# Installs every dependency, builds the library and runs the demo.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD_DIR=${ORVANE_DEMO_BUILD_DIR:-$ROOT/build/release}

./scripts/install-deps.sh
./scripts/prepare-tools.sh
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_BUILD_TESTS=OFF
cmake --build "$BUILD_DIR" -j "$(nproc)"

"$BUILD_DIR/examples/list_devices" "$@"
