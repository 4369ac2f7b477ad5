'use strict';
// Just enough SDP for the placeholder media backend: split an offer into its media
// sections, and write syntactically valid answers and offers with ICE, DTLS and codec
// lines. No media is ever negotiated for real with these.

const crypto = require('crypto');

const CODECS = {
  opus: { pt: 111, rtpmap: 'opus/48000/2', fmtp: 'minptime=10;useinbandfec=1', fb: ['transport-cc'] },
  VP8: { pt: 96, rtpmap: 'VP8/90000', fmtp: null, fb: ['goog-remb', 'ccm fir', 'nack', 'nack pli'] },
  VP9: { pt: 98, rtpmap: 'VP9/90000', fmtp: 'profile-id=0', fb: ['goog-remb', 'ccm fir', 'nack', 'nack pli'] },
  H264: { pt: 100, rtpmap: 'H264/90000', fmtp: 'level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f', fb: ['goog-remb', 'ccm fir', 'nack', 'nack pli'] },
  H265: { pt: 102, rtpmap: 'H265/90000', fmtp: null, fb: ['goog-remb', 'ccm fir', 'nack', 'nack pli'] },
};

class SdpError extends Error {}

function parse(text) {
  if (typeof text !== 'string' || !/^v=0\r?$/m.test(text.split('\n')[0] || '')) {
    throw new SdpError('not an SDP text (must start with v=0)');
  }
  const lines = text.split(/\r?\n/).filter((l) => l.length > 0);
  const session = [];
  const media = [];
  let current = null;
  for (const line of lines) {
    if (!/^[a-z]=/.test(line)) throw new SdpError(`malformed SDP line: ${line.slice(0, 60)}`);
    if (line.startsWith('m=')) {
      const parts = line.slice(2).split(' ');
      if (parts.length < 4) throw new SdpError(`malformed m-line: ${line}`);
      current = { kind: parts[0], port: Number(parts[1]), proto: parts[2], formats: parts.slice(3), lines: [] };
      media.push(current);
    } else if (current) {
      current.lines.push(line);
    } else {
      session.push(line);
    }
  }
  for (const m of media) {
    m.attrs = m.lines.filter((l) => l.startsWith('a=')).map((l) => {
      const body = l.slice(2);
      const i = body.indexOf(':');
      return i < 0 ? { key: body, value: null } : { key: body.slice(0, i), value: body.slice(i + 1) };
    });
    const mid = m.attrs.find((a) => a.key === 'mid');
    m.mid = mid ? mid.value : null;
    m.direction = (m.attrs.find((a) => ['sendrecv', 'sendonly', 'recvonly', 'inactive'].includes(a.key)) || { key: 'sendrecv' }).key;
    const setup = m.attrs.find((a) => a.key === 'setup');
    m.setup = setup ? setup.value : null;
  }
  const group = session.find((l) => l.startsWith('a=group:BUNDLE'));
  return { session, media, bundle: group ? group.slice('a=group:BUNDLE'.length).trim().split(/\s+/).filter(Boolean) : [] };
}

const REVERSE = { sendonly: 'recvonly', recvonly: 'sendonly', sendrecv: 'sendrecv', inactive: 'inactive' };

function iceCredentials() {
  return { ufrag: crypto.randomBytes(3).toString('hex'), pwd: crypto.randomBytes(12).toString('hex') };
}

function fakeFingerprint() {
  return crypto.randomBytes(32).toString('hex').toUpperCase().match(/../g).join(':');
}

function candidateLine(port, foundation = 1) {
  return `a=candidate:${foundation} 1 udp 2013266431 127.0.0.1 ${port} typ host generation 0`;
}

function sessionHeader() {
  const id = BigInt('0x' + crypto.randomBytes(7).toString('hex')).toString();
  return ['v=0', `o=- ${id} 2 IN IP4 127.0.0.1`, 's=-', 't=0 0'];
}

// An answer that accepts every offered m-line with the offered formats (and their
// rtpmap/fmtp/rtcp-fb/extmap lines), in the opposite direction.
function answerFor(offerText, { candidates = true, candidatePort = 9 } = {}) {
  const offer = parse(offerText);
  const ice = iceCredentials();
  const fingerprint = fakeFingerprint();
  const out = sessionHeader();
  if (offer.bundle.length) out.push(`a=group:BUNDLE ${offer.bundle.join(' ')}`);
  out.push('a=msid-semantic: WMS');
  offer.media.forEach((m, index) => {
    if (m.port === 0) {
      out.push(`m=${m.kind} 0 ${m.proto} ${m.formats.join(' ')}`, 'c=IN IP4 0.0.0.0');
      if (m.mid !== null) out.push(`a=mid:${m.mid}`);
      return;
    }
    out.push(`m=${m.kind} ${candidates ? candidatePort : 9} ${m.proto} ${m.formats.join(' ')}`);
    out.push(`c=IN IP4 ${candidates ? '127.0.0.1' : '0.0.0.0'}`);
    out.push('a=rtcp:9 IN IP4 0.0.0.0');
    out.push(`a=ice-ufrag:${ice.ufrag}`, `a=ice-pwd:${ice.pwd}`, `a=fingerprint:sha-256 ${fingerprint}`);
    out.push(`a=setup:${m.setup === 'passive' ? 'active' : 'passive'}`);
    if (m.mid !== null) out.push(`a=mid:${m.mid}`);
    for (const a of m.attrs) {
      if (a.key === 'extmap' && a.value) out.push(`a=extmap:${a.value.replace(/^(\d+)\/\w+/, '$1')}`);
    }
    out.push(`a=${REVERSE[m.direction] || 'recvonly'}`);
    if (m.attrs.some((a) => a.key === 'rtcp-mux')) out.push('a=rtcp-mux');
    for (const a of m.attrs) {
      if (!['rtpmap', 'fmtp', 'rtcp-fb'].includes(a.key) || a.value === null) continue;
      const pt = a.value.split(' ')[0];
      if (m.formats.includes(pt) || pt === '*') out.push(`a=${a.key}:${a.value}`);
    }
    if (candidates) out.push(candidateLine(candidatePort, index + 1), 'a=end-of-candidates');
  });
  return out.join('\r\n') + '\r\n';
}

// A send-only offer of the media server for a subscriber: audio (opus) and/or video in
// the room's codec, with SSRCs and an msid naming the stream.
function offerForSubscriber({ audio = true, video = true, videoCodec = 'VP8', label = 'stream', candidates = true, candidatePort = 9 } = {}) {
  const ice = iceCredentials();
  const fingerprint = fakeFingerprint();
  const kinds = [];
  if (audio) kinds.push('audio');
  if (video) kinds.push('video');
  const mids = kinds.map((_, i) => String(i));
  const out = sessionHeader();
  if (mids.length) out.push(`a=group:BUNDLE ${mids.join(' ')}`);
  out.push(`a=msid-semantic: WMS ${label}`);
  kinds.forEach((kind, i) => {
    const codec = kind === 'audio' ? CODECS.opus : (CODECS[videoCodec] || CODECS.VP8);
    const ssrc = crypto.randomBytes(4).readUInt32BE(0) || 1;
    out.push(`m=${kind} ${candidates ? candidatePort : 9} UDP/TLS/RTP/SAVPF ${codec.pt}`);
    out.push(`c=IN IP4 ${candidates ? '127.0.0.1' : '0.0.0.0'}`);
    out.push('a=rtcp:9 IN IP4 0.0.0.0');
    out.push(`a=ice-ufrag:${ice.ufrag}`, `a=ice-pwd:${ice.pwd}`, 'a=ice-options:trickle');
    out.push(`a=fingerprint:sha-256 ${fingerprint}`, 'a=setup:actpass', `a=mid:${mids[i]}`);
    out.push('a=sendonly', 'a=rtcp-mux', `a=rtpmap:${codec.pt} ${codec.rtpmap}`);
    if (codec.fmtp) out.push(`a=fmtp:${codec.pt} ${codec.fmtp}`);
    for (const fb of codec.fb) out.push(`a=rtcp-fb:${codec.pt} ${fb}`);
    out.push(`a=ssrc:${ssrc} cname:orvane-local`, `a=ssrc:${ssrc} msid:${label} ${label}-${kind}`);
    if (candidates) out.push(candidateLine(candidatePort, i + 1), 'a=end-of-candidates');
  });
  return out.join('\r\n') + '\r\n';
}

module.exports = { parse, answerFor, offerForSubscriber, SdpError, CODECS };
