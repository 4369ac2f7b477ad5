#!/bin/bash
# The media benchmark: the library and Chromium side by side on the local
# conference service (forwarding media server, loopback). Installs what it
# needs, builds the library's benchmark participant in an optimised build
# (build/bench-media) and prints one table of figures; the latency plot and the
# raw figures go to build/bench-media/out. Not part of the test command.
# Extra arguments go to bench/media/run.js (for example --only directions
# or --seconds 20).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD_DIR=${ORVANE_BENCH_MEDIA_BUILD_DIR:-$ROOT/build/bench-media}

./scripts/install-deps.sh
if ! command -v gnuplot >/dev/null; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -q \
    --no-install-recommends gnuplot-nox
fi
./scripts/prepare-tools.sh

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORVANE_BUILD_BENCH=ON -DORVANE_BUILD_TESTS=OFF -DORVANE_BUILD_EXAMPLES=OFF
cmake --build "$BUILD_DIR" -j "$(nproc)" --target orvane_media_agent

node bench/media/run.js --agent "$BUILD_DIR/bench/orvane_media_agent" --out "$BUILD_DIR/out" "$@"
