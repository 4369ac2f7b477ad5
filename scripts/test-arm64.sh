#!/bin/bash
# Runs the aarch64 build of scripts/build-arm64.sh under qemu user-mode
# emulation: the unit tests and the integration tests that need neither an X
# display nor a browser. ctest starts each test binary through the emulator
# named in cmake/toolchains/aarch64-linux-gnu.cmake, with the arm64 sysroot as
# the emulated root; the local test servers they start are this machine's
# Node.js, talking to them over loopback as they would on a board.
#
#   scripts/test-arm64.sh            unit and integration tests
#   scripts/test-arm64.sh -L unit    any further ctest arguments narrow the run
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD_DIR=${ORVANE_ARM64_BUILD_DIR:-$ROOT/build/arm64}

if [ ! -f "$BUILD_DIR/CTestTestfile.cmake" ]; then
  echo "No aarch64 build in $BUILD_DIR: run scripts/build-arm64.sh first" >&2
  exit 1
fi

if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 update -q
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 \
    install -y -q --no-install-recommends nodejs npm
fi
if [ ! -d tools/conference-service/node_modules ] || [ ! -d tests/servers/node_modules ]; then
  ./scripts/prepare-tools.sh
fi

# Without a display the cases that draw into an X window skip themselves.
unset DISPLAY WAYLAND_DISPLAY

cd "$BUILD_DIR"
# A plug-in that failed to load (say, for a library missing from an older
# sysroot) stays blacklisted in a kept registry: scan afresh.
rm -f tests/gst-registry.bin

# Left out: the e2e tests (browser, X display); the consumer tests, which build
# an application with this machine's compiler against the installed copy and
# the Debian packages; the API documentation check, which runs no target code;
# the offline speech recognizer's test, which recognises the recorded words
# under emulation but misses its own deadlines (run it alone with
# "scripts/test-arm64.sh -R pocketsphinx_backend_test").
# The tests' own deadlines are stretched for the emulator
# (ORVANE_TEST_TIME_SCALE, set by tests/CMakeLists.txt).
ctest -L 'unit|integration' -E '^(install_consumer|deb_consumer|api_docs|pocketsphinx_backend_test)$' --output-on-failure \
  -j "${ORVANE_ARM64_TEST_JOBS:-1}" "$@"
