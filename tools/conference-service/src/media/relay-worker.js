'use strict';
// The impairment relays run here, on a thread of their own, so that they behave like a
// network: a datagram passes at once however busy the media server's event loop is (a
// relay that waited for the media server would spread out every burst it forwards, and
// the subscribers' delay-based estimators would read that as congestion).
//
// Messages from the host (relay-host.js), each {op, id, ...}:
//   open {options}          -> {op: "reply", ref, port} or {op: "reply", ref, error}
//   configure {rule}        impairment rule (impairment.js) or null
//   blackout {ms, direction}
//   clearBlackout
//   close
// Every 50 ms, while relays exist, the worker posts {op: "stats", stats: {id: describe()}},
// and {op: "log", level, area, message} for its log lines.

const { parentPort } = require('worker_threads');
const { UdpRelay } = require('./relay');

const STATS_MS = 50;
const relays = new Map();

function post(message) {
  parentPort.postMessage(message);
}

const log = Object.fromEntries(['debug', 'info', 'warn', 'error'].map((level) => [level, (area, message) => post({ op: 'log', level, area, message: String(message) })]));

function snapshot() {
  post({ op: 'stats', stats: Object.fromEntries([...relays].map(([id, r]) => [id, r.describe()])) });
}

setInterval(() => {
  if (relays.size) snapshot();
}, STATS_MS);

parentPort.on('message', (m) => {
  const relay = relays.get(m.id);
  switch (m.op) {
    case 'open': {
      const r = new UdpRelay({ ...m.options, log });
      relays.set(m.id, r);
      r.start().then(
        (port) => {
          post({ op: 'reply', ref: m.ref, port, stats: r.describe() });
        },
        (e) => {
          relays.delete(m.id);
          r.close();
          post({ op: 'reply', ref: m.ref, error: e.message });
        },
      );
      break;
    }
    case 'configure':
      if (relay) relay.configure(m.rule);
      snapshot();
      break;
    case 'blackout':
      if (relay) relay.blackout(m.ms, m.direction);
      snapshot();
      break;
    case 'clearBlackout':
      if (relay) relay.clearBlackout();
      snapshot();
      break;
    case 'close':
      if (relay) relay.close();
      relays.delete(m.id);
      break;
    default:
      log.warn('relay', `unknown message ${m.op}`);
  }
});
