'use strict';
// A bounded record of everything clients sent (and what the service answered), exact
// texts included, so that tests can assert what reached the server. Read through the
// control channel only; the stderr log shows the same traffic with secrets masked.
//
// The record is bounded in bytes, not in entries: a text or body longer than
// MAX_TEXT_BYTES keeps its head and is marked {truncated: true, length: <characters>},
// and the oldest entries go once the record holds more than MAX_RECORD_BYTES.

const MAX_RECORD_BYTES = 8 * 1024 * 1024;
const MAX_TEXT_BYTES = 64 * 1024;
const TRUNCATED_FIELDS = ['text', 'body'];

class Traffic {
  constructor({ maxBytes = MAX_RECORD_BYTES, maxTextBytes = MAX_TEXT_BYTES } = {}) {
    this.maxBytes = maxBytes;
    this.maxTextBytes = maxTextBytes;
    this.entries = [];
    this.sizes = [];
    this.bytes = 0;
    this.seq = 0;
  }

  // entry: { channel: "rest"|"moderation"|"licode", dir: "in"|"out"|"event", conn, ... }
  add(entry) {
    const e = { seq: ++this.seq, time: Date.now(), ...entry };
    for (const field of TRUNCATED_FIELDS) {
      const v = e[field];
      if (typeof v === 'string' && Buffer.byteLength(v) > this.maxTextBytes) {
        e[field] = Buffer.from(v).subarray(0, this.maxTextBytes).toString('utf8');
        e.truncated = true;
        e.length = v.length;
      }
    }
    const size = Buffer.byteLength(JSON.stringify(e));
    this.entries.push(e);
    this.sizes.push(size);
    this.bytes += size;
    let drop = 0;
    while (this.bytes > this.maxBytes && drop < this.entries.length - 1) {
      this.bytes -= this.sizes[drop];
      drop += 1;
    }
    if (drop) {
      this.entries.splice(0, drop);
      this.sizes.splice(0, drop);
    }
    return e;
  }

  query({ channel, dir, conn, participant, room, since } = {}) {
    const after = Number(since) || 0;
    return this.entries.filter((e) => e.seq > after
      && (!channel || e.channel === channel)
      && (!dir || e.dir === dir)
      && (!conn || e.conn === conn)
      && (!participant || e.participant === participant)
      && (!room || e.room === room));
  }

  stats() {
    return { entries: this.entries.length, bytes: this.bytes, maxBytes: this.maxBytes };
  }

  clear() {
    this.entries = [];
    this.sizes = [];
    this.bytes = 0;
  }
}

module.exports = { Traffic, MAX_RECORD_BYTES, MAX_TEXT_BYTES };
