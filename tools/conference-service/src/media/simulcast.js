'use strict';
// Simulcast layers of a publication and the choice of one layer per subscriber.
//
// A publication whose offer has more than one video m-line sends one picture in
// several sizes, one RTP stream (SSRC) per m-line: the SDK's simulcast offer has its
// second, smaller layer on the first video m-line and its main layer on the last. The
// server ranks the layers by the picture size it reads from their key frames (VP8),
// and, until it knows the sizes (or for codecs whose size it does not read), by their
// order: the last video m-line first. Rank 0 is the largest layer.
//
// Each subscriber gets one layer at a time on its one video m-line. The layer is fixed
// through the control channel (`POST media/layer`), or chosen from the subscriber's
// REMB ("auto", the default): below 80 % of the largest layer's incoming rate it gets
// the next smaller layer, above 115 % of that rate the larger one again. A change takes
// effect at the next key frame of the new layer (the publisher is asked for one), so
// that the subscriber's decoder never sees a picture continued from another layer;
// sequence numbers and timestamps then continue from what the subscriber was sent.

const { PacketHistory, LossTracker } = require('./retransmission');

class LayerError extends Error {}

const DOWN_BELOW = 0.8;
const UP_ABOVE = 1.15;

class Layer {
  // media: the publisher's m-line entry ({mid, codec, rtx, extensions, ssrc});
  // order: its position among the publication's video m-lines.
  constructor(media, order, nackEnabled) {
    this.media = media;
    this.order = order;
    this.ssrc = media.ssrc || null;
    this.size = null; // {width, height} from a key frame
    this.history = new PacketHistory();
    this.tracker = new LossTracker(nackEnabled ? {} : { maxGap: -1 });
    this.packets = 0;
    this.bytes = 0; // since the last rate update
    this.bitrate = 0; // bit/s over the last update period
    this.keyFrames = 0;
  }

  restart(nackEnabled) {
    this.history = new PacketHistory();
    this.tracker = new LossTracker(nackEnabled ? {} : { maxGap: -1 });
  }

  updateRate(elapsedMs) {
    if (elapsedMs > 0) this.bitrate = Math.round((this.bytes * 8 * 1000) / elapsedMs);
    this.bytes = 0;
  }

  describe(rank) {
    return {
      rank, mid: this.media.mid, ssrc: this.ssrc, size: this.size, bitrate: this.bitrate, packets: this.packets, keyFrames: this.keyFrames,
    };
  }
}

// The layers largest first.
function ranked(layers) {
  return layers.slice().sort((a, b) => {
    if (a.size && b.size) {
      const d = b.size.width * b.size.height - a.size.width * a.size.height;
      if (d !== 0) return d;
    }
    return b.order - a.order;
  });
}

// VP8 payload descriptor (RFC 7741): the offset of the VP8 payload, and whether this
// packet starts a partition 0.
function vp8Descriptor(payload) {
  if (payload.length < 1) return null;
  const b0 = payload[0];
  let at = 1;
  if (b0 & 0x80) {
    if (payload.length < 2) return null;
    const x = payload[1];
    at = 2;
    if (x & 0x80) at += payload.length > at && (payload[at] & 0x80) ? 2 : 1; // PictureID
    if (x & 0x40) at += 1; // TL0PICIDX
    if (x & 0x30) at += 1; // TID / KEYIDX
  }
  const start = (b0 & 0x10) !== 0 && (b0 & 0x07) === 0;
  return at <= payload.length ? { at, start } : null;
}

// Whether an RTP payload of that codec begins a key frame.
function isKeyFrameStart(codecName, payload) {
  if (!payload || payload.length < 1) return false;
  const name = String(codecName).toUpperCase();
  if (name === 'VP8') {
    const d = vp8Descriptor(payload);
    return !!d && d.start && payload.length > d.at && (payload[d.at] & 0x01) === 0;
  }
  if (name === 'VP9') {
    // B (start of a frame) set, P (inter-picture predicted) clear.
    return (payload[0] & 0x08) !== 0 && (payload[0] & 0x40) === 0;
  }
  if (name === 'H264') {
    const type = payload[0] & 0x1f;
    if (type === 5 || type === 7) return true;
    if (type === 24) { // STAP-A
      for (let at = 1; at + 2 < payload.length;) {
        const size = payload.readUInt16BE(at);
        const nal = payload[at + 2] & 0x1f;
        if (nal === 5 || nal === 7) return true;
        at += 2 + size;
      }
      return false;
    }
    if (type === 28 && payload.length > 1) return (payload[1] & 0x80) !== 0 && (payload[1] & 0x1f) === 5; // FU-A
    return false;
  }
  return false;
}

// The picture size of a VP8 key frame's first packet, or null.
function vp8KeyFrameSize(payload) {
  const d = vp8Descriptor(payload);
  if (!d || !d.start) return null;
  const f = payload.subarray(d.at);
  if (f.length < 10 || (f[0] & 0x01) !== 0 || f[3] !== 0x9d || f[4] !== 0x01 || f[5] !== 0x2a) return null;
  return { width: f.readUInt16LE(6) & 0x3fff, height: f.readUInt16LE(8) & 0x3fff };
}

// The layer a subscriber in "auto" mode should get, from its latest REMB (bit/s), or
// `current` when it stays. `layers` ranked, largest first.
function autoLayer(layers, current, remb) {
  if (layers.length < 2 || !(remb > 0)) return current;
  const at = Math.max(0, layers.indexOf(current));
  const larger = at > 0 ? layers[at - 1] : null;
  if (larger && larger.bitrate > 0 && remb > larger.bitrate * UP_ABOVE) return larger;
  const here = layers[at];
  if (at + 1 < layers.length && here.bitrate > 0 && remb < here.bitrate * DOWN_BELOW) return layers[at + 1];
  return here;
}

module.exports = { LayerError, Layer, ranked, isKeyFrameStart, vp8KeyFrameSize, autoLayer };
