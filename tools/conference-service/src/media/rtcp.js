'use strict';
// The RTCP feedback the media server writes itself (RFC 4585 / RFC 5104 / the REMB
// draft), and a reader for compound packets, so that what goes on the wire is ours and
// can be checked byte for byte. All SSRCs are unsigned 32-bit numbers.
//
//   PLI  : PT 206, FMT 1, sender SSRC, media SSRC
//   FIR  : PT 206, FMT 4, sender SSRC, media SSRC 0, FCI {SSRC, seq, 3 reserved bytes}
//   REMB : PT 206, FMT 15, sender SSRC, media SSRC 0, FCI "REMB", N, exp(6)|mantissa(18), N SSRCs

const PT_RTPFB = 205;
const PT_PSFB = 206;
const FMT_PLI = 1;
const FMT_FIR = 4;
const FMT_AFB = 15;
const REMB_ID = Buffer.from('REMB', 'ascii');
const MANTISSA_LIMIT = 1 << 18;

function header(fmt, pt, totalBytes) {
  const b = Buffer.alloc(4);
  b[0] = 0x80 | (fmt & 0x1f);
  b[1] = pt;
  b.writeUInt16BE(totalBytes / 4 - 1, 2);
  return b;
}

function u32(n) {
  const b = Buffer.alloc(4);
  b.writeUInt32BE(n >>> 0, 0);
  return b;
}

function buildPli(senderSsrc, mediaSsrc) {
  return Buffer.concat([header(FMT_PLI, PT_PSFB, 12), u32(senderSsrc), u32(mediaSsrc)]);
}

function buildFir(senderSsrc, mediaSsrc, seq) {
  const fci = Buffer.alloc(8);
  fci.writeUInt32BE(mediaSsrc >>> 0, 0);
  fci[4] = seq & 0xff;
  return Buffer.concat([header(FMT_FIR, PT_PSFB, 20), u32(senderSsrc), u32(0), fci]);
}

// Bitrate in bit/s as mantissa × 2^exp with an 18-bit mantissa, rounded down so the
// receiver never reads more than was meant.
function rembEncodeBitrate(bitrate) {
  let mantissa = Math.max(0, Math.floor(Number(bitrate)));
  let exp = 0;
  while (mantissa >= MANTISSA_LIMIT) {
    mantissa = Math.floor(mantissa / 2);
    exp += 1;
  }
  if (exp > 63) throw new RangeError('bitrate too large for REMB');
  return { exp, mantissa };
}

function buildRemb(senderSsrc, bitrate, ssrcs) {
  if (!Array.isArray(ssrcs) || ssrcs.length === 0 || ssrcs.length > 255) {
    throw new RangeError('REMB needs 1..255 SSRCs');
  }
  const { exp, mantissa } = rembEncodeBitrate(bitrate);
  const fci = Buffer.alloc(8 + 4 * ssrcs.length);
  REMB_ID.copy(fci, 0);
  fci[4] = ssrcs.length;
  fci[5] = (exp << 2) | (mantissa >>> 16);
  fci.writeUInt16BE(mantissa & 0xffff, 6);
  ssrcs.forEach((s, i) => fci.writeUInt32BE(s >>> 0, 8 + 4 * i));
  const body = Buffer.concat([u32(senderSsrc), u32(0), fci]);
  return Buffer.concat([header(FMT_AFB, PT_PSFB, 4 + body.length), body]);
}

// Splits a compound RTCP packet into its packets and decodes the feedback we care about.
// Malformed input throws; unknown packet types are returned with their raw body.
function parseCompound(buf) {
  const out = [];
  let off = 0;
  while (off < buf.length) {
    if (buf.length - off < 4) throw new Error('truncated RTCP header');
    const version = buf[off] >> 6;
    if (version !== 2) throw new Error(`RTCP version ${version}`);
    const fmt = buf[off] & 0x1f;
    const pt = buf[off + 1];
    const bytes = (buf.readUInt16BE(off + 2) + 1) * 4;
    if (off + bytes > buf.length) throw new Error('RTCP length past the end');
    const body = buf.subarray(off + 4, off + bytes);
    const p = { pt, fmt, length: bytes };
    if (pt === PT_PSFB || pt === PT_RTPFB) {
      if (body.length < 8) throw new Error('feedback packet too short');
      p.senderSsrc = body.readUInt32BE(0);
      p.mediaSsrc = body.readUInt32BE(4);
      const fci = body.subarray(8);
      if (pt === PT_PSFB && fmt === FMT_PLI) p.kind = 'pli';
      else if (pt === PT_PSFB && fmt === FMT_FIR) {
        p.kind = 'fir';
        p.entries = [];
        for (let i = 0; i + 8 <= fci.length; i += 8) p.entries.push({ ssrc: fci.readUInt32BE(i), seq: fci[i + 4] });
      } else if (pt === PT_PSFB && fmt === FMT_AFB && fci.length >= 8 && fci.subarray(0, 4).equals(REMB_ID)) {
        p.kind = 'remb';
        const n = fci[4];
        const exp = fci[5] >> 2;
        const mantissa = ((fci[5] & 3) << 16) | fci.readUInt16BE(6);
        p.bitrate = mantissa * 2 ** exp;
        if (fci.length < 8 + 4 * n) throw new Error('REMB SSRC list past the end');
        p.ssrcs = [];
        for (let i = 0; i < n; i += 1) p.ssrcs.push(fci.readUInt32BE(8 + 4 * i));
      } else {
        p.fci = fci;
      }
    } else {
      p.body = body;
    }
    out.push(p);
    off += bytes;
  }
  return out;
}

// Reads werift's parsed RTCP objects into the same shape as parseCompound, for the
// kinds the media server reacts to; anything else gives null. werift reads FIR entries
// and REMB SSRCs up to the end of the whole compound packet: the REMB list is cut to
// its SSRC count here, FIR entries past the first may be bytes of later packets.
function classifyFeedback(packet) {
  if (!packet || packet.type !== PT_PSFB || !packet.feedback) return null;
  const fb = packet.feedback;
  switch (fb.count) {
    case FMT_PLI:
      return { kind: 'pli', senderSsrc: fb.senderSsrc >>> 0, mediaSsrc: fb.mediaSsrc >>> 0 };
    case FMT_FIR:
      return {
        kind: 'fir',
        senderSsrc: fb.senderSsrc >>> 0,
        mediaSsrc: fb.mediaSsrc >>> 0,
        entries: (fb.fir || []).map((e) => ({ ssrc: e.ssrc >>> 0, seq: e.sequenceNumber })),
      };
    case FMT_AFB:
      if (fb.bitrate === undefined) return null;
      return {
        kind: 'remb',
        senderSsrc: fb.senderSsrc >>> 0,
        bitrate: Number(fb.bitrate),
        ssrcs: (fb.ssrcFeedbacks || []).slice(0, fb.ssrcNum).map((s) => s >>> 0),
      };
    default:
      return null;
  }
}

// werift sends any object with serialize(); this wraps a finished packet.
function rawPacket(buf) {
  return { serialize: () => buf };
}

module.exports = {
  buildPli, buildFir, buildRemb, rembEncodeBitrate, parseCompound, classifyFeedback, rawPacket, PT_PSFB, PT_RTPFB,
};
