'use strict';
// Selective forwarding media server on werift, an independent WebRTC stack.
//
// Publications: the client's offer is cut down to Opus and one video codec (and its
// RTX), werift answers it (recvonly), and every RTP packet that arrives is forwarded, by
// payload type, to the subscribers of that stream.
// Subscriptions: the server offers (sendonly) the publication's own codecs with its
// payload types, and RTX for video; forwarded packets are rewritten for each subscriber
// (outbound.js: its SSRC, the publisher's sequence numbers plus a fixed offset, header
// extensions under its ids) and sent on its DTLS transport. werift's senders only
// describe the SSRCs; sender reports are the publisher's, translated.
// Retransmission (retransmission.js): the server keeps the last second of each
// publisher's video; a subscriber's NACK is answered from it (RTX when negotiated, else
// the packet again). A gap in what the publisher sends is asked for with NACK when the
// publisher negotiated it; repairs (RTX or plain) fill the gap for every subscriber. A
// subscriber's NACK for a packet still missing here speeds that request up.
// Feedback: PLI and FIR from a subscriber become a PLI or FIR to the publisher (and a
// subscriber that connects asks for a key frame at once); every publisher with video
// gets a REMB each remb.intervalMs, either a fixed value or the lowest of the server's
// own estimate of the publisher's link (estimator.js) and its subscribers' REMBs (a REMB
// older than 5 s lets the limit rise by 8 % a second), capped by the publication's
// maximum.
// Simulcast (simulcast.js): a publication with several video m-lines sends one layer
// on each; every subscriber gets one of them, chosen through the control channel or
// from its REMB, switched at a key frame of the new layer.
// Relay: unless relay is false, the candidates clients get name a UDP relay in front of
// the connection (relay-host.js, on a thread of its own) where the network is impaired
// as the rules say (impairments.js); clients' own candidates are then not used.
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
//   relay            true               put the impairment relay in front of each connection
//   impairment       []                 impairment rules (impairment.js)

const crypto = require('crypto');
const werift = require('werift');
const sdp = require('./sfu-sdp');
const rtcp = require('./rtcp');
const { RelayHost } = require('./relay-host');
const { Impairments } = require('./impairments');
const { OutboundStream } = require('./outbound');
const simulcast = require('./simulcast');
const { unwrapRtx } = require('./rtp');
const { IncomingEstimator } = require('./estimator');

const { RTCPeerConnection, RTCRtpCodecParameters, RTCRtpHeaderExtensionParameters } = werift;

const DEFAULTS = {
  address: '127.0.0.1',
  allowedPeers: ['127.0.0.0/8'],
  portRange: null,
  connectTimeoutMs: 30000,
  remb: { bitrate: 0, intervalMs: 1000, minBitrate: 100000, maxBitrate: 0 },
  relay: true,
  impairment: [],
};

// Codecs offered for a stream whose publisher is not on this server (a scripted
// participant): the room's codec with common payload types.
const DEFAULT_CODECS = {
  audio: { pt: 111, name: 'opus', clockRate: 48000, channels: 2, fmtp: 'minptime=10;useinbandfec=1', rtcpFb: [] },
  VP8: { pt: 96, name: 'VP8', clockRate: 90000 },
  VP9: { pt: 98, name: 'VP9', clockRate: 90000, fmtp: 'profile-id=0' },
  H264: { pt: 102, name: 'H264', clockRate: 90000, fmtp: 'level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f' },
  H265: { pt: 104, name: 'H265', clockRate: 90000 },
};

// A subscriber's REMB limits the publisher fully for this long; after that, with no
// newer one, the limit rises by 8 % a second (no news is no reason to jump to the cap:
// a receiver that reports every few seconds would make the publisher swing).
const REMB_FRESH_MS = 5000;
const REMB_STALE_GROWTH_PER_SECOND = 0.08;
// A subscriber asking again for the same packet this soon gets no second copy.
const RESEND_GUARD_MS = 10;
const VIDEO_FEEDBACK_LINES = sdp.VIDEO_FEEDBACK.map((f) => (f.parameter ? `${f.type} ${f.parameter}` : f.type));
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

// werift negotiates the codec alone: feedback and RTX lines are the server's own
// (sfu-sdp.writeCodecLines), so that werift neither requests nor answers
// retransmissions by itself.
function codecParameters(kind, c) {
  return new RTCRtpCodecParameters({
    mimeType: `${kind}/${c.name}`,
    clockRate: c.clockRate,
    channels: c.channels,
    payloadType: c.pt,
    parameters: c.fmtp,
    rtcpFeedback: [],
  });
}

// An RTX payload type for a subscription: the publisher's own when it has one, else the
// one after the video payload type, else the first free dynamic one.
function rtxPayloadType(videoPt, publisherRtx, used) {
  if (publisherRtx && !used.includes(publisherRtx.pt)) return publisherRtx.pt;
  if (videoPt + 1 <= 127 && !used.includes(videoPt + 1)) return videoPt + 1;
  for (let pt = 96; pt <= 127; pt += 1) if (!used.includes(pt)) return pt;
  return null;
}

// What a subscriber's REMB of `bitrate`, received `ageMs` ago, allows now.
function subscriberLimit(bitrate, ageMs) {
  if (ageMs <= REMB_FRESH_MS) return bitrate;
  return bitrate * (1 + REMB_STALE_GROWTH_PER_SECOND) ** ((ageMs - REMB_FRESH_MS) / 1000);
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
    this.codecLines = []; // feedback and RTX lines of the server's SDP (sfu-sdp.writeCodecLines)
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
    this.layers = []; // simulcast.Layer per video m-line, made when the media is known
    this.nackTimer = null;
    this.nack = { sent: 0, rtx: 0, padding: 0, duplicates: 0 };
    this.estimator = null; // IncomingEstimator, made when the media is known
  }

  // Whether the publisher negotiated NACK for its video (and so resends on request).
  get nackEnabled() {
    const v = this.mediaOf('video');
    return !!v && v.codec.rtcpFb.includes('nack');
  }

  mediaOf(kind) {
    return this.media.find((m) => m.kind === kind) || null;
  }

  // The video layers, largest first (one without simulcast).
  rankedLayers() {
    return simulcast.ranked(this.layers);
  }

  // The layer of a video SSRC; an SSRC not seen before takes a layer that has none
  // yet, or, without simulcast, replaces the one there was (a new video source).
  layerOf(ssrc) {
    const known = this.layers.find((l) => l.ssrc === ssrc);
    if (known) return known;
    const free = this.layers.find((l) => l.ssrc === null);
    if (free) {
      free.ssrc = ssrc;
      return free;
    }
    return this.layers.length === 1 ? this.layers[0] : null;
  }

  // The SSRC of the largest layer.
  videoSsrc() {
    const top = this.rankedLayers()[0];
    return (top && top.ssrc) || 0;
  }
}

class Subscription extends Connection {
  constructor(connectionId, streamId, publication) {
    super('subscribe', connectionId, streamId);
    this.publication = publication;
    this.senders = {}; // kind -> RTCRtpSender
    this.extIds = {}; // kind -> Map(uri -> id), from the negotiated answer
    this.out = {}; // kind -> OutboundStream
    this.offeredRtx = null; // {pt, ssrc} offered for video
    this.feedback = []; // video feedback the subscriber accepted
    this.received = { pli: 0, fir: 0, remb: 0, lastRemb: null };
    this.nack = { received: 0, requested: 0, answered: 0, upstream: 0, unavailable: 0, otherSsrc: 0, repeated: 0 };
    this.sent = { rtx: 0, resent: 0, repairs: 0, senderReports: 0 };
    this.lastResend = new Map(); // our seq -> time resent
    this.layerChoice = 'auto'; // or a rank (0: the largest layer)
    this.layer = null; // simulcast.Layer forwarded now
    this.targetLayer = null; // the layer to switch to at its next key frame
    this.layerSwitches = 0;
  }
}

class SfuMedia {
  constructor({ config, log, events }) {
    this.config = config;
    this.log = log;
    this.events = events;
    this.connections = new Map(); // connectionId -> Publication | Subscription
    this.publications = new Map(); // streamId -> Publication
    this.relays = new RelayHost({ log });
    this.impairments = new Impairments({ config, connections: () => this.connections.values() });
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
    await this.relays.stop();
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
    // The client is reached through the relay only; its own addresses are not used.
    if (init && conn.relay) return;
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
    const { sdp: text } = sdp.conformServerSdp(sdp.writeCodecLines(conn.pc.localDescription.sdp, conn.codecLines), {
      type, label, allowed: this.allowed(), candidatePort: conn.relay ? conn.relay.port : undefined,
    });
    conn.advertised = [...new Set(sdp.describe(text).media.flatMap((m) => m.candidates).map((c) => `${c.address}:${c.port}`))];
    return text;
  }

  // --- impairment relay ------------------------------------------------------------------

  // Puts a relay in front of a new connection (unless media.sfu.relay is false) with the
  // impairment in force for it.
  async attachRelay(conn) {
    const o = this.options();
    if (!o.relay) return;
    const candidates = sdp.describe(conn.pc.localDescription.sdp).media.flatMap((m) => m.candidates);
    if (!candidates.length) throw new Error('the media server has no candidate to relay to');
    conn.relay = await this.relays.open({
      address: o.address,
      serverPort: candidates[0].port,
      allowed: this.allowed(),
      portRange: Array.isArray(o.portRange) ? o.portRange : null,
      label: conn.connectionId,
    });
    if (conn.closed) conn.relay.close();
    else this.impairments.apply(conn);
  }

  // For the control channel (control.js): see impairments.js.
  describeImpairment() {
    return this.impairments.describe();
  }

  setImpairmentRule(raw) {
    return this.impairments.setRule(raw);
  }

  removeImpairmentRule(selector) {
    return this.impairments.removeRule(selector);
  }

  clearImpairment() {
    this.impairments.clear();
  }

  blackout(request) {
    return this.impairments.blackout(request);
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
    const videos = pub.media.filter((m) => m.kind === 'video');
    // Without NACK the publisher resends nothing: gaps are only counted.
    pub.layers = videos.map((m, order) => new simulcast.Layer(m, order, pub.nackEnabled));
    const { cap, floor } = this.rembLimits(pub);
    pub.estimator = new IncomingEstimator({ cap, floor, now: performance.now() });
    pub.codecLines = videos.map((video) => ({
      mid: video.mid, pt: video.codec.pt, feedback: video.codec.rtcpFb, rtx: video.rtx ? { pt: video.rtx.pt, clockRate: video.codec.clockRate } : null,
    }));
    const maxKbps = (options && Number(options.maxVideoBW)) || roomBandwidth(settings);
    pub.maxBitrate = maxKbps > 0 ? maxKbps * 1000 : 0;
    this.connections.set(connectionId, pub);
    this.publications.set(pub.streamId, pub);

    const codecs = { audio: [], video: [] };
    for (const m of pub.media) codecs[m.kind].push(codecParameters(m.kind, m.codec));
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
    const onRtcp = transport.onRtcp.subscribe((packet) => this.onPublisherRtcp(pub, packet));
    pub.disposers.push(() => onRtp.unSubscribe(), () => onRtcp.unSubscribe(), () => clearTimeout(pub.nackTimer));
    this.startConnectTimer(pub);
    const text = this.serverSdp(pub, { type: 'answer' });
    const described = pub.media.map((m) => `${m.kind} ${m.codec.name}/${m.codec.pt}${m.ssrc ? ` ssrc ${m.ssrc}` : ''}${m.rtx ? ` rtx/${m.rtx.pt}` : ''}${m.codec.rtcpFb.length ? ` (${m.codec.rtcpFb.join(', ')})` : ''}`);
    if (pub.layers.length > 1) described.push(`${pub.layers.length} simulcast layers`);
    this.log.info('sfu', `${connectionId}: publication ${streamId} answered: ${described.join('; ')}`);
    return { sdp: text };
  }

  onPublisherRtp(pub, packet) {
    const now = performance.now();
    const { header } = packet;
    const ssrc = header.ssrc >>> 0;
    const rtxLayer = pub.layers.find((l) => l.media.rtx && header.payloadType === l.media.rtx.pt
      && (pub.layers.length === 1 || l.media.rtx.ssrc === null || l.media.rtx.ssrc === ssrc));
    if (rtxLayer) {
      this.measure(pub, rtxLayer.media, packet, now, 0);
      this.onPublisherRtx(pub, rtxLayer, packet, now);
      return;
    }
    const kind = pub.kindByPt.get(header.payloadType);
    if (!kind) return;
    pub.rtp[kind] += 1;
    if (kind === 'video') {
      const layer = pub.layerOf(ssrc);
      if (!layer) return;
      if (layer.ssrc !== ssrc) this.restartVideo(pub, layer, ssrc);
      pub.ssrc.video = ssrc;
      layer.packets += 1;
      layer.bytes += packet.serializeSize;
      this.noteKeyFrame(layer, packet.payload);
      const status = this.takeVideo(pub, layer, header, packet.payload, now);
      this.measure(pub, layer.media, packet, now, status === 'new' ? layer.tracker.lastGap : 0);
      if (status) this.forwardVideo(pub, layer, header, packet.payload, status === 'recovered');
      return;
    }
    pub.ssrc[kind] = ssrc;
    this.measure(pub, pub.mediaOf(kind), packet, now, 0);
    this.forwardToAll(pub, kind, header, packet.payload, false);
  }

  // Counts a layer's key frames and reads its picture size from them.
  noteKeyFrame(layer, payload) {
    if (!simulcast.isKeyFrameStart(layer.media.codec.name, payload)) return;
    layer.keyFrames += 1;
    if (String(layer.media.codec.name).toUpperCase() === 'VP8') {
      const size = simulcast.vp8KeyFrameSize(payload);
      if (size) layer.size = size;
    }
  }

  // Feeds the server's estimate of the publisher's link: size, arrival, abs-send-time
  // and the packets this one shows to be missing. A queue building up on the link is
  // told at once, before it overflows.
  measure(pub, media, packet, now, missingBefore) {
    const ext = packet.header.extensions.find((e) => media.extensions[e.id] === sdp.EXT.absSendTime);
    if (pub.estimator.onPacket(packet.serializeSize, now, ext ? ext.payload : null, missingBefore)) this.sendRemb(pub, { early: true });
  }

  // A retransmission in RTX form: the original packet fills its gap.
  onPublisherRtx(pub, layer, packet, now) {
    pub.nack.rtx += 1;
    const original = unwrapRtx(packet, { pt: layer.media.codec.pt, ssrc: layer.ssrc || 0 });
    if (!original) {
      pub.nack.padding += 1;
      return;
    }
    const status = this.takeVideo(pub, layer, original.header, original.payload, now);
    if (status) this.forwardVideo(pub, layer, original.header, original.payload, true);
  }

  // Records a video packet: null for a duplicate (already forwarded), else its status
  // from the loss tracker. New gaps are asked for at once.
  takeVideo(pub, layer, header, payload, now) {
    const seq = header.sequenceNumber;
    if (layer.history.get(seq, now)) {
      pub.nack.duplicates += 1;
      return null;
    }
    const status = layer.tracker.onPacket(seq, now);
    layer.history.put(seq, { header, payload }, now);
    if (layer.tracker.missing.size) this.sendNacks(pub);
    return status;
  }

  // The publisher started a new video source (another SSRC): its numbers start afresh.
  restartVideo(pub, layer, ssrc) {
    layer.ssrc = ssrc;
    layer.restart(pub.nackEnabled);
    for (const sub of pub.subscribers) {
      if (sub.out.video && sub.layer === layer) sub.out.video.switchSource();
    }
  }

  forwardToAll(pub, kind, header, payload, repair) {
    for (const sub of pub.subscribers) {
      const out = sub.out[kind];
      if (!out || !sub.connected) continue;
      if (repair) {
        if (!out.covers(header.sequenceNumber)) continue;
        sub.sent.repairs += 1;
      }
      this.sendTo(sub, kind, header, payload, repair);
    }
  }

  // Video goes to the subscribers of its layer. A subscriber waiting for this layer
  // joins it at a key frame (or at once when it had none yet or the codec's key frames
  // are not recognised here).
  forwardVideo(pub, layer, header, payload, repair) {
    for (const sub of pub.subscribers) {
      const out = sub.out.video;
      if (!out || !sub.connected) continue;
      if (sub.targetLayer === null) sub.targetLayer = this.wantedLayer(sub);
      if (sub.layer !== layer) {
        if (repair || sub.targetLayer !== layer) continue;
        const recognised = ['VP8', 'VP9', 'H264'].includes(String(layer.media.codec.name).toUpperCase());
        if (sub.layer !== null && recognised && !simulcast.isKeyFrameStart(layer.media.codec.name, payload)) continue;
        if (sub.layer !== null) {
          out.switchSource();
          sub.layerSwitches += 1;
          this.log.info('sfu', `${sub.connectionId}: now forwarding layer ${pub.rankedLayers().indexOf(layer)} (ssrc ${layer.ssrc})`);
        }
        sub.layer = layer;
      } else if (repair) {
        if (!out.covers(header.sequenceNumber)) continue;
        sub.sent.repairs += 1;
      }
      this.sendTo(sub, 'video', header, payload, repair);
    }
  }

  // The layer a subscriber should get now: its fixed rank, or the REMB's choice.
  wantedLayer(sub) {
    const pub = sub.publication;
    const layers = pub ? pub.rankedLayers() : [];
    if (!layers.length) return null;
    if (sub.layerChoice !== 'auto') return layers[Math.min(sub.layerChoice, layers.length - 1)];
    const current = sub.targetLayer || sub.layer || layers[0];
    const remb = sub.received.lastRemb;
    return remb ? simulcast.autoLayer(layers, current, remb.bitrate) : current;
  }

  // Moves a subscriber towards the layer it should get; the switch happens at that
  // layer's next key frame, which is asked for.
  retarget(sub) {
    const wanted = this.wantedLayer(sub);
    if (!wanted || wanted === sub.targetLayer) return;
    sub.targetLayer = wanted;
    if (wanted !== sub.layer && sub.connected) this.requestKeyFrame(sub.publication, 'pli', wanted);
  }

  // For the control channel: fixes the layer (a rank, 0 the largest) or gives the choice
  // back to the REMB ("auto") of the subscriptions selected by streamId / connectionId.
  setLayer({ streamId, connectionId, layer } = {}) {
    const choice = layer === 'auto' ? 'auto' : Number(layer);
    if (choice !== 'auto' && !(Number.isInteger(choice) && choice >= 0)) {
      throw new simulcast.LayerError('"layer" must be "auto" or a rank (0, 1, ...)');
    }
    const affected = [];
    for (const conn of this.connections.values()) {
      if (conn.kind !== 'subscribe') continue;
      if (streamId !== undefined && conn.streamId !== String(streamId)) continue;
      if (connectionId !== undefined && conn.connectionId !== String(connectionId)) continue;
      conn.layerChoice = choice;
      this.retarget(conn);
      affected.push(conn.connectionId);
    }
    return { layer: choice, affected };
  }

  // Sends one publisher packet to one subscriber, rewritten for it; a repair goes out as
  // RTX when the subscriber accepted RTX.
  sendTo(sub, kind, header, payload, repair) {
    const out = sub.out[kind];
    const transport = sub.transport;
    if (!out || !transport || sub.closed) return;
    const packet = out.rewrite(header, payload, sub.publication.mediaOf(kind).extensions, { asRtx: repair });
    if (packet.rtx) sub.sent.rtx += 1;
    else if (repair) sub.sent.resent += 1;
    sub.rtp[kind] += 1;
    transport.sendRtp(packet.payload, packet.header).catch((e) => this.log.debug('sfu', `${sub.connectionId}: send failed: ${errorText(e)}`));
  }

  // Asks the publisher for the missing packets that are due, and arranges the next try.
  sendNacks(pub) {
    if (pub.closed || !pub.nackEnabled) return;
    const now = performance.now();
    let wait = null;
    for (const layer of pub.layers) {
      if (pub.connected && layer.ssrc) {
        const seqs = layer.tracker.due(now);
        if (seqs.length) {
          pub.nack.sent += 1;
          pub.transport.sendRtcp([rtcp.rawPacket(rtcp.buildNack(pub.rtcpSsrc, layer.ssrc, seqs))])
            .catch((e) => this.log.debug('sfu', `${pub.connectionId}: NACK failed: ${errorText(e)}`));
        }
      }
      const next = layer.tracker.nextDueIn(now);
      if (next !== null) wait = wait === null ? next : Math.min(wait, next);
    }
    clearTimeout(pub.nackTimer);
    pub.nackTimer = null;
    if (wait !== null) pub.nackTimer = setTimeout(() => { pub.nackTimer = null; this.sendNacks(pub); }, Math.max(1, Math.ceil(wait)));
  }

  // Sender reports of the publisher go on to its subscribers under their SSRCs: the same
  // NTP time and RTP time (moved as the subscriber's timestamps are after a layer
  // switch), the subscriber's own counts. A layer's reports go to its subscribers only.
  onPublisherRtcp(pub, packet) {
    if (!packet || packet.type !== rtcp.PT_SR || !packet.senderInfo) return;
    const ssrc = packet.ssrc >>> 0;
    const layer = pub.layers.find((l) => l.ssrc === ssrc) || null;
    const kind = layer ? 'video' : ssrc === pub.ssrc.audio ? 'audio' : null;
    if (!kind) return;
    const { ntpTimestamp, rtpTimestamp } = packet.senderInfo;
    for (const sub of pub.subscribers) {
      const out = sub.out[kind];
      if (!sub.connected || !out || !out.started) continue;
      if (layer && sub.layer !== layer) continue;
      sub.sent.senderReports += 1;
      const rtpTime = (rtpTimestamp + (kind === 'video' ? out.tsOffset : 0)) >>> 0;
      sub.transport.sendRtcp([rtcp.rawPacket(rtcp.buildSr(out.ssrc, ntpTimestamp, rtpTime, out.packets, out.octets))])
        .catch((e) => this.log.debug('sfu', `${sub.connectionId}: SR failed: ${errorText(e)}`));
    }
  }

  // Asks the publisher for a key frame of a layer (by default the largest).
  requestKeyFrame(pub, how, layer = null) {
    if (!pub || !pub.connected || pub.closed) return false;
    const media = layer ? layer.ssrc : pub.videoSsrc();
    if (!media) return false;
    const packet = how === 'fir'
      ? rtcp.buildFir(pub.rtcpSsrc, media, pub.firSeq++)
      : rtcp.buildPli(pub.rtcpSsrc, media);
    pub.sent[how] += 1;
    pub.transport.sendRtcp([rtcp.rawPacket(packet)]).catch((e) => this.log.debug('sfu', `${pub.connectionId}: RTCP failed: ${errorText(e)}`));
    return true;
  }

  rembLimits(pub) {
    const o = this.options().remb;
    const cap = o.maxBitrate > 0 ? o.maxBitrate : (pub.maxBitrate || 2000000);
    return { cap, floor: Math.min(o.minBitrate, cap) };
  }

  // The REMB for a publisher: the fixed value, or the lowest of the server's estimate of
  // its link and the subscribers' limits, within the cap and the floor. The periodic
  // REMB closes the estimator's period; an early one takes the estimate as it stands.
  rembBitrate(pub, { early }) {
    const o = this.options().remb;
    const { cap, floor } = this.rembLimits(pub);
    pub.estimator.setCap(cap);
    pub.estimator.floor = floor;
    const own = early ? pub.estimator.estimate : pub.estimator.update(performance.now());
    if (o.bitrate > 0) return o.bitrate;
    const now = Date.now();
    // With simulcast only the subscribers of the largest layer hold the publisher
    // back: the others are served by a smaller layer.
    const top = pub.rankedLayers()[0] || null;
    const limits = [...pub.subscribers]
      .filter((s) => pub.layers.length < 2 || (s.targetLayer || s.layer || top) === top)
      .map((s) => s.received.lastRemb)
      .filter(Boolean)
      .map((r) => subscriberLimit(r.bitrate, now - r.at));
    return Math.round(Math.max(Math.min(own, ...limits, cap), floor));
  }

  sendRemb(pub, { early = false } = {}) {
    if (!early) {
      const now = performance.now();
      for (const layer of pub.layers) layer.updateRate(now - (pub.rateSince || now));
      pub.rateSince = now;
    }
    const ssrc = pub.videoSsrc();
    if (!pub.connected || pub.closed || !ssrc) return;
    const bitrate = this.rembBitrate(pub, { early });
    const ssrcs = [ssrc, ...pub.layers.map((l) => l.ssrc).filter((x) => x && x !== ssrc)];
    pub.transport.sendRtcp([rtcp.rawPacket(rtcp.buildRemb(pub.rtcpSsrc, bitrate, ssrcs))])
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
      // audio and video to the SDK. One video m-line, whatever the number of layers.
      media = pub.media.filter((m) => m.kind === 'audio').slice(0, 1).map((m) => ({ kind: m.kind, codec: m.codec }));
      const video = pub.rankedLayers()[0];
      if (video) media.push({ kind: 'video', codec: video.media.codec });
    } else {
      media = [];
      if (!stream || stream.audio !== false) media.push({ kind: 'audio', codec: DEFAULT_CODECS.audio });
      if (!stream || stream.video !== false) {
        const name = String((settings && settings.videoCodec) || 'VP8').toUpperCase();
        media.push({ kind: 'video', codec: DEFAULT_CODECS[name] || DEFAULT_CODECS.VP8 });
      }
    }
    const codecs = { audio: [], video: [] };
    for (const m of media) codecs[m.kind].push(codecParameters(m.kind, m.codec));
    const extensions = {
      audio: sdp.SUBSCRIBER_EXTENSIONS.audio.map(([, uri]) => uri),
      video: sdp.SUBSCRIBER_EXTENSIONS.video.map(([, uri]) => uri),
    };
    sub.pc = new RTCPeerConnection(this.peerConfig({ codecs, extensions }));
    this.watch(sub);
    const transceivers = {};
    for (const m of media) {
      const t = sub.pc.addTransceiver(m.kind, { direction: 'sendonly' });
      t.codecs = [codecParameters(m.kind, m.codec)];
      t.headerExtensions = sdp.SUBSCRIBER_EXTENSIONS[m.kind].map(([id, uri]) => new RTCRtpHeaderExtensionParameters({ id, uri }));
      sub.senders[m.kind] = t.sender;
      sub.out[m.kind] = new OutboundStream({ kind: m.kind, ssrc: t.sender.ssrc });
      transceivers[m.kind] = t;
    }
    const offer = await sub.pc.createOffer();
    await sub.pc.setLocalDescription(offer);
    if (sub.closed) throw new Error('subscription ended during negotiation');
    const video = media.find((m) => m.kind === 'video');
    if (video) {
      const top = pub && pub.rankedLayers()[0];
      const rtxPt = rtxPayloadType(video.codec.pt, top && top.media.rtx, media.map((m) => m.codec.pt));
      if (rtxPt !== null) sub.offeredRtx = { pt: rtxPt, ssrc: randomSsrc() };
      sub.codecLines = [{
        mid: transceivers.video.mid,
        pt: video.codec.pt,
        feedback: VIDEO_FEEDBACK_LINES,
        rtx: sub.offeredRtx ? { ...sub.offeredRtx, clockRate: video.codec.clockRate } : null,
      }];
    }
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
    const codecs = Object.fromEntries(sub.codecLines.map((c) => [c.mid, c.pt]));
    const prepared = sdp.prepareSubscriberAnswer(answer, { allowed: this.allowed(), codecs });
    for (const c of prepared.dropped) this.log.info('sfu', `${connectionId}: dropped answered candidate ${c}`);
    await sub.pc.setRemoteDescription({ type: 'answer', sdp: sub.relay ? sdp.stripCandidates(prepared.sdp).sdp : prepared.sdp });
    for (const [kind, sender] of Object.entries(sub.senders)) {
      sub.extIds[kind] = new Map((sender.headerExtensions || []).map((e) => [e.uri, e.id]));
      sub.out[kind].extIds = sub.extIds[kind];
    }
    const video = prepared.accepted.find((a) => a.kind === 'video');
    if (video) {
      sub.feedback = video.feedback;
      if (sub.offeredRtx && video.rtxPt === sub.offeredRtx.pt) sub.out.video.rtx = sub.offeredRtx;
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
      if (sub.layerChoice === 'auto' && sub.publication && sub.publication.layers.length > 1) this.retarget(sub);
      return;
    }
    if (fb.kind === 'nack') {
      this.onSubscriberNack(sub, fb);
      return;
    }
    sub.received[fb.kind] += 1;
    this.requestKeyFrame(sub.publication, fb.kind, sub.layer);
  }

  // A subscriber lost packets: each one still in the history is sent again; one that is
  // missing here too makes the server ask the publisher for it now.
  onSubscriberNack(sub, fb) {
    sub.nack.received += 1;
    const out = sub.out.video;
    const pub = sub.publication;
    if (!out || fb.mediaSsrc !== out.ssrc || !pub) {
      // NACK is negotiated for video only (and only the video SSRC carries it).
      sub.nack.otherSsrc += 1;
      return;
    }
    const now = performance.now();
    let askUpstream = false;
    for (const seq of fb.seqs) {
      sub.nack.requested += 1;
      const publisherSeq = out.publisherSeqOf(seq);
      const layer = sub.layer;
      const stored = publisherSeq === null || !layer ? null : layer.history.get(publisherSeq, now);
      if (stored) {
        const last = sub.lastResend.get(seq);
        if (last !== undefined && now - last < RESEND_GUARD_MS) {
          sub.nack.repeated += 1;
          continue;
        }
        sub.lastResend.set(seq, now);
        sub.nack.answered += 1;
        this.sendTo(sub, 'video', stored.header, stored.payload, true);
      } else if (publisherSeq !== null && layer && layer.tracker.isMissing(publisherSeq)) {
        sub.nack.upstream += 1;
        askUpstream = true;
      } else {
        sub.nack.unavailable += 1;
      }
    }
    if (sub.lastResend.size > 1024) {
      for (const [seq, at] of sub.lastResend) if (now - at > 1000) sub.lastResend.delete(seq);
    }
    if (askUpstream) this.sendNacks(pub);
  }

  onConnected(conn) {
    this.log.info('sfu', `${conn.connectionId}: ${conn.kind} connected ${JSON.stringify(this.describeLocal(conn).selectedPair)}`);
    for (const t of conn.timers) clearTimeout(t);
    conn.timers.clear();
    if (conn.kind === 'publish') {
      this.startRemb(conn);
    } else if (conn.publication) {
      // A new subscriber cannot decode before the next key frame.
      conn.targetLayer = this.wantedLayer(conn);
      this.requestKeyFrame(conn.publication, 'pli', conn.targetLayer);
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
          codecs: c.media.map((m) => ({
            kind: m.kind, name: m.codec.name, pt: m.codec.pt, feedback: m.codec.rtcpFb.slice(), rtx: m.rtx ? { ...m.rtx } : null,
          })),
          ssrc: { ...c.ssrc },
          subscribers: [...c.subscribers].map((s) => s.connectionId),
          sent: { ...c.sent },
          nack: { ...c.nack, ...(c.layers.length ? c.rankedLayers()[0].tracker.stats() : {}) },
          layers: c.rankedLayers().map((l, rank) => l.describe(rank)),
          estimate: c.estimator ? c.estimator.describe() : null,
        }
        : {
          publication: c.publication ? c.publication.connectionId : null,
          ssrc: Object.fromEntries(Object.entries(c.out).map(([k, o]) => [k, o.ssrc])),
          rtx: c.out.video && c.out.video.rtx ? { ...c.out.video.rtx } : null,
          feedback: c.feedback.slice(),
          layer: {
            choice: c.layerChoice,
            current: c.publication && c.layer ? c.publication.rankedLayers().indexOf(c.layer) : null,
            target: c.publication && c.targetLayer ? c.publication.rankedLayers().indexOf(c.targetLayer) : null,
            switches: c.layerSwitches,
          },
          received: { ...c.received },
          nack: { ...c.nack },
          sent: { ...c.sent },
        }),
    }));
  }
}

module.exports = { SfuMedia, MediaBackend: SfuMedia, roomBandwidth, subscriberLimit };
