'use strict';
const { describe, it, before, after, afterEach } = require('node:test');
const assert = require('node:assert/strict');

const { startService } = require('../src/testkit');
const { TEST_CONFIG, accessToken, credentials, joinModerationNew, joinModerationOld } = require('./helpers/flows');
const { ModerationClient } = require('./helpers/clients');

describe('moderation server', () => {
  let svc;
  const open = [];
  const track = (c) => { open.push(c); return c; };
  before(async () => { svc = await startService({ config: TEST_CONFIG }); });
  after(async () => { await svc.stop(); });
  afterEach(async () => {
    for (const c of open.splice(0)) c.close();
    await svc.control('POST', 'faults/clear');
  });

  describe('join dialogue', () => {
    it('new scheme: person-init, join-request, join-accept with credentials, then meeting-state', async () => {
      const { mod, creds, meeting } = await joinModerationNew(svc, 'demo', 'alice');
      track(mod);
      assert.equal(creds.name, 'alice');
      assert.equal(creds.role, 'Moderator');
      assert.equal(creds.room.name, 'demo');
      assert.ok(creds.nuveId && creds.token && creds._id);
      assert.ok(meeting.state && typeof meeting.state === 'object');
      assert.deepEqual(Object.keys(meeting.participants), [creds._id]);
      const me = meeting.participants[creds._id];
      assert.equal(me.name, 'alice');
      assert.deepEqual(me.status.devices, { audio: 0, video: 0 });
      assert.deepEqual(me.streams, { mediaStreamId: 0, screenStreamId: 0 });

      // After acceptance the envelopes carry the participant token.
      mod.send('mute-update', { state: { audio: 1, video: 0 } });
      const state = await svc.control('GET', 'state');
      const entries = (await svc.control('GET', `log?channel=moderation&dir=in&participant=${creds._id}`)).entries;
      assert.ok(entries.length >= 1);
      assert.ok(entries.every((e) => e.tokenMatches), JSON.stringify(entries));
      assert.ok(state.rooms.demo.participants.some((p) => p._id === creds._id && p.joined));
    });

    it('old scheme: a participant token is greeted with "ready"', async () => {
      const creds = await credentials(svc, 'demo', 'bob');
      const { mod, meeting } = await joinModerationOld(svc, creds);
      track(mod);
      assert.ok(creds._id in meeting.participants);
    });

    it('admits guests with an empty token only when guestJoin is on, and refuses unknown tokens', async () => {
      // Off unless configured: an empty token and no invitation token is no authentication.
      const refused = track(await ModerationClient.connect(svc, 'room=demo&token=&cef=false'));
      await refused.next('person-init');
      refused.send('join-request', { userName: 'guest', forceVerify: true, credentials: { pin: {}, inviteToken: '' } }, '');
      assert.equal((await refused.next('join-reject')).reason, 'not-authorized');
      const before = (await svc.control('GET', 'state')).counts.participants;

      await svc.control('POST', 'config', { guestJoin: true });
      const { mod, creds } = await joinModerationNew(svc, 'demo', null);
      await svc.control('POST', 'config', { guestJoin: false });
      track(mod);
      assert.equal(creds.name, 'guest');
      assert.equal(creds.role, 'Participant');
      assert.equal((await svc.control('GET', 'state')).counts.participants, before + 1);

      const cases = [
        ['unknown participant token', 'token=feedface', 'invalid-token'],
        ['unknown room', 'room=nowhere&token=&cef=false', 'room-not-found'],
      ];
      for (const [name, query, reason] of cases) {
        const c = track(await ModerationClient.connect(svc, query));
        const reject = await c.next('join-reject');
        assert.equal(reject.reason, reason, name);
        assert.equal(typeof reject.message, 'string');
      }

      const bad = track(await ModerationClient.connect(svc, 'room=demo&token=not-a-token&cef=false'));
      await bad.next('person-init');
      bad.send('join-request', { userName: 'x', forceVerify: true, credentials: { pin: {}, inviteToken: '' } }, '');
      assert.equal((await bad.next('join-reject')).reason, 'not-authorized');
    });

    it('checks the room PIN of a join request', async () => {
      const { token } = await accessToken(svc, 'bob');
      for (const [pin, expected] of [[{}, 'join-reject'], [{ accessPin: '4321' }, 'join-accept']]) {
        const c = track(await ModerationClient.connect(svc, `room=locked&token=${token}&cef=false`));
        await c.next('person-init');
        c.send('join-request', { userName: 'bob', forceVerify: true, credentials: { pin, inviteToken: '' } }, '');
        await c.next(expected);
      }
    });

    it('a rejectJoin fault answers the next join-request with join-reject', async () => {
      await svc.control('POST', 'faults', { kind: 'rejectJoin', reason: 'locked', message: 'The meeting is locked' });
      const { token } = await accessToken(svc, 'alice');
      const c = track(await ModerationClient.connect(svc, `room=demo&token=${token}&cef=false`));
      await c.next('person-init');
      c.send('join-request', { userName: 'alice', forceVerify: true, credentials: { pin: {}, inviteToken: '' } }, '');
      assert.deepEqual(await c.next('join-reject'), { reason: 'locked', message: 'The meeting is locked' });
    });

    it('closeBeforeAccept closes (or drops) the connection before any greeting', async () => {
      for (const [how, expectCode] of [['close', 1000], ['drop', 1006]]) {
        await svc.control('POST', 'faults', { kind: 'closeBeforeAccept', how });
        const c = await ModerationClient.connect(svc, 'room=demo&token=&cef=false');
        const closed = await c.inbox.closedWithin();
        assert.equal(closed.code, expectCode, how);
        assert.equal(c.inbox.items.length, 0, 'no message before the close');
      }
      await svc.control('POST', 'faults', { kind: 'closeBeforeAccept', name: 'join-request' });
      const c = await ModerationClient.connect(svc, 'room=demo&token=&cef=false');
      await c.next('person-init');
      c.send('join-request', { userName: 'guest', forceVerify: true, credentials: { pin: {}, inviteToken: '' } }, '');
      assert.equal((await c.inbox.closedWithin()).code, 1000);
      assert.deepEqual(c.inbox.items, [], 'no join-accept');
    });

    it('messages before acceptance are refused, garbage is answered, the socket survives', async () => {
      const { token } = await accessToken(svc, 'bob');
      const c = track(await ModerationClient.connect(svc, `room=demo&token=${token}&cef=false`));
      await c.next('person-init');
      c.send('mute-update', { state: { audio: 1, video: 1 } }, '');
      assert.equal((await c.next('error')).code, -11003);
      c.ws.send('{"data":');
      assert.equal((await c.next('error')).code, -10001);
      c.ws.send('[1,2,3]');
      assert.equal((await c.next('error')).code, -10001);
      c.send('join-request', { userName: 'bob', forceVerify: true, credentials: { pin: {}, inviteToken: '' } }, '');
      await c.next('join-accept');
    });
  });

  describe('relaying between participants', () => {
    it('roster, mute, subtitles, transcripts and leaving reach the other participant', async () => {
      const a = await joinModerationNew(svc, 'Team Room', 'alice');
      track(a.mod);
      const b = await joinModerationNew(svc, 'Team Room', 'carol');
      track(b.mod);
      assert.deepEqual(Object.keys(b.meeting.participants), [a.creds._id, b.creds._id]);
      const added = await a.mod.next('participant-added');
      assert.equal(added.participant._id, b.creds._id);
      assert.equal(added.participant.name, 'carol');

      b.mod.send('mute-update', { state: { audio: 1, video: 0 } });
      assert.deepEqual(await a.mod.next('mute-update'), { participantId: b.creds._id, mute: { audio: 1, video: 0 } });

      b.mod.send('turn-on-subtitles', { participant: b.creds._id, value: 'pt-BR' });
      assert.deepEqual(await a.mod.next('turn-on-subtitles'), { participant: b.creds._id, value: 'pt-BR' });

      b.mod.send('send-transcript-message', { authorId: b.creds._id, value: 'hello there', time: 1234 });
      assert.deepEqual(await a.mod.next('send-transcript-message'), { authorId: b.creds._id, result: 'hello there', time: 1234 });

      const subtitles = { original: 'hallo', de: null, en: 'hello', fr: 'salut', translations: {} };
      b.mod.send('share-transcript', { participantId: b.creds._id, subtitles });
      assert.deepEqual(await a.mod.next('share-transcript'), { participantId: b.creds._id, subtitles });

      // Nothing is echoed back to the sender.
      await b.mod.none('mute-update', 100);

      b.mod.send('publish', { streamId: 4294967311 });
      b.mod.send('bye', { reason: 'disconnection' });
      assert.deepEqual(await a.mod.next('participant-removed'), { participantId: b.creds._id });
      const state = await svc.control('GET', 'state');
      const carol = state.rooms['Team Room'].participants.find((p) => p._id === b.creds._id);
      assert.equal(carol.streams.mediaStreamId, 4294967311);
      assert.equal(carol.joined, false);
    });

    it('a closed connection leaves the roster', async () => {
      const a = await joinModerationNew(svc, 'demo', 'alice');
      track(a.mod);
      const b = await joinModerationNew(svc, 'demo', 'bob');
      await a.mod.next('participant-added', (p) => p.participant._id === b.creds._id);
      b.mod.close();
      assert.deepEqual(await a.mod.next('participant-removed'), { participantId: b.creds._id });
    });

    it('a new participant sees the others\' mute state and streams in meeting-state', async () => {
      const a = await joinModerationNew(svc, 'demo', 'alice');
      track(a.mod);
      a.mod.send('mute-update', { state: { audio: 0, video: 1 } });
      a.mod.send('publish', { streamId: 5000000001 });
      a.mod.send('part-screen-share', { streamId: 5000000002 });
      const b = await joinModerationNew(svc, 'demo', 'bob');
      track(b.mod);
      const seen = b.meeting.participants[a.creds._id];
      assert.deepEqual(seen.status.devices, { audio: 0, video: 1 });
      assert.deepEqual(seen.streams, { mediaStreamId: 5000000001, screenStreamId: 5000000002 });
    });
  });

  describe('control-driven events', () => {
    it('scripted participants, mute, order, subtitles and transcripts are pushed to the room', async () => {
      const a = await joinModerationNew(svc, 'demo', 'alice');
      track(a.mod);
      const { participant } = await svc.control('POST', 'participants', { room: 'demo', name: 'eve', devices: { audio: 1, video: 0 } });
      const added = await a.mod.next('participant-added', (p) => p.participant._id === participant._id);
      assert.equal(added.participant.name, 'eve');
      assert.deepEqual(added.participant.status.devices, { audio: 1, video: 0 });

      await svc.control('POST', 'mute', { participantId: participant._id, audio: false, video: true });
      assert.deepEqual(await a.mod.next('mute-update'), { participantId: participant._id, mute: { audio: 0, video: 1 } });

      await svc.control('POST', 'order', { room: 'demo', order: { [participant._id]: 0, [a.creds._id]: 1 } });
      assert.deepEqual(await a.mod.next('update-layout-order'), { order: { [participant._id]: 0, [a.creds._id]: 1 } });

      await svc.control('POST', 'subtitles', { room: 'demo', participantId: participant._id, language: 'en-US' });
      assert.deepEqual(await a.mod.next('turn-on-subtitles'), { participant: participant._id, value: 'en-US' });

      await svc.control('POST', 'transcript', { room: 'demo', authorId: participant._id, text: 'line one', time: 7 });
      assert.deepEqual(await a.mod.next('send-transcript-message'), { authorId: participant._id, result: 'line one', time: 7 });

      await svc.control('POST', 'share-transcript', { room: 'demo', participantId: participant._id, original: 'hola', translations: { en: 'hello' } });
      assert.deepEqual(await a.mod.next('share-transcript'), { participantId: participant._id, subtitles: { original: 'hola', en: 'hello' } });

      await svc.control('POST', 'participants/remove', { participantId: participant._id });
      assert.deepEqual(await a.mod.next('participant-removed'), { participantId: participant._id });
    });

    it('statistics are polled and the answer is kept', async () => {
      const a = await joinModerationNew(svc, 'demo', 'alice');
      track(a.mod);
      const { sent } = await svc.control('POST', 'stats/poll', { to: a.creds._id });
      assert.equal(sent, 1);
      assert.deepEqual(await a.mod.next('stats-update'), { stats: {} });
      const stats = { qoe: 5, videoResolution: '720p30', bandwidth: 1200.0, audioCodec: 'opus', videoCodec: 'VP8' };
      a.mod.send('stats', { stats });
      const entries = (await svc.control('GET', `log?channel=moderation&dir=in&participant=${a.creds._id}`)).entries;
      assert.ok(entries.some((e) => e.method === 'stats'));
      const state = await svc.control('GET', 'state');
      assert.deepEqual(state.rooms.demo.participants.find((p) => p._id === a.creds._id).lastStats, stats);
    });

    it('polls statistics periodically when configured', async () => {
      await svc.control('POST', 'config', { statsIntervalMs: 50 });
      try {
        const a = await joinModerationNew(svc, 'demo', 'bob');
        track(a.mod);
        await a.mod.next('stats-update');
        await a.mod.next('stats-update');
      } finally {
        await svc.control('POST', 'config', { statsIntervalMs: 0 });
      }
    });

    it('raw texts, delays and drops reach the client as asked', async () => {
      const a = await joinModerationNew(svc, 'demo', 'alice');
      await svc.control('POST', 'raw', { channel: 'moderation', to: a.creds._id, text: '{"data":{"method":"mute-update","params":' });
      assert.equal(await a.mod.inbox.take((t) => t.startsWith('{"data":{"method":"mute-update","params":'), 'raw text'), '{"data":{"method":"mute-update","params":');

      await svc.control('POST', 'faults', { kind: 'delay', channel: 'moderation', name: 'person-init', ms: 150 });
      const slow = track(await ModerationClient.connect(svc, 'room=demo&token=&cef=false'));
      await slow.next('person-init', undefined, 3000);

      const { affected } = await svc.control('POST', 'drop', { channel: 'moderation', to: a.creds._id });
      assert.equal(affected, 1);
      assert.equal((await a.mod.inbox.closedWithin()).code, 1006);
    });
  });
});
