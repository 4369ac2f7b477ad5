'use strict';
// The UDP relay in front of one media connection, where network impairment happens.
//
//   client ──► front socket (the port in the server's SDP) ──up link──► back socket ──► media server
//   client ◄── front socket ◄──down link── back socket ◄── media server
//
// 1. The media server's candidates name the relay's front port, so every datagram of the
//    connection (STUN, DTLS, RTP, RTCP) passes through here.
// 2. Each client address that sends to the front port gets its own back socket, so the
//    media server (ICE-lite, learning its peers from their checks) sees one distinct peer
//    per client address and answers it there; answers go back out of the front port to
//    that client address.
// 3. Each direction runs through a Link (impairment.js) that drops, holds back or passes
//    datagrams and counts what it did.
// Datagrams from addresses outside the allowed ones are refused at the front, and the back
// sockets take datagrams only from the media server's own socket.
//
// Everything runs on the event loop of the relay thread (relay-worker.js); close()
// releases every socket and timer.

const dgram = require('dgram');
const { Link } = require('./impairment');
const { addressAllowed } = require('./sfu-sdp');

const MAX_CLIENTS = 4;
// Datagrams kept for a client while its socket towards the media server is being bound.
const MAX_PENDING = 256;
// Salts the seeded generator of the down link, so that the two directions of one rule
// do not lose the same datagrams.
const DOWN_SEED_SALT = 0x9e3779b9;

function bindSocket(socket, address, port) {
  return new Promise((resolve, reject) => {
    const onError = (e) => reject(e);
    socket.once('error', onError);
    socket.bind({ address, port, exclusive: true }, () => {
      socket.off('error', onError);
      resolve();
    });
  });
}

// Binds a new UDP socket on `address`, in `portRange` [min, max] when given.
async function openSocket(address, portRange) {
  if (!Array.isArray(portRange)) {
    const socket = dgram.createSocket('udp4');
    await bindSocket(socket, address, 0);
    return socket;
  }
  const [min, max] = portRange;
  const span = max - min + 1;
  const start = Math.floor(Math.random() * span);
  for (let i = 0; i < span; i += 1) {
    const socket = dgram.createSocket('udp4');
    try {
      await bindSocket(socket, address, min + ((start + i) % span));
      return socket;
    } catch (e) {
      socket.close();
      if (e.code !== 'EADDRINUSE') throw e;
    }
  }
  throw new Error(`no free UDP port in ${min}..${max}`);
}

class UdpRelay {
  // address: the local address of the relay and of the media server; serverPort: the
  // media server's UDP port; allowed: addresses (IPv4 or CIDR) clients may send from.
  constructor({ address, serverPort, allowed, portRange = null, log, label, clock }) {
    this.address = address;
    this.serverPort = serverPort;
    this.allowed = allowed;
    this.portRange = portRange;
    this.log = log;
    this.label = label;
    this.up = new Link({ clock });
    this.down = new Link({ clock, seedSalt: DOWN_SEED_SALT });
    this.clients = new Map(); // "addr:port" -> {address, port, back, bound, pending}
    this.front = null;
    this.refused = { clients: 0, datagramsIn: 0, fromServer: 0 };
    this.rule = null;
    this.closed = false;
  }

  get port() {
    return this.front ? this.front.address().port : 0;
  }

  async start() {
    this.front = await openSocket(this.address, this.portRange);
    this.front.on('message', (buf, rinfo) => this.fromClient(buf, rinfo));
    this.front.on('error', (e) => this.log.debug('relay', `${this.label}: front socket: ${e.message}`));
    if (this.closed) this.front.close();
    return this.port;
  }

  // rule: {selector, up, down} from impairment.js, or null for none.
  configure(rule) {
    this.rule = rule;
    this.up.configure(rule ? rule.up : null);
    this.down.configure(rule ? rule.down : null);
  }

  blackout(ms, direction = 'both') {
    if (direction !== 'down') this.up.blackout(ms);
    if (direction !== 'up') this.down.blackout(ms);
  }

  clearBlackout() {
    this.up.blackoutUntil = -Infinity;
    this.down.blackoutUntil = -Infinity;
  }

  fromClient(buf, rinfo) {
    if (this.closed) return;
    if (!addressAllowed(rinfo.address, this.allowed)) {
      this.refused.datagramsIn += 1;
      return;
    }
    const client = this.clientFor(rinfo);
    if (!client) return;
    this.up.push(buf, (b) => this.toServer(client, b));
  }

  clientFor(rinfo) {
    const key = `${rinfo.address}:${rinfo.port}`;
    let client = this.clients.get(key);
    if (client) return client;
    if (this.clients.size >= MAX_CLIENTS) {
      this.refused.clients += 1;
      return null;
    }
    client = { address: rinfo.address, port: rinfo.port, back: dgram.createSocket('udp4'), bound: false, pending: [] };
    this.clients.set(key, client);
    client.back.on('error', (e) => this.log.debug('relay', `${this.label}: back socket of ${key}: ${e.message}`));
    client.back.on('message', (buf, from) => this.fromServer(client, buf, from));
    bindSocket(client.back, this.address, 0).then(() => {
      client.bound = true;
      if (this.closed) return;
      for (const b of client.pending.splice(0)) this.toServer(client, b);
    }, (e) => this.log.warn('relay', `${this.label}: cannot bind a socket for ${key}: ${e.message}`));
    this.log.debug('relay', `${this.label}: client ${key}`);
    return client;
  }

  toServer(client, buf) {
    if (this.closed) return;
    if (!client.bound) {
      if (client.pending.length < MAX_PENDING) client.pending.push(buf);
      return;
    }
    client.back.send(buf, this.serverPort, this.address);
  }

  fromServer(client, buf, from) {
    if (this.closed) return;
    if (from.address !== this.address || from.port !== this.serverPort) {
      this.refused.fromServer += 1;
      return;
    }
    this.down.push(buf, (b) => {
      if (!this.closed) this.front.send(b, client.port, client.address);
    });
  }

  describe() {
    const viaOf = (c) => (c.bound ? `${this.address}:${c.back.address().port}` : null);
    return {
      port: this.port,
      serverPort: this.serverPort,
      clients: [...this.clients.values()].map((c) => ({ address: `${c.address}:${c.port}`, via: viaOf(c) })),
      rule: this.rule ? this.rule.selector : null,
      up: this.up.stats(),
      down: this.down.stats(),
      refused: { ...this.refused },
    };
  }

  close() {
    if (this.closed) return;
    this.closed = true;
    this.up.close();
    this.down.close();
    for (const c of this.clients.values()) {
      try { c.back.close(); } catch (_) { /* already closed */ }
    }
    this.clients.clear();
    if (this.front) {
      try { this.front.close(); } catch (_) { /* already closed */ }
    }
  }
}

module.exports = { UdpRelay, openSocket };
