'use strict';
// The moderation ("middleware") server: JSON messages over a WebSocket at
// /socket/moderation. It runs the join dialogue, keeps the room roster, relays mute,
// subtitle and transcript messages between the participants of a room, and polls
// statistics.
//
// Join dialogue, by the token in the URL:
//   1. a participant token (from the participants REST call)  -> "ready"
//   2. "room=<name>&token=<access token or empty>"            -> "person-init";
//      the client's "join-request" is answered with "join-accept" carrying the new
//      participant's credentials ("participantData"), or with "join-reject"
//   3. anything else                                         -> "join-reject"
// The client then sends "participant-ready"; it gets "meeting-state" and the others in
// the room get "participant-added". Its close or "bye" sends "participant-removed".

const { WebSocketServer, WebSocket } = require('ws');
const { redactUrl } = require('./log');
const { withReplyFaults } = require('./faults');
const { silenceSocket } = require('./silence');

const PATH = '/socket/moderation';
const ERRORS = {
  parsing: [-10001, 'Parsing Error. Please check message format.'],
  unknownMethod: [-10010, 'Unknown method name: '],
  missedParameter: [-10014, 'Missed parameter'],
  wrongSession: [-11003, 'Wrong sessionid parameter'],
};

function isObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

function flag(v) {
  return v === true || (typeof v === 'number' && v !== 0) ? 1 : 0;
}

class ModerationConnection {
  constructor(id, ws, req) {
    this.id = id;
    this.ws = ws;
    this.url = req.url;
    const url = new URL(req.url, 'https://127.0.0.1');
    this.roomParam = url.searchParams.has('room') ? url.searchParams.get('room') : null;
    this.token = url.searchParams.get('token') || '';
    this.roomName = null;
    this.participant = null;
    this.accepted = false;
    this.inRoster = false;
    this.closed = false;
    this.silent = false;
    this.statsTimer = null;
  }

  get participantId() {
    return this.participant ? this.participant._id : undefined;
  }
}

class ModerationServer {
  constructor(ctx) {
    this.ctx = ctx;
    this.wss = new WebSocketServer({ noServer: true, maxPayload: 1 << 20, perMessageDeflate: false });
    this.conns = new Map();
    this.nextId = 1;
  }

  static matches(pathname) {
    return pathname === PATH;
  }

  handleUpgrade(req, socket, head) {
    this.wss.handleUpgrade(req, socket, head, (ws) => {
      try {
        this.onConnection(ws, req);
      } catch (e) {
        this.ctx.log.error('moderation', `connection setup failed: ${e.message}`);
        ws.terminate();
      }
    });
  }

  onConnection(ws, req) {
    const { log, traffic } = this.ctx;
    const conn = new ModerationConnection(`mod-${this.nextId++}`, ws, req);
    this.conns.set(conn.id, conn);
    traffic.add({ channel: 'moderation', dir: 'event', conn: conn.id, event: 'open', url: req.url });
    log.info('moderation', `${conn.id} opened ${redactUrl(req.url)}`);
    ws.on('message', (data, isBinary) => this.onMessage(conn, data, isBinary));
    ws.on('close', (code) => this.onClose(conn, code));
    ws.on('error', (e) => log.warn('moderation', `${conn.id} socket error: ${e.message}`));

    if (this.closeEarly(conn, 'open')) return;
    this.greet(conn);
  }

  // The closeBeforeAccept fault: at "open" (before any greeting) or at "join-request"
  // (instead of answering it).
  closeEarly(conn, stage) {
    const f = this.ctx.faults.take('closeBeforeAccept', { name: stage });
    if (!f) return false;
    this.ctx.log.info('faults', `${conn.id}: ${f.how === 'drop' ? 'dropping' : 'closing'} at ${stage}, before the join is accepted`);
    if (f.how === 'drop') this.destroy(conn);
    else conn.ws.close(1000, 'closed before acceptance');
    return true;
  }

  greet(conn) {
    const { state, faults, log } = this.ctx;
    const p = state.participantByToken(conn.token);
    if (p && (conn.roomParam === null || conn.roomParam === p.roomName)) {
      conn.participant = p;
      conn.roomName = p.roomName;
      state.attach(p, conn.id);
      withReplyFaults(faults, 'moderation', 'ready', () => {
        if (conn.closed) return;
        conn.accepted = true;
        this.send(conn, 'ready', {});
      }, log);
      return;
    }
    if (conn.roomParam !== null) {
      if (!state.room(conn.roomParam)) {
        this.joinReject(conn, 'room-not-found', `Room ${conn.roomParam} does not exist`);
        return;
      }
      conn.roomName = conn.roomParam;
      withReplyFaults(faults, 'moderation', 'person-init', () => {
        if (!conn.closed) this.send(conn, 'person-init', {});
      }, log);
      return;
    }
    this.joinReject(conn, 'invalid-token', 'Unknown or expired token');
  }

  joinReject(conn, reason, message) {
    this.send(conn, 'join-reject', { reason, message });
  }

  // --- receiving -----------------------------------------------------------------------

  onMessage(conn, data, isBinary) {
    const { log, traffic } = this.ctx;
    const text = Buffer.isBuffer(data) ? data.toString('utf8') : Buffer.concat(data).toString('utf8');
    let msg = null;
    try {
      msg = JSON.parse(text);
    } catch (_) { /* answered below */ }
    const method = isObject(msg) && isObject(msg.data) && typeof msg.data.method === 'string' ? msg.data.method : null;
    const expectedToken = conn.accepted && conn.participant ? conn.participant.token : (method === 'join-request' ? '' : conn.token);
    const tokenMatches = isObject(msg) ? msg.token === expectedToken : false;
    traffic.add({
      channel: 'moderation', dir: 'in', conn: conn.id, participant: conn.participantId, room: conn.roomName,
      method: method || undefined, text, binary: !!isBinary, tokenMatches,
    });
    if (!method) {
      log.warn('moderation', `${conn.id} sent a message that is not a moderation envelope`, text.slice(0, 512));
      this.sendError(conn, ERRORS.parsing);
      return;
    }
    const level = method === 'stats' ? 'debug' : 'info';
    log[level]('moderation', `${conn.id} <- ${method}`, text);
    if (!tokenMatches) log.warn('moderation', `${conn.id}: envelope token of ${method} is not the expected one`);
    const params = msg.data.params === undefined ? {} : msg.data.params;
    if (!isObject(params)) {
      this.sendError(conn, ERRORS.missedParameter, method);
      return;
    }
    try {
      this.dispatch(conn, method, params);
    } catch (e) {
      log.error('moderation', `${conn.id}: handling ${method} failed: ${e.stack || e.message}`);
    }
  }

  dispatch(conn, method, params) {
    if (method === 'join-request') return this.onJoinRequest(conn, params);
    if (method === 'bye') return this.onBye(conn);
    if (!conn.accepted) {
      this.sendError(conn, ERRORS.wrongSession, method);
      return undefined;
    }
    const p = conn.participant;
    const need = (key) => {
      if (params[key] === undefined) {
        this.sendError(conn, ERRORS.missedParameter, method);
        return false;
      }
      return true;
    };
    switch (method) {
      case 'participant-ready':
        return this.onParticipantReady(conn, params);
      case 'mute-update':
        if (!need('state') || !isObject(params.state)) return undefined;
        p.status.devices = { audio: flag(params.state.audio), video: flag(params.state.video) };
        return this.broadcast(conn.roomName, 'mute-update', { participantId: p._id, mute: { ...p.status.devices } }, { except: conn });
      case 'publish':
        if (!need('streamId')) return undefined;
        p.streams.mediaStreamId = Number(params.streamId) || 0;
        return undefined;
      case 'part-screen-share':
        if (!need('streamId')) return undefined;
        p.streams.screenStreamId = Number(params.streamId) || 0;
        return undefined;
      case 'stop-sharing':
        p.streams.screenStreamId = 0;
        return undefined;
      case 'voice-activation':
        p.voiceActive = true;
        return undefined;
      case 'lecture-layout': {
        const room = this.ctx.state.room(conn.roomName);
        if (room) {
          room.layout = {
            layoutMode: params.layoutMode,
            lectureLayout: params.lectureLayout,
            selectedForLecture: Array.isArray(params.selectedForLecture) ? params.selectedForLecture : [],
          };
        }
        return undefined;
      }
      case 'stats':
        if (!need('stats')) return undefined;
        p.lastStats = params.stats;
        return undefined;
      case 'turn-on-subtitles':
        return this.broadcast(conn.roomName, 'turn-on-subtitles', { participant: params.participant, value: params.value }, { except: conn });
      case 'send-transcript-message':
        // Clients send the line as "value" and receive it as "result".
        return this.broadcast(conn.roomName, 'send-transcript-message',
          { authorId: params.authorId, result: params.value, time: params.time }, { except: conn });
      case 'share-transcript':
        return this.broadcast(conn.roomName, 'share-transcript',
          { participantId: params.participantId, subtitles: params.subtitles }, { except: conn });
      default:
        this.sendError(conn, ERRORS.unknownMethod, method, `${ERRORS.unknownMethod[1]}${method}`);
        return undefined;
    }
  }

  onJoinRequest(conn, params) {
    const { state, config, faults, log } = this.ctx;
    if (conn.accepted || !conn.roomName) {
      this.sendError(conn, ERRORS.wrongSession, 'join-request');
      return;
    }
    if (this.closeEarly(conn, 'join-request')) return;
    const rejection = faults.take('rejectJoin');
    if (rejection) {
      this.joinReject(conn, rejection.reason || 'rejected', rejection.message || 'Join rejected by the moderator');
      return;
    }
    const room = state.room(conn.roomName);
    if (!room) {
      this.joinReject(conn, 'room-not-found', `Room ${conn.roomName} does not exist`);
      return;
    }
    const credentials = isObject(params.credentials) ? params.credentials : {};
    const user = state.userOfAccessToken(conn.token);
    let name;
    let role;
    if (user) {
      name = user.name;
      role = user.role;
      if (params.userName !== user.name) log.warn('moderation', `${conn.id}: join-request userName differs from the token's user`);
    } else if (typeof credentials.inviteToken === 'string' && state.checkInviteToken(room, credentials.inviteToken)) {
      name = params.userName;
      role = config.get('guestRole');
    } else if (!conn.token && config.get('guestJoin')) {
      name = params.userName;
      role = config.get('guestRole');
    } else {
      this.joinReject(conn, 'not-authorized', 'Invalid access token');
      return;
    }
    if (typeof name !== 'string' || !name) {
      this.joinReject(conn, 'missing-user-name', 'userName is required');
      return;
    }
    const pin = state.roomSettings(room).accessPIN;
    if (pin) {
      const given = isObject(credentials.pin) ? credentials.pin.accessPin : undefined;
      if (given === undefined || String(given) !== pin) {
        this.joinReject(conn, 'pin-required', 'The room is protected by a PIN');
        return;
      }
    }
    const p = state.createParticipant(room, { name, role, user: user ? user.name : null });
    conn.participant = p;
    state.attach(p, conn.id);
    withReplyFaults(faults, 'moderation', 'join-accept', () => {
      if (conn.closed) return;
      conn.accepted = true;
      this.send(conn, 'join-accept', { participantData: state.credentialsOf(p) });
    }, log);
  }

  onParticipantReady(conn, params) {
    const { state, config } = this.ctx;
    const p = conn.participant;
    const room = state.room(conn.roomName);
    if (!room) return;
    if (isObject(params.devices)) {
      p.status.devices = { audio: flag(params.devices.audio), video: flag(params.devices.video) };
    }
    const wasJoined = p.joined;
    p.joined = true;
    conn.inRoster = true;
    const participants = {};
    for (const member of room.roster()) participants[member._id] = member.toRoster();
    this.send(conn, 'meeting-state', {
      state: { ...room.layout, locked: false, recording: false },
      participants,
    });
    if (!wasJoined) this.broadcast(conn.roomName, 'participant-added', { participant: p.toRoster() }, { except: conn });
    const interval = config.get('statsIntervalMs');
    if (interval > 0 && !conn.statsTimer) {
      conn.statsTimer = setInterval(() => this.send(conn, 'stats-update', { stats: {} }), interval);
    }
  }

  onBye(conn) {
    conn.bye = true;
    this.leaveRoster(conn);
  }

  onClose(conn, code) {
    const { log, traffic } = this.ctx;
    if (conn.closed) return;
    conn.closed = true;
    if (conn.statsTimer) clearInterval(conn.statsTimer);
    conn.statsTimer = null;
    this.conns.delete(conn.id);
    traffic.add({ channel: 'moderation', dir: 'event', conn: conn.id, participant: conn.participantId, room: conn.roomName, event: 'close', code });
    log.info('moderation', `${conn.id} closed (code ${code})`);
    this.leaveRoster(conn);
    if (conn.participant) this.ctx.state.detach(conn.participant, conn.id);
  }

  leaveRoster(conn) {
    if (!conn.inRoster) return;
    conn.inRoster = false;
    const p = conn.participant;
    const stillThere = [...this.conns.values()].some((c) => c !== conn && c.inRoster && c.participant === p);
    if (stillThere || p.scripted) return;
    this.retire(p, { except: conn });
  }

  // --- sending -------------------------------------------------------------------------

  send(conn, method, params) {
    const { log, traffic } = this.ctx;
    if (conn.closed || conn.silent || conn.ws.readyState !== WebSocket.OPEN) return false;
    const text = JSON.stringify({ type: 'server', data: { method, params } });
    traffic.add({ channel: 'moderation', dir: 'out', conn: conn.id, participant: conn.participantId, room: conn.roomName, method, text });
    log[method === 'stats-update' ? 'debug' : 'info']('moderation', `${conn.id} -> ${method}`, text);
    conn.ws.send(text);
    return true;
  }

  sendError(conn, [code, message], method, text) {
    this.send(conn, 'error', { code, message: text || message, method: method || null });
  }

  sendRaw(conn, text) {
    const { log, traffic } = this.ctx;
    if (conn.closed || conn.ws.readyState !== WebSocket.OPEN) return false;
    traffic.add({ channel: 'moderation', dir: 'out', conn: conn.id, participant: conn.participantId, room: conn.roomName, raw: true, text });
    log.info('moderation', `${conn.id} -> raw text (${text.length} characters)`);
    conn.ws.send(text);
    return true;
  }

  // Connections in the roster of `roomName`, or those matching {to, room}: `to` is a
  // connection id or a participant id.
  select({ to, room } = {}) {
    return [...this.conns.values()].filter((c) => !c.closed
      && (!to || c.id === to || c.participantId === to)
      && (!room || c.roomName === room));
  }

  broadcast(roomName, method, params, { except, to } = {}) {
    let n = 0;
    for (const c of this.conns.values()) {
      if (c === except || !c.inRoster || c.roomName !== roomName) continue;
      if (to && c.id !== to && c.participantId !== to) continue;
      if (this.send(c, method, params)) n += 1;
    }
    return n;
  }

  // Adds a participant (for example a scripted one) to its room's roster.
  announce(p) {
    p.joined = true;
    return this.broadcast(p.roomName, 'participant-added', { participant: p.toRoster() });
  }

  retire(p, { except } = {}) {
    p.joined = false;
    return this.broadcast(p.roomName, 'participant-removed', { participantId: p._id }, { except });
  }

  pushMute(p, audio, video) {
    p.status.devices = { audio: flag(audio), video: flag(video) };
    return this.broadcast(p.roomName, 'mute-update', { participantId: p._id, mute: { ...p.status.devices } });
  }

  pushOrder(roomName, order) {
    const room = this.ctx.state.room(roomName);
    if (!room) return 0;
    for (const [id, value] of Object.entries(order)) {
      const p = room.participants.get(id);
      if (p) p.order = value;
    }
    return this.broadcast(roomName, 'update-layout-order', { order });
  }

  pollStats(filter) {
    let n = 0;
    for (const c of this.select(filter)) if (c.accepted && this.send(c, 'stats-update', { stats: {} })) n += 1;
    return n;
  }

  close(filter, code = 1000) {
    const list = this.select(filter);
    for (const c of list) c.ws.close(code);
    return list.length;
  }

  destroy(conn) {
    // Ends the TCP connection without a TLS or WebSocket close.
    if (conn.ws._socket) conn.ws._socket.destroy();
    else conn.ws.terminate();
  }

  drop(filter) {
    const list = this.select(filter);
    for (const c of list) this.destroy(c);
    return list.length;
  }

  // Silent from now on, the TCP connection kept (see silence.js).
  silence(filter, ms) {
    const list = this.select(filter).filter((c) => !c.silent);
    for (const c of list) {
      c.silent = true;
      if (c.statsTimer) clearInterval(c.statsTimer);
      c.statsTimer = null;
      if (c.ws._socket) silenceSocket(c.ws._socket, ms);
      this.ctx.traffic.add({ channel: 'moderation', dir: 'event', conn: c.id, participant: c.participantId, room: c.roomName || undefined, event: 'silent', ms });
      this.ctx.log.info('moderation', `${c.id} is silent from now on${ms > 0 ? ` (dropped in ${ms} ms)` : ''}`);
    }
    return list.length;
  }

  describe() {
    return [...this.conns.values()].map((c) => ({
      id: c.id, room: c.roomName, participantId: c.participantId, accepted: c.accepted, inRoster: c.inRoster, silent: c.silent,
    }));
  }

  shutdown() {
    for (const c of this.conns.values()) {
      if (c.statsTimer) clearInterval(c.statsTimer);
      c.ws.terminate();
    }
    this.wss.close();
  }
}

module.exports = { ModerationServer, MODERATION_PATH: PATH };
