'use strict';
// The RTCP the media server writes itself (RFC 3550 / RFC 4585 / RFC 5104 / the REMB
// draft), and a reader for compound packets, so that what goes on the wire is ours and
// can be checked byte for byte. All SSRCs are unsigned 32-bit numbers.
//
//   SR   : PT 200, RC 0, SSRC, NTP time (64), RTP time, packet count, octet count
//   NACK : PT 205, FMT 1, sender SSRC, media SSRC, FCI {PID, BLP}... (lost PID and the
//          lost ones among the 16 after it, bit i of BLP = PID+i+1)
//   PLI  : PT 206, FMT 1, sender SSRC, media SSRC
//   FIR  : PT 206, FMT 4, sender SSRC, media SSRC 0, FCI {SSRC, seq, 3 reserved bytes}
//   REMB : PT 206, FMT 15, sender SSRC, media SSRC 0, FCI "REMB", N, exp(6)|mantissa(18), N SSRCs

const PT_SR = 200;
const PT_RTPFB = 205;
const PT_PSFB = 206;
const FMT_NACK = 1;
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

// Generic NACK for the lost sequence numbers `seqs` (any order, duplicates allowed);
// several FCI entries when they span more than 17 numbers.
function buildNack(senderSsrc, mediaSsrc, seqs) {
  const sorted = [...new Set(seqs.map((s) => s & 0xffff))];
  if (!sorted.length) throw new RangeError('NACK needs at least one sequence number');
  // Sort in sequence-number order around the first one given, so that a list that wraps
  // past 65535 stays in order.
  const base = seqs[0] & 0xffff;
  const around = (n) => ((n - base + 32768) & 0xffff) - 32768;
  sorted.sort((a, b) => around(a) - around(b));
  const entries = [];
  for (const seq of sorted) {
    const last = entries[entries.length - 1];
    const offset = last ? (seq - last.pid) & 0xffff : 0;
    if (last && offset >= 1 && offset <= 16) last.blp |= 1 << (offset - 1);
    else entries.push({ pid: seq, blp: 0 });
  }
  const fci = Buffer.alloc(4 * entries.length);
  entries.forEach((e, i) => {
    fci.writeUInt16BE(e.pid, 4 * i);
    fci.writeUInt16BE(e.blp, 4 * i + 2);
  });
  return Buffer.concat([header(FMT_NACK, PT_RTPFB, 12 + fci.length), u32(senderSsrc), u32(mediaSsrc), fci]);
}

// The sequence numbers named by NACK FCI entries.
function nackSequenceNumbers(fci) {
  const out = [];
  for (let i = 0; i + 4 <= fci.length; i += 4) {
    const pid = fci.readUInt16BE(i);
    const blp = fci.readUInt16BE(i + 2);
    out.push(pid);
    for (let b = 0; b < 16; b += 1) if (blp & (1 << b)) out.push((pid + b + 1) & 0xffff);
  }
  return out;
}

// ntp: the 64-bit NTP time as a BigInt (seconds << 32 | fraction).
function buildSr(ssrc, ntp, rtpTimestamp, packets, octets) {
  const body = Buffer.alloc(24);
  body.writeUInt32BE(ssrc >>> 0, 0);
  body.writeBigUInt64BE(BigInt.asUintN(64, BigInt(ntp)), 4);
  body.writeUInt32BE(rtpTimestamp >>> 0, 12);
  body.writeUInt32BE(packets >>> 0, 16);
  body.writeUInt32BE(octets >>> 0, 20);
  return Buffer.concat([header(0, PT_SR, 28), body]);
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
    if (pt === PT_SR) {
      if (body.length < 24) throw new Error('sender report too short');
      p.kind = 'sr';
      p.ssrc = body.readUInt32BE(0);
      p.ntp = body.readBigUInt64BE(4);
      p.rtpTimestamp = body.readUInt32BE(12);
      p.packets = body.readUInt32BE(16);
      p.octets = body.readUInt32BE(20);
    } else if (pt === PT_PSFB || pt === PT_RTPFB) {
      if (body.length < 8) throw new Error('feedback packet too short');
      p.senderSsrc = body.readUInt32BE(0);
      p.mediaSsrc = body.readUInt32BE(4);
      const fci = body.subarray(8);
      if (pt === PT_RTPFB && fmt === FMT_NACK) {
        p.kind = 'nack';
        p.seqs = nackSequenceNumbers(fci);
      } else if (pt === PT_PSFB && fmt === FMT_PLI) p.kind = 'pli';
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

// werift expands each NACK FCI entry into [PID, PID+k, ...] (ascending, k <= 16) but
// reads entries up to the end of the whole compound packet: only the first (length - 2)
// entries, by the packet's own length, are this NACK's.
function nackSeqsOf(fb) {
  const lost = fb.lost;
  const entries = fb.header && Number.isInteger(fb.header.length) ? fb.header.length - 2 : Infinity;
  const out = [];
  let i = 0;
  for (let n = 0; n < entries && i < lost.length; n += 1) {
    const pid = lost[i] & 0xffff;
    out.push(pid);
    i += 1;
    let last = 0;
    while (i < lost.length) {
      const offset = (lost[i] - pid) & 0xffff;
      if (offset < 1 || offset > 16 || offset <= last) break;
      out.push(lost[i] & 0xffff);
      last = offset;
      i += 1;
    }
  }
  return out;
}

// Reads werift's parsed RTCP objects into the same shape as parseCompound, for the
// kinds the media server reacts to; anything else gives null. werift reads NACK, FIR
// and REMB entries up to the end of the whole compound packet: NACK entries are cut to
// the packet's length and the REMB list to its SSRC count here; FIR entries past the
// first may be bytes of later packets.
function classifyFeedback(packet) {
  if (!packet || !packet.feedback) return null;
  const fb = packet.feedback;
  if (packet.type === PT_RTPFB) {
    if (fb.count !== FMT_NACK || !Array.isArray(fb.lost)) return null;
    return { kind: 'nack', senderSsrc: fb.senderSsrc >>> 0, mediaSsrc: fb.mediaSourceSsrc >>> 0, seqs: nackSeqsOf(fb) };
  }
  if (packet.type !== PT_PSFB) return null;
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
  buildPli, buildFir, buildRemb, buildNack, buildSr, nackSequenceNumbers, rembEncodeBitrate, parseCompound, classifyFeedback, rawPacket,
  PT_SR, PT_PSFB, PT_RTPFB,
};
