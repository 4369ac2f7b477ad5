'use strict';
// The media server's own estimate of what a publisher's link to it can carry.
//
// Forwarding is hop by hop: the server repairs losses on the publisher's link with NACK
// and writes abs-send-time afresh for each subscriber, so a subscriber sees neither the
// losses nor the queueing on the publisher's link. Only the server can, and its REMB to
// the publisher takes this estimate into account (sfu.js: the lowest of this estimate,
// the subscribers' fresh REMBs and the publication's cap).
//
// 1. Every packet from the publisher counts towards the incoming rate; with
//    abs-send-time, arrival minus send time gives the one-way delay up to a constant.
//    The lowest such delay of the last 10 s is the empty-queue baseline, and the delay
//    above it is the queue. The lowest queue of each quarter second is kept: jitter does
//    not lift the lowest value, a queue that builds up does.
// 2. Losses are the gaps in the video sequence numbers before any repair; a gap after
//    half a second without any packet is an outage (a blackout), not congestion, and
//    does not count.
// 3. A queue over 40 ms that grew by 15 ms or more in the last 750 ms is overuse, found
//    as the quarter second ends rather than at the next REMB, so that the publisher hears
//    of it before the link's queue overflows (onPacket's result asks for a REMB at once):
//      estimate = max(0.85 × the incoming rate of the last 500 ms, half the estimate)
//    at most every 500 ms. A queue that stands still, as after a step in the path's
//    delay, is not overuse.
// 4. At each update (the REMB period), with enough packets in it:
//      loss > 10 %:                   the same decrease, from the period's incoming rate
//      loss < 2 % and every quarter's lowest queue under 10 ms: growth; else hold.
//    Growth is 8 % a second; but from 90 % of the incoming rate at the last decrease
//    (where the link gave out) it is 20 kbit/s a second, so that the estimate approaches
//    the link and passes it slowly rather than overshooting it by 8 % a second, until
//    the publisher sends 10 % more than that rate (the link carries more now). It grows
//    to no more than 1.5 × what the publisher sends, since an unused estimate says
//    nothing of the link. Without enough packets (idle, a blackout) it holds.
// The estimate starts at the cap: on a clean link it never stands in the way.

const OVERUSE_LOSS = 0.10;
const NORMAL_LOSS = 0.02;
const OVERUSE_QUEUE_MS = 40;
const RISING_QUEUE_MS = 15;
const NORMAL_QUEUE_MS = 10;
const BIN_MS = 250;
const RISE_BINS = 3; // the growth is measured against the bin 750 ms earlier
const INCREASE_PER_SECOND = 0.08;
const NEAR_LINK = 0.1;
const ADDITIVE_BPS_PER_SECOND = 20000;
const MAX_OVER_INCOMING = 1.5;
const DECREASE_FACTOR = 0.85;
const DECREASE_GAP_MS = 500;
const RATE_WINDOW_MS = 500;
const BASELINE_WINDOW_MS = 10000;
const MIN_PACKETS = 20;
const OUTAGE_MS = 500;
const ABS_SEND_TIME_WRAP_MS = 64000; // 24 bits of 6.18 fixed-point seconds

function absSendTimeMs(payload) {
  if (!payload || payload.length < 3) return null;
  return (payload.readUIntBE(0, 3) * 1000) / (1 << 18);
}

function newPeriod() {
  return { bytes: 0, packets: 0, lost: 0, maxQueueMs: null, decreased: false };
}

class IncomingEstimator {
  // cap: the highest estimate (bit/s); floor: the lowest.
  constructor({ cap, floor = 0, now }) {
    this.cap = cap;
    this.floor = floor;
    this.estimate = cap;
    this.lastUpdate = now;
    this.period = newPeriod();
    this.lastSend = null; // unwrapped abs-send-time of the latest packet (ms)
    this.baselines = []; // [{second, at, minDelay}] one per second
    this.bins = []; // [{bin, minQueue}] the lowest queue of each quarter second
    this.arrivals = []; // [[at, bytes]] of the last RATE_WINDOW_MS
    this.link = null; // incoming rate at the last decrease (bit/s)
    this.lastDecrease = -Infinity;
    this.state = 'start';
    this.lastArrival = null;
    this.last = { incomingKbps: 0, lossPercent: 0, queueMs: null };
  }

  setCap(cap) {
    this.cap = cap;
    this.estimate = Math.min(this.estimate, cap);
  }

  // One packet from the publisher: its size, arrival time, its abs-send-time value (the
  // extension's 3 bytes) or null, and how many packets its arrival shows to be missing.
  // True when the estimate has just been lowered: the publisher should hear it now.
  onPacket(bytes, at, absSendTime, missingBefore = 0) {
    if (missingBefore > 0 && this.lastArrival !== null && at - this.lastArrival < OUTAGE_MS) this.period.lost += missingBefore;
    this.lastArrival = at;
    this.period.bytes += bytes;
    this.period.packets += 1;
    this.arrivals.push([at, bytes]);
    while (at - this.arrivals[0][0] > RATE_WINDOW_MS) this.arrivals.shift();
    const sent = absSendTimeMs(absSendTime);
    if (sent === null) return false;
    return this.binQueue(at, this.queueOf(at, this.unwrap(sent))) && this.overuse(at);
  }

  // The nearest value to the previous send time, across the 64 s wrap.
  unwrap(sent) {
    if (this.lastSend === null) {
      this.lastSend = sent;
      return sent;
    }
    let delta = sent - (this.lastSend % ABS_SEND_TIME_WRAP_MS);
    if (delta < -ABS_SEND_TIME_WRAP_MS / 2) delta += ABS_SEND_TIME_WRAP_MS;
    else if (delta > ABS_SEND_TIME_WRAP_MS / 2) delta -= ABS_SEND_TIME_WRAP_MS;
    this.lastSend += delta;
    return this.lastSend;
  }

  // The packet's delay above the lowest delay of the last 10 s.
  queueOf(at, sent) {
    const delay = at - sent;
    const second = Math.floor(at / 1000);
    const current = this.baselines[this.baselines.length - 1];
    if (current && current.second === second) current.minDelay = Math.min(current.minDelay, delay);
    else this.baselines.push({ second, at, minDelay: delay });
    while (at - this.baselines[0].at > BASELINE_WINDOW_MS) this.baselines.shift();
    let baseline = Infinity;
    for (const b of this.baselines) baseline = Math.min(baseline, b.minDelay);
    return delay - baseline;
  }

  // Keeps the lowest queue of each quarter second; true when a quarter has just ended.
  binQueue(at, queue) {
    const bin = Math.floor(at / BIN_MS);
    const current = this.bins[this.bins.length - 1];
    if (current && bin <= current.bin) {
      current.minQueue = Math.min(current.minQueue, queue);
      return false;
    }
    if (current) this.period.maxQueueMs = Math.max(this.period.maxQueueMs ?? 0, current.minQueue);
    this.bins.push({ bin, minQueue: queue });
    if (this.bins.length > RISE_BINS + 2) this.bins.shift();
    return this.bins.length > 1;
  }

  // Overuse: the quarter that just ended held a queue that is long and still growing.
  overuse(at) {
    const ended = this.bins[this.bins.length - 2];
    const earlier = this.bins.find((b) => b.bin === ended.bin - RISE_BINS);
    if (!earlier || ended.minQueue <= OVERUSE_QUEUE_MS || ended.minQueue - earlier.minQueue < RISING_QUEUE_MS) return false;
    if (at - this.lastDecrease < DECREASE_GAP_MS) return false;
    const incoming = (this.arrivals.reduce((sum, [, bytes]) => sum + bytes, 0) * 8 * 1000) / RATE_WINDOW_MS;
    this.decrease(incoming, at);
    return true;
  }

  decrease(incoming, at) {
    this.link = incoming;
    this.lastDecrease = at;
    this.period.decreased = true;
    this.estimate = this.bounded(Math.min(this.estimate, Math.max(DECREASE_FACTOR * incoming, this.estimate / 2)));
  }

  grow(incoming, dt) {
    if (this.link !== null && incoming > (1 + NEAR_LINK) * this.link) this.link = null; // it carries more now
    const nearLink = this.link !== null && this.estimate > (1 - NEAR_LINK) * this.link;
    const grown = nearLink ? this.estimate + ADDITIVE_BPS_PER_SECOND * dt : this.estimate * (1 + INCREASE_PER_SECOND * dt);
    this.estimate = this.bounded(Math.max(this.estimate, Math.min(grown, MAX_OVER_INCOMING * incoming)));
  }

  bounded(estimate) {
    return Math.min(this.cap, Math.max(this.floor, estimate));
  }

  // Closes the period that ends now; returns the estimate in bit/s.
  update(now) {
    const dt = Math.max(1, now - this.lastUpdate) / 1000;
    this.lastUpdate = now;
    const p = this.period;
    this.period = newPeriod();
    const incoming = (p.bytes * 8) / dt;
    const loss = p.packets + p.lost > 0 ? p.lost / (p.packets + p.lost) : 0;
    this.last = { incomingKbps: Math.round(incoming / 1000), lossPercent: Math.round(loss * 1000) / 10, queueMs: p.maxQueueMs === null ? null : Math.round(p.maxQueueMs) };
    if (p.packets < MIN_PACKETS) {
      this.state = 'hold';
    } else if (loss > OVERUSE_LOSS) {
      this.state = 'decrease';
      this.decrease(incoming, now);
    } else if (p.decreased) {
      this.state = 'decrease';
    } else if (loss < NORMAL_LOSS && (p.maxQueueMs === null || p.maxQueueMs < NORMAL_QUEUE_MS)) {
      this.state = 'increase';
      this.grow(incoming, dt);
    } else {
      this.state = 'hold';
    }
    this.estimate = this.bounded(this.estimate);
    return this.estimate;
  }

  describe() {
    return { bitrate: Math.round(this.estimate), state: this.state, ...this.last };
  }
}

module.exports = { IncomingEstimator, absSendTimeMs };
