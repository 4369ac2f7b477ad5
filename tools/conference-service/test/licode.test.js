'use strict';
const { describe, it, before, after, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const ioClient = require('socket.io-client');

const { startService } = require('../src/testkit');
const { TEST_CONFIG, credentials, joinLicode, publishCamera, SAMPLE_OFFER } = require('./helpers/flows');
const { LicodeClient, decodeNuveId, waitUntil } = require('./helpers/clients');
const sdp = require('../src/media/sdp');

function mLines(text) {
  return text.split('\r\n').filter((l) => l.startsWith('m='));
}

describe('Licode signalling', () => {
  let svc;
  const open = [];
  const track = (c) => { open.push(c); return c; };
  before(async () => { svc = await startService({ config: TEST_CONFIG }); });
  after(async () => { await svc.stop(); });
  afterEach(async () => {
    for (const c of open.splice(0)) c.close();
    await svc.control('POST', 'faults/clear');
    await svc.control('POST', 'config', { confirmation: 'success', 'media.placeholder.readyDelayMs': 0 });
  });

  it('opens with the configured ping interval and joins with "success"', async () => {
    const creds = await credentials(svc, 'demo', 'alice');
    const token = decodeNuveId(creds.nuveId);
    // The new-scheme URL form carries the token's members as query parameters.
    const lic = track(await LicodeClient.connect(svc, `&tokenId=${token.tokenId}&host=${token.host}&secure=true&signature=${token.signature}`));
    assert.equal(lic.open.pingInterval, 25000);
    lic.send('2');
    await lic.inbox.take((t) => t === '3', 'pong');
    const n = lic.join(token);
    assert.equal(n, 0);
    const [kind, room] = await lic.reply(0);
    assert.equal(kind, 'success');
    assert.deepEqual(room.streams, []);
    assert.deepEqual(room.iceServers, []);
    const log = (await svc.control('GET', 'log?channel=licode&dir=in')).entries.map((e) => e.text);
    assert.ok(log.includes(`420["token",${JSON.stringify({ token })}]`), 'exact token packet recorded');
  });

  it('refuses unknown, forged and reused tokens', async () => {
    const creds = await credentials(svc, 'demo', 'bob');
    const token = decodeNuveId(creds.nuveId);
    const cases = [
      ['forged signature', { ...token, signature: '00'.repeat(32) }, 'Invalid token'],
      ['unknown id', { ...token, tokenId: 'ffffffffffffffffffffffff' }, 'Invalid token'],
      ['no token', undefined, 'Token missing'],
    ];
    for (const [name, t, message] of cases) {
      const lic = await LicodeClient.connect(svc);
      lic.join(t);
      assert.deepEqual(await lic.reply(0), ['error', message], name);
      await lic.inbox.closedWithin();
    }
    const { lic } = await joinLicode(svc, creds);
    track(lic);
    const again = await LicodeClient.connect(svc);
    again.join(token);
    assert.deepEqual(await again.reply(0), ['error', 'Token already used']);
  });

  it('publishes: ack with a 64-bit id, answer mirroring the offer, ready, onAddStream', async () => {
    const creds = await credentials(svc, 'demo', 'alice');
    const { lic } = await joinLicode(svc, creds);
    track(lic);
    const other = track((await joinLicode(svc, await credentials(svc, 'demo', 'bob'))).lic);

    const { streamId, erizoId, connectionId, requestId } = await publishCamera(lic, creds, 'orsdk123');
    assert.equal(requestId, 1);
    assert.ok(Number.isSafeInteger(streamId) && streamId > 2 ** 32, String(streamId));
    assert.equal(typeof erizoId, 'string');
    assert.equal(typeof connectionId, 'string');

    lic.request('streamMessage', { streamId: String(streamId), erizoId, msg: { type: 'updatestream', config: { muteStream: { audio: false, video: true } } }, browser: 'chrome-stable' });
    lic.request('connectionMessage', { connectionId, erizoId, msg: { type: 'offer', sdp: SAMPLE_OFFER }, browser: 'chrome-stable' });
    const [answerMsg] = await lic.event('connection_message_erizo', (m) => m.evt.type === 'answer');
    assert.equal(answerMsg.connectionId, connectionId);
    assert.equal(answerMsg.erizoId, erizoId);
    const answer = answerMsg.evt.sdp;
    assert.deepEqual(mLines(answer), ['m=audio 9 UDP/TLS/RTP/SAVPF 111', 'm=video 9 UDP/TLS/RTP/SAVPF 96 97']);
    assert.ok(answer.includes('a=group:BUNDLE 0 1\r\n'));
    assert.equal((answer.match(/a=recvonly/g) || []).length, 2);
    assert.equal((answer.match(/a=candidate:/g) || []).length, 2);
    assert.ok(answer.includes('a=rtpmap:96 VP8/90000') && answer.includes('a=fmtp:97 apt=96'));
    sdp.parse(answer);

    const [ready] = await lic.event('connection_message_erizo', (m) => m.evt.type === 'ready');
    assert.equal(ready.connectionId, connectionId);
    const [added] = await lic.event('onAddStream');
    assert.deepEqual(added, {
      id: streamId, audio: true, video: true, data: false, label: 'orsdk123', screen: false,
      attributes: { participantId: creds._id, username: 'alice' },
    });
    const [started] = await lic.event('stream_message_erizo');
    assert.deepEqual(started, { mess: { type: 'started', erizoId }, streamId });
    assert.deepEqual((await other.event('onAddStream'))[0], added);

    // Candidates, including the end-of-candidates marker, are accepted silently.
    lic.request('connectionMessage', { connectionId, erizoId, msg: { type: 'candidate', candidate: { sdpMLineIndex: 0, sdpMid: 0, candidate: 'a=candidate:1 1 UDP 2122260223 127.0.0.1 40000 typ host' } }, browser: 'chrome-stable' });
    lic.request('connectionMessage', { connectionId, erizoId, msg: { type: 'candidate', candidate: { sdpMLineIndex: -1, sdpMid: 'end', candidate: 'end' } }, browser: 'chrome-stable' });
    const state = await svc.control('GET', 'state');
    const pub = state.clients.licode.find((c) => c.participantId === creds._id).publications[0];
    assert.deepEqual(pub.mute, { audio: false, video: true });
    assert.equal(pub.ready, true);

    // A later joiner finds the stream in the room description.
    const late = await joinLicode(svc, await credentials(svc, 'demo', 'carol'));
    track(late.lic);
    assert.deepEqual(late.room.streams, [added]);
  });

  it('subscribes: [true, erizoId, connectionId], offer from the server, ready after the answer', async () => {
    const pubCreds = await credentials(svc, 'demo', 'alice');
    const pub = track((await joinLicode(svc, pubCreds)).lic);
    const { streamId, erizoId, connectionId } = await publishCamera(pub, pubCreds);
    pub.request('connectionMessage', { connectionId, erizoId, msg: { type: 'offer', sdp: SAMPLE_OFFER }, browser: 'chrome-stable' });
    await pub.event('onAddStream');

    const sub = track((await joinLicode(svc, await credentials(svc, 'demo', 'bob'))).lic);
    const n = sub.request('subscribe', { streamId, audio: true, video: true, maxVideoBW: 1920, data: false, browser: 'chrome-stable', encryptTransport: true, offerFromErizo: true, muteStream: { audio: false, video: false } });
    assert.equal(n, 1);
    const [ok, subErizo, subConn] = await sub.reply(n);
    assert.equal(ok, true);
    const [offerMsg] = await sub.event('connection_message_erizo', (m) => m.evt.type === 'offer');
    assert.equal(offerMsg.connectionId, subConn);
    assert.equal(offerMsg.erizoId, subErizo);
    const offer = sdp.parse(offerMsg.evt.sdp);
    assert.deepEqual(offer.media.map((m) => [m.kind, m.direction]), [['audio', 'sendonly'], ['video', 'sendonly']]);
    assert.ok(offerMsg.evt.sdp.includes('a=rtpmap:96 VP8/90000'), 'room codec VP8');
    assert.ok(/a=ssrc:\d+ cname:/.test(offerMsg.evt.sdp));

    sub.request('streamMessage', { streamId: String(streamId), erizoId: subErizo, msg: { type: 'updatestream', config: { slideShowMode: false } }, browser: 'chrome-stable' });
    await sub.inbox.none((t) => t.includes('"ready"'), 100);
    sub.request('connectionMessage', { connectionId: subConn, erizoId: subErizo, msg: { type: 'answer', sdp: sdp.answerFor(offerMsg.evt.sdp) }, browser: 'chrome-stable' });
    await sub.event('connection_message_erizo', (m) => m.evt.type === 'ready' && m.connectionId === subConn);

    const u = sub.request('unsubscribe', undefined, { integer: streamId, addNull: false });
    assert.deepEqual(await sub.reply(u), [true]);
    assert.equal(sub.request('unsubscribe', undefined, { integer: streamId, addNull: false }), 5);
    assert.deepEqual(await sub.reply(5), [false, 'Not subscribed to this stream']);

    const missing = sub.request('subscribe', { streamId: 12345, offerFromErizo: true });
    assert.deepEqual(await sub.reply(missing), [false, 'Stream does not exist']);
  });

  it('unpublish (with or without the id), clientDisconnection and disconnect remove streams', async () => {
    const creds = await credentials(svc, 'demo', 'alice');
    const lic = track((await joinLicode(svc, creds)).lic);
    const watcher = track((await joinLicode(svc, await credentials(svc, 'demo', 'bob'))).lic);
    const announce = async (screen) => {
      const n = lic.request('publish', { state: 'erizo', audio: !screen, video: true, ...(screen ? { screen: true } : {}), label: screen ? 'scr' : 'cam', attributes: { participantId: creds._id, username: 'alice', ...(screen ? { screenStream: true } : {}) } });
      const [id, erizo, conn] = await lic.reply(n);
      lic.request('connectionMessage', { connectionId: conn, erizoId: erizo, msg: { type: 'offer', sdp: SAMPLE_OFFER } });
      const [desc] = await watcher.event('onAddStream', (d) => d.id === id);
      assert.equal(desc.screen, screen);
      return id;
    };
    const cam = await announce(false);
    const screen = await announce(true);

    // The plain framing of the SDK carries no id: the newest screen share goes.
    const n = lic.request('unpublish', undefined, { addNull: true });
    assert.equal(await lic.inbox.take((t) => t.startsWith(`43${n}[`), 'unpublish reply'), `43${n}[true]`);
    assert.deepEqual((await watcher.event('onRemoveStream'))[0], { id: screen });
    assert.deepEqual((await lic.event('onRemoveStream'))[0], { id: screen });

    const cam2 = await announce(false);
    const m = lic.request('unpublish', undefined, { integer: cam, addNull: false });
    assert.deepEqual(await lic.reply(m), [true]);
    assert.deepEqual((await watcher.event('onRemoveStream'))[0], { id: cam });

    lic.send('42["clientDisconnection",null,null]');
    assert.deepEqual((await watcher.event('onRemoveStream'))[0], { id: cam2 });
    lic.send('41');
    await waitUntil(async () => !(await svc.control('GET', 'clients')).licode.some((c) => c.participantId === creds._id), 'the client has left');

    const again = await credentials(svc, 'demo', 'carol');
    const gone = await joinLicode(svc, again);
    const { streamId } = await publishCamera(gone.lic, again);
    gone.lic.request('connectionMessage', { connectionId: (await svc.control('GET', 'clients')).licode.find((c) => c.participantId === again._id).publications[0].connectionId, erizoId: 'x', msg: { type: 'offer', sdp: SAMPLE_OFFER } });
    await watcher.event('onAddStream', (d) => d.id === streamId);
    await svc.control('POST', 'drop', { channel: 'licode', to: again._id });
    assert.deepEqual((await watcher.event('onRemoveStream'))[0], { id: streamId });
    assert.equal((await gone.lic.inbox.closedWithin()).code, 1006);
  });

  it('socketgd scheme: "connected" join, wrapped events both ways, delivery acknowledgements', async () => {
    await svc.control('POST', 'config', { confirmation: 'connected' });
    const creds = await credentials(svc, 'demo', 'alice');
    const lic = track(await LicodeClient.connect(svc));
    lic.join(decodeNuveId(creds.nuveId));
    const connected = await lic.inbox.take((t) => t.startsWith('42["connected"'), 'connected event');
    const arr = JSON.parse(connected.slice(2));
    assert.deepEqual(Object.keys(arr[1]), ['msg', 'socketgd']);
    assert.equal(arr[1].socketgd, 0);
    assert.deepEqual(arr[1].msg.streams, []);
    await lic.inbox.none((t) => t.startsWith('430'), 50);
    lic.send('42["socketgd_ack",{"id":0}]');
    lic.withAck = true;

    const n = lic.request('publish', { state: 'erizo', audio: true, video: true, label: 'cam', attributes: { participantId: creds._id, username: 'alice' } });
    assert.equal(await lic.inbox.take((t) => t.startsWith('42["socketgd_ack"'), 'delivery ack'), '42["socketgd_ack",{"id":0}]');
    const [streamId, erizoId, connectionId] = await lic.reply(n);
    assert.ok(streamId > 2 ** 32);
    lic.request('connectionMessage', { connectionId, erizoId, msg: { type: 'offer', sdp: SAMPLE_OFFER } });
    await lic.inbox.take((t) => t === '42["socketgd_ack",{"id":1}]', 'delivery ack 1');
    const [answer, g1] = await lic.event('connection_message_erizo', (m) => m.evt.type === 'answer');
    assert.equal(g1, 1);
    assert.ok(answer.evt.sdp.startsWith('v=0\r\n'));
    const [, g2] = await lic.event('connection_message_erizo', (m) => m.evt.type === 'ready');
    assert.equal(g2, 2);
    lic.send('42["socketgd_ack",{"id":1}]');
    lic.send('42["socketgd_ack",{"id":2}]');

    const unpub = lic.request('unpublish', undefined, { integer: streamId });
    assert.deepEqual(await lic.reply(unpub), [true]);
    // Deliveries so far: 0 connected, 1 answer, 2 ready, 3 started, 4 onAddStream, 5 onRemoveStream.
    assert.equal((await lic.event('stream_message_erizo'))[1], 3);
    assert.equal((await lic.event('onAddStream'))[1], 4);
    const [removed, g] = await lic.event('onRemoveStream');
    assert.deepEqual(removed, { id: streamId });
    assert.equal(g, 5);
    lic.send(`42["socketgd_ack",{"id":${g}}]`);

    lic.send(`42["clientDisconnection",{"socketgd":${lic.gd}},null]`);
    await lic.inbox.take((t) => t === `42["socketgd_ack",{"id":${lic.gd}}]`, 'ack of the disconnection notice');
    const clients = (await svc.control('GET', 'clients')).licode;
    const me = clients.find((c) => c.participantId === creds._id);
    assert.equal(me.mode, 'connected');
    assert.deepEqual(me.pendingDeliveries, [3, 4], 'only the unacknowledged deliveries stay pending');
  });

  it('control: scripted streams, pushed events, raw packets, delays and refused tokens', async () => {
    const creds = await credentials(svc, 'demo', 'alice');
    const lic = track((await joinLicode(svc, creds)).lic);

    const { participant, stream } = await svc.control('POST', 'participants', { room: 'demo', name: 'robot', publish: { audio: true, video: true, label: 'robotcam' } });
    const [desc] = await lic.event('onAddStream', (d) => d.label === 'robotcam');
    assert.deepEqual(desc, stream);
    assert.equal(desc.attributes.participantId, participant._id);
    const s = lic.request('subscribe', { streamId: stream.id, offerFromErizo: true });
    assert.equal((await lic.reply(s))[0], true);
    await lic.event('connection_message_erizo', (m) => m.evt.type === 'offer');

    await svc.control('POST', 'licode/send', { to: creds._id, event: 'onUpdateAttributeStream', payload: { id: stream.id, attrs: { layout: 'lecture' } } });
    assert.deepEqual((await lic.event('onUpdateAttributeStream'))[0], { id: stream.id, attrs: { layout: 'lecture' } });

    await svc.control('POST', 'raw', { channel: 'licode', to: creds._id, text: '42["connection_message_erizo",{"connectionId":' });
    await lic.inbox.take((t) => t === '42["connection_message_erizo",{"connectionId":', 'raw packet');

    await svc.control('POST', 'participants/remove', { participantId: participant._id });
    assert.deepEqual((await lic.event('onRemoveStream'))[0], { id: stream.id });

    await svc.control('POST', 'faults', { kind: 'delay', channel: 'licode', name: 'publish', ms: 100 });
    const p = lic.request('publish', { audio: true, video: true, label: 'slow' });
    assert.equal(typeof (await lic.reply(p, 3000))[0], 'number');

    await svc.control('POST', 'faults', { kind: 'ignore', channel: 'licode', name: 'publish' });
    const q = lic.request('publish', { audio: true, video: true, label: 'never' });
    await lic.inbox.none((t) => t.startsWith(`43${q}[`), 150);

    await svc.control('POST', 'faults', { kind: 'rejectToken', message: 'Room is full' });
    const refused = await LicodeClient.connect(svc);
    refused.join(decodeNuveId((await credentials(svc, 'demo', 'bob')).nuveId));
    assert.deepEqual(await refused.reply(0), ['error', 'Room is full']);
  });

  it('never sends "ready" before the answer, and not at all when told so', async () => {
    await svc.control('POST', 'config', { 'media.placeholder.readyDelayMs': -1 });
    const creds = await credentials(svc, 'demo', 'alice');
    const lic = track((await joinLicode(svc, creds)).lic);
    const { erizoId, connectionId } = await publishCamera(lic, creds);
    lic.request('connectionMessage', { connectionId, erizoId, msg: { type: 'offer', sdp: SAMPLE_OFFER } });
    await lic.event('connection_message_erizo', (m) => m.evt.type === 'answer');
    await lic.inbox.none((t) => t.includes('"type":"ready"'), 150);

    const bad = await publishCamera(lic, creds, 'broken');
    lic.request('connectionMessage', { connectionId: bad.connectionId, erizoId, msg: { type: 'offer', sdp: 'not sdp' } });
    const [failed] = await lic.event('connection_message_erizo', (m) => m.evt.type === 'failed');
    assert.equal(failed.connectionId, bad.connectionId);
  });

  it('survives bad packets: wrong shapes are ignored, undecodable text ends only that connection', async () => {
    const lic = track(await LicodeClient.connect(svc));
    for (const text of ['42[1,2,3]', '42["nosuchevent",{}]', '4217["publish",{}]', '42["connectionMessage",null]', '49[]']) lic.send(text);
    assert.deepEqual(await lic.reply(17), ['error', 'Not joined to a room']);
    const creds = await credentials(svc, 'demo', 'alice');
    const n = lic.join(decodeNuveId(creds.nuveId));
    assert.equal((await lic.reply(n))[0], 'success');

    const broken = await LicodeClient.connect(svc);
    broken.send('42["publish",{bad');
    await broken.inbox.closedWithin();
    const { lic: fresh } = await joinLicode(svc, await credentials(svc, 'demo', 'bob'));
    track(fresh);
    assert.ok(!svc.stderr().includes('uncaught'), 'no uncaught exception');
  });

  it('a stock socket.io-client@2 joins with "success"', async () => {
    const creds = await credentials(svc, 'demo', 'bob');
    const socket = ioClient(`https://${svc.host}`, { transports: ['websocket'], ca: fs.readFileSync(svc.ca), forceNew: true, reconnection: false });
    track({ close: () => socket.close() });
    const [kind, room] = await new Promise((resolve, reject) => {
      const t = setTimeout(() => reject(new Error('no answer to token')), 5000);
      socket.on('connect_error', (e) => { clearTimeout(t); reject(e); });
      socket.on('connect', () => socket.emit('token', { token: decodeNuveId(creds.nuveId) }, (...args) => { clearTimeout(t); resolve(args); }));
    });
    assert.equal(kind, 'success');
    assert.ok(Array.isArray(room.streams));
  });
});
