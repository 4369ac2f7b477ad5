'use strict';
// Clients that speak the wire formats exactly as the SDK does, on top of `ws`, so that
// tests control every byte: a raw Engine.IO 3 / Socket.IO Licode client and a moderation
// client. Every wait has a time limit and fails with what was received so far.

const fs = require('fs');
const WebSocket = require('ws');

const WAIT_MS = 5000;

class Inbox {
  constructor() {
    this.items = [];
    this.waiters = [];
    this.closed = null;
  }

  push(item) {
    this.items.push(item);
    for (const w of [...this.waiters]) this.tryResolve(w);
  }

  close(info) {
    this.closed = info;
    for (const w of [...this.waiters]) {
      if (w.onClose) {
        this.waiters.splice(this.waiters.indexOf(w), 1);
        clearTimeout(w.timer);
        w.resolve(info);
      }
    }
  }

  tryResolve(w) {
    const idx = this.items.findIndex(w.pred);
    if (idx < 0) return false;
    const [item] = this.items.splice(idx, 1);
    this.waiters.splice(this.waiters.indexOf(w), 1);
    clearTimeout(w.timer);
    w.resolve(item);
    return true;
  }

  // Takes (removes) the first item matching `pred`, waiting for it if needed.
  take(pred, what, timeoutMs = WAIT_MS) {
    return new Promise((resolve, reject) => {
      const w = { pred, resolve };
      this.waiters.push(w);
      if (this.tryResolve(w)) return;
      w.timer = setTimeout(() => {
        this.waiters.splice(this.waiters.indexOf(w), 1);
        reject(new Error(`timed out after ${timeoutMs} ms waiting for ${what}; pending: ${JSON.stringify(this.items).slice(0, 2000)}`));
      }, timeoutMs);
    });
  }

  // Resolves when the connection closes.
  closedWithin(timeoutMs = WAIT_MS) {
    if (this.closed) return Promise.resolve(this.closed);
    return new Promise((resolve, reject) => {
      const w = { pred: () => false, resolve, onClose: true };
      this.waiters.push(w);
      w.timer = setTimeout(() => {
        this.waiters.splice(this.waiters.indexOf(w), 1);
        reject(new Error(`connection still open after ${timeoutMs} ms`));
      }, timeoutMs);
    });
  }

  // Asserts that nothing matching `pred` arrives within `ms`.
  async none(pred, ms = 200) {
    await new Promise((r) => setTimeout(r, ms));
    const hit = this.items.find(pred);
    if (hit) throw new Error(`unexpected message: ${JSON.stringify(hit)}`);
  }
}

function openSocket(url, ca) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url, { ca: fs.readFileSync(ca), perMessageDeflate: false });
    const inbox = new Inbox();
    ws.on('message', (data) => inbox.push(data.toString('utf8')));
    ws.on('close', (code) => inbox.close({ code }));
    ws.on('error', (e) => {
      if (ws.readyState !== WebSocket.OPEN) reject(e);
      inbox.close({ error: e.message });
    });
    ws.once('open', () => resolve({ ws, inbox }));
  });
}

// Licode signalling as the SDK writes it: "42<n>[...]" requests, "43<n>[...]" replies.
class LicodeClient {
  static async connect(svc, query = '') {
    const { ws, inbox } = await openSocket(`wss://${svc.host}/socket.io/?EIO=3&transport=websocket${query}`, svc.ca);
    const c = new LicodeClient(ws, inbox);
    const open = await inbox.take((t) => t.startsWith('0{'), 'Engine.IO open packet');
    c.open = JSON.parse(open.slice(1));
    await inbox.take((t) => t === '40', 'Socket.IO connect "40"');
    return c;
  }

  constructor(ws, inbox) {
    this.ws = ws;
    this.inbox = inbox;
    this.nextId = 0;
    this.gd = 0;
    this.withAck = false;
  }

  send(text) {
    this.ws.send(text);
  }

  // A request with a request number; in the socketgd scheme the payload is wrapped.
  request(name, payload, { addNull = true, integer } = {}) {
    const n = this.nextId++;
    let arr;
    if (this.withAck) {
      const wrapper = { socketgd: this.gd++ };
      if (integer !== undefined) wrapper.msg = integer;
      else if (payload !== undefined) wrapper.msg = { options: payload };
      arr = [name, wrapper];
    } else {
      arr = [name];
      if (integer !== undefined) arr.push(integer);
      else if (payload !== undefined) arr.push(payload);
      if (addNull) arr.push(null);
    }
    this.send(`42${n}${JSON.stringify(arr)}`);
    return n;
  }

  async reply(n, timeoutMs) {
    const prefix = `43${n}[`;
    const text = await this.inbox.take((t) => t.startsWith(prefix), `reply ${prefix}`, timeoutMs);
    return JSON.parse(text.slice(prefix.length - 1));
  }

  // Next event `name`; returns [payload, socketgd] (socketgd undefined in plain framing).
  async event(name, pred = () => true, timeoutMs) {
    const text = await this.inbox.take((t) => {
      if (!t.startsWith('42[')) return false;
      try {
        const arr = JSON.parse(t.slice(2));
        return arr[0] === name && pred(this.unwrap(arr)[0]);
      } catch (_) {
        return false;
      }
    }, `event ${name}`, timeoutMs);
    return this.unwrap(JSON.parse(text.slice(2)));
  }

  unwrap(arr) {
    const body = arr[1];
    if (arr[0] !== 'socketgd_ack' && body && typeof body === 'object' && 'socketgd' in body) return [body.msg, body.socketgd];
    return [body, undefined];
  }

  // The SDK's first request: 42<n>["token",{"token":{...}}], no trailing null.
  join(token) {
    return this.request('token', { token }, { addNull: false });
  }

  close() {
    this.ws.close(1000);
  }
}

class ModerationClient {
  static async connect(svc, query) {
    const { ws, inbox } = await openSocket(`wss://${svc.host}/socket/moderation?${query}`, svc.ca);
    return new ModerationClient(ws, inbox);
  }

  constructor(ws, inbox) {
    this.ws = ws;
    this.inbox = inbox;
    this.token = '';
  }

  send(method, params = {}, token = this.token) {
    this.ws.send(JSON.stringify({ type: 'web', token, data: { method, params } }));
  }

  async next(method, pred = () => true, timeoutMs) {
    const text = await this.inbox.take((t) => {
      try {
        const m = JSON.parse(t);
        return m.data && m.data.method === method && pred(m.data.params);
      } catch (_) {
        return false;
      }
    }, `moderation ${method}`, timeoutMs);
    return JSON.parse(text).data.params;
  }

  async none(method, ms) {
    await this.inbox.none((t) => {
      try { return JSON.parse(t).data.method === method; } catch (_) { return false; }
    }, ms);
  }

  close() {
    this.ws.close(1000);
  }
}

// Polls `check` (async, truthy when done) until it holds or the time is up.
async function waitUntil(check, what, timeoutMs = WAIT_MS, stepMs = 20) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out after ${timeoutMs} ms waiting until ${what}`);
    await new Promise((r) => setTimeout(r, stepMs));
  }
}

function decodeNuveId(nuveId) {
  return JSON.parse(Buffer.from(nuveId, 'base64').toString('utf8'));
}

module.exports = { LicodeClient, ModerationClient, Inbox, decodeNuveId, waitUntil, WAIT_MS };
