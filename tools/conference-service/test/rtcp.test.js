'use strict';
// The media server's own RTCP feedback, byte for byte, read back both by our reader and
// by werift's (an independent parser).

const test = require('node:test');
const assert = require('node:assert/strict');
const { RtcpPacketConverter } = require('werift');
const rtcp = require('../src/media/rtcp');

test('NACK and sender report wire format', async (t) => {
  await t.test('NACK packs lost numbers into PID + 16-bit BLP entries, across the wrap', () => {
    const cases = [
      // lost, FCI (PID BLP)...
      [[100], ['0064', '0000']],
      [[100, 101, 116], ['0064', '8001']],
      [[100, 117], ['0064', '0000', '0075', '0000']],
      [[100, 118], ['0064', '0000', '0076', '0000']],
      [[103, 100, 100, 102], ['0064', '0006']],
      [[65534, 65535, 0, 3], ['fffe', '0013']],
    ];
    for (const [lost, fci] of cases) {
      const b = rtcp.buildNack(0x0a, 0x0b, lost);
      assert.equal(b.toString('hex'), `81cd${(2 + fci.length / 2).toString(16).padStart(4, '0')}0000000a0000000b${fci.join('')}`, JSON.stringify(lost));
      const [p] = rtcp.parseCompound(b);
      assert.equal(p.kind, 'nack');
      assert.deepEqual(p.seqs.slice().sort((x, y) => x - y), [...new Set(lost)].sort((x, y) => x - y));
      // werift reads the same numbers.
      const [w] = RtcpPacketConverter.deSerialize(b);
      assert.deepEqual(rtcp.classifyFeedback(w), { kind: 'nack', senderSsrc: 0x0a, mediaSsrc: 0x0b, seqs: p.seqs });
    }
    assert.throws(() => rtcp.buildNack(1, 2, []), RangeError);
    // In a compound packet werift reads on into the next packets; only the NACK's own
    // entries count (a browser sends its NACK ahead of its REMB).
    const compound = Buffer.concat([rtcp.buildNack(1, 2, [100, 102, 300, 316]), rtcp.buildRemb(1, 500000, [5]), rtcp.buildPli(1, 2)]);
    const [w] = RtcpPacketConverter.deSerialize(compound);
    assert.ok(w.feedback.lost.length > 4, 'werift reads past the NACK');
    assert.deepEqual(rtcp.classifyFeedback(w).seqs, [100, 102, 300, 316]);
  });

  await t.test('a sender report carries the NTP and RTP times and the counts', () => {
    const ntp = (0xe0000001n << 32n) | 0x80000000n;
    const b = rtcp.buildSr(0x01020304, ntp, 0xdeadbeef, 77, 12345);
    assert.equal(b.toString('hex'), '80c80006' + '01020304' + 'e000000180000000' + 'deadbeef' + '0000004d' + '00003039');
    const [p] = rtcp.parseCompound(b);
    assert.deepEqual([p.kind, p.ssrc, p.ntp, p.rtpTimestamp, p.packets, p.octets], ['sr', 0x01020304, ntp, 0xdeadbeef, 77, 12345]);
    const [w] = RtcpPacketConverter.deSerialize(b);
    assert.equal(w.senderInfo.ntpTimestamp, ntp);
  });
});

test('PLI, FIR and REMB wire format', async (t) => {
  await t.test('PLI is 12 bytes: V=2 FMT=1 PT=206 length 2, sender, media', () => {
    const b = rtcp.buildPli(0x01020304, 0xa0b0c0d0);
    assert.equal(b.toString('hex'), '81ce0002' + '01020304' + 'a0b0c0d0');
    const [p] = rtcp.parseCompound(b);
    assert.deepEqual({ kind: p.kind, senderSsrc: p.senderSsrc, mediaSsrc: p.mediaSsrc }, { kind: 'pli', senderSsrc: 0x01020304, mediaSsrc: 0xa0b0c0d0 });
  });

  await t.test('FIR names the media SSRC in its FCI with the sequence number; header media SSRC 0', () => {
    const b = rtcp.buildFir(7, 0x01020304, 0x107); // only the low 8 bits are carried
    assert.equal(b.toString('hex'), '84ce0004' + '00000007' + '00000000' + '01020304' + '07000000');
    const [p] = rtcp.parseCompound(b);
    assert.equal(p.kind, 'fir');
    assert.deepEqual(p.entries, [{ ssrc: 0x01020304, seq: 7 }]);
  });

  await t.test('REMB carries "REMB", the SSRC count, exponent and mantissa, and the SSRCs', () => {
    const b = rtcp.buildRemb(9, 300000, [112233, 223344]);
    // 300000 = 150000 * 2^1: exponent 1, mantissa 0x249f0
    assert.equal(b.toString('hex'), '8fce0006' + '00000009' + '00000000' + '52454d42' + '02' + '06' + '49f0'
      + (112233).toString(16).padStart(8, '0') + (223344).toString(16).padStart(8, '0'));
  });

  await t.test('REMB bitrates round down to what 18 mantissa bits can say', () => {
    const cases = [
      [0, 0, 0],
      [262143, 0, 262143],
      [262144, 1, 131072],
      [1000000, 2, 250000],
      [1000001, 2, 250000],
      [2 ** 40 + 12345, 23, 2 ** 17],
    ];
    for (const [bitrate, exp, mantissa] of cases) {
      assert.deepEqual(rtcp.rembEncodeBitrate(bitrate), { exp, mantissa }, `bitrate ${bitrate}`);
      const [p] = rtcp.parseCompound(rtcp.buildRemb(1, bitrate, [2]));
      assert.equal(p.bitrate, mantissa * 2 ** exp);
      assert.ok(p.bitrate <= bitrate);
    }
    assert.throws(() => rtcp.buildRemb(1, 1000, []), RangeError);
    assert.throws(() => rtcp.buildRemb(1, 1000, new Array(256).fill(1)), RangeError);
  });

  await t.test('werift reads our packets as the same feedback', () => {
    const compound = Buffer.concat([rtcp.buildPli(1, 2), rtcp.buildRemb(1, 500000, [5]), rtcp.buildFir(1, 3, 4)]);
    const parsed = RtcpPacketConverter.deSerialize(compound).map(rtcp.classifyFeedback);
    // Even when the REMB is not the last packet its SSRC list stops at its count.
    const [, remb] = RtcpPacketConverter.deSerialize(Buffer.concat([rtcp.buildPli(1, 2), rtcp.buildRemb(1, 500000, [5]), rtcp.buildPli(1, 2)]));
    assert.deepEqual(rtcp.classifyFeedback(remb).ssrcs, [5]);
    assert.deepEqual(parsed, [
      { kind: 'pli', senderSsrc: 1, mediaSsrc: 2 },
      { kind: 'remb', senderSsrc: 1, bitrate: 500000, ssrcs: [5] },
      { kind: 'fir', senderSsrc: 1, mediaSsrc: 0, entries: [{ ssrc: 3, seq: 4 }] },
    ]);
  });

  await t.test('malformed compounds are refused', () => {
    const pli = rtcp.buildPli(1, 2);
    const cases = [
      ['truncated header', pli.subarray(0, 3)],
      ['length past the end', pli.subarray(0, 8)],
      ['version 1', Buffer.concat([Buffer.from([0x41]), pli.subarray(1)])],
      ['REMB SSRC list past the end', (() => { const b = rtcp.buildRemb(1, 1000, [2]); b[16] = 5; return b; })()],
    ];
    for (const [what, buf] of cases) assert.throws(() => rtcp.parseCompound(buf), Error, what);
  });
});
