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

test('heavy loss lowers it, a clean link lets it climb back by about 8 % a second', () => {
  const est = new IncomingEstimator({ cap: CAP, floor: 100000, now: 0 });
  const lossy = feed(est, { seconds: 2, kbps: 800, lost: (i) => i % 5 === 0 });
  assert.ok(lossy[1] < 800000, JSON.stringify(lossy));
  const low = lossy[1];
  const back = feed(est, { from: 2000, seconds: 5, kbps: 400 });
  assert.ok(back[4] > low * 1.3 && back[4] < low * 1.6, `${low} -> ${back}`);
  assert.equal(new IncomingEstimator({ cap: CAP, floor: 300000, now: 0 }).update(1000), CAP);
});

test('a subscriber\'s REMB limits fully for 5 s, then the limit rises by 8 % a second instead of vanishing', () => {
  const cases = [[0, 300000], [5000, 300000], [6000, 324000], [10000, 300000 * 1.08 ** 5], [30000, 300000 * 1.08 ** 25]];
  for (const [age, limit] of cases) assert.ok(Math.abs(subscriberLimit(300000, age) - limit) < 1, `${age} ms: ${subscriberLimit(300000, age)}`);
});
