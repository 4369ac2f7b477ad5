'use strict';
// The forwarding media server in this process: the descriptions it writes for the SDK,
// and media and feedback between werift peers over loopback.

const test = require('node:test');
const assert = require('node:assert/strict');
const {
  RTCPeerConnection, RTCRtpCodecParameters, MediaStreamTrack, RtpPacket, RtpHeader,
} = require('werift');
const { Config } = require('../src/config');
const { SfuMedia } = require('../src/media/sfu');
const S = require('../src/media/sfu-sdp');
const rtcp = require('../src/media/rtcp');
const { waitUntil } = require('./helpers/clients');
const { sdkPublishOffer, sdkSubscribeAnswer, PLAYOUT_DELAY, ABS_SEND_TIME } = require('./helpers/sdp-fixtures');

const WAIT_MS = 15000;

function quietLog() {
  const lines = [];
  const add = (level) => (area, ...args) => lines.push(`${level} [${area}] ${args.map((a) => (typeof a === 'string' ? a : JSON.stringify(a))).join(' ')}`);
  return { lines, debug() {}, info: add('INFO'), warn: add('WARN'), error: add('ERROR') };
}

function startSfu(t, sfuConfig = {}) {
  const config = new Config({ media: { backend: 'sfu', sfu: sfuConfig } });
  const events = { ready: [], failed: [] };
  const log = quietLog();
  const sfu = new SfuMedia({
    config,
    log,
    events: {
      ready: (id) => events.ready.push(id),
      failed: (id, reason) => events.failed.push({ id, reason }),
      candidate() {},
    },
  });
  t.after(() => sfu.stop());
  return { sfu, config, events, log };
}

function loopbackOnly(description) {
  const all = description.media.flatMap((m) => m.candidates);
  return all.length > 0 && all.every((c) => c.address === '127.0.0.1' && c.transport === 'udp' && c.type === 'host');
}

test('descriptions for the SDK', async (t) => {
  const { sfu } = startSfu(t);

  const { sdp: answer } = await sfu.onPublishOffer({
    connectionId: 'pub1', streamId: '4294967297', sdp: sdkPublishOffer(), settings: { videoCodec: 'VP8' }, options: { maxVideoBW: 1024 },
  });
  const a = S.describe(answer);

  await t.test('the answer to a publication: numeric mids, recvonly, its payload types, the extensions it uses', () => {
    assert.deepEqual(a.bundle, ['0', '1']);
    assert.equal(a.iceLite, true);
    assert.deepEqual(a.media.map((m) => [m.kind, m.mid, m.direction, m.codecs.map((c) => `${c.name}/${c.pt}`).join()]), [
      ['audio', '0', 'recvonly', 'opus/104'],
      ['video', '1', 'recvonly', 'VP8/105'],
    ]);
    const ext = (m) => Object.fromEntries(m.extmap.map((e) => [e.id, e.uri]));
    assert.deepEqual(ext(a.media[0]), { 4: 'urn:ietf:params:rtp-hdrext:sdes:mid' });
    assert.deepEqual(ext(a.media[1]), {
      4: 'urn:ietf:params:rtp-hdrext:sdes:mid',
      2: 'urn:ietf:params:rtp-hdrext:toffset',
      3: ABS_SEND_TIME,
      13: 'urn:3gpp:video-orientation',
      14: PLAYOUT_DELAY,
    });
    assert.deepEqual(a.media[1].rtcpFb.sort(), ['105 ccm fir', '105 goog-remb', '105 nack', '105 nack pli']);
    // Candidates in both m-lines: the SDK reads them from m-lines 0 and 1.
    assert.ok(a.media.every((m) => m.candidates.length > 0));
    assert.ok(loopbackOnly(a), answer);
  });

  const { sdp: offer } = await sfu.onSubscribe({
    connectionId: 'sub1', streamId: '4294967297', stream: { label: 'orsdk1700000000000', audio: true, video: true }, settings: { videoCodec: 'VP8' },
  });
  const o = S.describe(offer);

  await t.test('the offer to a subscriber: numeric mids, sendonly, the publisher\'s codecs and RTX, the SDK\'s extension ids', () => {
    assert.deepEqual(o.bundle, ['0', '1']);
    assert.equal(o.iceLite, true);
    assert.deepEqual(o.media.map((m) => [m.kind, m.mid, m.direction, m.codecs.map((c) => `${c.name}/${c.pt}`).join()]), [
      ['audio', '0', 'sendonly', 'opus/104'],
      ['video', '1', 'sendonly', 'VP8/105,rtx/106'],
    ]);
    assert.equal(o.media[1].codecs[1].fmtp, 'apt=105');
    assert.deepEqual(o.media[0].extmap.map((e) => [e.id, e.uri]), [[1, 'urn:ietf:params:rtp-hdrext:ssrc-audio-level'], [2, ABS_SEND_TIME]]);
    assert.deepEqual(o.media[1].extmap.map((e) => [e.id, e.uri]), [
      [14, 'urn:ietf:params:rtp-hdrext:toffset'], [2, ABS_SEND_TIME], [13, 'urn:3gpp:video-orientation'], [12, PLAYOUT_DELAY],
    ]);
    assert.deepEqual(o.media[1].rtcpFb.sort(), ['105 ccm fir', '105 goog-remb', '105 nack', '105 nack pli']);
    assert.deepEqual(o.media.map((m) => m.msid), ['orsdk1700000000000 orsdk1700000000000-audio', 'orsdk1700000000000 orsdk1700000000000-video']);
    // Audio: one SSRC; video: the media SSRC first, then its RTX SSRC, grouped by FID.
    assert.deepEqual(o.media.map((m) => m.ssrcs.length), [1, 2]);
    assert.ok(o.media.every((m) => m.ssrcs.every((n) => n > 0)));
    assert.match(offer, new RegExp(`a=ssrc-group:FID ${o.media[1].ssrcs[0]} ${o.media[1].ssrcs[1]}\r\n`));
    assert.match(offer, new RegExp(`a=ssrc:${o.media[1].ssrcs[1]} msid:orsdk1700000000000 orsdk1700000000000-video\r\n`));
    assert.ok(loopbackOnly(o), offer);
  });

  await t.test('the SDK\'s answer, with its repeated extmaps, is taken', async () => {
    await sfu.onSubscribeAnswer({ connectionId: 'sub1', sdp: sdkSubscribeAnswer(o) });
    const sub = sfu.connections.get('sub1');
    assert.deepEqual([...sub.extIds.video.entries()].sort(), [
      [ABS_SEND_TIME, 2], [PLAYOUT_DELAY, 12], ['urn:3gpp:video-orientation', 13], ['urn:ietf:params:rtp-hdrext:toffset', 14],
    ].sort());
  });

  await t.test('a stream published elsewhere is offered in the room\'s codec', async () => {
    const { sdp } = await sfu.onSubscribe({
      connectionId: 'sub2', streamId: '777', stream: { label: 'scripted777', audio: false, video: true }, settings: { videoCodec: 'H264' },
    });
    const d = S.describe(sdp);
    assert.deepEqual(d.bundle, ['0']);
    assert.deepEqual(d.media.map((m) => [m.kind, m.mid, m.direction]), [['video', '0', 'sendonly']]);
    assert.equal(d.media[0].codecs[0].name, 'H264');
    assert.match(d.media[0].codecs[0].fmtp, /packetization-mode=1/);
  });

  await t.test('teardown closes the peer connections', async () => {
    await sfu.onUnsubscribe({ connectionId: 'sub1' });
    await sfu.onUnpublish({ connectionId: 'pub1', streamId: '4294967297' });
    assert.deepEqual(sfu.describe().map((c) => c.connectionId), ['sub2']);
  });
});

// --- werift peers ---------------------------------------------------------------------

// nack: the client asks for and answers retransmissions; rtx: in RTX form.
const CLIENT_CONFIG = ({ nack = false, rtx = false } = {}) => ({
  // One transport: werift does not close the transports that bundling makes redundant.
  bundlePolicy: 'max-bundle',
  iceServers: [],
  iceUseIpv4: false,
  iceUseIpv6: false,
  iceAdditionalHostAddresses: ['127.0.0.1'],
  iceInterfaceAddresses: { udp4: '127.0.0.1' },
  codecs: {
    audio: [new RTCRtpCodecParameters({ mimeType: 'audio/opus', clockRate: 48000, channels: 2 })],
    video: [
      new RTCRtpCodecParameters({
        mimeType: 'video/VP8',
        clockRate: 90000,
        payloadType: 96,
        rtcpFeedback: [{ type: 'goog-remb' }, ...(nack ? [{ type: 'nack' }] : []), { type: 'nack', parameter: 'pli' }, { type: 'ccm', parameter: 'fir' }],
      }),
      ...(rtx ? [new RTCRtpCodecParameters({ mimeType: 'video/rtx', clockRate: 90000, payloadType: 97, parameters: 'apt=96' })] : []),
    ],
  },
});

function withoutCandidates(text) {
  return text.replace(/a=candidate:.*\r\n/g, '').replace(/a=end-of-candidates\r\n/g, '');
}

// A publisher that sends synthetic VP8 packets and records the feedback it receives;
// it trickles no candidate at all (as the SDK's first publication does not).
async function weriftPublisher(t, sfu, {
  connectionId, streamId, maxVideoBW = 800, roomName, everyMs = 20, burst = 1, size = 200, autoStart = true, ...client
}) {
  const pc = new RTCPeerConnection(CLIENT_CONFIG(client));
  t.after(() => pc.close());
  const video = new MediaStreamTrack({ kind: 'video' });
  pc.addTransceiver(new MediaStreamTrack({ kind: 'audio' }), { direction: 'sendonly' });
  const { sender } = pc.addTransceiver(video, { direction: 'sendonly' });
  await pc.setLocalDescription(await pc.createOffer());
  const { sdp } = await sfu.onPublishOffer({
    roomName, connectionId, streamId, sdp: withoutCandidates(pc.localDescription.sdp), settings: { videoCodec: 'VP8' }, options: { maxVideoBW },
  });
  await pc.setRemoteDescription({ type: 'answer', sdp });
  const feedback = [];
  pc.dtlsTransports[0].onRtcp.subscribe((p) => {
    const fb = rtcp.classifyFeedback(p);
    if (fb) feedback.push(fb);
  });
  let seq = 0;
  let timer = null;
  const start = () => {
    timer = setInterval(() => {
      for (let i = 0; i < burst; i += 1) {
        seq += 1;
        const header = new RtpHeader({ payloadType: 96, sequenceNumber: seq & 0xffff, timestamp: seq * 3000, ssrc: 1, marker: true });
        video.writeRtp(new RtpPacket(header, Buffer.alloc(size, seq & 0xff)));
      }
    }, everyMs);
  };
  const stop = () => clearInterval(timer);
  if (autoStart) start();
  t.after(stop);
  // werift's sender puts its own SSRC on the wire.
  return { pc, feedback, ssrc: sender.ssrc, answer: S.describe(sdp), start, stop, sent: () => seq };
}

async function weriftSubscriber(t, sfu, { connectionId, streamId, candidates = [], roomName, ...client }) {
  const { sdp: offer } = await sfu.onSubscribe({ roomName, connectionId, streamId, stream: { label: 'sub', audio: true, video: true }, settings: { videoCodec: 'VP8' } });
  const pc = new RTCPeerConnection(CLIENT_CONFIG(client));
  t.after(() => pc.close());
  const received = { video: 0, audio: 0, payloadTypes: new Set(), videoSeqs: new Set(), onVideo: null };
  pc.onTrack.subscribe((track) => track.onReceiveRtp.subscribe((p) => {
    received[track.kind] += 1;
    received.payloadTypes.add(p.header.payloadType);
    if (track.kind === 'video') {
      received.videoSeqs.add(p.header.sequenceNumber);
      if (received.onVideo) received.onVideo(p);
    }
  }));
  await pc.setRemoteDescription({ type: 'offer', sdp: offer });
  await pc.setLocalDescription(await pc.createAnswer());
  await sfu.onSubscribeAnswer({ connectionId, sdp: pc.localDescription.sdp });
  for (const candidate of candidates) await sfu.onCandidate({ connectionId, candidate });
  await sfu.onCandidate({ connectionId, candidate: { sdpMLineIndex: -1, sdpMid: 'end', candidate: 'end' } });
  const send = (buf) => pc.dtlsTransports[0].sendRtcp([rtcp.rawPacket(buf)]);
  return { pc, received, offer: S.describe(offer), send };
}

test('media and feedback between werift peers', { timeout: 60000 }, async (t) => {
  const { sfu, config, events } = startSfu(t, { remb: { bitrate: 0, intervalMs: 200, minBitrate: 100000, maxBitrate: 0 } });
  const pub = await weriftPublisher(t, sfu, { connectionId: 'p1', streamId: '42' });
  const outside = { sdpMLineIndex: 0, sdpMid: 0, candidate: 'a=candidate:9 1 udp 2122260223 198.51.100.10 40000 typ host generation 0' };
  const inside = { sdpMLineIndex: 0, sdpMid: '0', candidate: 'candidate:8 1 udp 2122260223 127.0.0.1 40001 typ host generation 0' };
  const sub = await weriftSubscriber(t, sfu, { connectionId: 's1', streamId: '42', candidates: [outside, inside] });

  await waitUntil(() => events.ready.includes('p1') && events.ready.includes('s1'), 'both connections ready', WAIT_MS);
  await waitUntil(() => sub.received.video > 20, 'forwarded video', WAIT_MS);

  await t.test('RTP reaches the subscriber in the offered payload type', () => {
    assert.deepEqual([...sub.received.payloadTypes], [sub.offer.media[1].codecs[0].pt]);
  });

  await t.test('a new subscriber makes the server ask the publisher for a key frame', async () => {
    await waitUntil(() => pub.feedback.some((f) => f.kind === 'pli' && f.mediaSsrc === pub.ssrc), 'PLI at subscribe', WAIT_MS);
  });

  await t.test('PLI and FIR from a subscriber reach the publisher as PLI and FIR', async () => {
    const videoSsrc = sub.offer.media[1].ssrcs[0];
    const plis = () => pub.feedback.filter((f) => f.kind === 'pli').length;
    const before = plis();
    await sub.send(rtcp.buildPli(1234, videoSsrc));
    await waitUntil(() => plis() > before, 'forwarded PLI', WAIT_MS);
    await sub.send(rtcp.buildFir(1234, videoSsrc, 0));
    await sub.send(rtcp.buildFir(1234, videoSsrc, 1));
    await waitUntil(() => pub.feedback.filter((f) => f.kind === 'fir').length >= 2, 'forwarded FIRs', WAIT_MS);
    const firs = pub.feedback.filter((f) => f.kind === 'fir');
    assert.deepEqual(firs.slice(0, 2).map((f) => [f.entries[0].ssrc, f.entries[0].seq]), [[pub.ssrc, 0], [pub.ssrc, 1]]);
    const desc = sfu.describe().find((c) => c.connectionId === 's1');
    assert.ok(desc.received.pli >= 1 && desc.received.fir === 2, JSON.stringify(desc.received));
  });

  await t.test('a NACK for the audio SSRC, where NACK is not negotiated, is counted and ignored', async () => {
    await sub.send(rtcp.buildNack(1234, sub.offer.media[0].ssrcs[0], [1, 2, 3]));
    await waitUntil(() => sfu.describe().find((c) => c.connectionId === 's1').nack.otherSsrc === 1, 'NACK counted', WAIT_MS);
    const s1 = sfu.describe().find((c) => c.connectionId === 's1');
    assert.deepEqual([s1.nack.answered, s1.sent.rtx, s1.sent.resent], [0, 0, 0]);
  });

  await t.test('REMB: the lowest fresh subscriber estimate, capped by the publication', async () => {
    const rembs = () => pub.feedback.filter((f) => f.kind === 'remb');
    await waitUntil(() => rembs().length > 0, 'a REMB', WAIT_MS);
    // No subscriber REMB yet: the publication's maxVideoBW (800 kbit/s).
    assert.deepEqual(rembs()[0].ssrcs, [pub.ssrc]);
    assert.equal(rembs()[0].bitrate, 800000);
    assert.ok(rembs().every((r) => r.senderSsrc !== 55543));
    await sub.send(rtcp.buildRemb(1234, 250000, [sub.offer.media[1].ssrcs[0]]));
    await waitUntil(() => rembs().some((r) => r.bitrate === 250000), 'REMB following the subscriber', WAIT_MS);
    await sub.send(rtcp.buildRemb(1234, 5000000, [sub.offer.media[1].ssrcs[0]]));
    await waitUntil(() => rembs().slice(-1)[0].bitrate === 800000, 'REMB capped again', WAIT_MS);
    config.patch({ 'media.sfu.remb.bitrate': 300000 });
    await waitUntil(() => rembs().slice(-1)[0].bitrate === 300000, 'fixed REMB', WAIT_MS);
  });

  await t.test('nothing but 127.0.0.1 is offered, used or sent to', () => {
    for (const c of sfu.describe()) {
      assert.ok(c.localCandidates.length > 0 && c.localCandidates.every((a) => a.startsWith('127.0.0.1:')), JSON.stringify(c));
      assert.match(c.selectedPair.local, /^127\.0\.0\.1:/);
      assert.match(c.selectedPair.remote, /^127\.0\.0\.1:/);
      assert.equal(c.dropped.datagramsOut, 0);
      assert.equal(c.guardedSockets, 1, 'the one UDP socket refuses other addresses');
    }
    const s1 = sfu.describe().find((c) => c.connectionId === 's1');
    assert.deepEqual(s1.dropped.remoteCandidates, ['candidate:9 1 udp 2122260223 198.51.100.10 40000 typ host generation 0']);
  });

  await t.test('an unsubscribed peer gets no more media', async () => {
    await sfu.onUnsubscribe({ connectionId: 's1' });
    const n = sub.received.video;
    await new Promise((r) => setTimeout(r, 300));
    assert.ok(sub.received.video <= n + 2, `${sub.received.video} after ${n}`);
    assert.deepEqual(sfu.describe().find((c) => c.connectionId === 'p1').subscribers, []);
  });
  assert.deepEqual(events.failed, []);
});

// The sequence numbers missing between the lowest and the highest one received (the
// numbers may wrap past 65535: they are taken relative to the first one that arrived).
function holes(seqs) {
  const [first] = seqs;
  const offsets = [...seqs].map((s) => ((s - first + 32768) & 0xffff) - 32768);
  return offsets.length ? Math.max(...offsets) - Math.min(...offsets) + 1 - offsets.length : 0;
}

test('retransmissions: NACK and RTX through a lossy relay on both hops', { timeout: 60000 }, async (t) => {
  // 10 % lost on each hop (ICE checks too; DTLS handshakes are never dropped). Two pairs
  // run side by side: one in RTX form on both hops, one with plain retransmissions.
  const { sfu, events } = startSfu(t, {
    impairment: [
      { kind: 'publish', up: { loss: 10, seed: 21 } },
      { kind: 'subscribe', down: { loss: 10, seed: 22 } },
    ],
  });
  const cases = [['rtx', { nack: true, rtx: true }], ['plain', { nack: true, rtx: false }]];
  const pairs = {};
  for (const [name, client] of cases) {
    const pub = await weriftPublisher(t, sfu, { connectionId: `p-${name}`, streamId: name, roomName: 'r', everyMs: 10, burst: 3, autoStart: false, ...client });
    const sub = await weriftSubscriber(t, sfu, { connectionId: `s-${name}`, streamId: name, roomName: 'r', ...client });
    pairs[name] = { pub, sub };
  }
  await waitUntil(() => events.ready.length === 4, 'all connected', 30000);
  for (const { pub } of Object.values(pairs)) pub.start();

  await t.test('the server answers NACK and RTX as offered, and offers both to subscribers', () => {
    const video = (d) => d.media.find((m) => m.kind === 'video');
    assert.deepEqual(video(pairs.rtx.pub.answer).codecs.map((c) => `${c.name}/${c.pt}/${c.fmtp || ''}`), ['VP8/96/', 'rtx/97/apt=96']);
    assert.deepEqual(video(pairs.plain.pub.answer).codecs.map((c) => c.name), ['VP8']);
    for (const { pub } of Object.values(pairs)) assert.ok(video(pub.answer).rtcpFb.includes('96 nack'));
    for (const { sub } of Object.values(pairs)) {
      assert.deepEqual(video(sub.offer).codecs.map((c) => `${c.name}/${c.pt}`), ['VP8/96', 'rtx/97']);
    }
    const described = Object.fromEntries(sfu.describe().map((c) => [c.connectionId, c]));
    assert.deepEqual(described['s-rtx'].rtx, { pt: 97, ssrc: pairs.rtx.sub.offer.media[1].ssrcs[1] });
    assert.equal(described['s-plain'].rtx, null, 'the subscriber did not accept RTX');
  });

  // Enough packets through each pair for the losses to matter, however busy the machine.
  await waitUntil(() => Object.values(pairs).every(({ sub }) => sub.received.videoSeqs.size >= 400), '400 packets at each subscriber', 30000);
  for (const { pub } of Object.values(pairs)) pub.stop();
  await new Promise((r) => setTimeout(r, 600));
  const described = Object.fromEntries(sfu.describe().map((c) => [c.connectionId, c]));

  await t.test('every packet reaches the subscribers although a tenth was lost on each hop', () => {
    for (const [name, { sub }] of Object.entries(pairs)) {
      const up = described[`p-${name}`].relay.up.dropped.loss;
      const down = described[`s-${name}`].relay.down.dropped.loss;
      assert.ok(up > 5 && down > 5, `${name}: losses ${up} up, ${down} down`);
      const missing = holes(sub.received.videoSeqs);
      assert.ok(missing <= 2 + 0.01 * sub.received.videoSeqs.size,
        `${name}: ${missing} packets never arrived; ${JSON.stringify([described[`p-${name}`].nack, described[`s-${name}`].nack, described[`s-${name}`].sent])}`);
    }
  });

  await t.test('the publisher was asked by the server, and its repairs went on to the subscriber', async () => {
    for (const [name, { pub }] of Object.entries(pairs)) {
      const n = described[`p-${name}`].nack;
      const gaps = n.recovered + n.gaveUp + n.missing;
      assert.ok(n.sent > 0 && n.recovered >= 0.9 * gaps, `${name}: ${JSON.stringify(n)}`);
      assert.equal(n.rtx > 0, name === 'rtx', `${name}: repairs in RTX form only when negotiated`);
      // Every NACK the publisher got is the server's own: werift's receiver asks for nothing.
      await waitUntil(() => pub.feedback.filter((f) => f.kind === 'nack').length === sfu.describe().find((c) => c.connectionId === `p-${name}`).nack.sent,
        `${name}: NACKs at the publisher`, WAIT_MS);
      assert.ok(described[`s-${name}`].sent.repairs > 0, `${name}: repairs forwarded`);
    }
  });

  await t.test('the subscribers\' NACKs were answered from the history, in the negotiated form', () => {
    for (const name of Object.keys(pairs)) {
      const { nack, sent } = described[`s-${name}`];
      // What the relay dropped includes a few sender reports and lost RTX.
      assert.ok(nack.answered >= 0.5 * described[`s-${name}`].relay.down.dropped.loss, `${name}: ${JSON.stringify(nack)}`);
      assert.equal(nack.otherSsrc, 0);
      if (name === 'rtx') assert.ok(sent.rtx >= nack.answered && sent.resent === 0, JSON.stringify(sent));
      else assert.ok(sent.resent >= nack.answered && sent.rtx === 0, JSON.stringify(sent));
    }
  });
  assert.deepEqual(events.failed, []);
});

test('REMB: the server\'s own estimate of a publisher\'s link brings a publisher under an uplink cap', { timeout: 60000 }, async (t) => {
  // Two publishers sending 1.2 Mbit/s each, one of them through a 600 kbit/s uplink; no
  // subscriber REMB: only the server can see the cap (it repairs losses and writes
  // abs-send-time afresh for subscribers).
  const { sfu, events } = startSfu(t, {
    remb: { bitrate: 0, intervalMs: 500, minBitrate: 100000, maxBitrate: 0 },
    impairment: [{ connectionId: 'p-capped', up: { rateKbps: 600 } }],
  });
  const pubs = {};
  for (const name of ['capped', 'clean']) {
    // 1000-byte payloads at 150 a second: 1.2 Mbit/s.
    pubs[name] = await weriftPublisher(t, sfu, {
      connectionId: `p-${name}`, streamId: name, roomName: 'r', maxVideoBW: 1500, everyMs: 20, burst: 3, size: 1000, autoStart: false, nack: true,
    });
  }
  await waitUntil(() => events.ready.length === 2, 'both connected', 30000);
  for (const { start } of Object.values(pubs)) start();
  const lastRemb = (name) => pubs[name].feedback.filter((f) => f.kind === 'remb').slice(-1)[0];
  await waitUntil(() => lastRemb('capped') && lastRemb('capped').bitrate < 600000, 'REMB below the cap', 10000);
  await new Promise((r) => setTimeout(r, 1500));
  const capped = sfu.describe().find((c) => c.connectionId === 'p-capped');
  assert.ok(lastRemb('capped').bitrate < 600000 && lastRemb('capped').bitrate > 300000, JSON.stringify(capped.estimate));
  assert.ok(capped.relay.up.dropped.queue > 0, 'the cap was reached');
  assert.equal(lastRemb('clean').bitrate, 1500000, 'a clean link keeps the publication\'s maximum');
  assert.equal(sfu.describe().find((c) => c.connectionId === 'p-clean').estimate.bitrate, 1500000);
});

test('neither the relay nor the server\'s UDP socket answers or sends outside the allowed peers', { timeout: 20000 }, async (t) => {
  const dgram = require('dgram');
  const { sfu } = startSfu(t, { allowedPeers: ['127.0.0.2'] });
  const { sdp } = await sfu.onPublishOffer({ connectionId: 'p1', streamId: '1', sdp: sdkPublishOffer(), settings: {}, options: {} });
  const advertised = S.describe(sdp).media[0].candidates[0].port;
  const { relay } = sfu.describe()[0];
  assert.equal(relay.port, advertised, 'clients are sent to the relay');
  const port = relay.serverPort;
  const outsider = dgram.createSocket('udp4');
  t.after(() => outsider.close());
  await new Promise((r) => outsider.bind(0, '127.0.0.3', r));
  const got = [];
  outsider.on('message', (m) => got.push(m));
  // A STUN binding request header (type 0x0001, magic cookie) from 127.0.0.3.
  const stun = Buffer.concat([Buffer.from('000100002112a442', 'hex'), Buffer.alloc(12, 7)]);
  outsider.send(stun, advertised, '127.0.0.1');
  await waitUntil(() => sfu.describe()[0].relay.refused.datagramsIn === 1, 'datagram from 127.0.0.3 refused by the relay', 5000);
  assert.deepEqual(sfu.describe()[0].relay.clients, []);
  outsider.send(stun, port, '127.0.0.1');
  await waitUntil(() => sfu.describe()[0].dropped.datagramsIn === 1, 'datagram from 127.0.0.3 dropped', 5000);
  // And whatever the ICE logic might decide, the socket does not send there.
  const sock = sfu.connections.get('p1').pc.iceTransports[0].connection.protocols[0].transport.socket;
  sock.send(Buffer.from('x'), outsider.address().port, '127.0.0.3');
  await new Promise((r) => setTimeout(r, 200));
  assert.equal(sfu.describe()[0].dropped.datagramsOut, 1);
  assert.deepEqual(got, []);
});

test('a peer that never connects is reported failed', { timeout: 20000 }, async (t) => {
  const { sfu, events } = startSfu(t, { connectTimeoutMs: 500 });
  await sfu.onPublishOffer({ connectionId: 'p1', streamId: '1', sdp: sdkPublishOffer(), settings: {}, options: {} });
  await waitUntil(() => events.failed.length === 1, 'failure report', 5000);
  assert.deepEqual(events.failed, [{ id: 'p1', reason: 'not connected within 500 ms' }]);
  assert.deepEqual(events.ready, []);
});


// A VP8 payload as a simulcast layer sends it: a key frame carries the layer's size;
// the last byte tells the layer apart.
function layerPayload(key, width, height, tag, size) {
  const head = key
    ? [0x10, 0x00, 0x00, 0x00, 0x9d, 0x01, 0x2a, width & 0xff, width >> 8, height & 0xff, height >> 8]
    : [0x10, 0x01, 0x00, 0x00];
  const payload = Buffer.alloc(Math.max(size, head.length + 1), 0);
  Buffer.from(head).copy(payload);
  payload[payload.length - 1] = tag;
  return payload;
}

test('simulcast: one layer per subscriber, switched at a key frame, fixed or by REMB', { timeout: 60000 }, async (t) => {
  const { sfu, events } = startSfu(t, { remb: { bitrate: 0, intervalMs: 200, minBitrate: 100000, maxBitrate: 0 } });
  // As the SDK offers it: the second (smaller) layer on the first video m-line, the
  // main layer on the last.
  const pc = new RTCPeerConnection(CLIENT_CONFIG());
  t.after(() => pc.close());
  pc.addTransceiver(new MediaStreamTrack({ kind: 'audio' }), { direction: 'sendonly' });
  const layers = [
    { tag: 0x51, width: 320, height: 240, size: 300 },
    { tag: 0x52, width: 640, height: 480, size: 1000 },
  ].map((l) => ({ ...l, track: new MediaStreamTrack({ kind: 'video' }) }));
  for (const l of layers) l.sender = pc.addTransceiver(l.track, { direction: 'sendonly' }).sender;
  await pc.setLocalDescription(await pc.createOffer());
  const { sdp: answer } = await sfu.onPublishOffer({
    connectionId: 'sp', streamId: '77', sdp: withoutCandidates(pc.localDescription.sdp), settings: { videoCodec: 'VP8' }, options: { maxVideoBW: 2000 },
  });
  assert.deepEqual(S.describe(answer).media.map((m) => [m.kind, m.direction]), [['audio', 'recvonly'], ['video', 'recvonly'], ['video', 'recvonly']]);
  await pc.setRemoteDescription({ type: 'answer', sdp: answer });
  const feedback = [];
  pc.dtlsTransports[0].onRtcp.subscribe((p) => {
    const fb = rtcp.classifyFeedback(p);
    if (fb) feedback.push(fb);
  });
  let n = 0;
  const timer = setInterval(() => {
    n += 1;
    for (const l of layers) {
      const header = new RtpHeader({ payloadType: 96, sequenceNumber: (n + l.tag * 100) & 0xffff, timestamp: n * 3000 + l.tag * 7, ssrc: 1, marker: true });
      l.track.writeRtp(new RtpPacket(header, layerPayload(n % 10 === 0, l.width, l.height, l.tag, l.size)));
    }
  }, 20);
  t.after(() => clearInterval(timer));

  const sub = await weriftSubscriber(t, sfu, { connectionId: 'ss', streamId: '77' });
  assert.equal(sub.offer.media.filter((m) => m.kind === 'video').length, 1, 'one video m-line for the subscriber');
  const got = [];
  sub.received.onVideo = (p) => got.push({
    seq: p.header.sequenceNumber, ts: p.header.timestamp, tag: p.payload[p.payload.length - 1], key: p.payload[1] === 0,
  });
  await waitUntil(() => events.ready.includes('sp') && events.ready.includes('ss'), 'both connections ready', WAIT_MS);
  const describe = () => sfu.describe().find((c) => c.connectionId === 'ss');
  const since = (at) => got.slice(at);
  const layerOf = (tag) => (tag === 0x52 ? 'main' : 'second');

  await t.test('the layers are ranked by the size of their key frames; a subscriber starts on the largest', async () => {
    await waitUntil(() => got.length > 20, 'forwarded video', WAIT_MS);
    const pub = sfu.describe().find((c) => c.connectionId === 'sp');
    assert.deepEqual(pub.layers.map((l) => [l.rank, l.size]), [[0, { width: 640, height: 480 }], [1, { width: 320, height: 240 }]]);
    assert.deepEqual(pub.layers.map((l) => l.ssrc), [layers[1].sender.ssrc, layers[0].sender.ssrc]);
    assert.ok(got.every((p) => layerOf(p.tag) === 'main'));
  });

  // Switches to `tag` and checks the seam: the new layer starts with a key frame, the
  // numbering runs on without a gap and the timestamps go forward.
  const switchTo = async (request, tag) => {
    const at = got.length;
    if (request) assert.deepEqual(sfu.setLayer({ streamId: '77', ...request }).affected, ['ss']);
    await waitUntil(() => since(at).filter((p) => p.tag === tag).length > 10, `layer ${layerOf(tag)}`, WAIT_MS);
    const packets = since(at);
    const first = packets.findIndex((p) => p.tag === tag);
    assert.ok(first > 0, 'the old layer went on until the switch');
    assert.ok(packets.slice(first).every((p) => p.tag === tag), 'only the new layer afterwards');
    assert.ok(packets[first].key, 'the new layer starts with a key frame');
    assert.equal((packets[first].seq - packets[first - 1].seq) & 0xffff, 1, 'numbering without a gap');
    const step = (packets[first].ts - packets[first - 1].ts) >>> 0;
    assert.ok(step > 0 && step < 90000, `timestamps go forward (${step})`);
  };

  await t.test('fixed through the control call: the second layer, and back', async () => {
    const plis = feedback.filter((f) => f.kind === 'pli' && f.mediaSsrc === layers[0].sender.ssrc).length;
    await switchTo({ layer: 1 }, 0x51);
    assert.ok(feedback.filter((f) => f.kind === 'pli' && f.mediaSsrc === layers[0].sender.ssrc).length > plis, 'a key frame of the new layer was asked for');
    assert.deepEqual(describe().layer, { choice: 1, current: 1, target: 1, switches: 1 });
    await switchTo({ layer: 0 }, 0x52);
    assert.throws(() => sfu.setLayer({ layer: 'top' }), /"layer" must be/);
  });

  await t.test('automatic: a REMB under the main layer\'s rate brings the second layer, a higher one the main layer again', async () => {
    await waitUntil(() => sfu.describe().find((c) => c.connectionId === 'sp').layers[0].bitrate > 0, 'layer rates', WAIT_MS);
    sfu.setLayer({ streamId: '77', layer: 'auto' });
    const videoSsrc = sub.offer.media[1].ssrcs[0];
    const remb = setInterval(() => sub.send(rtcp.buildRemb(1234, 150000, [videoSsrc])), 100);
    await switchTo(null, 0x51);
    clearInterval(remb);
    // Only the main layer's subscribers hold the publisher back.
    assert.ok(feedback.filter((f) => f.kind === 'remb').slice(-1)[0].bitrate > 150000);
    const up = setInterval(() => sub.send(rtcp.buildRemb(1234, 5000000, [videoSsrc])), 100);
    await switchTo(null, 0x52);
    clearInterval(up);
    assert.equal(describe().layer.choice, 'auto');
  });
  assert.deepEqual(events.failed, []);
});
