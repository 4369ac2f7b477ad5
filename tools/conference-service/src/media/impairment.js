'use strict';
// Network impairment of one direction of a media connection, made in user space so that
// it works on any machine without root: the UDP relay (relay.js) pushes every datagram
// through a Link, and the Link drops, holds back or passes it.
//
// A datagram goes through these stages, in this order:
//   1. `packets: "rtp"` lets STUN and DTLS through untouched (only RTP/RTCP is impaired)
//   2. blackout            everything is dropped while a blackout lasts
// DTLS handshake records are never dropped (they are held back like the rest): the
// media server's DTLS stack does not recover from a lost handshake flight, as a
// production server would, and impairment must show the client's behaviour, not that.
//   3. random loss         `loss` percent, independently per datagram
//   4. burst loss          Gilbert–Elliott: a good and a bad state, `toBad`/`toGood` the
//                          percent chance per datagram of switching, `lossGood`/`lossBad`
//                          the loss percent in each state (mean loss
//                          toBad/(toBad+toGood) × lossBad when lossGood is 0, mean run of
//                          losses 100/toGood datagrams when lossBad is 100)
//   5. rate cap            token bucket of `rateKbps` with `burstBytes` depth; what cannot
//                          leave at once waits in a queue of at most `queueBytes`, the rest
//                          is dropped
//   6. delay and jitter    `delayMs` plus a uniform ±`jitterMs`; datagrams keep their order
//                          unless `reorder` is true
// Randomness comes from a seedable generator: with `seed` the same datagrams are lost in
// every run.
//
// Rules say which connections get which impairment: a selector (`room`, `connectionId`,
// `streamId`, `kind` "publish"/"subscribe", all optional; none = every connection) and the
// parameters of each direction, `up` (client to server) and `down` (server to client), or
// the same parameters for both given at the top level. A connection takes the most
// specific rule that matches it (connection id before stream id before room before kind),
// the later one when two are equally specific.
//
// Everything here is single-threaded on the event loop; the clock is injectable so that
// tests can run a Link on simulated time.

const crypto = require('crypto');

class ImpairmentError extends Error {}

const SELECTOR_KEYS = ['room', 'connectionId', 'streamId', 'kind'];
const PARAM_KEYS = ['loss', 'burst', 'delayMs', 'jitterMs', 'reorder', 'rateKbps', 'burstBytes', 'queueBytes', 'blackout', 'packets', 'seed'];
const MIN_BUCKET_BYTES = 1500;

// --- randomness --------------------------------------------------------------------------

// A small 32-bit generator (mulberry32): uniform numbers in [0, 1), the same sequence
// for the same seed.
function createRandom(seed) {
  let s = (seed === undefined || seed === null ? crypto.randomBytes(4).readUInt32BE(0) : Number(seed)) >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// --- rules -------------------------------------------------------------------------------

function isObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

function number(value, what, { min = 0, max = Infinity, integer = false } = {}) {
  if (typeof value !== 'number' || !Number.isFinite(value) || value < min || value > max || (integer && !Number.isInteger(value))) {
    const range = max === Infinity ? `>= ${min}` : `${min}..${max}`;
    throw new ImpairmentError(`${what} must be ${integer ? 'an integer' : 'a number'} ${range}`);
  }
  return value;
}

function unknownKeys(obj, allowed, where) {
  const extra = Object.keys(obj).filter((k) => !allowed.includes(k));
  if (extra.length) throw new ImpairmentError(`${where}: unknown member${extra.length > 1 ? 's' : ''} ${extra.join(', ')}`);
}

// Parameters of one direction, completed with defaults.
function normaliseParams(raw, where) {
  if (!isObject(raw)) throw new ImpairmentError(`${where} must be an object`);
  unknownKeys(raw, PARAM_KEYS, where);
  const p = {
    loss: raw.loss === undefined ? 0 : number(raw.loss, `${where}.loss (percent)`, { max: 100 }),
    burst: null,
    delayMs: raw.delayMs === undefined ? 0 : number(raw.delayMs, `${where}.delayMs`, { max: 60000 }),
    jitterMs: raw.jitterMs === undefined ? 0 : number(raw.jitterMs, `${where}.jitterMs`, { max: 60000 }),
    reorder: raw.reorder === undefined ? false : raw.reorder,
    rateKbps: raw.rateKbps === undefined ? 0 : number(raw.rateKbps, `${where}.rateKbps`),
    burstBytes: 0,
    queueBytes: 0,
    blackout: null,
    packets: raw.packets === undefined ? 'all' : raw.packets,
    seed: raw.seed === undefined || raw.seed === null ? null : number(raw.seed, `${where}.seed`, { max: 4294967295, integer: true }),
  };
  if (typeof p.reorder !== 'boolean') throw new ImpairmentError(`${where}.reorder must be true or false`);
  if (p.packets !== 'all' && p.packets !== 'rtp') throw new ImpairmentError(`${where}.packets must be "all" or "rtp"`);
  if (raw.burst !== undefined && raw.burst !== null) {
    const b = raw.burst;
    if (!isObject(b)) throw new ImpairmentError(`${where}.burst must be an object`);
    unknownKeys(b, ['toBad', 'toGood', 'lossBad', 'lossGood'], `${where}.burst`);
    p.burst = {
      toBad: number(b.toBad, `${where}.burst.toBad (percent)`, { max: 100 }),
      toGood: number(b.toGood, `${where}.burst.toGood (percent)`, { max: 100 }),
      lossBad: b.lossBad === undefined ? 100 : number(b.lossBad, `${where}.burst.lossBad (percent)`, { max: 100 }),
      lossGood: b.lossGood === undefined ? 0 : number(b.lossGood, `${where}.burst.lossGood (percent)`, { max: 100 }),
    };
    if (p.burst.toBad > 0 && p.burst.toGood === 0) throw new ImpairmentError(`${where}.burst.toGood must be above 0 (the bad state would never end)`);
  }
  if (p.rateKbps > 0) {
    const bytesPerMs = p.rateKbps / 8;
    p.burstBytes = raw.burstBytes === undefined
      ? Math.max(2 * MIN_BUCKET_BYTES, Math.round(bytesPerMs * 20))
      : number(raw.burstBytes, `${where}.burstBytes`, { min: MIN_BUCKET_BYTES, integer: true });
    p.queueBytes = raw.queueBytes === undefined
      ? Math.max(2 * MIN_BUCKET_BYTES, Math.round(bytesPerMs * 250))
      : number(raw.queueBytes, `${where}.queueBytes`, { integer: true });
  } else if (raw.burstBytes !== undefined || raw.queueBytes !== undefined) {
    throw new ImpairmentError(`${where}: burstBytes and queueBytes belong to a rate cap (rateKbps)`);
  }
  if (raw.blackout !== undefined && raw.blackout !== null) {
    const b = raw.blackout;
    if (!isObject(b)) throw new ImpairmentError(`${where}.blackout must be an object {ms, everyMs}`);
    unknownKeys(b, ['ms', 'everyMs'], `${where}.blackout`);
    p.blackout = { ms: number(b.ms, `${where}.blackout.ms`, { min: 1 }), everyMs: number(b.everyMs, `${where}.blackout.everyMs`, { min: 1 }) };
    if (p.blackout.everyMs <= p.blackout.ms) throw new ImpairmentError(`${where}.blackout.everyMs must be longer than blackout.ms`);
  }
  return p;
}

function isNoop(p) {
  return !p || (p.loss === 0 && !(p.burst && p.burst.toBad > 0) && p.delayMs === 0 && p.jitterMs === 0 && p.rateKbps === 0 && !p.blackout);
}

function normaliseSelector(raw, where) {
  const selector = {};
  for (const k of SELECTOR_KEYS) {
    if (raw[k] === undefined || raw[k] === null) continue;
    if (typeof raw[k] !== 'string' && typeof raw[k] !== 'number') throw new ImpairmentError(`${where}.${k} must be a string`);
    selector[k] = String(raw[k]);
    if (!selector[k]) throw new ImpairmentError(`${where}.${k} must not be empty`);
  }
  if (selector.kind !== undefined && selector.kind !== 'publish' && selector.kind !== 'subscribe') {
    throw new ImpairmentError(`${where}.kind must be "publish" or "subscribe"`);
  }
  return selector;
}

// A rule as given (selector, then `up`/`down` or parameters for both directions) ->
// {selector, up, down}; a direction without impairment is null.
function normaliseRule(raw, where = 'rule') {
  if (!isObject(raw)) throw new ImpairmentError(`${where} must be an object`);
  unknownKeys(raw, [...SELECTOR_KEYS, 'up', 'down', ...PARAM_KEYS], where);
  const selector = normaliseSelector(raw, where);
  const flat = Object.fromEntries(PARAM_KEYS.filter((k) => raw[k] !== undefined).map((k) => [k, raw[k]]));
  const perDirection = raw.up !== undefined || raw.down !== undefined;
  const onlySeed = Object.keys(flat).every((k) => k === 'seed');
  if (perDirection && !onlySeed) throw new ImpairmentError(`${where}: give the parameters either for both directions or under "up" and "down"`);
  const direction = (name) => {
    const given = perDirection ? raw[name] : flat;
    if (given === undefined || given === null) return null;
    const params = normaliseParams({ ...(flat.seed !== undefined ? { seed: flat.seed } : {}), ...given }, `${where}.${name}`);
    return isNoop(params) ? null : params;
  };
  return { selector, up: direction('up'), down: direction('down') };
}

function normaliseRules(list, where = 'media.sfu.impairment') {
  if (!Array.isArray(list)) throw new ImpairmentError(`${where} must be a list of rules`);
  return list.map((r, i) => normaliseRule(r, `${where}[${i}]`));
}

function sameSelector(a, b) {
  return SELECTOR_KEYS.every((k) => a[k] === b[k]);
}

// target: {room, connectionId, streamId, kind}
function selectorMatches(selector, target) {
  return SELECTOR_KEYS.every((k) => selector[k] === undefined || selector[k] === String(target[k]));
}

function specificity(selector) {
  return (selector.connectionId !== undefined ? 8 : 0) + (selector.streamId !== undefined ? 4 : 0)
    + (selector.room !== undefined ? 2 : 0) + (selector.kind !== undefined ? 1 : 0);
}

// The rule in force for a connection, or null.
function selectRule(rules, target) {
  let best = null;
  for (const rule of rules) {
    if (!selectorMatches(rule.selector, target)) continue;
    if (!best || specificity(rule.selector) >= specificity(best.selector)) best = rule;
  }
  return best;
}

// Rules as written back to the configuration: selector members, then `up`/`down`.
function ruleToJson(rule) {
  const out = { ...rule.selector };
  const compact = (p) => {
    if (!p) return null;
    const o = {};
    for (const k of PARAM_KEYS) {
      const v = p[k];
      if (v === null || v === false || v === 0 || (k === 'packets' && v === 'all')) continue;
      if ((k === 'burstBytes' || k === 'queueBytes') && !p.rateKbps) continue;
      o[k] = v;
    }
    return o;
  };
  if (rule.up) out.up = compact(rule.up);
  if (rule.down) out.down = compact(rule.down);
  return out;
}

// --- one direction -----------------------------------------------------------------------

const REAL_CLOCK = {
  now: () => performance.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (t) => clearTimeout(t),
};

// RFC 7983: RTP and RTCP start with 128..191; STUN with 0..3, DTLS with 20..63.
function isRtpOrRtcp(buf) {
  return buf.length > 0 && buf[0] >= 128 && buf[0] <= 191;
}

// DTLS records of the handshake: change_cipher_spec (20) and handshake (22).
function isDtlsHandshake(buf) {
  return buf.length > 0 && (buf[0] === 20 || buf[0] === 22);
}

function emptyCounters() {
  return { passed: 0, bytes: 0, delayed: 0, spared: 0, dropped: { loss: 0, burst: 0, blackout: 0, queue: 0 } };
}

class Link {
  constructor({ clock = REAL_CLOCK, seedSalt = 0 } = {}) {
    this.clock = clock;
    this.seedSalt = seedSalt >>> 0;
    this.params = null;
    this.random = createRandom();
    this.bad = false; // Gilbert–Elliott state
    this.blackoutUntil = -Infinity;
    this.periodStart = clock.now();
    this.counters = emptyCounters();
    this.queue = []; // [{buf, deliver, at}] waiting for tokens
    this.queueBytes = 0;
    this.tokens = 0;
    this.tokensAt = clock.now();
    this.queueTimer = null;
    this.line = []; // [{buf, deliver, at, due}] in delivery order
    this.lineTimer = null;
    this.lastDue = -Infinity;
    this.closed = false;
  }

  // params: normalised parameters or null (no impairment). Datagrams already queued or
  // delayed keep going.
  configure(params) {
    this.params = params;
    const seed = params && params.seed !== null ? (params.seed ^ this.seedSalt) >>> 0 : undefined;
    this.random = createRandom(seed);
    this.bad = false;
    this.periodStart = this.clock.now();
    if (params && params.rateKbps > 0) {
      this.tokens = Math.min(this.tokens, params.burstBytes);
      if (this.queue.length === 0) this.tokens = params.burstBytes;
    }
    this.tokensAt = this.clock.now();
    this.drainQueue();
  }

  blackout(ms) {
    this.blackoutUntil = Math.max(this.blackoutUntil, this.clock.now() + ms);
  }

  inBlackout(now) {
    if (now < this.blackoutUntil) return true;
    const b = this.params && this.params.blackout;
    return !!b && (now - this.periodStart) % b.everyMs < b.ms;
  }

  // Hands `buf` to `deliver(buf)` now, later or never.
  push(buf, deliver) {
    if (this.closed) return;
    const p = this.params;
    const now = this.clock.now();
    const blackedOut = this.inBlackout(now);
    if ((!p && !blackedOut) || (p && p.packets === 'rtp' && !isRtpOrRtcp(buf))) {
      if (p || blackedOut) this.counters.spared += 1;
      this.pass(buf, deliver, now, now);
      return;
    }
    if (isDtlsHandshake(buf)) {
      this.counters.spared += 1;
      if (p && p.rateKbps > 0) this.enqueue({ buf, deliver, at: now, keep: true });
      else this.delay({ buf, deliver, at: now });
      return;
    }
    if (blackedOut) {
      this.counters.dropped.blackout += 1;
      return;
    }
    if (p.loss > 0 && this.random() * 100 < p.loss) {
      this.counters.dropped.loss += 1;
      return;
    }
    if (p.burst && p.burst.toBad > 0) {
      if (this.random() * 100 < (this.bad ? p.burst.toGood : p.burst.toBad)) this.bad = !this.bad;
      const lossPercent = this.bad ? p.burst.lossBad : p.burst.lossGood;
      if (lossPercent > 0 && this.random() * 100 < lossPercent) {
        this.counters.dropped.burst += 1;
        return;
      }
    }
    if (p.rateKbps > 0) {
      this.enqueue({ buf, deliver, at: now });
      return;
    }
    this.delay({ buf, deliver, at: now });
  }

  // --- rate cap ---

  refill(now) {
    const p = this.params;
    if (!p || p.rateKbps <= 0) return;
    this.tokens = Math.min(p.burstBytes, this.tokens + (now - this.tokensAt) * (p.rateKbps / 8));
    this.tokensAt = now;
  }

  enqueue(item) {
    const p = this.params;
    if (!item.keep && this.queueBytes + item.buf.length > p.queueBytes && this.queue.length > 0) {
      this.counters.dropped.queue += 1;
      return;
    }
    this.queue.push(item);
    this.queueBytes += item.buf.length;
    this.drainQueue();
  }

  drainQueue() {
    if (this.queueTimer) {
      this.clock.clearTimeout(this.queueTimer);
      this.queueTimer = null;
    }
    const now = this.clock.now();
    const p = this.params;
    if (!p || p.rateKbps <= 0) {
      // The cap was lifted: what waited leaves now.
      for (const item of this.queue.splice(0)) this.delay(item, now);
      this.queueBytes = 0;
      return;
    }
    this.refill(now);
    while (this.queue.length) {
      const head = this.queue[0];
      const need = Math.min(head.buf.length, p.burstBytes);
      if (this.tokens < need) {
        const waitMs = (need - this.tokens) / (p.rateKbps / 8);
        this.queueTimer = this.clock.setTimeout(() => { this.queueTimer = null; this.drainQueue(); }, Math.max(1, Math.ceil(waitMs)));
        return;
      }
      this.tokens -= head.buf.length;
      this.queue.shift();
      this.queueBytes -= head.buf.length;
      this.delay(head, now);
    }
  }

  // --- delay and jitter ---

  delay(item, now = this.clock.now()) {
    const p = this.params;
    let due = now;
    if (p && (p.delayMs > 0 || p.jitterMs > 0)) {
      const jitter = p.jitterMs > 0 ? (this.random() * 2 - 1) * p.jitterMs : 0;
      due = now + Math.max(0, p.delayMs + jitter);
    }
    if (!(p && p.reorder)) {
      // In order: never before the datagram ahead of it.
      due = Math.max(due, this.lastDue);
      this.lastDue = due;
    }
    if (due <= now && (this.line.length === 0 || (p && p.reorder))) {
      this.pass(item.buf, item.deliver, item.at, now);
      return;
    }
    item.due = due;
    let i = this.line.length;
    while (i > 0 && this.line[i - 1].due > due) i -= 1;
    this.line.splice(i, 0, item);
    if (i === 0) this.armLine();
  }

  armLine() {
    if (this.lineTimer) this.clock.clearTimeout(this.lineTimer);
    this.lineTimer = null;
    if (!this.line.length) return;
    const wait = this.line[0].due - this.clock.now();
    this.lineTimer = this.clock.setTimeout(() => { this.lineTimer = null; this.flushLine(); }, Math.max(0, Math.ceil(wait)));
  }

  flushLine() {
    const now = this.clock.now();
    // Timers fire on whole milliseconds: anything due within the next half millisecond goes too.
    while (this.line.length && this.line[0].due <= now + 0.5) {
      const item = this.line.shift();
      this.pass(item.buf, item.deliver, item.at, now);
    }
    this.armLine();
  }

  pass(buf, deliver, at, now) {
    this.counters.passed += 1;
    this.counters.bytes += buf.length;
    if (now - at >= 1) this.counters.delayed += 1;
    try {
      deliver(buf);
    } catch (_) { /* a socket closing under us: the datagram is simply gone */ }
  }

  stats() {
    return {
      ...this.counters,
      dropped: { ...this.counters.dropped },
      inFlight: this.queue.length + this.line.length,
      blackout: this.inBlackout(this.clock.now()),
    };
  }

  close() {
    this.closed = true;
    if (this.queueTimer) this.clock.clearTimeout(this.queueTimer);
    if (this.lineTimer) this.clock.clearTimeout(this.lineTimer);
    this.queue = [];
    this.line = [];
    this.queueTimer = null;
    this.lineTimer = null;
  }
}

module.exports = {
  ImpairmentError,
  Link,
  createRandom,
  normaliseParams,
  normaliseRule,
  normaliseRules,
  normaliseSelector,
  selectRule,
  selectorMatches,
  sameSelector,
  ruleToJson,
  isRtpOrRtcp,
  isDtlsHandshake,
  SELECTOR_KEYS,
};
