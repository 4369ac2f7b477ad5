'use strict';
// The media server with GStreamer's webrtcbin and libnice, the WebRTC stack the SDK is
// built on: a webrtcbin publisher and a webrtcbin subscriber meet through it on 127.0.0.1.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const readline = require('readline');
const { execFileSync, spawn } = require('child_process');
const { Config } = require('../src/config');
const { SfuMedia } = require('../src/media/sfu');
const { waitUntil } = require('./helpers/clients');
const S = require('../src/media/sfu-sdp');

const SOURCE = path.join(__dirname, 'gst', 'webrtcbin-peer.c');
const PKG = ['gstreamer-webrtc-1.0', 'gstreamer-sdp-1.0', 'nice'];

// Builds the peer; returns its path, or the reason it cannot be built here.
function buildPeer(dir) {
  let flags;
  try {
    flags = execFileSync('pkg-config', ['--cflags', '--libs', ...PKG], { encoding: 'utf8', timeout: 10000 }).trim().split(/\s+/);
  } catch (e) {
    return { skip: `pkg-config finds no ${PKG.join(', ')} (scripts/install-deps.sh installs them)` };
  }
  const out = path.join(dir, 'webrtcbin-peer');
  execFileSync('cc', ['-std=gnu11', '-DGST_USE_UNSTABLE_API', '-o', out, SOURCE, ...flags], { timeout: 60000, stdio: ['ignore', 'ignore', 'pipe'] });
  return { binary: out };
}

function startPeer(t, binary, mode) {
  const child = spawn(binary, [mode], { stdio: ['pipe', 'pipe', 'pipe'], env: { ...process.env, GST_DEBUG: '1' } });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  t.after(() => { if (child.exitCode === null) child.kill('SIGKILL'); });
  const peer = { child, stats: null, messages: [], stderr: () => stderr };
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    const m = JSON.parse(line);
    if (m.type === 'stats') peer.stats = m;
    else peer.messages.push(m);
  });
  peer.description = (type) => waitUntil(() => peer.messages.find((m) => m.type === type), `webrtcbin ${mode} ${type}`, 15000)
    .then((m) => m.sdp);
  peer.send = (type, sdp) => child.stdin.write(`${type} ${sdp.replace(/\r?\n/g, '|')}\n`);
  return peer;
}

let built = null;
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-webrtcbin-'));
try {
  built = buildPeer(dir);
} catch (e) {
  built = { skip: `the webrtcbin peer does not build: ${e.stderr ? e.stderr.toString().slice(0, 500) : e.message}` };
}
test.after(() => fs.rmSync(dir, { recursive: true, force: true }));

test('webrtcbin publisher and subscriber through the media server', { skip: built.skip || false, timeout: 60000 }, async (t) => {
  const events = { ready: [], failed: [] };
  const sfu = new SfuMedia({
    config: new Config({ media: { backend: 'sfu', sfu: { remb: { bitrate: 0, intervalMs: 200, minBitrate: 100000, maxBitrate: 0 } } } }),
    log: { debug() {}, info() {}, warn() {}, error() {} },
    events: { ready: (id) => events.ready.push(id), failed: (id, reason) => events.failed.push({ id, reason }), candidate() {} },
  });
  t.after(() => sfu.stop());

  const publisher = startPeer(t, built.binary, 'publish');
  const { sdp: answer } = await sfu.onPublishOffer({
    connectionId: 'p', streamId: '5', sdp: await publisher.description('offer'), settings: { videoCodec: 'VP8' }, options: { maxVideoBW: 500 },
  });
  publisher.send('answer', answer);
  // The subscriber joins a running publication, which the server then asks
  // for a key frame (a subscriber connected first just waits for the first).
  await waitUntil(() => events.ready.includes('p'), 'the publisher connected', 30000, 50);

  const subscriber = startPeer(t, built.binary, 'subscribe');
  const { sdp: offer } = await sfu.onSubscribe({ connectionId: 's', streamId: '5', stream: { label: 'orsdk5' }, settings: { videoCodec: 'VP8' } });
  subscriber.send('offer', offer);
  await sfu.onSubscribeAnswer({ connectionId: 's', sdp: await subscriber.description('answer') });

  await waitUntil(() => subscriber.stats && subscriber.stats.video > 20 && subscriber.stats.audio > 20,
    'video and audio at the webrtcbin subscriber', 30000, 100)
    .catch((e) => { throw new Error(`${e.message}\npublisher: ${publisher.stderr()}\nsubscriber: ${subscriber.stderr()}`); });

  assert.deepEqual(events.failed, []);
  assert.deepEqual(events.ready.sort(), ['p', 's']);
  const connections = sfu.describe();
  for (const c of connections) {
    assert.match(c.selectedPair.local, /^127\.0\.0\.1:/);
    assert.match(c.selectedPair.remote, /^127\.0\.0\.1:/);
    assert.equal(c.dropped.datagramsOut, 0);
  }
  // webrtcbin offered video first; subscribers still get audio as mid 0, video as mid 1.
  assert.deepEqual(S.describe(offer).media.map((m) => [m.kind, m.mid]), [['audio', '0'], ['video', '1']]);
  const pub = connections.find((c) => c.connectionId === 'p');
  assert.ok(pub.sent.pli >= 1 && pub.sent.remb >= 1, JSON.stringify(pub.sent));
  assert.deepEqual(pub.ssrc, { audio: 223344, video: 112233 });
});
