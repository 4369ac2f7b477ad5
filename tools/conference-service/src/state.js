'use strict';
// What the service knows: access tokens, rooms, participants (with their REST, moderation
// and Licode credentials) and published streams. Signalling modules read and change it;
// nothing here sends anything.

const crypto = require('crypto');

const STREAM_ID_MIN = 2n ** 32n; // above 32 bits, so truncation on the client shows
const STREAM_ID_SPAN = 2n ** 53n - STREAM_ID_MIN; // below 2^53: exact in JSON numbers

function hex(bytes) {
  return crypto.randomBytes(bytes).toString('hex');
}

function objectId() {
  // 24 hex digits, the shape of the hosted service's ids.
  return hex(12);
}

function safeEqual(a, b) {
  if (typeof a !== 'string' || typeof b !== 'string') return false;
  const x = Buffer.from(a);
  const y = Buffer.from(b);
  return x.length === y.length && crypto.timingSafeEqual(x, y);
}

class Room {
  constructor(name) {
    this.name = name;
    this.id = objectId();
    this.nuveId = objectId();
    this.createdAt = new Date().toISOString();
    this.inviteToken = null;
    this.participants = new Map(); // _id -> Participant
    this.streams = new Map(); // decimal id -> Stream
    this.nextOrder = 0;
    this.layout = { layoutMode: 'auto', lectureLayout: '0_0', selectedForLecture: [] };
  }

  roster() {
    return [...this.participants.values()].filter((p) => p.joined).sort((a, b) => a.order - b.order);
  }
}

class Participant {
  constructor({ room, name, role, user, scripted }) {
    this._id = objectId();
    this.name = name;
    this.role = role;
    this.user = user || null; // configured user name, null for guests
    this.roomName = room.name;
    this.token = hex(16);
    this.licodeTokenId = objectId();
    this.licodeTokenUsed = false;
    this.createdAt = new Date().toISOString();
    this.order = room.nextOrder++;
    this.status = { devices: { audio: 0, video: 0 }, unmuteRequest: { audio: false, video: false }, handRaised: false };
    this.streams = { mediaStreamId: 0, screenStreamId: 0 };
    this.joined = false; // announced in the moderation roster
    this.scripted = !!scripted;
    this.connections = new Set(); // ids of its live moderation and Licode connections
    this.everConnected = false;
    this.lastStats = null;
    this.voiceActive = false;
  }

  // The participant object of moderation messages ("meeting-state", "participant-added").
  toRoster() {
    return {
      _id: this._id,
      name: this.name,
      role: this.role,
      ip: '127.0.0.1',
      order: this.order,
      city: '',
      country: '',
      os: '',
      browser: '',
      type: this.scripted ? 'scripted' : 'sdk',
      avatar: '',
      ll: [],
      status: {
        devices: { ...this.status.devices },
        unmuteRequest: { ...this.status.unmuteRequest },
        handRaised: this.status.handRaised,
      },
      streams: { ...this.streams },
    };
  }
}

class ServiceState {
  constructor({ config, secret = crypto.randomBytes(32) }) {
    this.config = config;
    this.secret = secret;
    this.publicHost = '127.0.0.1:0';
    this.accessTokens = new Map(); // token -> { user, expiresAt }
    this.rooms = new Map(); // name -> Room
    this.participantsByToken = new Map();
    this.participantsById = new Map();
    this.participantsByLicodeToken = new Map();
    this.streamIds = new Set();
  }

  // --- the lifetime of a join ----------------------------------------------------------
  //
  // A participant (with its tokens) exists from its credentials until the last of its
  // moderation and Licode connections has ended; credentials never used are dropped
  // after pendingJoinTtlSeconds. Scripted participants live until removed.

  attach(p, connectionId) {
    p.connections.add(connectionId);
    p.everConnected = true;
  }

  detach(p, connectionId) {
    p.connections.delete(connectionId);
    if (p.connections.size === 0 && !p.scripted && this.participantsById.get(p._id) === p) this.removeParticipant(p);
  }

  dropUnusedJoins(now = Date.now()) {
    const ttl = this.config.get('pendingJoinTtlSeconds') * 1000;
    for (const p of this.participantsById.values()) {
      if (!p.scripted && !p.everConnected && now - Date.parse(p.createdAt) > ttl) this.removeParticipant(p);
    }
  }

  dropExpiredAccessTokens(now = Date.now()) {
    for (const [token, entry] of this.accessTokens) if (entry.expiresAt < now) this.accessTokens.delete(token);
  }

  // How much per-join state the service holds.
  counts() {
    return {
      participants: this.participantsById.size,
      participantTokens: this.participantsByToken.size,
      licodeTokens: this.participantsByLicodeToken.size,
      streamIds: this.streamIds.size,
      accessTokens: this.accessTokens.size,
    };
  }

  setPublicHost(host) {
    this.publicHost = host;
  }

  // --- users and access tokens -------------------------------------------------------

  checkPassword(userName, password) {
    const user = this.config.user(userName);
    if (!user) return null;
    return safeEqual(user.password, password) ? user : null;
  }

  issueAccessToken(user) {
    this.dropExpiredAccessTokens();
    const token = hex(24);
    const ttl = this.config.get('accessTokenTtlSeconds');
    this.accessTokens.set(token, { user: user.name, expiresAt: Date.now() + ttl * 1000 });
    return token;
  }

  userOfAccessToken(token) {
    if (!token) return null;
    const entry = this.accessTokens.get(token);
    if (!entry) return null;
    if (entry.expiresAt < Date.now()) {
      this.accessTokens.delete(token);
      return null;
    }
    return this.config.user(entry.user);
  }

  // --- rooms -------------------------------------------------------------------------

  // Rooms exist while they are configured; their runtime object is made on first use.
  room(name) {
    if (!this.config.room(name)) return null;
    let room = this.rooms.get(name);
    if (!room) {
      room = new Room(name);
      this.rooms.set(name, room);
    }
    return room;
  }

  roomSettings(room) {
    const cfg = this.config.room(room.name);
    const settings = cfg ? cfg.settings : {};
    return {
      ...settings,
      _id: room.id,
      id: room.id,
      name: room.name,
      nuveId: room.nuveId,
      createdAt: room.createdAt,
    };
  }

  inviteTokenOf(room) {
    if (!room.inviteToken) {
      const configured = (this.config.room(room.name) || {}).inviteToken;
      room.inviteToken = typeof configured === 'string' && configured ? configured : hex(16);
    }
    return room.inviteToken;
  }

  checkInviteToken(room, token) {
    return !!token && safeEqual(this.inviteTokenOf(room), token);
  }

  // --- participants ------------------------------------------------------------------

  createParticipant(room, { name, role, user, scripted }) {
    this.dropUnusedJoins();
    const p = new Participant({ room, name, role, user, scripted });
    room.participants.set(p._id, p);
    this.participantsById.set(p._id, p);
    this.participantsByToken.set(p.token, p);
    this.participantsByLicodeToken.set(p.licodeTokenId, p);
    return p;
  }

  removeParticipant(p) {
    const room = this.rooms.get(p.roomName);
    if (room) room.participants.delete(p._id);
    this.participantsById.delete(p._id);
    this.participantsByToken.delete(p.token);
    this.participantsByLicodeToken.delete(p.licodeTokenId);
  }

  participantByToken(token) {
    return (token && this.participantsByToken.get(token)) || null;
  }

  participantById(id) {
    return this.participantsById.get(id) || null;
  }

  licodeSignature(tokenId) {
    return crypto.createHmac('sha256', this.secret).update(String(tokenId)).digest('hex');
  }

  // The token object that the Licode connector presents ("nuveId" is its Base64).
  licodeTokenOf(p) {
    return {
      tokenId: p.licodeTokenId,
      host: this.publicHost,
      secure: true,
      signature: this.licodeSignature(p.licodeTokenId),
    };
  }

  // Checks a presented Licode token; tokens are good for one join.
  redeemLicodeToken(token) {
    if (!token || typeof token !== 'object') return { error: 'Token missing' };
    const p = this.participantsByLicodeToken.get(token.tokenId);
    if (!p || !safeEqual(this.licodeSignature(token.tokenId), String(token.signature))) {
      return { error: 'Invalid token' };
    }
    if (p.licodeTokenUsed) return { error: 'Token already used' };
    p.licodeTokenUsed = true;
    return { participant: p };
  }

  // Participant credentials: the participants answer and the "participantData" of join-accept.
  credentialsOf(p) {
    const room = this.rooms.get(p.roomName);
    return {
      createdAt: p.createdAt,
      id: p._id,
      name: p.name,
      nuveId: Buffer.from(JSON.stringify(this.licodeTokenOf(p))).toString('base64'),
      role: p.role,
      room: this.roomSettings(room),
      roomId: room.id,
      roomNuveId: room.nuveId,
      token: p.token,
      updatedAt: p.createdAt,
      _id: p._id,
    };
  }

  // --- streams -----------------------------------------------------------------------

  newStreamId() {
    for (;;) {
      const n = STREAM_ID_MIN + BigInt('0x' + hex(8)) % STREAM_ID_SPAN;
      const id = n.toString();
      if (!this.streamIds.has(id)) {
        this.streamIds.add(id);
        return id;
      }
    }
  }

  addStream(room, stream) {
    room.streams.set(stream.id, stream);
  }

  removeStream(room, id) {
    const s = room.streams.get(id);
    room.streams.delete(id);
    this.streamIds.delete(String(id));
    return s || null;
  }

  findStream(id) {
    for (const room of this.rooms.values()) {
      const s = room.streams.get(String(id));
      if (s) return { room, stream: s };
    }
    return null;
  }

  snapshot() {
    const rooms = {};
    for (const [name, room] of this.rooms) {
      rooms[name] = {
        id: room.id,
        inviteToken: room.inviteToken,
        participants: [...room.participants.values()].map((p) => ({
          ...p.toRoster(),
          joined: p.joined,
          scripted: p.scripted,
          user: p.user,
          token: p.token,
          voiceActive: p.voiceActive,
          lastStats: p.lastStats,
        })),
        streams: [...room.streams.values()].map((s) => s.describe({ full: true })),
        layout: room.layout,
      };
    }
    return { host: this.publicHost, rooms, counts: this.counts() };
  }
}

// A published stream, by a Licode client or scripted through the control channel.
class Stream {
  constructor({ id, participantId, clientId, label, audio, video, data, screen, attributes, erizoId, connectionId, scripted }) {
    this.id = id; // decimal text
    this.participantId = participantId || '';
    this.clientId = clientId || null;
    this.label = label || '';
    this.audio = !!audio;
    this.video = !!video;
    this.data = !!data;
    this.screen = !!screen;
    this.attributes = attributes && typeof attributes === 'object' ? attributes : {};
    this.erizoId = erizoId;
    this.connectionId = connectionId;
    this.scripted = !!scripted;
    this.ready = !!scripted; // announced to the room
    this.mute = { audio: false, video: false };
    this.publishedAt = Date.now();
  }

  get numericId() {
    return Number(this.id);
  }

  // The stream description of "onAddStream" and of the room description's "streams".
  describe({ full = false } = {}) {
    const d = {
      id: this.numericId,
      audio: this.audio,
      video: this.video,
      data: this.data,
      label: this.label,
      screen: this.screen,
      attributes: this.attributes,
    };
    if (full) Object.assign(d, { participantId: this.participantId, clientId: this.clientId, ready: this.ready, mute: this.mute, scripted: this.scripted });
    return d;
  }
}

module.exports = { ServiceState, Room, Participant, Stream, safeEqual, objectId, hex };
