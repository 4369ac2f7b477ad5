'use strict';
// Faults armed through the control channel and consumed by the servers when the
// matching situation comes up. A fault fires `count` times (default 1; -1 = until
// cleared).
//
// Kinds and where they apply:
//   delay        {channel, name, ms}   hold back the reply to a Licode event, a moderation
//                                      method or a REST path (name "*" = any)
//   ignore       {channel, name}       never reply to it
//   rejectJoin   {reason, message}     answer the next moderation "join-request" with "join-reject"
//   closeBeforeAccept {how, name}      close ("close", default) or drop ("drop") the next
//                                      moderation connection before the join is accepted:
//                                      at "open" (default) or on its "join-request"
//   rejectToken  {message}             refuse the next Licode "token"
//   restStatus   {name, status, body}  answer a REST path (name = path, "*" = any) with this status

const KINDS = new Set(['delay', 'ignore', 'rejectJoin', 'closeBeforeAccept', 'rejectToken', 'restStatus']);

class FaultError extends Error {}

class Faults {
  constructor() {
    this.items = [];
    this.nextId = 1;
  }

  add(spec) {
    if (!spec || typeof spec !== 'object') throw new FaultError('fault must be an object');
    if (!KINDS.has(spec.kind)) throw new FaultError(`unknown fault kind: ${spec.kind}`);
    const count = spec.count === undefined ? 1 : spec.count;
    if (!Number.isInteger(count) || count === 0 || count < -1) throw new FaultError('count must be a positive integer or -1');
    if (spec.kind === 'delay' && !(Number.isInteger(spec.ms) && spec.ms >= 0 && spec.ms <= 600000)) {
      throw new FaultError('delay needs "ms" between 0 and 600000');
    }
    if (['delay', 'ignore'].includes(spec.kind) && !['licode', 'moderation', 'rest'].includes(spec.channel)) {
      throw new FaultError('delay and ignore need "channel": licode, moderation or rest');
    }
    if (spec.kind === 'restStatus' && !(Number.isInteger(spec.status) && spec.status >= 100 && spec.status <= 599)) {
      throw new FaultError('restStatus needs an HTTP "status"');
    }
    const item = { ...spec, count, id: this.nextId++ };
    this.items.push(item);
    return item;
  }

  // Consumes and returns the first fault of `kind` matching channel and name, or null.
  take(kind, { channel, name } = {}) {
    const idx = this.items.findIndex((f) => f.kind === kind
      && (f.channel === undefined || channel === undefined || f.channel === channel)
      && (f.name === undefined || f.name === '*' || name === undefined || f.name === name));
    if (idx < 0) return null;
    const f = this.items[idx];
    if (f.count > 0) {
      f.count -= 1;
      if (f.count === 0) this.items.splice(idx, 1);
    }
    return f;
  }

  remove(id) {
    const before = this.items.length;
    this.items = this.items.filter((f) => f.id !== id);
    return this.items.length !== before;
  }

  clear() {
    this.items = [];
  }

  list() {
    return this.items.map((f) => ({ ...f }));
  }
}

// Runs `reply` now, later, or never, as the armed delay/ignore faults say.
function withReplyFaults(faults, channel, name, reply, log) {
  if (faults.take('ignore', { channel, name })) {
    log.info('faults', `not replying to ${channel} ${name}`);
    return;
  }
  const delay = faults.take('delay', { channel, name });
  if (delay) {
    log.info('faults', `delaying reply to ${channel} ${name} by ${delay.ms} ms`);
    setTimeout(reply, delay.ms);
    return;
  }
  reply();
}

module.exports = { Faults, FaultError, withReplyFaults };
