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
//    The lowest such delay of the last 10 s is the empty-queue baseline; the lowest
//    queueing delay (delay above the baseline) seen in an update period tells whether a
//    standing queue builds up (jitter alone does not lift the lowest value).
// 2. Losses are the gaps in the video sequence numbers before any repair; a gap after
//    half a second without any packet is an outage (a blackout), not congestion, and
//    does not count.
// 3. At each update (the REMB period), with enough packets in it:
//      overuse   (loss > 10 %, or a standing queue of more than 40 ms):
//                estimate = max(0.85 × incoming rate, half the estimate)
//      normal    (loss < 2 % and a standing queue under 10 ms): estimate grows by 8 % a
//                second, up to the cap
//      otherwise hold.
//    Without enough packets (idle, a blackout) the estimate holds.
// The estimate starts at the cap: on a clean link it never stands in the way.

const OVERUSE_LOSS = 0.10;
const NORMAL_LOSS = 0.02;
const OVERUSE_QUEUE_MS = 40;
const NORMAL_QUEUE_MS = 10;
const INCREASE_PER_SECOND = 0.08;
const DECREASE_FACTOR = 0.85;
const BASELINE_WINDOW_MS = 10000;
const MIN_PACKETS = 20;
const OUTAGE_MS = 500;
const ABS_SEND_TIME_WRAP_MS = 64000; // 24 bits of 6.18 fixed-point seconds

function absSendTimeMs(payload) {
  if (!payload || payload.length < 3) return null;
  return (payload.readUIntBE(0, 3) * 1000) / (1 << 18);
}

class IncomingEstimator {
  // cap: the highest estimate (bit/s); floor: the lowest.
  constructor({ cap, floor = 0, now }) {
    this.cap = cap;
    this.floor = floor;
    this.estimate = cap;
    this.lastUpdate = now;
    this.period = { bytes: 0, packets: 0, lost: 0, minQueueMs: Infinity };
    this.lastSend = null; // unwrapped abs-send-time of the latest packet (ms)
    this.baselines = []; // [{at, minDelay}] one per second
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
  onPacket(bytes, at, absSendTime, missingBefore = 0) {
    if (missingBefore > 0 && this.lastArrival !== null && at - this.lastArrival < OUTAGE_MS) this.period.lost += missingBefore;
    this.lastArrival = at;
    this.period.bytes += bytes;
    this.period.packets += 1;
    const sent = absSendTimeMs(absSendTime);
    if (sent === null) return;
    let unwrapped = sent;
    if (this.lastSend !== null) {
      // The nearest value to the previous one, across the 64 s wrap.
      let delta = sent - (this.lastSend % ABS_SEND_TIME_WRAP_MS);
      if (delta < -ABS_SEND_TIME_WRAP_MS / 2) delta += ABS_SEND_TIME_WRAP_MS;
      else if (delta > ABS_SEND_TIME_WRAP_MS / 2) delta -= ABS_SEND_TIME_WRAP_MS;
      unwrapped = this.lastSend + delta;
    }
    this.lastSend = unwrapped;
    const delay = at - unwrapped;
    const second = Math.floor(at / 1000);
    const current = this.baselines[this.baselines.length - 1];
    if (current && current.second === second) current.minDelay = Math.min(current.minDelay, delay);
    else this.baselines.push({ second, at, minDelay: delay });
    while (this.baselines.length && at - this.baselines[0].at > BASELINE_WINDOW_MS) this.baselines.shift();
    const baseline = Math.min(...this.baselines.map((b) => b.minDelay));
    this.period.minQueueMs = Math.min(this.period.minQueueMs, delay - baseline);
  }

  // Closes the period that ends now; returns the estimate in bit/s.
  update(now) {
    const dt = Math.max(1, now - this.lastUpdate) / 1000;
    this.lastUpdate = now;
    const p = this.period;
    this.period = { bytes: 0, packets: 0, lost: 0, minQueueMs: Infinity };
    const incoming = (p.bytes * 8) / dt;
    const loss = p.packets + p.lost > 0 ? p.lost / (p.packets + p.lost) : 0;
    const queue = Number.isFinite(p.minQueueMs) ? p.minQueueMs : null;
    this.last = { incomingKbps: Math.round(incoming / 1000), lossPercent: Math.round(loss * 1000) / 10, queueMs: queue === null ? null : Math.round(queue) };
    if (p.packets < MIN_PACKETS) {
      this.state = 'hold';
    } else if (loss > OVERUSE_LOSS || (queue !== null && queue > OVERUSE_QUEUE_MS)) {
      this.state = 'decrease';
      this.estimate = Math.max(DECREASE_FACTOR * incoming, this.estimate / 2);
    } else if (loss < NORMAL_LOSS && (queue === null || queue < NORMAL_QUEUE_MS)) {
      this.state = 'increase';
      this.estimate *= 1 + INCREASE_PER_SECOND * dt;
    } else {
      this.state = 'hold';
    }
    this.estimate = Math.min(this.cap, Math.max(this.floor, this.estimate));
    return this.estimate;
  }

  describe() {
    return { bitrate: Math.round(this.estimate), state: this.state, ...this.last };
  }
}

module.exports = { IncomingEstimator, absSendTimeMs };
