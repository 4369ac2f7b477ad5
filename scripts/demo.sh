#!/bin/bash
# Installs every dependency, builds the library, starts the local conference
# service and runs the conference demo against it: the demo joins the room
# "demo" as alice and publishes frames it generates; a second demo client
# (carol) does the same, and each watches the other's camera through the
# service's media server and reports the frames it decodes. Alice's
# microphone plays a recording of speech ("go forward ten meters"); the room
# has transcripts, so carol prints what alice said, recognised on alice's side
# by the offline recognizer. Meanwhile a scripted participant joins, mutes,
# changes the layout order, sends transcripts and leaves; every event alice
# receives is printed. Media stays on 127.0.0.1. Alice's demo leaves pictures
# of what it decoded in build/release/demo-snapshots: stream-<id>.png per
# stream, refreshed every 5 seconds, and contact-sheet.png at the end. Extra
# arguments go to alice's demo (for example --seconds 30).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD_DIR=${ORVANE_DEMO_BUILD_DIR:-$ROOT/build/release}

./scripts/install-deps.sh
./scripts/prepare-tools.sh
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_BUILD_TESTS=OFF
cmake --build "$BUILD_DIR" -j "$(nproc)"

"$BUILD_DIR/examples/list_devices"

# --- the local conference service -------------------------------------------
WORK=$(mktemp -d /tmp/orvane-demo-XXXXXX)
SERVICE_PID=""
DEMO_PID=""
PEER_PID=""
cleanup() {
  if [ -n "$DEMO_PID" ] && kill -0 "$DEMO_PID" 2>/dev/null; then kill -INT "$DEMO_PID" || true; wait "$DEMO_PID" || true; fi
  if [ -n "$PEER_PID" ] && kill -0 "$PEER_PID" 2>/dev/null; then kill -INT "$PEER_PID" || true; wait "$PEER_PID" || true; fi
  if [ -n "$SERVICE_PID" ] && kill -0 "$SERVICE_PID" 2>/dev/null; then kill -TERM "$SERVICE_PID" || true; wait "$SERVICE_PID" || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

node tools/conference-service/src/main.js --port 0 --log-level warn \
  > "$WORK/service.out" 2> "$WORK/service.err" &
SERVICE_PID=$!

# It prints one JSON line when it is ready (the TLS material is made on first start).
for _ in $(seq 1 600); do
  [ -s "$WORK/service.out" ] && break
  if ! kill -0 "$SERVICE_PID" 2>/dev/null; then cat "$WORK/service.err" >&2; exit 1; fi
  sleep 0.1
done
READY=$(head -n 1 "$WORK/service.out")
json() { node -e 'const v = JSON.parse(process.argv[1])[process.argv[2]]; process.stdout.write(String(v));' "$READY" "$1"; }
HOST=$(json host)
PORT=$(json port)
export SSL_CERT_FILE
SSL_CERT_FILE=$(json ca)
CONTROL_TOKEN=$(json controlToken)
echo "Local conference service on $HOST"

# control METHOD CALL [JSON]: one call on the service's control channel; prints the answer.
control() {
  PORT="$PORT" CONTROL_TOKEN="$CONTROL_TOKEN" node -e '
    const https = require("https");
    const fs = require("fs");
    const [method, call, body = ""] = process.argv.slice(1);
    const request = https.request({
      host: "127.0.0.1", port: Number(process.env.PORT), path: "/_control/" + call, method,
      ca: fs.readFileSync(process.env.SSL_CERT_FILE),
      headers: { Authorization: "Bearer " + process.env.CONTROL_TOKEN,
                 "Content-Type": "application/json", "Content-Length": Buffer.byteLength(body) },
    }, (response) => {
      let text = "";
      response.on("data", (chunk) => { text += chunk; });
      response.on("end", () => { process.stdout.write(text); process.exit(response.statusCode < 300 ? 0 : 1); });
    });
    request.on("error", (error) => { console.error(error.message); process.exit(1); });
    request.end(body);' "$@"
}

SNAPSHOTS="$BUILD_DIR/demo-snapshots"
rm -rf "$SNAPSHOTS"

# --- the demo, a second demo client and a scripted participant -------------
# Run in the build directory, where the library writes ./orvane_client.log
# (carol's log goes to its own directory).
(cd "$BUILD_DIR" && exec ./examples/conference_demo --host "$HOST" --room demo --user alice \
  --password alice-local-pass --seconds 20 --push-frames --ice-address 127.0.0.1 \
  --speech /usr/share/pocketsphinx/test/data/goforward.raw --snapshot-dir "$SNAPSHOTS" "$@") &
DEMO_PID=$!
mkdir -p "$WORK/carol"
(cd "$WORK/carol" && exec "$BUILD_DIR/examples/conference_demo" --host "$HOST" --room demo \
  --user carol --password carol-local-pass --seconds 18 --push-frames --ice-address 127.0.0.1 \
  > >(sed -u 's/^/    [carol] /')) &
PEER_PID=$!

# Wait until the demo is in the room (its media-server connection is there).
for _ in $(seq 1 200); do
  control GET clients | grep -q '"room":"demo"' && break
  sleep 0.1
done
sleep 1

say() { echo "--- service: $*"; }
say "eve joins the room and publishes her camera"
EVE=$(control POST participants '{"room":"demo","name":"eve","order":1,"devices":{"audio":0,"video":0},"publish":true}' |
  node -e 'let t = ""; process.stdin.on("data", (c) => { t += c; }).on("end", () => { process.stdout.write(JSON.parse(t).participant._id); });')
sleep 1
say "eve mutes her microphone"
control POST mute "{\"participantId\":\"$EVE\",\"audio\":true,\"video\":false}" > /dev/null
sleep 1
say "the moderator puts eve first in the layout"
control POST order "{\"room\":\"demo\",\"order\":{\"$EVE\":0}}" > /dev/null
sleep 1
say "eve speaks (transcript, then a translated one)"
control POST transcript "{\"room\":\"demo\",\"authorId\":\"$EVE\",\"text\":\"Hello from eve\"}" > /dev/null
control POST share-transcript "{\"room\":\"demo\",\"participantId\":\"$EVE\",\"original\":\"Hello from eve\",\"translations\":{\"fr\":\"Bonjour de la part d'eve\"}}" > /dev/null
sleep 1
say "eve leaves"
control POST participants/remove "{\"participantId\":\"$EVE\"}" > /dev/null

status=0
wait "$DEMO_PID" || status=$?
DEMO_PID=""
wait "$PEER_PID" || status=$?
PEER_PID=""
echo "The library's log: $BUILD_DIR/orvane_client.log"
echo "Alice's pictures: $SNAPSHOTS (contact sheet: $SNAPSHOTS/contact-sheet.png)"
exit $status
