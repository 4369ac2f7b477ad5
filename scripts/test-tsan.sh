#!/bin/bash
# Builds the library with ThreadSanitizer (build/tsan) and runs the tests of
# the room (with its screen share), the stream registry, the client facade,
# speech recognition and signalling: the parts where transport, speech and
# application threads meet.
# Any data race or lock-order inversion fails the run.
#
# Expects the dependencies of ./scripts/test.sh (./scripts/install-deps.sh);
# installs the npm packages of the local test servers when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD_DIR=${ORVANE_TSAN_BUILD_DIR:-$ROOT/build/tsan}
JOBS=${ORVANE_JOBS:-2}

TESTS=(
  stream_manager_test
  room_test
  room_events_test
  screen_share_test
  client_facade_test
  speech_recognition_manager_test
  websocket_test
  licode_connector_test
  mw_connector_test
  socketio_message_test
  mw_message_test
  signalling_urls_test
)

if [ ! -d tools/conference-service/node_modules ] || [ ! -d tests/servers/node_modules ]; then
  ./scripts/prepare-tools.sh
fi

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVANE_TSAN=ON \
  -DORVANE_BUILD_EXAMPLES=OFF
cmake --build "$BUILD_DIR" -j "$JOBS" --target "${TESTS[@]}"

# Reports make the test fail (TSan's exit code); the second stack of a
# lock-order inversion shows where the other order was taken.
export TSAN_OPTIONS="second_deadlock_stack=1 history_size=4 ${TSAN_OPTIONS:-}"

pattern="^($(IFS='|'; echo "${TESTS[*]}"))\$"
cd "$BUILD_DIR"
ctest -R "$pattern" --output-on-failure --timeout 600
