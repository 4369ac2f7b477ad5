'use strict';
// Retransmission state of the media server, as a production forwarding server keeps it:
//
// - PacketHistory: the video packets received from a publisher in the last second, by
//   sequence number; a subscriber's NACK is answered from here (RTX when the subscriber
//   negotiated it, the original packet again otherwise).
// - LossTracker: the receiving side towards the publisher. A gap in the publisher's
//   sequence numbers marks the missing ones; they are asked for with NACK at once, and
//   again after about one and a half round trips, a few times, until they arrive or
//   are too old to matter. The round trip is learnt from how long the first request for
//   a packet took to be answered. A gap too large to repair (a blackout) is not asked
//   for: the subscribers' key-frame requests recover from it.
// Both are plain data structures driven by the caller's clock (milliseconds).

const { seqDiff, seqAdd } = require('./rtp');

const DEFAULTS = {
  historySize: 2048, // packets (a power of two)
  maxAgeMs: 1000, // older packets are not resent and not asked for
  maxGap: 250, // a larger gap is not asked for
  maxTries: 6,
  minRetryMs: 15,
  initialRttMs: 40,
};

class PacketHistory {
  constructor({ size = DEFAULTS.historySize, maxAgeMs = DEFAULTS.maxAgeMs } = {}) {
    this.size = size;
    this.maxAgeMs = maxAgeMs;
    this.slots = new Array(size).fill(null);
  }

  put(seq, packet, at) {
    this.slots[seq & (this.size - 1)] = { seq, packet, at };
  }

  get(seq, now) {
    const e = this.slots[seq & (this.size - 1)];
    return e && e.seq === seq && now - e.at <= this.maxAgeMs ? e.packet : null;
  }
}

class LossTracker {
  constructor(options = {}) {
    this.o = { ...DEFAULTS, ...options };
    this.highest = null;
    this.missing = new Map(); // seq -> {since, tries, lastAt}
    this.rttMs = this.o.initialRttMs;
    this.lastGap = 0; // packets found missing by the latest packet
    this.counters = { requested: 0, recovered: 0, gaveUp: 0, late: 0, skipped: 0 };
  }

  // A packet that was not a duplicate arrived: "new", "recovered" (it was missing) or
  // "late" (older than the newest, never marked missing).
  onPacket(seq, now) {
    this.lastGap = 0;
    if (this.highest === null) {
      this.highest = seq;
      return 'new';
    }
    const d = seqDiff(seq, this.highest);
    if (d > 0) {
      this.lastGap = d - 1;
      if (d - 1 > this.o.maxGap) {
        this.counters.skipped += d - 1;
        this.missing.clear();
      } else {
        for (let i = 1; i < d; i += 1) this.missing.set(seqAdd(this.highest, i), { since: now, tries: 0, lastAt: -Infinity });
      }
      this.highest = seq;
      return 'new';
    }
    const entry = this.missing.get(seq);
    if (!entry) {
      this.counters.late += 1;
      return 'late';
    }
    this.missing.delete(seq);
    this.counters.recovered += 1;
    if (entry.tries === 1) this.rttMs = 0.875 * this.rttMs + 0.125 * (now - entry.lastAt);
    return 'recovered';
  }

  retryMs() {
    return Math.max(this.o.minRetryMs, 1.5 * this.rttMs);
  }

  // The sequence numbers to ask for now; each is counted as asked.
  due(now) {
    const out = [];
    const retry = this.retryMs();
    for (const [seq, e] of this.missing) {
      if (e.tries >= this.o.maxTries || now - e.since > this.o.maxAgeMs) {
        this.missing.delete(seq);
        this.counters.gaveUp += 1;
        continue;
      }
      if (now - e.lastAt >= retry) {
        e.tries += 1;
        e.lastAt = now;
        out.push(seq);
      }
    }
    this.counters.requested += out.length;
    return out;
  }

  // A subscriber asks for `seq`: true when it is still missing here (and will be asked
  // for again as soon as a retry is allowed).
  isMissing(seq) {
    return this.missing.has(seq);
  }

  // When the next request may fall due, or null when nothing is missing.
  nextDueIn(now) {
    if (!this.missing.size) return null;
    const retry = this.retryMs();
    let soonest = Infinity;
    for (const e of this.missing.values()) soonest = Math.min(soonest, e.lastAt + retry - now, e.since + this.o.maxAgeMs - now);
    return Math.max(0, soonest);
  }

  stats() {
    return { ...this.counters, missing: this.missing.size, rttMs: Math.round(this.rttMs * 10) / 10 };
  }
}

module.exports = { PacketHistory, LossTracker, RETRANSMISSION_DEFAULTS: DEFAULTS };
