'use strict';
// Control channel for tests, under /_control/ on the service's port, guarded by the
// control token ("Authorization: Bearer <token>" or "X-Control-Token: <token>").
// Every call takes and returns JSON; README.md lists the calls.

const crypto = require('crypto');
const { HttpError, parseJsonBody, pathSegments } = require('./http-util');
const { ConfigError } = require('./config');
const { FaultError } = require('./faults');
const { ImpairmentError } = require('./media/impairment');
const { LayerError } = require('./media/simulcast');
const { ensureHostCert, isValidHostName } = require('./certs');

const PREFIX = '_control';

function isObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

function tokenMatches(expected, given) {
  if (typeof given !== 'string') return false;
  const a = crypto.createHash('sha256').update(expected).digest();
  const b = crypto.createHash('sha256').update(given).digest();
  return crypto.timingSafeEqual(a, b);
}

function requireString(body, key) {
  if (typeof body[key] !== 'string' || !body[key]) throw new HttpError(400, `"${key}" (string) required`);
  return body[key];
}

function channelOf(body) {
  const ch = body.channel;
  if (ch !== 'licode' && ch !== 'moderation') throw new HttpError(400, '"channel" must be "licode" or "moderation"');
  return ch;
}

class ControlApi {
  constructor(ctx, token) {
    this.ctx = ctx;
    this.token = token;
    this.routes = [
      ['GET', 'state', () => this.state()],
      ['GET', 'clients', () => ({ moderation: ctx.moderation.describe(), licode: ctx.licode.describe() })],
      ['GET', 'media', () => this.media()],
      ['GET', 'impairment', () => this.relayed().describeImpairment()],
      ['POST', 'impairment', (b) => this.relayed().setImpairmentRule(b)],
      ['POST', 'impairment/remove', (b) => this.relayed().removeImpairmentRule(b)],
      ['POST', 'impairment/clear', () => { this.relayed().clearImpairment(); return { ok: true }; }],
      ['POST', 'impairment/blackout', (b) => this.relayed().blackout(b)],
      ['POST', 'media/layer', (b) => this.forwarding().setLayer(b)],
      ['GET', 'log', (b, url) => ({ entries: ctx.traffic.query(Object.fromEntries(url.searchParams)) })],
      ['POST', 'log/clear', () => { ctx.traffic.clear(); return { ok: true }; }],
      ['GET', 'config', () => ctx.config.values],
      ['POST', 'config', (b) => this.patchConfig(b)],
      ['POST', 'participants', (b) => this.addParticipant(b)],
      ['POST', 'participants/remove', (b) => this.removeParticipant(b)],
      ['POST', 'streams', (b) => this.publish(b)],
      ['POST', 'streams/remove', (b) => this.unpublish(b)],
      ['POST', 'moderation/send', (b) => this.moderationSend(b)],
      ['POST', 'licode/send', (b) => this.licodeSend(b)],
      ['POST', 'mute', (b) => this.mute(b)],
      ['POST', 'order', (b) => this.order(b)],
      ['POST', 'subtitles', (b) => this.subtitles(b)],
      ['POST', 'transcript', (b) => this.transcript(b)],
      ['POST', 'share-transcript', (b) => this.shareTranscript(b)],
      ['POST', 'stats/poll', (b) => ({ sent: ctx.moderation.pollStats(this.filter(b)) })],
      ['POST', 'raw', (b) => this.raw(b)],
      ['POST', 'drop', (b) => this.connections(b, 'drop')],
      ['POST', 'close', (b) => this.connections(b, 'close')],
      ['POST', 'silence', (b) => this.silence(b)],
      ['GET', 'faults', () => ({ faults: ctx.faults.list() })],
      ['POST', 'faults', (b) => ({ fault: ctx.faults.add(b) })],
      ['POST', 'faults/clear', () => { ctx.faults.clear(); return { ok: true }; }],
      ['POST', 'certs', (b) => this.hostCert(b)],
    ];
  }

  static matches(pathname) {
    return pathname === `/${PREFIX}` || pathname.startsWith(`/${PREFIX}/`);
  }

  authorised(req) {
    const h = req.headers.authorization;
    const m = typeof h === 'string' ? /^Bearer\s+(\S+)\s*$/i.exec(h) : null;
    const given = m ? m[1] : req.headers['x-control-token'];
    return tokenMatches(this.token, given);
  }

  async handle(req, url, bodyText) {
    if (!this.authorised(req)) throw new HttpError(401, 'Control token required');
    const route = pathSegments(url.pathname).slice(1).filter((s, i, a) => s !== '' || i < a.length - 1).join('/');
    const entry = this.routes.find(([m, p]) => p === route && m === req.method);
    if (!entry) {
      if (this.routes.some(([, p]) => p === route)) throw new HttpError(405, 'Method not allowed');
      throw new HttpError(404, `Unknown control call ${route}`);
    }
    const body = req.method === 'POST' ? parseJsonBody(bodyText) : {};
    if (!isObject(body)) throw new HttpError(400, 'Body must be a JSON object');
    try {
      const result = await entry[2](body, url);
      return { status: 200, body: result };
    } catch (e) {
      if (e instanceof ConfigError || e instanceof FaultError || e instanceof ImpairmentError || e instanceof LayerError) throw new HttpError(400, e.message);
      throw e;
    }
  }

  media() {
    const { media } = this.ctx;
    const out = { connections: typeof media.describe === 'function' ? media.describe() : [] };
    if (typeof media.describeImpairment === 'function') out.impairment = media.describeImpairment();
    return out;
  }

  // The media backend, when it impairs media through its relay.
  relayed() {
    const { media } = this.ctx;
    if (typeof media.setImpairmentRule !== 'function') throw new HttpError(409, 'The media backend has no impairment relay (media.backend "sfu" has)');
    return media;
  }

  // The media backend, when it forwards media (and so chooses simulcast layers).
  forwarding() {
    const { media } = this.ctx;
    if (typeof media.setLayer !== 'function') throw new HttpError(409, 'The media backend forwards no media (media.backend "sfu" does)');
    return media;
  }

  filter(body) {
    const f = {};
    if (body.to !== undefined) f.to = String(body.to);
    if (body.room !== undefined) f.room = String(body.room);
    return f;
  }

  room(name) {
    const room = this.ctx.state.room(name);
    if (!room) throw new HttpError(404, `Room ${name} does not exist`);
    return room;
  }

  participant(id) {
    const p = this.ctx.state.participantById(id);
    if (!p) throw new HttpError(404, `No participant ${id}`);
    return p;
  }

  state() {
    return {
      ...this.ctx.state.snapshot(),
      clients: { moderation: this.ctx.moderation.describe(), licode: this.ctx.licode.describe() },
      faults: this.ctx.faults.list(),
    };
  }

  patchConfig(body) {
    const next = this.ctx.config.patch(body);
    this.ctx.log.info('control', 'configuration changed', Object.keys(body));
    return next;
  }

  // A scripted participant: in the roster at once, optionally publishing a stream.
  addParticipant(body) {
    const { state, moderation, licode } = this.ctx;
    const room = this.room(requireString(body, 'room'));
    const p = state.createParticipant(room, {
      name: typeof body.name === 'string' && body.name ? body.name : 'scripted',
      role: typeof body.role === 'string' ? body.role : 'Participant',
      scripted: true,
    });
    if (Number.isInteger(body.order)) p.order = body.order;
    if (isObject(body.devices)) {
      p.status.devices = { audio: body.devices.audio ? 1 : 0, video: body.devices.video ? 1 : 0 };
    }
    let stream = null;
    if (body.publish) {
      stream = licode.publishScripted(p, isObject(body.publish) ? body.publish : {});
    }
    const told = moderation.announce(p);
    return { participant: p.toRoster(), credentials: state.credentialsOf(p), stream: stream ? stream.describe() : null, told };
  }

  removeParticipant(body) {
    const { state, moderation, licode } = this.ctx;
    const p = this.participant(requireString(body, 'participantId'));
    const room = state.room(p.roomName);
    for (const s of [...room.streams.values()]) if (s.participantId === p._id && s.scripted) licode.removeStream(s);
    const told = p.joined ? moderation.retire(p) : 0;
    if (p.scripted) state.removeParticipant(p);
    return { told };
  }

  publish(body) {
    const p = this.participant(requireString(body, 'participantId'));
    if (!p.scripted) throw new HttpError(400, 'Only scripted participants publish through the control channel');
    const stream = this.ctx.licode.publishScripted(p, body);
    return { stream: stream.describe() };
  }

  unpublish(body) {
    const id = body.streamId === undefined ? '' : String(body.streamId);
    const found = this.ctx.state.findStream(id);
    if (!found) throw new HttpError(404, `No stream ${id}`);
    return { removed: this.ctx.licode.removeStream(found.stream) };
  }

  moderationSend(body) {
    const method = requireString(body, 'method');
    const params = body.params === undefined ? {} : body.params;
    let sent = 0;
    for (const c of this.ctx.moderation.select(this.filter(body))) if (this.ctx.moderation.send(c, method, params)) sent += 1;
    return { sent };
  }

  licodeSend(body) {
    const event = requireString(body, 'event');
    const list = this.ctx.licode.select(this.filter(body));
    for (const c of list) this.ctx.licode.emitEvent(c, event, body.payload);
    return { sent: list.length };
  }

  mute(body) {
    const p = this.participant(requireString(body, 'participantId'));
    return { sent: this.ctx.moderation.pushMute(p, !!body.audio, !!body.video) };
  }

  order(body) {
    const roomName = requireString(body, 'room');
    this.room(roomName);
    if (!isObject(body.order) || !Object.values(body.order).every(Number.isInteger)) {
      throw new HttpError(400, '"order" must map participant ids to integers');
    }
    return { sent: this.ctx.moderation.pushOrder(roomName, body.order) };
  }

  subtitles(body) {
    const roomName = requireString(body, 'room');
    this.room(roomName);
    const params = { participant: body.participantId || '', value: requireString(body, 'language') };
    return { sent: this.ctx.moderation.broadcast(roomName, 'turn-on-subtitles', params, { to: body.to }) };
  }

  transcript(body) {
    const roomName = requireString(body, 'room');
    this.room(roomName);
    const params = { authorId: requireString(body, 'authorId'), result: String(body.text || ''), time: Number.isInteger(body.time) ? body.time : Date.now() };
    return { sent: this.ctx.moderation.broadcast(roomName, 'send-transcript-message', params, { to: body.to }) };
  }

  shareTranscript(body) {
    const roomName = requireString(body, 'room');
    this.room(roomName);
    const translations = isObject(body.translations) ? body.translations : {};
    const params = { participantId: requireString(body, 'participantId'), subtitles: { original: String(body.original || ''), ...translations } };
    return { sent: this.ctx.moderation.broadcast(roomName, 'share-transcript', params, { to: body.to }) };
  }

  raw(body) {
    const ch = channelOf(body);
    const text = typeof body.text === 'string' ? body.text : null;
    if (text === null) throw new HttpError(400, '"text" (string) required');
    const server = ch === 'licode' ? this.ctx.licode : this.ctx.moderation;
    let sent = 0;
    for (const c of server.select(this.filter(body))) if (server.sendRaw(c, text)) sent += 1;
    return { sent };
  }

  hostCert(body) {
    const host = requireString(body, 'host');
    if (!isValidHostName(host)) throw new HttpError(400, `not a valid host name: ${host}`);
    return ensureHostCert(this.ctx.stateDir, host);
  }

  silence(body) {
    const ch = channelOf(body);
    const ms = body.ms === undefined ? 0 : body.ms;
    if (!Number.isInteger(ms) || ms < 0) throw new HttpError(400, '"ms" must be a non-negative integer');
    const server = ch === 'licode' ? this.ctx.licode : this.ctx.moderation;
    return { affected: server.silence(this.filter(body), ms) };
  }

  connections(body, action) {
    const ch = channelOf(body);
    const server = ch === 'licode' ? this.ctx.licode : this.ctx.moderation;
    return { affected: server[action](this.filter(body)) };
  }
}

module.exports = { ControlApi, CONTROL_PREFIX: PREFIX };
