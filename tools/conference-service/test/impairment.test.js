'use strict';
// Network impairment: the rules, one direction's Link on simulated time (seeded, so
// every count below is the same in every run), and the UDP relay on real sockets.

const test = require('node:test');
const assert = require('node:assert/strict');
const dgram = require('dgram');
const I = require('../src/media/impairment');
const { UdpRelay } = require('../src/media/relay');
const { fakeClock } = require('./helpers/fake-clock');
const { waitUntil } = require('./helpers/clients');

const RTP = (size = 1000, seq = 0) => {
  const b = Buffer.alloc(size);
  b[0] = 0x80;
  b.writeUInt16BE(seq & 0xffff, 2);
  return b;
};

// Pushes `count` datagrams, one every `everyMs`, and records when each one left.
function run(link, clock, { count, everyMs = 1, size = 1000, make = RTP }) {
  const out = [];
  for (let i = 0; i < count; i += 1) {
    const sentAt = clock.now();
    link.push(make(size, i), (b) => out.push({ seq: b.readUInt16BE(2), sentAt, at: clock.now(), bytes: b.length }));
    clock.advance(everyMs);
  }
  clock.advance(2000);
  return out;
}

function linkWith(params) {
  const clock = fakeClock();
  const link = new I.Link({ clock });
  link.configure(I.normaliseParams(params, 'test'));
  return { clock, link };
}

test('rules: checked, completed, and the most specific one wins', async (t) => {
  await t.test('bad rules are refused with the member named', () => {
    const cases = [
      [{ loss: 120 }, /loss \(percent\) must be a number 0\.\.100/],
      [{ loss: '3' }, /loss/],
      [{ delayMs: -1 }, /delayMs/],
      [{ rateKbps: 600, burstBytes: 100 }, /burstBytes must be an integer >= 1500/],
      [{ queueBytes: 3000 }, /belong to a rate cap/],
      [{ burst: { toBad: 5, toGood: 0 } }, /toGood must be above 0/],
      [{ burst: { toBad: 5 } }, /toGood/],
      [{ blackout: { ms: 2000, everyMs: 1000 } }, /everyMs must be longer/],
      [{ packets: 'udp' }, /packets must be "all" or "rtp"/],
      [{ kind: 'both' }, /kind must be "publish" or "subscribe"/],
      [{ lose: 3 }, /unknown member lose/],
      [{ loss: 3, up: { loss: 1 } }, /either for both directions or under "up" and "down"/],
      [{ up: { delayMs: 5, wobble: 1 } }, /rule\.up: unknown member wobble/],
      [{ seed: 1.5, loss: 1 }, /seed must be an integer/],
      [[], /must be an object/],
    ];
    for (const [rule, message] of cases) assert.throws(() => I.normaliseRule(rule), message, JSON.stringify(rule));
  });

  await t.test('flat parameters apply to both directions; a rate cap gets its bucket and queue', () => {
    const r = I.normaliseRule({ room: 'demo', loss: 3, seed: 7 });
    assert.deepEqual(r.selector, { room: 'demo' });
    assert.equal(r.up.loss, 3);
    assert.deepEqual(r.up, r.down);
    assert.equal(r.up.seed, 7);
    const capped = I.normaliseRule({ kind: 'publish', up: { rateKbps: 600 }, seed: 3 });
    assert.equal(capped.down, null, 'a direction without impairment is null');
    assert.equal(capped.up.seed, 3, 'a top-level seed reaches each direction');
    // 600 kbit/s = 75 bytes/ms: 20 ms of depth (at least two full datagrams), 250 ms of queue.
    assert.equal(capped.up.burstBytes, 3000);
    assert.equal(capped.up.queueBytes, 18750);
    assert.deepEqual(I.ruleToJson(capped), { kind: 'publish', up: { rateKbps: 600, burstBytes: 3000, queueBytes: 18750, seed: 3 } });
    assert.deepEqual(I.normaliseRule(I.ruleToJson(capped)), capped, 'what is written back reads the same');
  });

  await t.test('selection: connection before stream before room before kind, the later of equals', () => {
    const rules = I.normaliseRules([
      { loss: 1 },
      { kind: 'publish', loss: 2 },
      { room: 'demo', loss: 3 },
      { streamId: '42', loss: 4 },
      { connectionId: 'c1', loss: 5 },
      { room: 'demo', kind: 'subscribe', loss: 6 },
      { room: 'other', loss: 7 },
    ]);
    const cases = [
      [{ room: 'lobby', connectionId: 'x', streamId: '1', kind: 'subscribe' }, 1],
      [{ room: 'lobby', connectionId: 'x', streamId: '1', kind: 'publish' }, 2],
      [{ room: 'demo', connectionId: 'x', streamId: '1', kind: 'publish' }, 3],
      [{ room: 'demo', connectionId: 'x', streamId: '1', kind: 'subscribe' }, 6],
      [{ room: 'demo', connectionId: 'x', streamId: '42', kind: 'subscribe' }, 4],
      [{ room: 'demo', connectionId: 'c1', streamId: '42', kind: 'subscribe' }, 5],
    ];
    for (const [target, loss] of cases) assert.equal(I.selectRule(rules, target).up.loss, loss, JSON.stringify(target));
    assert.equal(I.selectRule(I.normaliseRules([{ room: 'a', loss: 1 }]), { room: 'b' }), null);
    const twice = I.normaliseRules([{ room: 'demo', loss: 1 }, { room: 'demo', loss: 2 }]);
    assert.equal(I.selectRule(twice, { room: 'demo' }).up.loss, 2);
  });
});

test('random loss: the given share, the same datagrams for the same seed', () => {
  const lost = (seed) => {
    const { clock, link } = linkWith({ loss: 5, seed });
    const out = run(link, clock, { count: 20000, size: 100 });
    const got = new Set(out.map((o) => o.seq));
    return { link, got };
  };
  const a = lost(11);
  const b = lost(11);
  const c = lost(12);
  const share = a.link.stats().dropped.loss / 20000;
  assert.ok(share > 0.045 && share < 0.055, `lost ${share}`);
  assert.equal(a.link.stats().passed + a.link.stats().dropped.loss, 20000);
  assert.deepEqual([...a.got], [...b.got], 'same seed, same losses');
  assert.notDeepEqual([...a.got], [...c.got]);
  assert.equal(a.link.stats().delayed, 0, 'loss alone holds nothing back');
});

test('burst loss (Gilbert–Elliott): losses come in runs of the configured mean length', () => {
  const runs = (params) => {
    const { clock, link } = linkWith({ ...params, seed: 5 });
    const out = run(link, clock, { count: 50000, size: 100 });
    const got = new Set(out.map((o) => o.seq));
    const lengths = [];
    let current = 0;
    for (let i = 0; i < 50000; i += 1) {
      if (!got.has(i)) current += 1;
      else if (current) { lengths.push(current); current = 0; }
    }
    const lossShare = 1 - out.length / 50000;
    return { lossShare, meanRun: lengths.reduce((x, y) => x + y, 0) / lengths.length, stats: link.stats() };
  };
  // Mean loss 2/(2+25) = 7.4 %, mean run 100/25 = 4 datagrams.
  const burst = runs({ burst: { toBad: 2, toGood: 25 } });
  assert.ok(burst.lossShare > 0.064 && burst.lossShare < 0.084, `burst loss ${burst.lossShare}`);
  assert.ok(burst.meanRun > 3.4 && burst.meanRun < 4.6, `mean run ${burst.meanRun}`);
  assert.equal(burst.stats.dropped.burst, Math.round(burst.lossShare * 50000));
  assert.equal(burst.stats.dropped.loss, 0);
  // The same share lost at random comes in runs of about one.
  const random = runs({ loss: 7.4 });
  assert.ok(random.meanRun < 1.2, `random mean run ${random.meanRun}`);
});

test('delay and jitter: within the bounds, in order unless reordering is allowed', () => {
  const stats = (reorder) => {
    const { clock, link } = linkWith({ delayMs: 100, jitterMs: 30, reorder, seed: 9 });
    const out = run(link, clock, { count: 2000, everyMs: 5, size: 200 });
    const lat = out.map((o) => o.at - o.sentAt);
    const inOrder = out.every((o, i) => i === 0 || o.seq > out[i - 1].seq);
    return { out, lat, inOrder, mean: lat.reduce((x, y) => x + y, 0) / lat.length, link };
  };
  for (const reorder of [false, true]) {
    const s = stats(reorder);
    assert.equal(s.out.length, 2000);
    assert.ok(Math.min(...s.lat) >= 70 && Math.max(...s.lat) <= 131, `${reorder}: ${Math.min(...s.lat)}..${Math.max(...s.lat)}`);
    // Keeping the order holds a datagram behind a later-drawn predecessor: the mean rises.
    const [low, high] = reorder ? [97, 103] : [100, 118];
    assert.ok(s.mean > low && s.mean < high, `${reorder}: mean ${s.mean}`);
    assert.equal(s.inOrder, !reorder, `reorder ${reorder}`);
    assert.equal(s.link.stats().delayed, 2000);
  }
});

test('rate cap: the token bucket lets the rate through, queues up to its limit, drops the rest', async (t) => {
  await t.test('twice the rate offered', () => {
    // 800 kbit/s = 100 bytes/ms; 1000-byte datagrams every 5 ms offer 1600 kbit/s.
    const { clock, link } = linkWith({ rateKbps: 800, queueBytes: 20000 });
    const out = run(link, clock, { count: 800, everyMs: 5 });
    const inWindow = out.filter((o) => o.at >= 1000 && o.at < 4000);
    const kbps = inWindow.reduce((n, o) => n + o.bytes, 0) * 8 / 3000;
    assert.ok(kbps > 780 && kbps <= 820, `${kbps} kbit/s`);
    const s = link.stats();
    assert.equal(s.passed + s.dropped.queue, 800);
    assert.ok(s.dropped.queue > 350 && s.dropped.queue < 420, `${s.dropped.queue} dropped`);
    // A full queue of 20 kB at 100 bytes/ms holds a datagram at most ~200 ms.
    const worst = Math.max(...out.map((o) => o.at - o.sentAt));
    assert.ok(worst >= 180 && worst <= 215, `worst wait ${worst}`);
  });

  await t.test('below the rate nothing waits or is lost', () => {
    const { clock, link } = linkWith({ rateKbps: 800 });
    const out = run(link, clock, { count: 400, everyMs: 20 });
    assert.equal(out.length, 400);
    assert.equal(link.stats().delayed, 0);
  });

  await t.test('lifting the cap lets the queue go at once', () => {
    const { clock, link } = linkWith({ rateKbps: 80, queueBytes: 10000 });
    const out = [];
    for (let i = 0; i < 8; i += 1) link.push(RTP(1000, i), () => out.push(clock.now()));
    assert.equal(out.length, 3, 'the bucket depth (3000 bytes) passes at once');
    link.configure(null);
    assert.equal(out.length, 8);
  });
});

test('blackouts: one-shot and periodic; "rtp" spares STUN and DTLS; DTLS handshakes are never dropped', () => {
  const { clock, link } = linkWith({ loss: 0.0001 });
  link.blackout(500);
  const out = run(link, clock, { count: 1000, everyMs: 1 });
  assert.equal(link.stats().dropped.blackout, 500);
  assert.equal(out[0].seq, 500);

  const periodic = linkWith({ blackout: { ms: 100, everyMs: 1000 } });
  run(periodic.link, periodic.clock, { count: 3000, everyMs: 1 });
  assert.equal(periodic.link.stats().dropped.blackout, 300);

  const stun = Buffer.from('0001000c2112a442', 'hex');
  const handshake = Buffer.from([22, 254, 253, 0]);
  const changeCipherSpec = Buffer.from([20, 254, 253, 0]);
  const applicationData = Buffer.from([23, 254, 253, 0]);
  const all = [stun, handshake, changeCipherSpec, applicationData, RTP(100), Buffer.from([0x80, 200, 0, 1])];
  const cases = [
    // params, first bytes that pass, spared
    [{ loss: 100, packets: 'rtp' }, [0, 22, 20, 23], 4],
    [{ loss: 100 }, [22, 20], 2],
    // Seeded: the 1 % way back to the good state must not come up by chance.
    [{ burst: { toBad: 100, toGood: 1 }, seed: 7 }, [22, 20], 2],
    [{ blackout: { ms: 1000, everyMs: 2000 } }, [22, 20], 2],
  ];
  for (const [params, passing, spared] of cases) {
    const { link } = linkWith(params);
    const passed = [];
    for (const b of all) link.push(b, () => passed.push(b[0]));
    assert.deepEqual(passed, passing, JSON.stringify(params));
    assert.equal(link.stats().spared, spared, JSON.stringify(params));
  }
  // A full rate-cap queue drops media, never a handshake record; the handshake waits its turn.
  const capped = linkWith({ rateKbps: 80, queueBytes: 3000 });
  const order = [];
  for (let i = 0; i < 8; i += 1) capped.link.push(RTP(1000, i), () => order.push(`rtp${i}`));
  capped.link.push(Buffer.concat([handshake, Buffer.alloc(996)]), () => order.push('handshake'));
  capped.clock.advance(2000);
  assert.ok(capped.link.stats().dropped.queue > 0);
  assert.equal(order[order.length - 1], 'handshake');
});

// --- the relay on real sockets -------------------------------------------------------------

function quietLog() {
  return { debug() {}, info() {}, warn() {}, error() {} };
}

async function udpSocket(address = '127.0.0.1') {
  const s = dgram.createSocket('udp4');
  await new Promise((r) => s.bind(0, address, r));
  return s;
}

test('the relay carries both directions, one back socket per client, and impairs each', { timeout: 20000 }, async (t) => {
  // A stand-in media server that answers every datagram with the same bytes.
  const server = await udpSocket();
  const seenFrom = new Set();
  let atServer = 0;
  server.on('message', (m, r) => {
    atServer += 1;
    seenFrom.add(r.port);
    server.send(m, r.port, r.address);
  });
  const relay = new UdpRelay({ address: '127.0.0.1', serverPort: server.address().port, allowed: ['127.0.0.1'], log: quietLog(), label: 't' });
  await relay.start();
  const clients = [await udpSocket(), await udpSocket()];
  t.after(() => { relay.close(); server.close(); for (const c of clients) c.close(); });
  const echoed = [[], []];
  clients.forEach((c, i) => c.on('message', (m) => echoed[i].push({ seq: m.readUInt16BE(2), at: performance.now() })));

  const send = async (count) => {
    for (let i = 0; i < count; i += 1) {
      clients[i % 2].send(RTP(200, i), relay.port, '127.0.0.1');
      if (i % 20 === 19) await new Promise((r) => setImmediate(r));
    }
  };

  await t.test('without a rule everything passes, each client answered on its own address', async () => {
    await send(40);
    await waitUntil(() => echoed[0].length === 20 && echoed[1].length === 20, 'echoes', 5000);
    assert.ok(echoed[0].every((e) => e.seq % 2 === 0) && echoed[1].every((e) => e.seq % 2 === 1));
    assert.equal(seenFrom.size, 2, 'the server sees two peers');
    const d = relay.describe();
    assert.deepEqual(d.clients.map((c) => c.via.split(':')[0]), ['127.0.0.1', '127.0.0.1']);
    assert.equal(d.up.passed, 40);
    assert.equal(d.down.passed, 40);
  });

  await t.test('loss one way, delay the other', async () => {
    relay.configure(I.normaliseRule({ up: { loss: 50, seed: 3 }, down: { delayMs: 80 } }));
    const before = { server: atServer, echoed: echoed[0].length + echoed[1].length };
    const start = performance.now();
    await send(200);
    await waitUntil(() => relay.describe().up.passed + relay.describe().up.dropped.loss === 240, 'all counted', 5000);
    const d = relay.describe();
    assert.ok(d.up.dropped.loss > 70 && d.up.dropped.loss < 130, JSON.stringify(d.up));
    await waitUntil(() => atServer - before.server === d.up.passed - 40, 'what passed reached the server', 5000);
    await waitUntil(() => echoed[0].length + echoed[1].length - before.echoed === d.up.passed - 40, 'echoes', 5000);
    const latest = echoed.flat().filter((e) => e.at >= start);
    assert.ok(latest.every((e) => e.at - start >= 79), 'every echo was held back 80 ms');
    assert.equal(relay.describe().down.delayed, d.up.passed - 40);
  });

  await t.test('a blackout one way drops everything that way', async () => {
    relay.configure(null);
    relay.blackout(300, 'down');
    const before = atServer;
    await send(20);
    await waitUntil(() => atServer - before === 20, 'at the server', 5000);
    await waitUntil(() => relay.describe().down.dropped.blackout === 20, 'dropped on the way back', 5000);
  });

  await t.test('datagrams from outside the allowed addresses are refused', async () => {
    const outsider = await udpSocket('127.0.0.5');
    t.after(() => outsider.close());
    outsider.send(RTP(100), relay.port, '127.0.0.1');
    await waitUntil(() => relay.describe().refused.datagramsIn === 1, 'refused', 5000);
    assert.equal(relay.describe().clients.length, 2);
  });
});
