'use strict';
// The media server's side of the impairment relays: one worker thread (relay-worker.js)
// runs every relay; this host opens, configures and closes them there and keeps the
// latest counters the worker reported (at most 50 ms old), so that describe() can answer
// at once.
//
// 1. open(options) starts the worker on first use and resolves to a handle once the
//    relay's port is bound: {port, configure(rule), blackout(ms, direction), close(),
//    describe()}.
// 2. stop() closes the worker; handles still held then do nothing.
// Runs on the media server's event loop; the worker never calls back into it except
// with the replies, counters and log lines it posts.

const path = require('path');
const { Worker } = require('worker_threads');

class RelayHost {
  constructor({ log }) {
    this.log = log;
    this.worker = null;
    this.nextId = 1;
    this.nextRef = 1;
    this.waiting = new Map(); // ref -> {resolve, reject}
    this.stats = new Map(); // relay id -> latest describe() of the worker
  }

  start() {
    if (this.worker) return this.worker;
    const worker = new Worker(path.join(__dirname, 'relay-worker.js'));
    // The relays' sockets live in the worker; it must not keep the process alive alone.
    worker.unref();
    worker.on('message', (m) => this.onMessage(m));
    worker.on('error', (e) => this.log.error('relay', `relay thread failed: ${e.stack || e.message}`));
    worker.on('exit', (code) => {
      if (this.worker === worker) this.worker = null;
      for (const w of this.waiting.values()) w.reject(new Error(`the relay thread ended (${code})`));
      this.waiting.clear();
    });
    this.worker = worker;
    return worker;
  }

  onMessage(m) {
    if (m.op === 'reply') {
      const w = this.waiting.get(m.ref);
      this.waiting.delete(m.ref);
      if (w) {
        if (m.error) w.reject(new Error(m.error));
        else w.resolve(m);
      }
    } else if (m.op === 'stats') {
      for (const [id, s] of Object.entries(m.stats)) if (this.stats.has(Number(id))) this.stats.set(Number(id), s);
    } else if (m.op === 'log' && typeof this.log[m.level] === 'function') {
      this.log[m.level](m.area, m.message);
    }
  }

  // options: {address, serverPort, allowed, portRange, label}
  async open(options) {
    const worker = this.start();
    const id = this.nextId++;
    const ref = this.nextRef++;
    this.stats.set(id, null);
    const reply = new Promise((resolve, reject) => this.waiting.set(ref, { resolve, reject }));
    worker.postMessage({ op: 'open', id, ref, options });
    let port;
    try {
      const answer = await reply;
      port = answer.port;
      if (this.stats.has(id)) this.stats.set(id, answer.stats);
    } catch (e) {
      this.stats.delete(id);
      throw e;
    }
    // What the worker said last, kept for a handle whose relay has closed.
    let lastStats = this.stats.get(id);
    const send = (message) => {
      if (this.worker && this.stats.has(id)) this.worker.postMessage({ ...message, id });
    };
    return {
      port,
      configure: (rule) => send({ op: 'configure', rule }),
      blackout: (ms, direction) => send({ op: 'blackout', ms, direction }),
      clearBlackout: () => send({ op: 'clearBlackout' }),
      close: () => {
        send({ op: 'close' });
        lastStats = this.stats.get(id) || lastStats;
        this.stats.delete(id);
      },
      describe: () => this.stats.get(id) || lastStats,
    };
  }

  async stop() {
    const worker = this.worker;
    this.worker = null;
    this.stats.clear();
    if (worker) await worker.terminate();
  }
}

module.exports = { RelayHost };
