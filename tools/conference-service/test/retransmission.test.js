'use strict';
// The retransmission state of the media server without any network: the loss tracker's
// requests and retries, the packet history, RTX packets and the per-subscriber rewriting.

const test = require('node:test');
const assert = require('node:assert/strict');
const { RtpHeader, RtpPacket } = require('werift');
const { PacketHistory, LossTracker } = require('../src/media/retransmission');
const { seqDiff, wrapRtx, unwrapRtx, absSendTime } = require('../src/media/rtp');
const { OutboundStream } = require('../src/media/outbound');
const { EXT } = require('../src/media/sfu-sdp');

test('sequence numbers compare across the wrap', () => {
  const cases = [[5, 3, 2], [3, 5, -2], [0, 65535, 1], [65535, 0, -1], [32767, 0, 32767], [32768, 0, -32768]];
  for (const [a, b, d] of cases) assert.equal(seqDiff(a, b), d, `${a} - ${b}`);
});

test('loss tracker: asks for gaps at once, retries after ~1.5 round trips, gives up', async (t) => {
  await t.test('a gap is due at once; an arrival removes it and teaches the round trip', () => {
    const lt = new LossTracker({ initialRttMs: 40 });
    for (const seq of [65533, 65534, 65535, 2]) assert.equal(lt.onPacket(seq, 0), 'new');
    assert.deepEqual(lt.due(0), [0, 1], 'the two missing across the wrap');
    assert.deepEqual(lt.due(10), [], 'not again before a retry is due');
    assert.equal(lt.onPacket(0, 20), 'recovered');
    assert.equal(lt.rttMs, 0.875 * 40 + 0.125 * 20);
    assert.equal(lt.onPacket(0, 21), 'late', 'a second copy was never missing');
    assert.equal(lt.retryMs(), 1.5 * lt.rttMs);
    assert.deepEqual(lt.due(lt.retryMs()), [1]);
    assert.equal(lt.isMissing(1), true);
    assert.equal(lt.isMissing(0), false);
  });

  await t.test('a packet asked for too often or too long ago is given up', () => {
    const lt = new LossTracker({ maxTries: 3, minRetryMs: 10, initialRttMs: 1, maxAgeMs: 1000 });
    lt.onPacket(10, 0);
    lt.onPacket(12, 0);
    const asked = [];
    for (let now = 0; now <= 100; now += 10) asked.push(...lt.due(now));
    assert.deepEqual(asked, [11, 11, 11]);
    assert.equal(lt.stats().gaveUp, 1);
    lt.onPacket(14, 200);
    assert.deepEqual(lt.due(1300), [], 'older than a second: not worth asking');
    assert.equal(lt.stats().gaveUp, 2);
    assert.equal(lt.nextDueIn(1300), null);
  });

  await t.test('a gap too large to repair is skipped, as is every gap without NACK', () => {
    const lt = new LossTracker({ maxGap: 100 });
    lt.onPacket(0, 0);
    lt.onPacket(500, 0);
    assert.deepEqual(lt.due(0), []);
    assert.equal(lt.stats().skipped, 499);
    const off = new LossTracker({ maxGap: -1 });
    off.onPacket(0, 0);
    off.onPacket(2, 0);
    assert.equal(off.stats().missing, 0);
    assert.equal(off.stats().skipped, 1);
  });
});

test('packet history: by sequence number, for a second', () => {
  const h = new PacketHistory({ size: 4, maxAgeMs: 1000 });
  h.put(7, 'seven', 0);
  h.put(8, 'eight', 0);
  assert.equal(h.get(7, 999), 'seven');
  assert.equal(h.get(7, 1001), null, 'too old');
  h.put(11, 'eleven', 10);
  assert.equal(h.get(7, 20), null, 'its slot was taken');
  assert.equal(h.get(11, 20), 'eleven');
  assert.equal(h.get(9, 20), null);
});

test('RTX: the original sequence number in front of the payload, and back', () => {
  const header = new RtpHeader({ payloadType: 96, ssrc: 1111, sequenceNumber: 65000, timestamp: 90000, marker: true });
  const payload = Buffer.from('frame data');
  const rtx = wrapRtx(header, payload, { pt: 97, ssrc: 2222, seq: 7 });
  assert.deepEqual([rtx.header.payloadType, rtx.header.ssrc, rtx.header.sequenceNumber, rtx.header.timestamp, rtx.header.marker], [97, 2222, 7, 90000, true]);
  assert.equal(rtx.payload.toString('hex'), `fde8${payload.toString('hex')}`);
  const onWire = RtpPacket.deSerialize(new RtpPacket(rtx.header, rtx.payload).serialize());
  const original = unwrapRtx(onWire, { pt: 96, ssrc: 1111 });
  assert.deepEqual([original.header.payloadType, original.header.ssrc, original.header.sequenceNumber], [96, 1111, 65000]);
  assert.equal(original.payload.toString(), 'frame data');
  const padding = new RtpPacket(new RtpHeader({ payloadType: 97, ssrc: 2222, padding: true, paddingSize: 200 }), Buffer.alloc(0));
  assert.equal(unwrapRtx(RtpPacket.deSerialize(padding.serialize()), { pt: 96, ssrc: 1111 }), null, 'padding only');
  assert.equal(absSendTime(1000).toString('hex'), '040000', '1 s in 6.18 fixed point');
});

test('a subscriber\'s stream: its SSRC, a fixed offset, its extension ids, RTX for repairs', () => {
  const out = new OutboundStream({ kind: 'video', ssrc: 5555 });
  out.extIds = new Map([[EXT.videoOrientation, 13], [EXT.absSendTime, 2]]);
  const sourceExt = { 3: EXT.videoOrientation, 4: EXT.mid, 5: EXT.toffset };
  const header = (seq) => new RtpHeader({
    payloadType: 105, ssrc: 1, sequenceNumber: seq, timestamp: seq * 10, marker: false,
    extensions: [{ id: 3, payload: Buffer.from([1]) }, { id: 4, payload: Buffer.from('1') }, { id: 5, payload: Buffer.from([0, 0, 1]) }],
  });
  assert.equal(out.publisherSeqOf(100), null, 'nothing forwarded yet');
  const first = out.rewrite(header(65530), Buffer.from('a'), sourceExt);
  const second = out.rewrite(header(3), Buffer.from('bc'), sourceExt);
  assert.equal(first.header.ssrc, 5555);
  assert.equal(seqDiff(second.header.sequenceNumber, first.header.sequenceNumber), 9, 'gaps stay gaps across the wrap');
  assert.equal(out.publisherSeqOf(second.header.sequenceNumber), 3);
  assert.equal(out.publisherSeqOf((first.header.sequenceNumber - 1) & 0xffff), null, 'before the first packet');
  // Orientation under the subscriber's id, abs-send-time written; mid and toffset were not negotiated.
  assert.deepEqual(second.header.extensions.map((e) => e.id), [13, 2]);
  assert.deepEqual([out.packets, out.octets], [2, 3]);
  assert.equal(out.covers(65529), false);
  assert.equal(out.covers(1), true);

  const plain = out.rewrite(header(1), Buffer.from('x'), sourceExt, { asRtx: true });
  assert.equal(plain.rtx, false, 'no RTX negotiated: the packet itself');
  assert.equal(out.publisherSeqOf(plain.header.sequenceNumber), 1);
  out.rtx = { pt: 106, ssrc: 6666 };
  const a = out.rewrite(header(2), Buffer.from('y'), sourceExt, { asRtx: true });
  const b = out.rewrite(header(2), Buffer.from('y'), sourceExt, { asRtx: true });
  assert.deepEqual([a.rtx, a.header.payloadType, a.header.ssrc], [true, 106, 6666]);
  assert.equal(seqDiff(b.header.sequenceNumber, a.header.sequenceNumber), 1, 'RTX has its own numbers');
  assert.equal(out.publisherSeqOf(a.payload.readUInt16BE(0)), 2, 'the OSN is the subscriber\'s number');
  assert.deepEqual([out.packets, out.octets], [3, 4], 'RTX is counted on its own SSRC');
});
