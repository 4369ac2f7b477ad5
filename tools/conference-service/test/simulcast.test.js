'use strict';
// Simulcast layers: key frames and picture sizes read from RTP payloads, the ranking
// of layers and the REMB's choice of a layer.

const test = require('node:test');
const assert = require('node:assert/strict');
const {
  Layer, ranked, isKeyFrameStart, vp8KeyFrameSize, autoLayer,
} = require('../src/media/simulcast');

// A VP8 payload: descriptor (optionally extended with a 15-bit picture id), then the
// frame's first bytes; a key frame carries its size.
function vp8({ key, start = true, width = 0, height = 0, extended = false }) {
  const s = start ? 0x10 : 0x00;
  const descriptor = extended ? [0x80 | s, 0x80, 0x80 | 0x12, 0x34] : [s];
  const frame = key
    ? [0x00, 0x00, 0x00, 0x9d, 0x01, 0x2a, width & 0xff, width >> 8, height & 0xff, height >> 8, 0, 0]
    : [0x01, 0x00, 0x00, 0, 0, 0];
  return Buffer.from([...descriptor, ...frame]);
}

test('key frames and VP8 picture sizes are read from the payload', () => {
  const cases = [
    ['VP8 key frame', 'VP8', vp8({ key: true, width: 640, height: 480 }), true, { width: 640, height: 480 }],
    ['VP8 key frame, extended descriptor', 'VP8', vp8({ key: true, width: 320, height: 240, extended: true }), true, { width: 320, height: 240 }],
    ['VP8 delta frame', 'VP8', vp8({ key: false }), false, null],
    ['VP8 key frame continued (not the start)', 'VP8', vp8({ key: true, start: false, width: 640, height: 480 }), false, null],
    ['H.264 IDR', 'H264', Buffer.from([0x65, 0x88]), true, null],
    ['H.264 SPS', 'H264', Buffer.from([0x67, 0x42]), true, null],
    ['H.264 P slice', 'H264', Buffer.from([0x41, 0x9a]), false, null],
    ['H.264 STAP-A with SPS', 'H264', Buffer.from([0x78, 0x00, 0x02, 0x67, 0x42, 0x00, 0x02, 0x68, 0xce]), true, null],
    ['H.264 FU-A start of an IDR', 'H264', Buffer.from([0x7c, 0x85, 0x00]), true, null],
    ['H.264 FU-A middle of an IDR', 'H264', Buffer.from([0x7c, 0x05, 0x00]), false, null],
    ['VP9 key frame start', 'VP9', Buffer.from([0x08, 0x00]), true, null],
    ['VP9 inter frame', 'VP9', Buffer.from([0x48, 0x00]), false, null],
    ['unknown codec', 'AV1', Buffer.from([0x10, 0x00]), false, null],
  ];
  for (const [name, codec, payload, key, size] of cases) {
    assert.equal(isKeyFrameStart(codec, payload), key, name);
    if (codec === 'VP8') assert.deepEqual(vp8KeyFrameSize(payload), size, name);
  }
});

test('layers rank by picture size, and by m-line order (the last first) until it is known', () => {
  const media = (mid) => ({ mid, codec: { name: 'VP8' }, ssrc: Number(mid) });
  const second = new Layer(media('1'), 0, false);
  const main = new Layer(media('2'), 1, false);
  assert.deepEqual(ranked([second, main]), [main, second]);
  second.size = { width: 1280, height: 720 };
  main.size = { width: 640, height: 360 };
  assert.deepEqual(ranked([second, main]), [second, main]);
});

test('the REMB moves a subscriber down below 80 % of its layer and up above 115 % of the larger one', () => {
  const big = new Layer({ mid: '2' }, 1, false);
  const small = new Layer({ mid: '1' }, 0, false);
  big.bitrate = 1000000;
  small.bitrate = 300000;
  const layers = [big, small];
  const cases = [
    [big, 900000, big], [big, 790000, small], [small, 1100000, small], [small, 1160000, big],
    [big, 0, big], [null, 100000, small],
  ];
  for (const [current, remb, expected] of cases) {
    assert.equal(autoLayer(layers, current, remb), expected, `${current && current.media.mid} at ${remb}`);
  }
  assert.equal(autoLayer([big], big, 1), big, 'one layer: nothing to choose');
});
