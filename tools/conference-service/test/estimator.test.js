'use strict';
// The media server's estimate of a publisher's link, fed with synthetic arrivals: it
// stays at the cap on a clean link, falls below what a congested link carries, ignores
// jitter, moderate random loss and outages, and climbs back slowly.

const test = require('node:test');
const assert = require('node:assert/strict');
const { IncomingEstimator } = require('../src/media/estimator');
const { absSendTime } = require('../src/media/rtp');
const { subscriberLimit } = require('../src/media/sfu');

const CAP = 2000000;

// Feeds `seconds` of packets of 1000 bytes at `kbps`, with a one-way delay of
// delay(t) ms and every packet for which lost(i) is true missing; updates once a second.
function feed(est, { from = 0, seconds, kbps, delay = () => 20, lost = () => false, counter = { i: 0 } }) {
  const perSecond = Math.round((kbps * 1000) / 8 / 1000);
  const estimates = [];
  let missing = counter.missing || 0;
  for (let s = 0; s < seconds; s += 1) {
    for (let k = 0; k < perSecond; k += 1) {
      const sentAt = from + s * 1000 + (k * 1000) / perSecond;
      const i = counter.i++;
      if (lost(i)) {
        missing += 1;
        continue;
      }
      est.onPacket(1000, sentAt + delay(sentAt), absSendTime(sentAt + 5000), missing);
      missing = 0;
    }
    estimates.push(est.update(from + (s + 1) * 1000 + 20));
  }
  return estimates;
}

test('a clean link keeps the estimate at the cap', () => {
  const est = new IncomingEstimator({ cap: CAP, floor: 100000, now: 0 });
  const estimates = feed(est, { seconds: 10, kbps: 300 });
  assert.ok(estimates.every((e) => e === CAP), JSON.stringify(estimates));
  assert.equal(est.describe().state, 'increase');
});

test('a standing queue (a rate cap) brings the estimate below what the link carries', () => {
  const est = new IncomingEstimator({ cap: CAP, floor: 100000, now: 0 });
  feed(est, { seconds: 3, kbps: 600 });
  // The link now carries 600 kbit/s and the queue grows by 100 ms a second.
  const estimates = feed(est, { from: 3000, seconds: 3, kbps: 600, delay: (t) => 20 + (t - 3000) / 10 });
  assert.equal(est.describe().state, 'decrease');
  assert.ok(estimates[estimates.length - 1] <= 0.85 * 600000 + 1000, JSON.stringify(estimates));
  assert.ok(estimates[estimates.length - 1] >= 0.8 * 600000 * 0.85 * 0.85, JSON.stringify(estimates));
});

test('jitter alone, a few percent of random loss and an outage do not lower it', () => {
  const est = new IncomingEstimator({ cap: 1000000, floor: 100000, now: 0 });
  let seed = 7;
  const rand = () => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed / 2147483648; };
  const counter = { i: 0 };
  const jittered = feed(est, { seconds: 5, kbps: 500, delay: () => 100 + (rand() * 2 - 1) * 30, counter });
  assert.ok(jittered.every((e) => e === 1000000), `jitter: ${jittered}`);
  const lossy = feed(est, { from: 5000, seconds: 5, kbps: 500, lost: () => rand() < 0.03, counter });
  assert.ok(lossy.every((e) => e === 1000000), `3 % loss: ${lossy}`);
  // 2 s without any packet (a blackout), then a gap of 125 packets: an outage, not congestion.
  assert.equal(est.update(11000), 1000000);
  assert.equal(est.update(12000), 1000000);
  counter.missing = 125;
  const after = feed(est, { from: 12000, seconds: 2, kbps: 500, counter });
  assert.ok(after.every((e) => e === 1000000), `after the outage: ${after}`);
});

test('heavy loss lowers it; it grows back by 8 % a second, slowly near where the link gave out, and never far beyond what is sent', () => {
  const est = new IncomingEstimator({ cap: CAP, floor: 100000, now: 0 });
  // 20 % loss of 800 kbit/s: 0.85 × the 640 that arrive (at most halving at once).
  const steps = [
    [{ seconds: 2, kbps: 800, lost: (i) => i % 5 === 0 }, [1000000, 544000]],
    [{ seconds: 1, kbps: 300 }, [544000]], // 1.5 × 300 sent is below it: no growth
    [{ seconds: 3, kbps: 560 }, [587520, 607520, 627520]], // 8 %, then +20 kbit/s from 576
    [{ seconds: 2, kbps: 700 }, [647520, 667520]], // past 640 still slowly
    [{ seconds: 3, kbps: 720 }, [720922, 778595, 840883]], // 720 sent: the link carries more
  ];
  let from = 0;
  for (const [step, expected] of steps) {
    const got = feed(est, { ...step, from });
    from += step.seconds * 1000;
    assert.deepEqual(got.map(Math.round), expected, JSON.stringify(step));
  }
  assert.equal(new IncomingEstimator({ cap: CAP, floor: 300000, now: 0 }).update(1000), CAP);
});

// A publisher that sends `share` of what the last REMB allows (audio and headers take
// the rest of a real one's; taking effect after `lagMs`) through
// a `capKbps` link with a queue of `queueMs`: 1000-byte packets, simulated millisecond
// by millisecond, a REMB every second and at once when the estimator asks.
function closedLoop({ seconds, capKbps, queueMs, lagMs, share = 1 }) {
  const est = new IncomingEstimator({ cap: 1024000, floor: 100000, now: 0 });
  const rembs = [[-Infinity, 1024000]];
  const inFlight = []; // [arrival, sentAt, missingBefore]
  let linkFree = 0;
  let credit = 0;
  let missing = 0;
  const late = { dropped: 0, maxQueueMs: 0 };
  for (let now = 0; now < seconds * 1000; now += 1) {
    while (inFlight.length && inFlight[0][0] <= now) {
      const [arrival, sentAt, missingBefore] = inFlight.shift();
      if (est.onPacket(1000, arrival, absSendTime(sentAt + 5000), missingBefore)) rembs.push([now, est.estimate]);
    }
    if (now % 1000 === 999) rembs.push([now, est.update(now)]);
    const rate = rembs.filter(([at]) => at <= now - lagMs).pop()[1];
    credit += (share * rate) / 8 / 1000;
    for (; credit >= 1000; credit -= 1000) {
      const queue = Math.max(0, linkFree - now);
      if (queue + (1000 * 8) / capKbps > queueMs) {
        missing += 1;
        if (now > 5000) late.dropped += 1;
        continue;
      }
      linkFree = Math.max(linkFree, now) + (1000 * 8) / capKbps;
      if (now > 5000) late.maxQueueMs = Math.max(late.maxQueueMs, linkFree - now);
      inFlight.push([linkFree + 20, now, missing]);
      missing = 0;
    }
  }
  return { ...late, rembs };
}

test('under a rate cap the estimate settles near the link without overflowing its queue', () => {
  for (const [lagMs, share] of [[100, 1], [500, 1], [1000, 1], [1000, 0.85]]) {
    const { dropped, maxQueueMs, rembs } = closedLoop({ seconds: 40, capKbps: 600, queueMs: 250, lagMs, share });
    const settled = rembs.filter(([at]) => at > 5000).map(([, b]) => b);
    const trace = `lag ${lagMs} ms, ${share} of the REMB sent: ${settled.map((b) => Math.round(b / 1000)).join(' ')}`;
    assert.equal(dropped, 0, trace);
    assert.ok(maxQueueMs < 200, `${trace}; queue ${maxQueueMs} ms`);
    // What the publisher sends stays near the link.
    assert.ok(share * Math.min(...settled) > 400000 && share * Math.max(...settled) < 700000, trace);
  }
});

test('a step in the path\'s delay lowers the estimate at most once; a queue that keeps growing, again and again', () => {
  const cases = [
    // [delay(t) after 3 s, most decreases, fewest decreases]
    [() => 120, 1, 0],
    [(t) => 20 + (t - 3000) / 10, 10, 3],
  ];
  for (const [delay, most, fewest] of cases) {
    const est = new IncomingEstimator({ cap: 800000, floor: 100000, now: 0 });
    feed(est, { seconds: 3, kbps: 600 });
    const states = [];
    for (let s = 0; s < 8; s += 1) {
      feed(est, { from: 3000 + s * 1000, seconds: 1, kbps: 600, delay });
      states.push(est.describe().state);
    }
    const decreases = states.filter((x) => x === 'decrease').length;
    assert.ok(decreases <= most && decreases >= fewest, `${delay}: ${states}`);
  }
});

test('a subscriber\'s REMB limits fully for 5 s, then the limit rises by 8 % a second instead of vanishing', () => {
  const cases = [[0, 300000], [5000, 300000], [6000, 324000], [10000, 300000 * 1.08 ** 5], [30000, 300000 * 1.08 ** 25]];
  for (const [age, limit] of cases) assert.ok(Math.abs(subscriberLimit(300000, age) - limit) < 1, `${age} ms: ${subscriberLimit(300000, age)}`);
});
