'use strict';
// What the service keeps per join and per connection is released: participants and
// their tokens when their connections have ended, unused credentials after a while, and
// the traffic record stays within its bytes.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');

const { startService } = require('../src/testkit');
const { Traffic } = require('../src/traffic');
const {
  TEST_CONFIG, credentials, joinModerationNew, joinModerationOld, joinLicode, publishCamera,
} = require('./helpers/flows');
const { waitUntil, ModerationClient } = require('./helpers/clients');

describe('per-join state', () => {
  let svc;
  before(async () => { svc = await startService({ config: TEST_CONFIG }); });
  after(async () => { await svc.stop(); });

  // Everything per join (access tokens belong to logins and live their own lifetime).
  const counts = async () => {
    const { accessTokens, ...perJoin } = (await svc.control('GET', 'state')).counts;
    void accessTokens;
    return perJoin;
  };

  it('a participant and its tokens go when its last connection ends, in either order', async () => {
    const baseline = await counts();
    const cases = [
      ['new scheme, moderation closes first', 'mod'],
      ['new scheme, Licode closes first', 'lic'],
    ];
    for (const [name, first] of cases) {
      const { mod, creds } = await joinModerationNew(svc, 'demo', 'alice');
      const { lic } = await joinLicode(svc, creds);
      const { streamId } = await publishCamera(lic, creds);
      const joined = await counts();
      assert.equal(joined.participants, baseline.participants + 1, name);
      assert.equal(joined.streamIds, baseline.streamIds + 1, name);
      const [a, b] = first === 'mod' ? [mod, lic] : [lic, mod];
      a.close();
      await new Promise((r) => setTimeout(r, 200));
      assert.equal((await counts()).participants, baseline.participants + 1, `${name}: still connected once`);
      b.close();
      await waitUntil(async () => (await counts()).participants === baseline.participants, `${name}: released`, 5000, 50);
      assert.deepEqual(await counts(), baseline, name);
      const state = await svc.control('GET', 'state');
      assert.ok(!state.rooms.demo.participants.some((p) => p._id === creds._id), name);
      assert.ok(!state.rooms.demo.streams.some((s) => String(s.id) === String(streamId)), name);
    }
  });

  it('credentials of a join that has ended are refused', async () => {
    const creds = await credentials(svc, 'demo', 'bob');
    const { mod } = await joinModerationOld(svc, creds);
    mod.close();
    await waitUntil(async () => !(await svc.control('GET', 'state')).rooms.demo.participants.some((p) => p._id === creds._id), 'released', 5000, 50);
    const again = await ModerationClient.connect(svc, `token=${creds.token}`);
    assert.equal((await again.next('join-reject')).reason, 'invalid-token');
    again.close();
  });

  it('credentials never used are dropped after pendingJoinTtlSeconds; scripted participants stay', async () => {
    const scripted = await svc.control('POST', 'participants', { room: 'demo', name: 'eve' });
    const before = (await counts()).participants;
    await credentials(svc, 'demo', 'bob');
    assert.equal((await counts()).participants, before + 1);
    await svc.control('POST', 'config', { pendingJoinTtlSeconds: 0 });
    await new Promise((r) => setTimeout(r, 20));
    // The next join sweeps: the unused one goes, the new one and the scripted one stay.
    const fresh = await credentials(svc, 'demo', 'alice');
    await svc.control('POST', 'config', { pendingJoinTtlSeconds: 600 });
    const ids = (await svc.control('GET', 'state')).rooms.demo.participants.map((p) => p._id);
    assert.ok(ids.includes(fresh._id) && ids.includes(scripted.participant._id), JSON.stringify(ids));
    assert.equal((await counts()).participants, before + 1);
    await svc.control('POST', 'participants/remove', { participantId: scripted.participant._id });
  });
});

describe('traffic record', () => {
  it('keeps the head of an oversized text and stays within its bytes, dropping the oldest', () => {
    const t = new Traffic({ maxBytes: 64 * 1024, maxTextBytes: 1024 });
    const big = t.add({ channel: 'licode', dir: 'in', text: `42["publish",${'x'.repeat(4 * 1024 * 1024)}]` });
    assert.equal(big.truncated, true);
    assert.equal(big.length, 4 * 1024 * 1024 + 14);
    assert.equal(big.text.length, 1024);
    assert.ok(big.text.startsWith('42["publish",xxx'));
    const small = t.add({ channel: 'rest', dir: 'in', body: '{"a":1}' });
    assert.equal(small.truncated, undefined);
    for (let i = 0; i < 500; i += 1) t.add({ channel: 'moderation', dir: 'in', text: 'y'.repeat(800) });
    const { bytes, entries } = t.stats();
    assert.ok(bytes <= 64 * 1024 && entries < 100, JSON.stringify(t.stats()));
    const all = t.query();
    assert.equal(all[all.length - 1].seq, 502, 'the newest is kept');
    assert.ok(all[0].seq > 2, 'the oldest went first');
    t.clear();
    assert.deepEqual(t.stats(), { entries: 0, bytes: 0, maxBytes: 64 * 1024 });
  });
});
