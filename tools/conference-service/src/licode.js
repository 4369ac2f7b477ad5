'use strict';
// Licode (Erizo controller) signalling over Socket.IO 2 / Engine.IO 3 at /socket.io/.
//
// 1. The client connects with "/socket.io/?EIO=3&transport=websocket" (optionally with
//    the token's members as query parameters), gets the open packet and "40".
// 2. It sends "token"; the join is confirmed, by configuration, either by acknowledging
//    it with ["success", room] or, in the socketgd delivery scheme, by the event
//    "connected" {msg: room, socketgd: g}. In that scheme every event in either
//    direction carries a delivery number and is acknowledged with "socketgd_ack".
// 3. "publish" is acknowledged with [streamId, erizoId, connectionId], the client's offer
//    is answered by the media backend, "ready" follows, and the room gets "onAddStream".
// 4. "subscribe" is acknowledged with [true, erizoId, connectionId]; the media backend's
//    offer goes to the client, its answer back, then "ready".
// 5. "unsubscribe" -> [true]; "unpublish" removes the stream ("onRemoveStream" to the
//    room); "clientDisconnection" or the socket's end removes all of the client's media.

const socketio = require('socket.io');
const { Stream } = require('./state');
const { withReplyFaults } = require('./faults');
const { redactUrl } = require('./log');
const { silenceSocket } = require('./silence');

const PATH = '/socket.io';
const ENGINE_PACKET_CODES = { open: '0', close: '1', ping: '2', pong: '3', message: '4', upgrade: '5', noop: '6' };

function isObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

class LicodeClient {
  constructor(socket) {
    this.socket = socket;
    this.id = socket.id;
    this.url = socket.request ? socket.request.url : '';
    this.mode = null; // "success" | "connected" once joined
    this.participant = null;
    this.roomName = null;
    this.gdOut = 0; // next delivery number of events we send (socketgd scheme)
    this.pendingOut = new Map(); // delivery number -> event name, until acknowledged
    this.publications = new Map(); // connectionId -> Stream
    this.subscriptions = new Map(); // connectionId -> { streamId, erizoId, slideShowMode }
    this.negotiated = new Set(); // connectionIds whose answer/offer has been sent
    this.readyWaiting = new Set(); // "ready" reported before that
    this.connCounter = 0;
    this.gone = false;
    this.silent = false;
  }

  get participantId() {
    return this.participant ? this.participant._id : undefined;
  }

  get wsSocket() {
    const t = this.socket.conn && this.socket.conn.transport;
    return t && t.socket ? t.socket : null;
  }
}

class LicodeServer {
  constructor(ctx) {
    this.ctx = ctx;
    this.clients = new Map();
    this.erizoId = `erizo-${Math.random().toString(16).slice(2, 10)}`;
  }

  attach(server) {
    const { config } = this.ctx;
    this.io = socketio(server, {
      path: PATH,
      transports: ['websocket'],
      allowUpgrades: false,
      serveClient: false,
      cookie: false,
      pingInterval: config.get('pingInterval'),
      pingTimeout: config.get('pingTimeout'),
      perMessageDeflate: false,
      httpCompression: false,
      destroyUpgrade: false,
      // An SDP is a few kilobytes; nothing a client sends needs more than this.
      maxHttpBufferSize: 1024 * 1024,
    });
    this.io.engine.on('connection', (esocket) => this.onEngineConnection(esocket));
    this.io.on('connection', (socket) => {
      try {
        this.onConnection(socket);
      } catch (e) {
        this.ctx.log.error('licode', `connection setup failed: ${e.stack || e.message}`);
        socket.disconnect(true);
      }
    });
  }

  static matches(pathname) {
    return pathname === `${PATH}/` || pathname.startsWith(`${PATH}/`);
  }

  // Records the exact Engine.IO texts in both directions, pings included.
  onEngineConnection(esocket) {
    const { traffic, log } = this.ctx;
    const url = esocket.request ? esocket.request.url : '';
    traffic.add({ channel: 'licode', dir: 'event', conn: esocket.id, event: 'open', url });
    log.info('licode', `${esocket.id} opened ${redactUrl(url)}`);
    const ws = esocket.transport && esocket.transport.socket;
    const who = () => {
      const c = this.clients.get(esocket.id);
      return c ? { participant: c.participantId, room: c.roomName || undefined } : {};
    };
    if (ws) {
      // Ahead of Engine.IO's own listener, so the record shows a packet before its effects.
      ws.prependListener('message', (data) => {
        const text = typeof data === 'string' ? data : Buffer.from(data).toString('utf8');
        traffic.add({ channel: 'licode', dir: 'in', conn: esocket.id, ...who(), text });
        if (text !== '2') log.info('licode', `${esocket.id} <-`, text.length > 4096 ? `${text.slice(0, 4096)}...` : text);
      });
    }
    esocket.on('packetCreate', (packet) => {
      const text = (ENGINE_PACKET_CODES[packet.type] || '?') + (packet.data === undefined ? '' : String(packet.data));
      traffic.add({ channel: 'licode', dir: 'out', conn: esocket.id, ...who(), text });
      if (packet.type !== 'pong') log.info('licode', `${esocket.id} ->`, text);
    });
    esocket.on('close', (reason) => {
      traffic.add({ channel: 'licode', dir: 'event', conn: esocket.id, ...who(), event: 'close', reason });
      log.info('licode', `${esocket.id} closed (${reason})`);
    });
  }

  onConnection(socket) {
    const client = new LicodeClient(socket);
    this.clients.set(client.id, client);
    socket.on('error', (e) => this.ctx.log.warn('licode', `${client.id}: ${e && e.message ? e.message : e}`));
    socket.on('disconnect', (reason) => this.onDisconnect(client, reason));
    // One dispatcher for every event, so that the socketgd wrapping and the
    // acknowledgement callback are handled in one place.
    socket.use((packet, next) => {
      try {
        this.onEvent(client, packet);
      } catch (e) {
        this.ctx.log.error('licode', `${client.id}: handling ${packet && packet[0]} failed: ${e.stack || e.message}`);
      }
      // `next` is deliberately not called: socket.io's own dispatch has nothing to add,
      // and next(err) would send the client an error packet.
      void next;
    });
  }

  onEvent(client, packet) {
    const args = packet.slice();
    const name = args.shift();
    const ack = typeof args[args.length - 1] === 'function' ? args.pop() : null;
    if (typeof name !== 'string') return;
    let payload = args[0];
    // socketgd scheme: {socketgd: g, msg: {options: P}} | {socketgd: g, msg: value} | {socketgd: g}
    if (isObject(payload) && Object.prototype.hasOwnProperty.call(payload, 'socketgd') && name !== 'socketgd_ack') {
      const g = payload.socketgd;
      this.emitPlain(client, 'socketgd_ack', { id: g });
      if (!Object.prototype.hasOwnProperty.call(payload, 'msg')) payload = undefined;
      else if (isObject(payload.msg) && Object.prototype.hasOwnProperty.call(payload.msg, 'options')) payload = payload.msg.options;
      else payload = payload.msg;
    }
    const handlers = {
      token: () => this.onToken(client, payload, ack),
      publish: () => this.onPublish(client, payload, ack),
      subscribe: () => this.onSubscribe(client, payload, ack),
      unsubscribe: () => this.onUnsubscribe(client, payload, ack),
      unpublish: () => this.onUnpublish(client, payload, ack),
      connectionMessage: () => this.onConnectionMessage(client, payload, ack),
      streamMessage: () => this.onStreamMessage(client, payload, ack),
      clientDisconnection: () => this.onClientDisconnection(client),
      socketgd_ack: () => this.onDeliveryAck(client, payload),
    };
    const handler = handlers[name];
    if (!handler) {
      this.ctx.log.warn('licode', `${client.id}: unknown event ${name}`);
      return;
    }
    if (name !== 'token' && name !== 'socketgd_ack' && !client.participant) {
      this.ctx.log.warn('licode', `${client.id}: ${name} before the join`);
      if (ack) ack('error', 'Not joined to a room');
      return;
    }
    handler();
  }

  // --- sending -------------------------------------------------------------------------

  emitPlain(client, name, ...args) {
    if (client.gone || client.silent) return;
    client.socket.emit(name, ...args);
  }

  // An event in the client's framing: wrapped with a delivery number in the socketgd scheme.
  emitEvent(client, name, payload) {
    if (client.gone || client.silent) return;
    if (client.mode === 'connected') {
      const g = client.gdOut++;
      client.pendingOut.set(g, name);
      client.socket.emit(name, { socketgd: g, msg: payload });
    } else {
      client.socket.emit(name, payload);
    }
  }

  sendRaw(client, text) {
    const ws = client.wsSocket;
    if (!ws || client.gone || client.silent) return false;
    this.ctx.traffic.add({ channel: 'licode', dir: 'out', conn: client.id, participant: client.participantId, room: client.roomName || undefined, raw: true, text });
    ws.send(text);
    return true;
  }

  roomClients(roomName, except) {
    return [...this.clients.values()].filter((c) => !c.gone && c.participant && c.roomName === roomName && c !== except);
  }

  broadcast(roomName, name, payload, except) {
    const list = this.roomClients(roomName, except);
    for (const c of list) this.emitEvent(c, name, payload);
    return list.length;
  }

  // --- join ----------------------------------------------------------------------------

  roomDescription(client, room) {
    const settings = this.ctx.state.roomSettings(room);
    return {
      id: room.nuveId,
      clientId: client.id,
      streams: [...room.streams.values()].filter((s) => s.ready).map((s) => s.describe()),
      singlePC: false,
      p2p: false,
      defaultVideoBW: 300,
      maxVideoBW: 10240,
      iceServers: [],
      roomName: room.name,
      settings: { videoCodec: settings.videoCodec, resolution: settings.resolution },
    };
  }

  onToken(client, payload, ack) {
    const { state, config, faults, log } = this.ctx;
    const refuse = (message) => {
      log.warn('licode', `${client.id}: token refused: ${message}`);
      if (ack) ack('error', message);
      setImmediate(() => client.socket.disconnect(true));
    };
    if (client.participant) {
      if (ack) ack('error', 'Already joined');
      return;
    }
    const rejected = faults.take('rejectToken');
    if (rejected) {
      refuse(rejected.message || 'Token refused');
      return;
    }
    const token = isObject(payload) ? payload.token : undefined;
    const result = state.redeemLicodeToken(token);
    if (result.error) {
      refuse(result.error);
      return;
    }
    const p = result.participant;
    const room = state.room(p.roomName);
    if (!room) {
      refuse('Room no longer exists');
      return;
    }
    const query = new URL(client.url || '/', 'https://127.0.0.1').searchParams;
    if (query.has('tokenId') && query.get('tokenId') !== token.tokenId) {
      log.warn('licode', `${client.id}: tokenId in the URL differs from the presented token`);
    }
    client.participant = p;
    client.roomName = room.name;
    client.mode = config.get('confirmation');
    state.attach(p, client.id);
    withReplyFaults(faults, 'licode', 'token', () => {
      if (client.gone) return;
      const description = this.roomDescription(client, room);
      if (client.mode === 'connected') {
        const g = client.gdOut++;
        client.pendingOut.set(g, 'connected');
        client.socket.emit('connected', { msg: description, socketgd: g });
      } else if (ack) {
        ack('success', description);
      } else {
        log.warn('licode', `${client.id}: "token" without a request number cannot be confirmed with "success"`);
      }
      log.info('licode', `${client.id} joined ${room.name} as ${p._id} (${client.mode})`);
    }, log);
  }

  onDeliveryAck(client, payload) {
    const id = isObject(payload) ? payload.id : undefined;
    if (!client.pendingOut.delete(id)) {
      this.ctx.log.debug('licode', `${client.id}: socketgd_ack for ${id}, which is not pending`);
    }
  }

  // --- publishing ----------------------------------------------------------------------

  newConnectionId(client, streamId) {
    client.connCounter += 1;
    return `${client.id}_${this.erizoId}_${streamId}_${client.connCounter}`;
  }

  onPublish(client, options, ack) {
    const { state, faults, log } = this.ctx;
    const room = state.room(client.roomName);
    if (!isObject(options) || !room) {
      if (ack) ack('error', 'Invalid publish options');
      return;
    }
    const id = state.newStreamId();
    const connectionId = this.newConnectionId(client, id);
    const stream = new Stream({
      id,
      participantId: isObject(options.attributes) && typeof options.attributes.participantId === 'string'
        ? options.attributes.participantId : client.participantId,
      clientId: client.id,
      label: typeof options.label === 'string' ? options.label : '',
      audio: options.audio !== false,
      video: options.video !== false,
      data: !!options.data,
      screen: !!options.screen,
      attributes: options.attributes,
      erizoId: this.erizoId,
      connectionId,
    });
    if (isObject(options.muteStream)) stream.mute = { audio: !!options.muteStream.audio, video: !!options.muteStream.video };
    stream.options = options;
    state.addStream(room, stream);
    client.publications.set(connectionId, stream);
    log.info('licode', `${client.id} publishes ${id} (${stream.screen ? 'screen' : 'camera'}) as ${connectionId}`);
    withReplyFaults(faults, 'licode', 'publish', () => {
      if (ack) ack(stream.numericId, this.erizoId, connectionId);
    }, log);
  }

  onUnpublish(client, value, ack) {
    const { faults, log } = this.ctx;
    let stream = null;
    if (value !== null && value !== undefined) {
      stream = [...client.publications.values()].find((s) => s.id === String(value)) || null;
    } else {
      // Some clients send "unpublish" without the id in the plain framing: take the
      // newest screen publication, else the newest publication.
      const pubs = [...client.publications.values()].sort((a, b) => b.publishedAt - a.publishedAt);
      stream = pubs.find((s) => s.screen) || pubs[0] || null;
      if (stream) log.info('licode', `${client.id}: "unpublish" without a stream id taken as ${stream.id}`);
    }
    withReplyFaults(faults, 'licode', 'unpublish', () => {
      if (!stream) {
        if (ack) ack(false, 'Stream not published by this client');
        return;
      }
      if (ack) ack(true);
      this.removeStream(stream);
    }, log);
  }

  // Removes a publication: its subscribers lose it and the room hears "onRemoveStream".
  removeStream(stream) {
    const { state, log } = this.ctx;
    const found = state.findStream(stream.id);
    if (!found) return false;
    state.removeStream(found.room, stream.id);
    for (const c of this.clients.values()) {
      for (const [connectionId, sub] of c.subscriptions) {
        if (sub.streamId === stream.id) {
          c.subscriptions.delete(connectionId);
          this.callMedia('onUnsubscribe', { connectionId });
        }
      }
    }
    const owner = stream.clientId ? this.clients.get(stream.clientId) : null;
    if (owner) owner.publications.delete(stream.connectionId);
    if (!stream.scripted) this.callMedia('onUnpublish', { streamId: stream.id, connectionId: stream.connectionId });
    const n = this.broadcast(found.room.name, 'onRemoveStream', { id: stream.numericId });
    log.info('licode', `stream ${stream.id} removed; told ${n} client(s)`);
    return true;
  }

  // A stream published through the control channel by a scripted participant.
  publishScripted(p, { audio = true, video = true, screen = false, label, attributes } = {}) {
    const { state } = this.ctx;
    const room = state.room(p.roomName);
    const id = state.newStreamId();
    const stream = new Stream({
      id,
      participantId: p._id,
      label: label || `scripted${id}`,
      audio,
      video,
      screen,
      attributes: { participantId: p._id, username: p.name, ...(screen ? { screenStream: true } : {}), ...(attributes || {}) },
      erizoId: this.erizoId,
      connectionId: null,
      scripted: true,
    });
    state.addStream(room, stream);
    if (screen) p.streams.screenStreamId = stream.numericId;
    else p.streams.mediaStreamId = stream.numericId;
    this.broadcast(room.name, 'onAddStream', stream.describe());
    return stream;
  }

  // --- subscribing ---------------------------------------------------------------------

  onSubscribe(client, options, ack) {
    const { state, faults, log } = this.ctx;
    const streamId = isObject(options) ? String(options.streamId) : '';
    withReplyFaults(faults, 'licode', 'subscribe', () => {
      if (client.gone) return;
      // Looked up when the answer goes, as Licode does: a stream whose
      // publisher left while the reply was held back is refused.
      const room = state.room(client.roomName);
      const stream = room ? room.streams.get(streamId) : null;
      if (!stream) {
        if (ack) ack(false, 'Stream does not exist');
        return;
      }
      if (options.offerFromErizo === false) {
        log.warn('licode', `${client.id}: subscriber offers are not supported; the server makes the offer`);
      }
      const connectionId = this.newConnectionId(client, streamId);
      client.subscriptions.set(connectionId, { streamId, erizoId: this.erizoId, slideShowMode: false, options });
      if (ack) ack(true, this.erizoId, connectionId);
      const settings = state.roomSettings(room);
      this.callMedia('onSubscribe', {
        roomName: room.name, settings, streamId, connectionId, erizoId: this.erizoId, stream,
      }).then((result) => {
        if (!result || !client.subscriptions.has(connectionId)) return;
        this.sendConnectionEvent(client, connectionId, { type: 'offer', sdp: result.sdp });
        this.markNegotiated(client, connectionId);
      });
    }, log);
  }

  onUnsubscribe(client, value, ack) {
    const { faults, log } = this.ctx;
    const streamId = String(value);
    withReplyFaults(faults, 'licode', 'unsubscribe', () => {
      let found = false;
      for (const [connectionId, sub] of client.subscriptions) {
        if (sub.streamId === streamId) {
          client.subscriptions.delete(connectionId);
          this.callMedia('onUnsubscribe', { connectionId });
          found = true;
        }
      }
      if (ack) {
        if (found) ack(true);
        else ack(false, 'Not subscribed to this stream');
      }
    }, log);
  }

  // --- negotiation ---------------------------------------------------------------------

  sendConnectionEvent(client, connectionId, evt) {
    this.emitEvent(client, 'connection_message_erizo', { connectionId, erizoId: this.erizoId, evt });
  }

  markNegotiated(client, connectionId) {
    client.negotiated.add(connectionId);
    if (client.readyWaiting.delete(connectionId)) this.onMediaReady(connectionId);
  }

  onConnectionMessage(client, payload, ack) {
    const { state, log } = this.ctx;
    if (!isObject(payload) || !isObject(payload.msg)) {
      log.warn('licode', `${client.id}: connectionMessage without "msg"`);
      return;
    }
    const connectionId = String(payload.connectionId);
    const msg = payload.msg;
    const publication = client.publications.get(connectionId);
    const subscription = client.subscriptions.get(connectionId);
    if (!publication && !subscription) {
      log.warn('licode', `${client.id}: connectionMessage for unknown connection ${connectionId}`);
      return;
    }
    void ack; // connection messages are not acknowledged
    switch (msg.type) {
      case 'offer':
        if (!publication) {
          log.warn('licode', `${client.id}: offer on subscription ${connectionId} ignored`);
          return;
        }
        this.callMedia('onPublishOffer', {
          roomName: client.roomName,
          settings: state.roomSettings(state.room(client.roomName)),
          streamId: publication.id,
          connectionId,
          erizoId: this.erizoId,
          sdp: String(msg.sdp || ''),
          options: isObject(publication.options) ? publication.options : {},
        }, connectionId, client).then((result) => {
          if (!result || !client.publications.has(connectionId)) return;
          this.sendConnectionEvent(client, connectionId, { type: 'answer', sdp: result.sdp });
          this.markNegotiated(client, connectionId);
        });
        return;
      case 'answer':
        if (!subscription) {
          log.warn('licode', `${client.id}: answer on publication ${connectionId} ignored`);
          return;
        }
        this.callMedia('onSubscribeAnswer', { connectionId, sdp: String(msg.sdp || '') }, connectionId, client);
        return;
      case 'candidate':
        this.callMedia('onCandidate', { connectionId, candidate: msg.candidate }, connectionId, client);
        return;
      default:
        log.warn('licode', `${client.id}: connectionMessage of type ${msg.type} ignored`);
    }
  }

  onStreamMessage(client, payload) {
    const { log } = this.ctx;
    if (!isObject(payload) || !isObject(payload.msg)) return;
    const streamId = String(payload.streamId);
    const config = isObject(payload.msg.config) ? payload.msg.config : {};
    if (payload.msg.type !== 'updatestream') {
      log.warn('licode', `${client.id}: streamMessage of type ${payload.msg.type} ignored`);
      return;
    }
    const own = [...client.publications.values()].find((s) => s.id === streamId);
    if (own && isObject(config.muteStream)) {
      own.mute = { audio: !!config.muteStream.audio, video: !!config.muteStream.video };
    }
    if (typeof config.slideShowMode === 'boolean') {
      for (const sub of client.subscriptions.values()) if (sub.streamId === streamId) sub.slideShowMode = config.slideShowMode;
    }
    if (!own && !isObject(config.muteStream) && typeof config.slideShowMode !== 'boolean') {
      log.warn('licode', `${client.id}: streamMessage for stream ${streamId} changed nothing`);
    }
  }

  // Media backend calls never throw into signalling; a failure is reported to the client.
  callMedia(method, args, connectionId, client) {
    const { media, log } = this.ctx;
    return Promise.resolve()
      .then(() => media[method](args))
      .catch((e) => {
        log.error('media', `${method} failed: ${e && e.message ? e.message : e}`);
        if (client && connectionId) this.sendConnectionEvent(client, connectionId, { type: 'failed', reason: String(e && e.message ? e.message : e) });
        return null;
      });
  }

  // Backend events (see media/index.js).
  mediaEvents() {
    return {
      ready: (connectionId) => this.onMediaReady(connectionId),
      failed: (connectionId, reason) => {
        const c = this.ownerOf(connectionId);
        if (c) this.sendConnectionEvent(c, connectionId, { type: 'failed', reason: String(reason || '') });
      },
      candidate: (connectionId, candidate) => {
        const c = this.ownerOf(connectionId);
        if (c) this.sendConnectionEvent(c, connectionId, { type: 'candidate', candidate });
      },
    };
  }

  ownerOf(connectionId) {
    for (const c of this.clients.values()) {
      if (c.publications.has(connectionId) || c.subscriptions.has(connectionId)) return c;
    }
    return null;
  }

  onMediaReady(connectionId) {
    const client = this.ownerOf(connectionId);
    if (!client || client.gone) return;
    if (!client.negotiated.has(connectionId)) {
      client.readyWaiting.add(connectionId);
      return;
    }
    this.sendConnectionEvent(client, connectionId, { type: 'ready' });
    const stream = client.publications.get(connectionId);
    if (stream && !stream.ready) {
      stream.ready = true;
      this.emitEvent(client, 'stream_message_erizo', { mess: { type: 'started', erizoId: this.erizoId }, streamId: stream.numericId });
      this.broadcast(client.roomName, 'onAddStream', stream.describe());
    }
  }

  // --- leaving -------------------------------------------------------------------------

  releaseMedia(client) {
    for (const stream of [...client.publications.values()]) this.removeStream(stream);
    for (const connectionId of client.subscriptions.keys()) this.callMedia('onUnsubscribe', { connectionId });
    client.subscriptions.clear();
  }

  onClientDisconnection(client) {
    this.ctx.log.info('licode', `${client.id} leaves the room`);
    this.releaseMedia(client);
  }

  onDisconnect(client, reason) {
    client.gone = true; // nothing more is sent to it, not even its own removals
    this.releaseMedia(client);
    this.clients.delete(client.id);
    if (client.participant) this.ctx.state.detach(client.participant, client.id);
    this.ctx.log.info('licode', `${client.id} disconnected (${reason})`);
  }

  // --- control -------------------------------------------------------------------------

  select({ to, room } = {}) {
    return [...this.clients.values()].filter((c) => !c.gone
      && (!to || c.id === to || c.participantId === to)
      && (!room || c.roomName === room));
  }

  close(filter) {
    const list = this.select(filter);
    for (const c of list) c.socket.disconnect(true);
    return list.length;
  }

  drop(filter) {
    const list = this.select(filter);
    for (const c of list) {
      const ws = c.wsSocket;
      if (ws && ws._socket) ws._socket.destroy();
      else c.socket.conn.close();
    }
    return list.length;
  }

  // Silent from now on, the TCP connection kept (see silence.js). Engine.IO's own ping
  // time-out is disarmed, or the server would close the connection itself.
  silence(filter, ms) {
    const list = this.select(filter).filter((c) => !c.silent);
    for (const c of list) {
      c.silent = true;
      const esocket = c.socket.conn;
      clearTimeout(esocket.pingTimeoutTimer);
      esocket.setPingTimeout = () => {};
      const ws = c.wsSocket;
      if (ws && ws._socket) silenceSocket(ws._socket, ms);
      this.ctx.traffic.add({ channel: 'licode', dir: 'event', conn: c.id, participant: c.participantId, room: c.roomName || undefined, event: 'silent', ms });
      this.ctx.log.info('licode', `${c.id} is silent from now on${ms > 0 ? ` (dropped in ${ms} ms)` : ''}`);
    }
    return list.length;
  }

  describe() {
    return [...this.clients.values()].map((c) => ({
      id: c.id,
      room: c.roomName,
      participantId: c.participantId,
      mode: c.mode,
      silent: c.silent,
      pendingDeliveries: [...c.pendingOut.keys()],
      publications: [...c.publications.values()].map((s) => ({ streamId: s.id, connectionId: s.connectionId, ready: s.ready, mute: s.mute })),
      subscriptions: [...c.subscriptions.entries()].map(([connectionId, s]) => ({ connectionId, streamId: s.streamId, slideShowMode: s.slideShowMode })),
    }));
  }

  shutdown() {
    for (const c of this.clients.values()) {
      c.gone = true;
      const ws = c.wsSocket;
      if (ws) ws.terminate();
    }
    if (this.io) this.io.close();
  }
}

module.exports = { LicodeServer, LICODE_PATH: PATH };
