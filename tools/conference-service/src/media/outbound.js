'use strict';
// One forwarded stream (audio or video) of one subscriber: how the publisher's packets
// are rewritten for it.
//
// - SSRC: the one the server offered for this subscription.
// - Sequence numbers: the publisher's plus a fixed offset chosen at the first packet, so
//   that a gap upstream stays a gap here and a repaired packet takes its original place;
//   a subscriber's NACK maps back to the publisher's numbers by the same offset. When
//   the source changes (another simulcast layer), numbering and timestamps continue
//   from the last packet sent: a new offset for both, fixed at the new source's first
//   packet.
// - Header extensions: the forwarded ones under the subscriber's ids, abs-send-time
//   written fresh.
// - RTX: when the subscriber accepted RTX, repairs go out on the RTX SSRC with the RTX
//   payload type and their own sequence numbers.
// It also keeps what a sender report needs (packets and payload octets sent).

const crypto = require('crypto');
const { RtpHeader } = require('werift');
const { seqDiff, seqAdd, absSendTime, wrapRtx } = require('./rtp');
const { EXT } = require('./sfu-sdp');

// Header extensions whose values are carried from publisher to subscriber.
const FORWARDED_EXTENSIONS = new Set([EXT.toffset, EXT.videoOrientation, EXT.playoutDelay, EXT.audioLevel]);
const ONE_BYTE_PROFILE = 0xbede;

function random16() {
  return crypto.randomBytes(2).readUInt16BE(0);
}

class OutboundStream {
  constructor({ kind, ssrc }) {
    this.kind = kind;
    this.ssrc = ssrc >>> 0;
    this.rtx = null; // {pt, ssrc} once the subscriber accepted RTX
    this.rtxSeq = random16();
    this.extIds = new Map(); // uri -> id, from the subscriber's answer
    this.offset = null; // publisher seq + offset = our seq
    this.firstSeq = null; // the publisher's seq of the first packet forwarded
    this.tsOffset = 0; // publisher timestamp + tsOffset = ours
    this.lastSeq = null; // ours, of the newest packet sent
    this.lastTs = 0; // ours, of the newest packet sent
    this.resync = false; // the next packet comes from another source
    this.packets = 0;
    this.octets = 0;
  }

  get started() {
    return this.offset !== null;
  }

  // The next packet starts another source of this stream (another simulcast layer).
  switchSource() {
    if (this.offset !== null) this.resync = true;
  }

  // Our sequence number for a publisher's, starting the mapping at the first packet
  // (and again at the first packet of a new source).
  seqOf(publisherSeq, timestamp = 0) {
    if (this.offset === null) {
      this.firstSeq = publisherSeq;
      this.offset = (random16() - publisherSeq) & 0xffff;
    } else if (this.resync) {
      this.resync = false;
      this.firstSeq = publisherSeq;
      this.offset = (seqAdd(this.lastSeq, 1) - publisherSeq) & 0xffff;
      // One frame interval (90 kHz, 30 fps) after the last frame sent.
      this.tsOffset = (this.lastTs + 3000 - timestamp) >>> 0;
    }
    return seqAdd(publisherSeq, this.offset);
  }

  // The publisher's sequence number of one of ours; null for numbers before the first
  // forwarded packet.
  publisherSeqOf(seq) {
    if (this.offset === null) return null;
    const publisherSeq = (seq - this.offset) & 0xffff;
    return seqDiff(publisherSeq, this.firstSeq) >= 0 ? publisherSeq : null;
  }

  // Whether a repaired publisher packet belongs to what this subscriber was sent.
  covers(publisherSeq) {
    return this.offset !== null && seqDiff(publisherSeq, this.firstSeq) >= 0;
  }

  // header, payload: the publisher's packet; sourceExt: the publisher's extension ids
  // (id -> uri). Returns {header, payload} to send, in RTX form when `asRtx` and the
  // subscriber accepted RTX.
  rewrite(header, payload, sourceExt, { asRtx = false } = {}) {
    const extensions = [];
    for (const e of header.extensions) {
      const uri = sourceExt[e.id];
      if (FORWARDED_EXTENSIONS.has(uri) && this.extIds.has(uri)) extensions.push({ id: this.extIds.get(uri), payload: e.payload });
    }
    if (this.extIds.has(EXT.absSendTime)) extensions.push({ id: this.extIds.get(EXT.absSendTime), payload: absSendTime() });
    const sequenceNumber = this.seqOf(header.sequenceNumber, header.timestamp);
    const timestamp = (header.timestamp + this.tsOffset) >>> 0;
    if (this.lastSeq === null || seqDiff(sequenceNumber, this.lastSeq) > 0) {
      this.lastSeq = sequenceNumber;
      this.lastTs = timestamp;
    }
    const out = new RtpHeader({
      payloadType: header.payloadType,
      ssrc: this.ssrc,
      sequenceNumber,
      timestamp,
      marker: header.marker,
      padding: header.padding,
      paddingSize: header.paddingSize,
      extensions,
      extensionProfile: ONE_BYTE_PROFILE,
    });
    if (asRtx && this.rtx) {
      this.rtxSeq = seqAdd(this.rtxSeq, 1);
      return { ...wrapRtx(out, payload, { pt: this.rtx.pt, ssrc: this.rtx.ssrc, seq: this.rtxSeq }), rtx: true };
    }
    this.packets += 1;
    this.octets += payload.length;
    return { header: out, payload, rtx: false };
  }
}

module.exports = { OutboundStream, FORWARDED_EXTENSIONS };
