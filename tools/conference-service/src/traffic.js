'use strict';
// A bounded record of everything clients sent (and what the service answered), exact
// texts included, so that tests can assert what reached the server. Read through the
// control channel only; the stderr log shows the same traffic with secrets masked.

const MAX_ENTRIES = 20000;

class Traffic {
  constructor(max = MAX_ENTRIES) {
    this.max = max;
    this.entries = [];
    this.seq = 0;
  }

  // entry: { channel: "rest"|"moderation"|"licode", dir: "in"|"out"|"event", conn, ... }
  add(entry) {
    const e = { seq: ++this.seq, time: Date.now(), ...entry };
    this.entries.push(e);
    if (this.entries.length > this.max) this.entries.splice(0, this.entries.length - this.max);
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

  clear() {
    this.entries = [];
  }
}

module.exports = { Traffic };
