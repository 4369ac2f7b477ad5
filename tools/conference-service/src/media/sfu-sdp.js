'use strict';
// Session-description handling of the media server around what werift writes and
// reads:
//  - a publisher's offer is cut down to one audio codec (Opus) and one video codec (the
//    room's, when offered) before werift sees it, so the answer names exactly the codec
//    the publisher will send and subscribers can be offered that same codec;
//  - candidates outside the allowed addresses are dropped on the way in and out;
//  - what the server sends is put into the form the SDK's streams expect of an Erizo
//    server: "ice-lite" at session level, numeric mids in the BUNDLE group, normalised
//    host candidates in every m-line, and for subscriber offers an msid naming the stream.

const net = require('net');

const EXT = {
  mid: 'urn:ietf:params:rtp-hdrext:sdes:mid',
  toffset: 'urn:ietf:params:rtp-hdrext:toffset',
  absSendTime: 'http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time',
  videoOrientation: 'urn:3gpp:video-orientation',
  playoutDelay: 'http://www.webrtc.org/experiments/rtp-hdrext/playout-delay',
  audioLevel: 'urn:ietf:params:rtp-hdrext:ssrc-audio-level',
};

// Header extensions accepted from publishers (with the ids the publisher chose).
const PUBLISHER_EXTENSIONS = {
  audio: [EXT.mid, EXT.audioLevel, EXT.absSendTime],
  video: [EXT.mid, EXT.toffset, EXT.absSendTime, EXT.videoOrientation, EXT.playoutDelay],
};

// Header extensions offered to subscribers, with the ids the SDK's answers write
// themselves, so that an answer that repeats them stays consistent.
const SUBSCRIBER_EXTENSIONS = {
  audio: [[1, EXT.audioLevel], [2, EXT.absSendTime]],
  video: [[14, EXT.toffset], [2, EXT.absSendTime], [13, EXT.videoOrientation], [12, EXT.playoutDelay]],
};

const VIDEO_CODECS = ['VP8', 'VP9', 'H264', 'H265', 'AV1'];
const VIDEO_FEEDBACK = [{ type: 'goog-remb' }, { type: 'ccm', parameter: 'fir' }, { type: 'nack' }, { type: 'nack', parameter: 'pli' }];

class SdpError extends Error {}

function splitSdp(text) {
  if (typeof text !== 'string' || !/^v=0\r?\n/.test(text)) throw new SdpError('not an SDP text (must start with v=0)');
  const lines = text.split(/\r?\n/).filter((l) => l.length > 0);
  const session = [];
  const sections = [];
  for (const line of lines) {
    if (!/^[a-z]=/.test(line)) throw new SdpError(`malformed SDP line: ${line.slice(0, 60)}`);
    if (line.startsWith('m=')) {
      const parts = line.slice(2).split(' ');
      if (parts.length < 4) throw new SdpError(`malformed m-line: ${line}`);
      sections.push({ kind: parts[0], port: Number(parts[1]), proto: parts[2], formats: parts.slice(3), lines: [line] });
    } else if (sections.length) {
      sections[sections.length - 1].lines.push(line);
    } else {
      session.push(line);
    }
  }
  return { session, sections };
}

function joinSdp({ session, sections }) {
  return [...session, ...sections.flatMap((s) => s.lines)].join('\r\n') + '\r\n';
}

function attr(lines, key) {
  const prefix = `a=${key}:`;
  const l = lines.find((x) => x.startsWith(prefix));
  return l ? l.slice(prefix.length) : null;
}

function attrs(lines, key) {
  const prefix = `a=${key}:`;
  return lines.filter((x) => x.startsWith(prefix)).map((x) => x.slice(prefix.length));
}

// --- addresses -------------------------------------------------------------------------

function ipv4ToInt(a) {
  return a.split('.').reduce((n, p) => ((n << 8) | Number(p)) >>> 0, 0);
}

// allowed: list of IPv4 addresses or a.b.c.d/len ranges.
function addressAllowed(address, allowed) {
  if (typeof address !== 'string' || !net.isIPv4(address)) return false;
  const n = ipv4ToInt(address);
  return allowed.some((entry) => {
    const [base, len] = String(entry).split('/');
    if (!net.isIPv4(base)) return false;
    const bits = len === undefined ? 32 : Number(len);
    if (!Number.isInteger(bits) || bits < 0 || bits > 32) return false;
    const mask = bits === 0 ? 0 : (~0 << (32 - bits)) >>> 0;
    return ((n & mask) >>> 0) === ((ipv4ToInt(base) & mask) >>> 0);
  });
}

// "a=candidate:..." or "candidate:..." -> { foundation, component, transport, priority,
// address, port, type } or null when it is not a candidate line.
function parseCandidate(text) {
  if (typeof text !== 'string') return null;
  const body = text.replace(/^a=/, '').replace(/^candidate:/, '');
  const t = body.trim().split(/\s+/);
  if (t.length < 8 || t[6] !== 'typ') return null;
  return {
    foundation: t[0], component: Number(t[1]), transport: t[2].toLowerCase(), priority: Number(t[3]),
    address: t[4], port: Number(t[5]), type: t[7],
  };
}

function candidateAllowed(text, allowed) {
  const c = parseCandidate(text);
  return !!c && c.transport === 'udp' && addressAllowed(c.address, allowed);
}

function dropCandidates(lines, allowed, dropped) {
  return lines.filter((l) => {
    if (!l.startsWith('a=candidate:')) return true;
    if (candidateAllowed(l, allowed)) return true;
    dropped.push(l.slice(2));
    return false;
  });
}

// --- publisher offers ------------------------------------------------------------------

function codecsOf(section) {
  return attrs(section.lines, 'rtpmap').map((v) => {
    const m = /^(\d+)\s+([^/]+)\/(\d+)(?:\/(\d+))?/.exec(v);
    if (!m) return null;
    const pt = m[1];
    const fmtp = attrs(section.lines, 'fmtp').find((f) => f.startsWith(`${pt} `));
    return {
      pt: Number(pt),
      name: m[2],
      clockRate: Number(m[3]),
      channels: m[4] ? Number(m[4]) : undefined,
      fmtp: fmtp ? fmtp.slice(pt.length + 1) : undefined,
    };
  }).filter((c) => c && section.formats.includes(String(c.pt)));
}

function fmtpParams(fmtp) {
  return Object.fromEntries((fmtp || '').split(';').map((kv) => kv.trim().split('=')).filter((kv) => kv[0]));
}

function pickVideoCodec(codecs, preferred) {
  const by = (name) => codecs.filter((c) => c.name.toUpperCase() === name);
  const names = [String(preferred || 'VP8').toUpperCase(), ...VIDEO_CODECS.filter((n) => n !== String(preferred).toUpperCase())];
  for (const name of names) {
    const list = by(name);
    if (!list.length) continue;
    if (name !== 'H264') return list[0];
    // Constrained baseline with packetization-mode 1 is what every decoder here takes.
    const score = (c) => {
      const p = fmtpParams(c.fmtp);
      return (p['packetization-mode'] === '1' ? 2 : 0) + (/^42(e0|00)/i.test(p['profile-level-id'] || '') ? 1 : 0);
    };
    return list.slice().sort((a, b) => score(b) - score(a))[0];
  }
  return null;
}

// The RTX payload type offered for `pt` (its fmtp names "apt=<pt>"), or null.
function rtxFor(section, pt) {
  for (const v of attrs(section.lines, 'fmtp')) {
    const m = /^(\d+)\s+(.*)$/.exec(v);
    if (!m || fmtpParams(m[2]).apt !== String(pt)) continue;
    const rtpmap = attrs(section.lines, 'rtpmap').find((r) => r.startsWith(`${m[1]} `));
    if (rtpmap && /^\d+\s+rtx\//i.test(rtpmap) && section.formats.includes(m[1])) return Number(m[1]);
  }
  return null;
}

// "a=ssrc-group:FID <media> <rtx>" -> [media, rtx]
function fidGroup(lines) {
  const fid = attrs(lines, 'ssrc-group').map((v) => /^FID (\d+)(?: (\d+))?/.exec(v)).find(Boolean);
  return fid ? [Number(fid[1]), fid[2] ? Number(fid[2]) : null] : [null, null];
}

// Keeps one codec per audio/video m-line (and its rtpmap/fmtp/rtcp-fb lines), drops
// candidates outside `allowed`. Returns the trimmed text for werift and what was chosen
// per m-line: the codec with the feedback this server acts on and that was offered
// (REMB rather than transport-wide congestion control, key-frame requests and NACK),
// and the RTX payload type and SSRC of that codec when the client offered RTX. RTX and
// feedback are this server's own business: werift sees neither.
function preparePublisherOffer(text, { videoCodec, allowed }) {
  const parsed = splitSdp(text);
  const dropped = [];
  const media = [];
  parsed.sections = parsed.sections.map((s) => {
    // A publication only sends: a sendrecv m-line is read as sendonly, so the answer
    // is recvonly whatever the client's stack wrote.
    const lines = dropCandidates(s.lines, allowed, dropped).map((l) => (l === 'a=sendrecv' ? 'a=sendonly' : l));
    const section = { ...s, lines };
    // Port 0 rejects an m-line unless it is "bundle-only" (carried on the first m-line's transport).
    const rejected = s.port === 0 && !lines.includes('a=bundle-only');
    if (rejected || (s.kind !== 'audio' && s.kind !== 'video')) return section;
    const codecs = codecsOf(section);
    const chosen = s.kind === 'audio'
      ? codecs.find((c) => c.name.toLowerCase() === 'opus')
      : pickVideoCodec(codecs, videoCodec);
    if (!chosen) {
      throw new SdpError(`no supported ${s.kind} codec offered (${codecs.map((c) => c.name).join(', ') || 'none'})`);
    }
    const pt = String(chosen.pt);
    const supported = new Set(s.kind === 'video' ? VIDEO_FEEDBACK.map((f) => (f.parameter ? `${f.type} ${f.parameter}` : f.type)) : []);
    const rtcpFb = [...new Set(attrs(lines, 'rtcp-fb').filter((v) => v.startsWith(`${pt} `)).map((v) => v.slice(pt.length + 1).trim()))]
      .filter((fb) => supported.has(fb));
    const rtxPt = s.kind === 'video' ? rtxFor(section, chosen.pt) : null;
    const [fidMedia, fidRtx] = fidGroup(lines);
    const ssrcLine = attr(lines, 'ssrc');
    const ssrc = fidMedia || (ssrcLine ? Number(ssrcLine.split(' ')[0]) : undefined);
    const kept = lines.filter((l) => {
      if (l.startsWith('a=ssrc-group:FID ')) return false;
      if (fidRtx !== null && l.startsWith(`a=ssrc:${fidRtx} `)) return false;
      const m = /^a=(rtpmap|fmtp|rtcp-fb):(\S+)\s*(.*)$/.exec(l);
      if (!m) return true;
      return m[1] !== 'rtcp-fb' && m[2] === pt;
    });
    kept[0] = `m=${s.kind} ${s.port} ${s.proto} ${pt}`;
    const extensions = {};
    for (const v of attrs(kept, 'extmap')) {
      const m = /^(\d+)(?:\/\w+)?\s+(\S+)/.exec(v);
      if (m) extensions[Number(m[1])] = m[2];
    }
    media.push({
      kind: s.kind,
      mid: attr(kept, 'mid'),
      codec: { ...chosen, rtcpFb },
      rtx: rtxPt === null ? null : { pt: rtxPt, ssrc: fidRtx },
      extensions,
      ssrc,
    });
    return { ...section, lines: kept, formats: [pt] };
  });
  return { sdp: joinSdp(parsed), media, dropped };
}

// --- what the server sends -------------------------------------------------------------

// `port`, when given, replaces the candidate's port (the relay in front of the server).
function normaliseCandidate(line, port) {
  const c = parseCandidate(line);
  return `a=candidate:${c.foundation} ${c.component} ${c.transport} ${c.priority} ${c.address} ${port || c.port} typ ${c.type} generation 0`;
}

// type "answer" (to a publisher) or "offer" (to a subscriber, with `label`);
// `candidatePort`: the port that clients are to send to instead of the server's own.
function conformServerSdp(text, { type, label, allowed, candidatePort }) {
  const parsed = splitSdp(text);
  const dropped = [];
  let lite = false;
  parsed.session = parsed.session.filter((l) => {
    if (l === 'a=ice-lite') { lite = true; return false; }
    return l !== 'a=extmap-allow-mixed' && !l.startsWith('a=msid-semantic');
  });
  const tIndex = parsed.session.findIndex((l) => l.startsWith('t='));
  const extra = [];
  parsed.sections = parsed.sections.map((s) => {
    let lines = s.lines.filter((l) => {
      if (l === 'a=ice-lite') { lite = true; return false; }
      return l !== 'a=extmap-allow-mixed' && l !== 'a=end-of-candidates';
    });
    lines = dropCandidates(lines, allowed, dropped).map((l) => (l.startsWith('a=candidate:') ? normaliseCandidate(l, candidatePort) : l));
    if (lines.some((l) => l.startsWith('a=candidate:'))) {
      const lastCandidate = lines.map((l) => l.startsWith('a=candidate:')).lastIndexOf(true);
      lines.splice(lastCandidate + 1, 0, 'a=end-of-candidates');
    }
    if (type === 'offer' && label && s.port !== 0 && (s.kind === 'audio' || s.kind === 'video')) {
      const track = `${label}-${s.kind}`;
      const midAt = lines.findIndex((l) => l.startsWith('a=mid:'));
      lines.splice(midAt + 1, 0, `a=msid:${label} ${track}`);
      const ssrcs = [...new Set(attrs(lines, 'ssrc').map((v) => v.split(' ')[0]))];
      for (const ssrc of ssrcs) {
        const last = lines.map((l) => l.startsWith(`a=ssrc:${ssrc} `)).lastIndexOf(true);
        lines.splice(last + 1, 0, `a=ssrc:${ssrc} msid:${label} ${track}`);
      }
    }
    return { ...s, lines };
  });
  if (lite) extra.push('a=ice-lite');
  extra.push(type === 'offer' && label ? `a=msid-semantic: WMS ${label}` : 'a=msid-semantic: WMS');
  parsed.session.splice(tIndex + 1, 0, ...extra);
  return { sdp: joinSdp(parsed), dropped };
}

// The feedback and RTX lines of the server's own SDP, which werift does not write:
// entries [{mid, pt, feedback: ["nack", ...], rtx: {pt, clockRate, ssrc?}}]. For each
// m-line of `mid`: the codec's rtcp-fb lines, the RTX payload type on the m-line with
// its rtpmap and "apt" fmtp, and, when the RTX SSRC is given (an offer), the FID group
// and the RTX SSRC's cname.
function writeCodecLines(text, entries) {
  const parsed = splitSdp(text);
  parsed.sections = parsed.sections.map((s) => {
    const entry = entries.find((e) => e.mid === attr(s.lines, 'mid'));
    if (!entry) return s;
    const pt = String(entry.pt);
    let lines = s.lines.filter((l) => !l.startsWith(`a=rtcp-fb:${pt} `));
    const codecAt = lines.map((l) => l.startsWith(`a=rtpmap:${pt} `) || l.startsWith(`a=fmtp:${pt} `)).lastIndexOf(true);
    const added = entry.feedback.map((fb) => `a=rtcp-fb:${pt} ${fb}`);
    let formats = s.formats;
    if (entry.rtx) {
      added.push(`a=rtpmap:${entry.rtx.pt} rtx/${entry.rtx.clockRate || 90000}`, `a=fmtp:${entry.rtx.pt} apt=${pt}`);
      formats = [...s.formats.filter((f) => f !== String(entry.rtx.pt)), String(entry.rtx.pt)];
    }
    lines.splice(codecAt + 1, 0, ...added);
    lines[0] = `m=${s.kind} ${s.port} ${s.proto} ${formats.join(' ')}`;
    if (entry.rtx && entry.rtx.ssrc) {
      const mediaSsrc = (attr(lines, 'ssrc') || '').split(' ')[0];
      if (mediaSsrc) {
        const cname = attrs(lines, 'ssrc').map((v) => /^(\d+) cname:(\S+)/.exec(v)).find((m) => m && m[1] === mediaSsrc);
        const firstSsrc = lines.findIndex((l) => l.startsWith('a=ssrc:'));
        lines.splice(firstSsrc, 0, `a=ssrc-group:FID ${mediaSsrc} ${entry.rtx.ssrc}`);
        const lastSsrc = lines.map((l) => l.startsWith('a=ssrc:')).lastIndexOf(true);
        lines.splice(lastSsrc + 1, 0, `a=ssrc:${entry.rtx.ssrc} cname:${cname ? cname[2] : 'orvane'}`);
      }
    }
    lines = lines.filter((l, i, all) => all.indexOf(l) === i || !l.startsWith('a=rtcp-fb:'));
    return { ...s, lines, formats };
  });
  return joinSdp(parsed);
}

// A subscriber's answer as werift may apply it: candidates outside `allowed` removed,
// an extmap line that repeats an earlier one of its m-line dropped (the SDK appends its
// own extmap lines to what its WebRTC stack already answered), and RTX taken out (the
// server handles it, werift never offered it). Also returns what each m-line accepted:
// [{kind, mid, feedback, rtxPt}] for the codec payload types in `codecs` (mid -> pt).
function prepareSubscriberAnswer(text, { allowed, codecs = {} }) {
  const parsed = splitSdp(text);
  const dropped = [];
  const accepted = [];
  parsed.sections = parsed.sections.map((s) => {
    const seen = new Set();
    let lines = dropCandidates(s.lines, allowed, dropped).filter((l) => {
      if (!l.startsWith('a=extmap:')) return true;
      const key = l.replace(/\s+/g, ' ');
      if (seen.has(key)) return false;
      seen.add(key);
      return true;
    });
    const mid = attr(lines, 'mid');
    const pt = codecs[mid];
    if (pt === undefined || s.port === 0) return { ...s, lines };
    const rtxPt = rtxFor({ ...s, lines }, pt);
    const feedback = [...new Set(attrs(lines, 'rtcp-fb').filter((v) => v.startsWith(`${pt} `)).map((v) => v.slice(String(pt).length + 1).trim()))];
    accepted.push({ kind: s.kind, mid, feedback, rtxPt });
    let formats = s.formats;
    if (rtxPt !== null) {
      const rtx = String(rtxPt);
      lines = lines.filter((l) => !/^a=(rtpmap|fmtp|rtcp-fb):(\S+)/.test(l) || /^a=(?:rtpmap|fmtp|rtcp-fb):(\S+)/.exec(l)[1] !== rtx)
        .filter((l) => !l.startsWith('a=ssrc-group:FID '));
      formats = s.formats.filter((f) => f !== rtx);
      lines[0] = `m=${s.kind} ${s.port} ${s.proto} ${formats.join(' ')}`;
    }
    return { ...s, lines, formats };
  });
  return { sdp: joinSdp(parsed), dropped, accepted };
}

// The text without any candidate line (a client behind the relay is reached through it,
// never at its own addresses).
function stripCandidates(text) {
  const parsed = splitSdp(text);
  const dropped = [];
  parsed.sections = parsed.sections.map((s) => ({ ...s, lines: dropCandidates(s.lines, [], dropped).filter((l) => l !== 'a=end-of-candidates') }));
  return { sdp: joinSdp(parsed), dropped };
}

// Reads the m-lines of any SDP text: kind, mid, direction, codecs, extmaps, candidates.
function describe(text) {
  const { session, sections } = splitSdp(text);
  const group = session.find((l) => l.startsWith('a=group:BUNDLE'));
  return {
    bundle: group ? group.slice('a=group:BUNDLE'.length).trim().split(/\s+/).filter(Boolean) : [],
    iceLite: session.includes('a=ice-lite'),
    media: sections.map((s) => ({
      kind: s.kind,
      port: s.port,
      mid: attr(s.lines, 'mid'),
      direction: (s.lines.find((l) => /^a=(sendrecv|sendonly|recvonly|inactive)$/.test(l)) || 'a=sendrecv').slice(2),
      codecs: codecsOf(s),
      rtcpFb: attrs(s.lines, 'rtcp-fb'),
      extmap: attrs(s.lines, 'extmap').map((v) => {
        const m = /^(\d+)(?:\/\w+)?\s+(\S+)/.exec(v);
        return m ? { id: Number(m[1]), uri: m[2] } : null;
      }).filter(Boolean),
      msid: attr(s.lines, 'msid'),
      ssrcs: [...new Set(attrs(s.lines, 'ssrc').map((v) => Number(v.split(' ')[0])))],
      candidates: attrs(s.lines, 'candidate').map((v) => parseCandidate(v)),
    })),
  };
}

module.exports = {
  EXT,
  PUBLISHER_EXTENSIONS,
  SUBSCRIBER_EXTENSIONS,
  VIDEO_FEEDBACK,
  SdpError,
  addressAllowed,
  parseCandidate,
  candidateAllowed,
  preparePublisherOffer,
  conformServerSdp,
  writeCodecLines,
  prepareSubscriberAnswer,
  stripCandidates,
  describe,
};
