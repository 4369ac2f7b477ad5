'use strict';
// RTP details of the forwarding path: 16-bit sequence-number arithmetic, the
// abs-send-time header extension and RTX (RFC 4588) packets.

const { RtpHeader } = require('werift');

// a - b in sequence-number space, -32768..32767 (positive: a is newer).
function seqDiff(a, b) {
  return ((a - b + 32768) & 0xffff) - 32768;
}

function seqAdd(a, n) {
  return (a + n) & 0xffff;
}

// abs-send-time: seconds in 6.18 fixed point, the low 24 bits, of a monotonic clock.
function absSendTime(ms = performance.now()) {
  const value = Math.floor((ms / 1000) * (1 << 18)) & 0xffffff;
  const b = Buffer.alloc(3);
  b.writeUIntBE(value, 0, 3);
  return b;
}

// The RTX form of a packet: the RTX payload type, SSRC and own sequence number, the
// original sequence number (OSN) in front of the payload; timestamp, marker and
// extensions stay.
function wrapRtx(header, payload, { pt, ssrc, seq }) {
  const osn = Buffer.alloc(2);
  osn.writeUInt16BE(header.sequenceNumber, 0);
  const rtx = new RtpHeader({
    payloadType: pt,
    ssrc,
    sequenceNumber: seq & 0xffff,
    timestamp: header.timestamp,
    marker: header.marker,
    extensions: header.extensions,
    extensionProfile: header.extensionProfile,
  });
  return { header: rtx, payload: Buffer.concat([osn, payload]) };
}

// The original packet of an RTX packet, given the original payload type and SSRC; null
// for an RTX packet without an original (padding only).
function unwrapRtx(packet, { pt, ssrc }) {
  if (packet.payload.length < 2) return null;
  const header = new RtpHeader({
    payloadType: pt,
    ssrc,
    sequenceNumber: packet.payload.readUInt16BE(0),
    timestamp: packet.header.timestamp,
    marker: packet.header.marker,
    extensions: packet.header.extensions,
    extensionProfile: packet.header.extensionProfile,
  });
  return { header, payload: packet.payload.subarray(2) };
}

module.exports = { seqDiff, seqAdd, absSendTime, wrapRtx, unwrapRtx };
