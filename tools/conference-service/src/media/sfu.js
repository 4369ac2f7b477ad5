'use strict';
// Selective forwarding media server on werift, an independent WebRTC stack.
//
// Publications: the client's offer is cut down to Opus and one video codec, werift
// answers it (recvonly), and every RTP packet that arrives is forwarded, by payload
// type, to the subscribers of that stream.
// Subscriptions: the server offers (sendonly) the publication's own codecs with its
// payload types; forwarded packets leave through werift's senders (their own SSRC,
// sequence numbers continued), header extensions mapped to the subscriber's ids.
// Feedback: PLI and FIR from a subscriber become a PLI or FIR to the publisher (and a
// subscriber that connects asks for a key frame at once); every publisher with video
// gets a REMB each remb.intervalMs, either a fixed value or the lowest fresh REMB of its
// subscribers, capped by the publication's maximum.
//
// ICE never leaves the configured address: werift gathers one host candidate on
// `address` (127.0.0.1 by default) and nothing else, no STUN or TURN server is used,
// the server is ICE-lite (it answers checks and never starts them, so a client that
// trickles nothing still connects through its checks), remote candidates outside
// `allowedPeers` are dropped, and the UDP sockets themselves refuse to send to or take
// datagrams from any other address.
//
// Configuration, read at each call from media.sfu (defaults below):
//   address          "127.0.0.1"        the only local address
//   allowedPeers     ["127.0.0.0/8"]    remote addresses (IPv4 or CIDR) the server talks to
//   portRange        null               [min, max] UDP ports, or any free port
//   connectTimeoutMs 30000              a connection not up by then is reported "failed"
//   remb.bitrate     0                  fixed REMB in bit/s; 0 = estimate as above
//   remb.intervalMs  1000
//   remb.minBitrate  100000             floor of the estimate
//   remb.maxBitrate  0                  cap of the estimate; 0 = the publication's
//                                       maxVideoBW, else the room's bandwidth, else 2 Mbit/s

const crypto = require('crypto');
const werift = require('werift');
const sdp = require('./sfu-sdp');
const rtcp = require('./rtcp');
const impairment = require('./impairment');
const { UdpRelay } = require('./relay');

const { RTCPeerConnection, RTCRtpCodecParameters, RTCRtpHeaderExtensionParameters, RtpPacket } = werift;

const DEFAULTS = {
  address: '127.0.0.1',
  allowedPeers: ['127.0.0.0/8'],
  portRange: null,
  connectTimeoutMs: 30000,
  remb: { bitrate: 0, intervalMs: 1000, minBitrate: 100000, maxBitrate: 0 },
  relay: true,
  impairment: [],
};

// Header extensions whose values are carried from publisher to subscriber; werift's
// senders write mid and abs-send-time themselves.
const FORWARDED_EXTENSIONS = new Set([sdp.EXT.toffset, sdp.EXT.videoOrientation, sdp.EXT.playoutDelay, sdp.EXT.audioLevel]);

// Codecs offered for a stream whose publisher is not on this server (a scripted
// participant): the room's codec with common payload types.
const DEFAULT_CODECS = {
  audio: { pt: 111, name: 'opus', clockRate: 48000, channels: 2, fmtp: 'minptime=10;useinbandfec=1', rtcpFb: [] },
  VP8: { pt: 96, name: 'VP8', clockRate: 90000 },
  VP9: { pt: 98, name: 'VP9', clockRate: 90000, fmtp: 'profile-id=0' },
  H264: { pt: 102, name: 'H264', clockRate: 90000, fmtp: 'level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f' },
  H265: { pt: 104, name: 'H265', clockRate: 90000 },
};

const REMB_FRESH_MS = 5000;
// The SDK ignores REMB from this sender SSRC; ours must never be it.
const RESERVED_SENDER_SSRC = 55543;

function randomSsrc() {
  for (;;) {
    const n = crypto.randomBytes(4).readUInt32BE(0);
    if (n !== 0 && n !== RESERVED_SENDER_SSRC) return n;
  }
}

function errorText(e) {
  return e && e.message ? e.message : String(e);
}

function codecParameters(kind, c, rtcpFeedback) {
  return new RTCRtpCodecParameters({
    mimeType: `${kind}/${c.name}`,
    clockRate: c.clockRate,
    channels: c.channels,
    payloadType: c.pt,
    parameters: c.fmtp,
    rtcpFeedback,
  });
}

// kbit/s from the room's "bandwidth" text ("1024 Kbps", "2 Mbps"); 0 when "auto" or unknown.
function roomBandwidth(settings) {
  const m = /^\s*(\d+(?:\.\d+)?)\s*(k|m)bps\s*$/i.exec(String((settings && settings.bandwidth) || ''));
  if (!m) return 0;
  return Number(m[1]) * (m[2].toLowerCase() === 'm' ? 1000 : 1);
}

class Connection {
  constructor(kind, connectionId, streamId) {
    this.kind = kind; // "publish" | "subscribe"
    this.connectionId = connectionId;
    this.streamId = String(streamId);
    this.pc = null;
    this.remoteSet = false;
    this.pendingCandidates = [];
    this.remoteEnded = false;
    this.connected = false;
    this.failed = false;
    this.closed = false;
    this.timers = new Set();
    this.dropped = { remoteCandidates: [], datagramsIn: 0, datagramsOut: 0 };
    this.guardedSockets = 0;
    this.rtp = { audio: 0, video: 0 };
    this.disposers = [];
    this.relay = null;
    this.room = null;
    this.advertised = []; // "address:port" of the candidates clients were given
  }

  // What impairment rules select on.
  get target() {
    return { room: this.room, connectionId: this.connectionId, streamId: this.streamId, kind: this.kind };
  }

  get transport() {
    return this.pc && this.pc.dtlsTransports[0];
  }
}

class Publication extends Connection {
  constructor(connectionId, streamId) {
    super('publish', connectionId, streamId);
    this.media = []; // [{kind, mid, codec, extensions: {id: uri}, ssrc}]
    this.kindByPt = new Map();
    this.ssrc = {}; // kind -> SSRC seen on the wire
    this.subscribers = new Set();
    this.rtcpSsrc = randomSsrc();
    this.firSeq = 0;
    this.maxBitrate = 0; // bit/s
    this.sent = { pli: 0, fir: 0, remb: 0, lastRemb: 0 };
  }

  mediaOf(kind) {
    return this.media.find((m) => m.kind === kind) || null;
  }

  videoSsrc() {
    const v = this.mediaOf('video');
    return this.ssrc.video || (v && v.ssrc) || 0;
  }
}

class Subscription extends Connection {
  constructor(connectionId, streamId, publication) {
    super('subscribe', connectionId, streamId);
    this.publication = publication;
    this.senders = {}; // kind -> RTCRtpSender
    this.extIds = {}; // kind -> Map(uri -> id), from the negotiated answer
    this.received = { pli: 0, fir: 0, remb: 0, lastRemb: null };
  }
}

class SfuMedia {
  constructor({ config, log, events }) {
    this.config = config;
    this.log = log;
    this.events = events;
    this.connections = new Map(); // connectionId -> Publication | Subscription
    this.publications = new Map(); // streamId -> Publication
    this.blackouts = []; // [{selector, direction, until}] one-shot blackouts still running
    this.rules = null; // normalised impairment rules, read again when the configuration changes
    if (typeof config.onChange === 'function') {
      config.onChange(() => {
        this.rules = null;
        for (const c of this.connections.values()) this.configureRelay(c);
      });
    }
  }

  options() {
    const o = this.config.get('media.sfu') || {};
    return { ...DEFAULTS, ...o, remb: { ...DEFAULTS.remb, ...(o.remb || {}) } };
  }

  allowed() {
    const o = this.options();
    return [...(Array.isArray(o.allowedPeers) ? o.allowedPeers : []), o.address];
  }

  async start() {
    const { address } = this.options();
    if (!require('net').isIPv4(address)) throw new Error(`media.sfu.address must be an IPv4 address, not ${address}`);
  }

  async stop() {
    await Promise.all([...this.connections.values()].map((c) => this.close(c)));
  }

  // --- peer connections ----------------------------------------------------------------

  peerConfig({ codecs, extensions }) {
    const o = this.options();
    const allowed = this.allowed();
    return {
      iceServers: [],
      iceTransportPolicy: 'all',
      iceLite: true,
      iceUseIpv4: false,
      iceUseIpv6: false,
      iceUseTcp: false,
      iceUseLinkLocalAddress: false,
      iceAdditionalHostAddresses: [o.address],
      iceInterfaceAddresses: { udp4: o.address },
      icePortRange: Array.isArray(o.portRange) ? o.portRange : undefined,
      iceFilterStunResponse: (msg, addr) => sdp.addressAllowed(addr[0], allowed),
      iceFilterCandidatePair: (pair) => sdp.addressAllowed(pair.remoteCandidate.host, allowed),
      bundlePolicy: 'max-bundle',
      codecs,
      headerExtensions: {
        audio: extensions.audio.map((uri) => new RTCRtpHeaderExtensionParameters({ uri })),
        video: extensions.video.map((uri) => new RTCRtpHeaderExtensionParameters({ uri })),
      },
    };
  }

  // The last line of defence: werift's UDP sockets neither send to nor accept from any
  // address outside the allowed ones, whatever its ICE logic decides.
  guardSockets(conn) {
    const allowed = this.allowed();
    const before = conn.guardedSockets;
    for (const ice of conn.pc.iceTransports) {
      for (const protocol of (ice.connection && ice.connection.protocols) || []) {
        const sock = protocol.transport && protocol.transport.socket;
        if (!sock || sock.orvaneGuarded) continue;
        sock.orvaneGuarded = true;
        const listeners = sock.listeners('message');
        sock.removeAllListeners('message');
        sock.on('message', (data, info) => {
          if (!sdp.addressAllowed(info.address, allowed)) {
            conn.dropped.datagramsIn += 1;
            return;
          }
          for (const l of listeners) l.call(sock, data, info);
        });
        const send = sock.send.bind(sock);
        sock.send = (msg, ...args) => {
          const address = typeof args[0] === 'number' ? args[1] : args[2];
          if (!sdp.addressAllowed(address, allowed)) {
            conn.dropped.datagramsOut += 1;
            this.log.warn('sfu', `${conn.connectionId}: refused to send to ${address}`);
            const cb = args.find((a) => typeof a === 'function');
            if (cb) setImmediate(() => cb(new Error('address not allowed')));
            return;
          }
          send(msg, ...args);
        };
        conn.guardedSockets += 1;
      }
    }
    if (conn.guardedSockets === before) this.log.warn('sfu', `${conn.connectionId}: found no UDP socket to guard`);
  }

  watch(conn) {
    const { pc } = conn;
    const sub = pc.connectionStateChange.subscribe((state) => {
      this.log.debug('sfu', `${conn.connectionId} ${conn.kind} connection ${state}`);
      if (state === 'connected' && !conn.connected) {
        conn.connected = true;
        this.onConnected(conn);
      } else if ((state === 'failed' || state === 'closed') && !conn.closed) {
        this.fail(conn, `media connection ${state}`);
      }
    });
    conn.disposers.push(() => sub.unSubscribe());
  }

  startConnectTimer(conn) {
    const { connectTimeoutMs } = this.options();
    if (!(connectTimeoutMs > 0)) return;
    const t = setTimeout(() => {
      conn.timers.delete(t);
      if (!conn.connected && !conn.closed) this.fail(conn, `not connected within ${connectTimeoutMs} ms`);
    }, connectTimeoutMs);
    conn.timers.add(t);
  }

  fail(conn, reason) {
    if (conn.failed || conn.closed) return;
    conn.failed = true;
    this.log.warn('sfu', `${conn.connectionId} failed: ${reason}`);
    this.events.failed(conn.connectionId, reason);
  }

  async flushCandidates(conn) {
    conn.remoteSet = true;
    const pending = conn.pendingCandidates.splice(0);
    for (const c of pending) await this.addCandidate(conn, c);
    if (conn.remoteEnded) await this.addCandidate(conn, null);
  }

  async addCandidate(conn, init) {
    if (init && conn.relay) {
      // The client is reached through the relay only; its own addresses are not used.
      conn.relayedCandidates = (conn.relayedCandidates || 0) + 1;
      return;
    }
    try {
      await conn.pc.addIceCandidate(init);
    } catch (e) {
      // A candidate the stack cannot place is not a reason to drop the connection: as an
      // ICE-lite server it learns the client's addresses from the client's checks.
      this.log.info('sfu', `${conn.connectionId}: candidate not applied (${errorText(e)})`);
    }
  }

  describeLocal(conn) {
    const ice = conn.pc && conn.pc.iceTransports[0];
    const nominated = ice && ice.connection && ice.connection.nominated;
    const hostPort = (c) => (c ? `${c.host}:${c.port}` : null);
    return {
      iceState: conn.pc ? conn.pc.iceConnectionState : 'new',
      localCandidates: conn.advertised.slice(),
      selectedPair: nominated ? { local: hostPort(nominated.localCandidate), remote: hostPort(nominated.remoteCandidate) } : null,
    };
  }

  // The server's SDP as clients get it: conformed for the SDK, candidates naming the relay.
  serverSdp(conn, { type, label }) {
    const { sdp: text } = sdp.conformServerSdp(conn.pc.localDescription.sdp, {
      type, label, allowed: this.allowed(), candidatePort: conn.relay ? conn.relay.port : undefined,
    });
    conn.advertised = [...new Set(sdp.describe(text).media.flatMap((m) => m.candidates).map((c) => `${c.address}:${c.port}`))];
    return text;
  }

  // --- impairment relay ------------------------------------------------------------------

  impairmentRules() {
    if (!this.rules) this.rules = impairment.normaliseRules(this.options().impairment || []);
    return this.rules;
  }

  async attachRelay(conn) {
    const o = this.options();
    if (!o.relay) return;
    const candidates = sdp.describe(conn.pc.localDescription.sdp).media.flatMap((m) => m.candidates);
    if (!candidates.length) throw new Error('the media server has no candidate to relay to');
    const relay = new UdpRelay({
      address: o.address,
      serverPort: candidates[0].port,
      allowed: this.allowed(),
      portRange: Array.isArray(o.portRange) ? o.portRange : null,
      log: this.log,
      label: conn.connectionId,
    });
    conn.relay = relay;
    await relay.start();
    if (conn.closed) relay.close();
    this.configureRelay(conn);
    const now = performance.now();
    this.blackouts = this.blackouts.filter((b) => b.until > now);
    for (const b of this.blackouts) {
      if (impairment.selectorMatches(b.selector, conn.target)) relay.blackout(b.until - now, b.direction);
    }
  }

  configureRelay(conn) {
    if (!conn.relay || conn.closed) return;
    conn.relay.configure(impairment.selectRule(this.impairmentRules(), conn.target));
  }

  // For the control channel: the rules in force (as in the configuration) and the
  // blackouts still running.
  describeImpairment() {
    const now = performance.now();
    return {
      relay: this.options().relay,
      rules: this.impairmentRules().map(impairment.ruleToJson),
      blackouts: this.blackouts.filter((b) => b.until > now)
        .map((b) => ({ ...b.selector, direction: b.direction, remainingMs: Math.round(b.until - now) })),
    };
  }

  // Adds a rule, or replaces the one with the same selector. Returns the connections it
  // now applies to.
  setImpairmentRule(raw) {
    const rule = impairment.normaliseRule(raw);
    const rules = this.impairmentRules().filter((r) => !impairment.sameSelector(r.selector, rule.selector));
    rules.push(rule);
    this.config.patch({ 'media.sfu.impairment': rules.map(impairment.ruleToJson) });
    return { rule: impairment.ruleToJson(rule), affected: this.connectionsUnder(rule) };
  }

  removeImpairmentRule(rawSelector) {
    const selector = impairment.normaliseSelector(rawSelector || {}, 'selector');
    const before = this.impairmentRules();
    const rules = before.filter((r) => !impairment.sameSelector(r.selector, selector));
    if (rules.length !== before.length) this.config.patch({ 'media.sfu.impairment': rules.map(impairment.ruleToJson) });
    return { removed: before.length - rules.length };
  }

  clearImpairment() {
    this.blackouts = [];
    this.config.patch({ 'media.sfu.impairment': [] });
    for (const c of this.connections.values()) {
      if (c.relay) {
        c.relay.up.blackoutUntil = -Infinity;
        c.relay.down.blackoutUntil = -Infinity;
      }
    }
  }

  // A blackout of `ms` from now on the connections the selector matches (connections
  // made while it lasts included); direction "up", "down" or "both".
  blackout({ ms, direction = 'both', ...rawSelector }) {
    if (typeof ms !== 'number' || !Number.isFinite(ms) || ms <= 0 || ms > 600000) {
      throw new impairment.ImpairmentError('ms must be a number of milliseconds, 1..600000');
    }
    if (!['up', 'down', 'both'].includes(direction)) throw new impairment.ImpairmentError('direction must be "up", "down" or "both"');
    const selector = impairment.normaliseSelector(rawSelector, 'blackout');
    const until = performance.now() + ms;
    this.blackouts.push({ selector, direction, until });
    const affected = [];
    for (const c of this.connections.values()) {
      if (c.relay && !c.closed && impairment.selectorMatches(selector, c.target)) {
        c.relay.blackout(ms, direction);
        affected.push(c.connectionId);
      }
    }
    return { ms, direction, affected };
  }

  connectionsUnder(rule) {
    const rules = this.impairmentRules();
    return [...this.connections.values()]
      .filter((c) => c.relay && !c.closed && impairment.selectRule(rules, c.target) === rules.find((r) => impairment.sameSelector(r.selector, rule.selector)))
      .map((c) => c.connectionId);
  }

  // --- publishing ------------------------------------------------------------------------

  async onPublishOffer({ roomName, connectionId, streamId, sdp: offer, settings, options }) {
    if (this.connections.has(connectionId)) {
      throw new Error('renegotiation of a publication is not supported');
    }
    const prepared = sdp.preparePublisherOffer(offer, { videoCodec: settings && settings.videoCodec, allowed: this.allowed() });
    for (const c of prepared.dropped) this.log.info('sfu', `${connectionId}: dropped offered candidate ${c}`);
    const pub = new Publication(connectionId, streamId);
    pub.room = roomName === undefined ? null : String(roomName);
    pub.media = prepared.media;
    for (const m of pub.media) pub.kindByPt.set(m.codec.pt, m.kind);
    const maxKbps = (options && Number(options.maxVideoBW)) || roomBandwidth(settings);
    pub.maxBitrate = maxKbps > 0 ? maxKbps * 1000 : 0;
    this.connections.set(connectionId, pub);
    this.publications.set(pub.streamId, pub);

    const codecs = { audio: [], video: [] };
    for (const m of pub.media) codecs[m.kind].push(codecParameters(m.kind, m.codec, m.codec.rtcpFb.map((v) => {
      const [type, parameter] = v.split(' ');
      return { type, parameter };
    })));
    pub.pc = new RTCPeerConnection(this.peerConfig({ codecs, extensions: sdp.PUBLISHER_EXTENSIONS }));
    this.watch(pub);
    await pub.pc.setRemoteDescription({ type: 'offer', sdp: this.options().relay ? sdp.stripCandidates(prepared.sdp).sdp : prepared.sdp });
    const answer = await pub.pc.createAnswer();
    await pub.pc.setLocalDescription(answer);
    if (pub.closed) throw new Error('publication ended during negotiation');
    this.guardSockets(pub);
    await this.attachRelay(pub);
    await this.flushCandidates(pub);
    const transport = pub.transport;
    const onRtp = transport.onRtp.subscribe((packet) => this.onPublisherRtp(pub, packet));
    pub.disposers.push(() => onRtp.unSubscribe());
    this.startConnectTimer(pub);
    const text = this.serverSdp(pub, { type: 'answer' });
    this.log.info('sfu', `${connectionId}: publication ${streamId} answered (${pub.media.map((m) => `${m.kind} ${m.codec.name}/${m.codec.pt}`).join(', ')})`);
    return { sdp: text };
  }

  onPublisherRtp(pub, packet) {
    const kind = pub.kindByPt.get(packet.header.payloadType);
    if (!kind) return;
    pub.rtp[kind] += 1;
    pub.ssrc[kind] = packet.header.ssrc >>> 0;
    if (pub.subscribers.size === 0) return;
    const raw = packet.serialize();
    const sourceExt = pub.mediaOf(kind).extensions;
    for (const sub of pub.subscribers) this.forward(sub, kind, raw, sourceExt);
  }

  forward(sub, kind, raw, sourceExt) {
    const sender = sub.senders[kind];
    if (!sub.connected || !sender) return;
    const packet = RtpPacket.deSerialize(raw);
    const ids = sub.extIds[kind];
    packet.header.extensions = packet.header.extensions
      .filter((e) => FORWARDED_EXTENSIONS.has(sourceExt[e.id]) && ids.has(sourceExt[e.id]))
      .map((e) => ({ id: ids.get(sourceExt[e.id]), payload: e.payload }));
    sub.rtp[kind] += 1;
    sender.sendRtp(packet).catch((e) => this.log.debug('sfu', `${sub.connectionId}: send failed: ${errorText(e)}`));
  }

  requestKeyFrame(pub, how) {
    if (!pub || !pub.connected || pub.closed) return false;
    const media = pub.videoSsrc();
    if (!media) return false;
    const packet = how === 'fir'
      ? rtcp.buildFir(pub.rtcpSsrc, media, pub.firSeq++)
      : rtcp.buildPli(pub.rtcpSsrc, media);
    pub.sent[how] += 1;
    pub.transport.sendRtcp([rtcp.rawPacket(packet)]).catch((e) => this.log.debug('sfu', `${pub.connectionId}: RTCP failed: ${errorText(e)}`));
    return true;
  }

  rembBitrate(pub) {
    const o = this.options().remb;
    if (o.bitrate > 0) return o.bitrate;
    const cap = o.maxBitrate > 0 ? o.maxBitrate : (pub.maxBitrate || 2000000);
    const now = Date.now();
    const fresh = [...pub.subscribers]
      .map((s) => s.received.lastRemb)
      .filter((r) => r && now - r.at < REMB_FRESH_MS)
      .map((r) => r.bitrate);
    const estimate = fresh.length ? Math.min(...fresh) : cap;
    return Math.max(Math.min(estimate, cap), Math.min(o.minBitrate, cap));
  }

  sendRemb(pub) {
    const ssrc = pub.videoSsrc();
    if (!pub.connected || pub.closed || !ssrc) return;
    const bitrate = this.rembBitrate(pub);
    pub.transport.sendRtcp([rtcp.rawPacket(rtcp.buildRemb(pub.rtcpSsrc, bitrate, [ssrc]))])
      .catch((e) => this.log.debug('sfu', `${pub.connectionId}: REMB failed: ${errorText(e)}`));
    pub.sent.remb += 1;
    pub.sent.lastRemb = bitrate;
  }

  startRemb(pub) {
    if (!pub.mediaOf('video')) return;
    const tick = () => {
      if (pub.closed) return;
      this.sendRemb(pub);
      const t = setTimeout(() => { pub.timers.delete(t); tick(); }, Math.max(100, this.options().remb.intervalMs));
      pub.timers.add(t);
    };
    tick();
  }

  // --- subscribing -----------------------------------------------------------------------

  async onSubscribe({ roomName, connectionId, streamId, stream, settings }) {
    const pub = this.publications.get(String(streamId)) || null;
    const sub = new Subscription(connectionId, streamId, pub);
    sub.room = roomName === undefined ? null : String(roomName);
    this.connections.set(connectionId, sub);
    let media;
    if (pub) {
      // Audio first, then video, whatever order the publisher used: mids 0 and 1 mean
      // audio and video to the SDK.
      media = pub.media.map((m) => ({ kind: m.kind, codec: m.codec })).sort((a, b) => (a.kind === b.kind ? 0 : a.kind === 'audio' ? -1 : 1));
    } else {
      media = [];
      if (!stream || stream.audio !== false) media.push({ kind: 'audio', codec: DEFAULT_CODECS.audio });
      if (!stream || stream.video !== false) {
        const name = String((settings && settings.videoCodec) || 'VP8').toUpperCase();
        media.push({ kind: 'video', codec: DEFAULT_CODECS[name] || DEFAULT_CODECS.VP8 });
      }
    }
    const feedback = (kind) => (kind === 'video' ? sdp.VIDEO_FEEDBACK : []);
    const codecs = { audio: [], video: [] };
    for (const m of media) codecs[m.kind].push(codecParameters(m.kind, m.codec, feedback(m.kind)));
    const extensions = {
      audio: sdp.SUBSCRIBER_EXTENSIONS.audio.map(([, uri]) => uri),
      video: sdp.SUBSCRIBER_EXTENSIONS.video.map(([, uri]) => uri),
    };
    sub.pc = new RTCPeerConnection(this.peerConfig({ codecs, extensions }));
    this.watch(sub);
    for (const m of media) {
      const t = sub.pc.addTransceiver(m.kind, { direction: 'sendonly' });
      t.codecs = [codecParameters(m.kind, m.codec, feedback(m.kind))];
      t.headerExtensions = sdp.SUBSCRIBER_EXTENSIONS[m.kind].map(([id, uri]) => new RTCRtpHeaderExtensionParameters({ id, uri }));
      sub.senders[m.kind] = t.sender;
    }
    const offer = await sub.pc.createOffer();
    await sub.pc.setLocalDescription(offer);
    if (sub.closed) throw new Error('subscription ended during negotiation');
    this.guardSockets(sub);
    await this.attachRelay(sub);
    const rtcpIn = sub.transport.onRtcp.subscribe((packet) => this.onSubscriberRtcp(sub, packet));
    sub.disposers.push(() => rtcpIn.unSubscribe());
    if (pub) pub.subscribers.add(sub);
    const label = (stream && stream.label) || `stream${streamId}`;
    const text = this.serverSdp(sub, { type: 'offer', label });
    this.log.info('sfu', `${connectionId}: offer for stream ${streamId}${pub ? '' : ' (no publisher here: no media)'}`);
    return { sdp: text };
  }

  async onSubscribeAnswer({ connectionId, sdp: answer }) {
    const sub = this.connections.get(connectionId);
    if (!sub || sub.kind !== 'subscribe') throw new Error(`no subscription ${connectionId}`);
    const prepared = sdp.prepareSubscriberAnswer(answer, { allowed: this.allowed() });
    for (const c of prepared.dropped) this.log.info('sfu', `${connectionId}: dropped answered candidate ${c}`);
    await sub.pc.setRemoteDescription({ type: 'answer', sdp: sub.relay ? sdp.stripCandidates(prepared.sdp).sdp : prepared.sdp });
    for (const [kind, sender] of Object.entries(sub.senders)) {
      sub.extIds[kind] = new Map((sender.headerExtensions || []).map((e) => [e.uri, e.id]));
    }
    await this.flushCandidates(sub);
    this.startConnectTimer(sub);
  }

  onSubscriberRtcp(sub, packet) {
    const fb = rtcp.classifyFeedback(packet);
    if (!fb) return;
    if (fb.kind === 'remb') {
      sub.received.remb += 1;
      sub.received.lastRemb = { bitrate: fb.bitrate, at: Date.now() };
      return;
    }
    sub.received[fb.kind] += 1;
    this.requestKeyFrame(sub.publication, fb.kind);
  }

  onConnected(conn) {
    this.log.info('sfu', `${conn.connectionId}: ${conn.kind} connected ${JSON.stringify(this.describeLocal(conn).selectedPair)}`);
    for (const t of conn.timers) clearTimeout(t);
    conn.timers.clear();
    if (conn.kind === 'publish') {
      this.startRemb(conn);
    } else if (conn.publication) {
      // A new subscriber cannot decode before the next key frame.
      this.requestKeyFrame(conn.publication, 'pli');
    }
    this.events.ready(conn.connectionId);
  }

  // --- candidates and teardown -----------------------------------------------------------

  async onCandidate({ connectionId, candidate }) {
    const conn = this.connections.get(connectionId);
    if (!conn || !candidate || typeof candidate !== 'object') return;
    const text = typeof candidate.candidate === 'string' ? candidate.candidate.replace(/^a=/, '') : '';
    if (text === 'end' || candidate.sdpMid === 'end' || text === '') {
      conn.remoteEnded = true;
      if (conn.remoteSet) await this.addCandidate(conn, null);
      return;
    }
    if (!sdp.candidateAllowed(text, this.allowed())) {
      conn.dropped.remoteCandidates.push(text);
      this.log.info('sfu', `${connectionId}: dropped candidate ${text}`);
      return;
    }
    const init = { candidate: text };
    if (candidate.sdpMid !== undefined && candidate.sdpMid !== null) init.sdpMid = String(candidate.sdpMid);
    if (Number.isInteger(candidate.sdpMLineIndex) && candidate.sdpMLineIndex >= 0) init.sdpMLineIndex = candidate.sdpMLineIndex;
    if (!conn.remoteSet) conn.pendingCandidates.push(init);
    else await this.addCandidate(conn, init);
  }

  async close(conn) {
    if (conn.closed) return;
    conn.closed = true;
    for (const t of conn.timers) clearTimeout(t);
    conn.timers.clear();
    if (conn.relay) conn.relay.close();
    for (const d of conn.disposers.splice(0)) d();
    this.connections.delete(conn.connectionId);
    if (conn.kind === 'publish') {
      if (this.publications.get(conn.streamId) === conn) this.publications.delete(conn.streamId);
    } else if (conn.publication) {
      conn.publication.subscribers.delete(conn);
    }
    if (conn.pc) {
      try {
        await conn.pc.close();
      } catch (e) {
        this.log.debug('sfu', `${conn.connectionId}: close: ${errorText(e)}`);
      }
    }
  }

  async onUnpublish({ connectionId }) {
    const conn = this.connections.get(connectionId);
    if (conn) await this.close(conn);
  }

  async onUnsubscribe({ connectionId }) {
    const conn = this.connections.get(connectionId);
    if (conn) await this.close(conn);
  }

  // For the control channel: every connection's state, addresses and counters.
  describe() {
    return [...this.connections.values()].map((c) => ({
      connectionId: c.connectionId,
      kind: c.kind,
      streamId: c.streamId,
      connected: c.connected,
      failed: c.failed,
      ...this.describeLocal(c),
      dropped: { ...c.dropped, remoteCandidates: c.dropped.remoteCandidates.slice() },
      guardedSockets: c.guardedSockets,
      relay: c.relay ? c.relay.describe() : null,
      rtp: { ...c.rtp },
      ...(c.kind === 'publish'
        ? {
          codecs: c.media.map((m) => ({ kind: m.kind, name: m.codec.name, pt: m.codec.pt })),
          ssrc: { ...c.ssrc },
          subscribers: [...c.subscribers].map((s) => s.connectionId),
          sent: { ...c.sent },
        }
        : { publication: c.publication ? c.publication.connectionId : null, received: { ...c.received } }),
    }));
  }
}

module.exports = { SfuMedia, MediaBackend: SfuMedia, roomBandwidth };
