'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');

const { startService } = require('../src/testkit');
const { TEST_CONFIG, credentials, joinLicode, joinModerationNew } = require('./helpers/flows');
const { waitUntil } = require('./helpers/clients');

describe('control channel', () => {
  let svc;
  before(async () => { svc = await startService({ config: TEST_CONFIG }); });
  after(async () => { await svc.stop(); });

  it('requires the control token', async () => {
    const cases = [
      ['none', {}],
      ['wrong bearer', { Authorization: 'Bearer wrong' }],
      ['wrong header', { 'X-Control-Token': 'wrong' }],
    ];
    for (const [name, headers] of cases) {
      const res = await svc.request({ path: '/_control/state', headers });
      assert.equal(res.status, 401, name);
    }
    const ok = await svc.request({ path: '/_control/state', headers: { 'X-Control-Token': svc.controlToken } });
    assert.equal(ok.status, 200);
    assert.ok(ok.json.rooms);
  });

  it('rejects bad calls without changing anything', async () => {
    const before = await svc.control('GET', 'config');
    const cases = [
      ['POST', 'config', { scheme: 'sideways' }, 400],
      ['POST', 'config', { confirmation: 'maybe' }, 400],
      ['POST', 'config', { users: [{ name: 'x' }] }, 400],
      ['POST', 'faults', { kind: 'explode' }, 400],
      ['POST', 'faults', { kind: 'delay', channel: 'licode', name: 'publish' }, 400],
      ['POST', 'faults', { kind: 'delay', channel: 'smtp', name: 'x', ms: 1 }, 400],
      ['POST', 'participants', { room: 'nowhere' }, 404],
      ['POST', 'participants', {}, 400],
      ['POST', 'mute', { participantId: 'nobody' }, 404],
      ['POST', 'order', { room: 'demo', order: { a: 'first' } }, 400],
      ['POST', 'raw', { channel: 'smtp', text: 'x' }, 400],
      ['POST', 'certs', { host: '../../etc' }, 400],
      ['POST', 'config', { 'media.sfu.impairment': [{ loss: 300 }] }, 400],
      ['POST', 'impairment', { loss: 3 }, 409],
      ['GET', 'participants', undefined, 405],
      ['POST', 'nothing/here', {}, 404],
    ];
    for (const [method, call, body, status] of cases) {
      const res = await svc.request({ method, path: `/_control/${call}`, headers: { Authorization: `Bearer ${svc.controlToken}` }, body });
      assert.equal(res.status, status, `${method} ${call} ${JSON.stringify(body)}: ${res.text}`);
    }
    assert.deepEqual(await svc.control('GET', 'config'), before);
  });

  it('changes configuration at run time, dotted keys included', async () => {
    const next = await svc.control('POST', 'config', { scheme: 'old', confirmation: 'connected', 'media.placeholder.readyDelayMs': 25 });
    assert.equal(next.scheme, 'old');
    assert.equal(next.confirmation, 'connected');
    assert.equal(next.media.placeholder.readyDelayMs, 25);
    assert.equal(next.media.placeholder.candidates, true, 'siblings keep their values');
    await svc.control('POST', 'config', { scheme: 'new', confirmation: 'success', 'media.placeholder.readyDelayMs': 0 });
  });

  it('lists, consumes and clears faults', async () => {
    const { fault } = await svc.control('POST', 'faults', { kind: 'restStatus', name: '/api/v1/accesstokens', status: 503, count: 2 });
    assert.equal(fault.count, 2);
    for (let i = 0; i < 2; i += 1) {
      const res = await svc.request({ method: 'POST', path: '/api/v1/accesstokens' });
      assert.equal(res.status, 503);
    }
    assert.equal((await svc.request({ method: 'POST', path: '/api/v1/accesstokens' })).status, 401, 'fault used up');
    await svc.control('POST', 'faults', { kind: 'restStatus', name: '*', status: 500, count: -1 });
    assert.equal((await svc.control('GET', 'faults')).faults.length, 1);
    assert.equal((await svc.request({ path: '/fs/alice/files' })).status, 500);
    await svc.control('POST', 'faults/clear');
    assert.deepEqual((await svc.control('GET', 'faults')).faults, []);
  });

  it('holds back a REST answer for a delay fault, and never answers for an ignore fault', async () => {
    await svc.control('POST', 'faults', { kind: 'delay', channel: 'rest', name: '/storage/', ms: 100 });
    const res = await svc.request({ path: '/storage/?t=note-file' });
    assert.equal(res.status, 200);
    await svc.control('POST', 'faults', { kind: 'ignore', channel: 'rest', name: '/storage/' });
    await assert.rejects(svc.request({ path: '/storage/?t=note-file', timeoutMs: 300 }), /no answer/);
  });

  it('makes certificates for other host names', async () => {
    const out = await svc.control('POST', 'certs', { host: 'wrong.example' });
    assert.equal(out.ca, svc.ca);
    assert.match(out.cert, /wrong\.example[/\\]cert\.pem$/);
  });

  it('filters the traffic log and can clear it', async () => {
    await svc.request({ path: '/storage/?t=note-file' });
    const { entries } = await svc.control('GET', 'log?channel=rest&dir=in');
    assert.ok(entries.length > 0 && entries.every((e) => e.channel === 'rest' && e.dir === 'in'));
    const last = entries[entries.length - 1].seq;
    assert.deepEqual((await svc.control('GET', `log?since=${last}&channel=rest&dir=in`)).entries, []);
    await svc.control('POST', 'log/clear');
    assert.deepEqual((await svc.control('GET', 'log?channel=rest')).entries, []);
  });
});

describe('control channel: network impairment of the media server', () => {
  let svc;
  before(async () => {
    svc = await startService({ config: { ...TEST_CONFIG, media: { backend: 'sfu', sfu: { impairment: [{ room: 'demo', loss: 2 }] } } } });
  });
  after(async () => { await svc.stop(); });

  it('starts with the configured rules and changes them at run time', async () => {
    assert.deepEqual(await svc.control('GET', 'impairment'), { relay: true, rules: [{ room: 'demo', up: { loss: 2 }, down: { loss: 2 } }], blackouts: [] });
    const set = await svc.control('POST', 'impairment', { kind: 'publish', up: { rateKbps: 600, queueBytes: 30000 }, down: { delayMs: 100, jitterMs: 30, seed: 4 } });
    assert.deepEqual(set, {
      rule: { kind: 'publish', up: { rateKbps: 600, burstBytes: 3000, queueBytes: 30000 }, down: { delayMs: 100, jitterMs: 30, seed: 4 } },
      affected: [],
    });
    // The same selector replaces its rule; the rules are the configuration's.
    await svc.control('POST', 'impairment', { room: 'demo', burst: { toBad: 1, toGood: 30 } });
    const { rules } = await svc.control('GET', 'impairment');
    assert.deepEqual(rules.map((r) => r.room || r.kind), ['publish', 'demo']);
    assert.deepEqual(rules[1].up, { burst: { toBad: 1, toGood: 30, lossBad: 100, lossGood: 0 } });
    assert.deepEqual((await svc.control('GET', 'config')).media.sfu.impairment, rules);
    assert.deepEqual(await svc.control('POST', 'impairment/remove', { room: 'demo' }), { removed: 1 });
    assert.deepEqual(await svc.control('POST', 'impairment/remove', { room: 'demo' }), { removed: 0 });
    const blackout = await svc.control('POST', 'impairment/blackout', { ms: 2000, room: 'demo' });
    assert.deepEqual(blackout, { ms: 2000, direction: 'both', affected: [] });
    const running = (await svc.control('GET', 'media')).impairment.blackouts;
    assert.equal(running.length, 1);
    assert.equal(running[0].room, 'demo');
    assert.ok(running[0].remainingMs > 1500 && running[0].remainingMs <= 2000);
    await svc.control('POST', 'impairment/clear');
    assert.deepEqual(await svc.control('GET', 'impairment'), { relay: true, rules: [], blackouts: [] });
  });

  it('refuses bad rules and blackouts and keeps the old ones', async () => {
    await svc.control('POST', 'impairment', { loss: 1 });
    const cases = [
      ['impairment', { loss: -1 }],
      ['impairment', { room: 'demo', up: { rateKbps: 100, queueBytes: 'lots' } }],
      ['impairment', { connection: 'x', loss: 1 }],
      ['impairment/blackout', { ms: 0 }],
      ['impairment/blackout', { ms: 100, direction: 'sideways' }],
      ['impairment/remove', { kind: 'neither' }],
    ];
    for (const [call, body] of cases) {
      const res = await svc.request({ method: 'POST', path: `/_control/${call}`, headers: { Authorization: `Bearer ${svc.controlToken}` }, body });
      assert.equal(res.status, 400, `${call} ${JSON.stringify(body)}: ${res.text}`);
    }
    assert.deepEqual((await svc.control('GET', 'impairment')).rules, [{ up: { loss: 1 }, down: { loss: 1 } }]);
    await svc.control('POST', 'impairment/clear');
  });
});

describe('control channel: silent connections', () => {
  // Engine.IO's ping time-out is short here, so that a server which still
  // timed its clients out would have closed the silent connection meanwhile.
  let svc;
  before(async () => { svc = await startService({ config: { ...TEST_CONFIG, pingInterval: 100, pingTimeout: 200 } }); });
  after(async () => { await svc.stop(); });

  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

  it('a silent Licode connection answers nothing, reads nothing and stays open until dropped', async () => {
    const creds = await credentials(svc, 'demo', 'alice');
    const { lic } = await joinLicode(svc, creds);
    lic.send('2');
    await lic.inbox.take((t) => t === '3', 'pong before the silence');
    assert.deepEqual(await svc.control('POST', 'silence', { channel: 'licode', to: creds._id, ms: 1500 }), { affected: 1 });
    assert.equal((await svc.control('GET', 'clients')).licode.find((c) => c.participantId === creds._id).silent, true);
    await svc.control('POST', 'log/clear');
    lic.send('2');
    const n = lic.request('subscribe', { streamId: 1 });
    await lic.inbox.none((t) => t === '3' || t.startsWith(`43${n}`), 800);
    assert.equal(lic.inbox.closed, null, 'still open after the server\'s own ping time-out');
    assert.ok((await svc.control('GET', 'clients')).licode.some((c) => c.participantId === creds._id), 'still a client of the server');
    const heard = (await svc.control('GET', 'log?channel=licode&dir=in')).entries;
    assert.deepEqual(heard, [], 'nothing read from the silent connection');
    assert.equal((await lic.inbox.closedWithin(3000)).code, 1006, 'dropped after ms, without a close frame');
  });

  it('a silent moderation connection answers neither messages nor WebSocket pings', async () => {
    const { mod, creds } = await joinModerationNew(svc, 'demo', 'bob');
    const pongs = [];
    mod.ws.on('pong', () => pongs.push(Date.now()));
    mod.ws.ping();
    await waitUntil(() => pongs.length === 1, 'pong before the silence');
    assert.deepEqual(await svc.control('POST', 'silence', { channel: 'moderation', to: creds._id }), { affected: 1 });
    mod.ws.ping();
    mod.send('mute-update', { state: { audio: 1, video: 0 } });
    mod.ws.send('{"data":');
    await sleep(600);
    assert.equal(pongs.length, 1, 'no pong');
    assert.deepEqual(mod.inbox.items, [], 'no answer, not even to garbage');
    assert.equal(mod.inbox.closed, null);
    const res = await svc.request({ method: 'POST', path: '/_control/silence', headers: { Authorization: `Bearer ${svc.controlToken}` }, body: { channel: 'moderation', ms: -1 } });
    assert.equal(res.status, 400);
    mod.close();
  });
});
