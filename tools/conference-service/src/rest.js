'use strict';
// The service's REST interface:
//   POST /api/v1/accesstokens                      Basic auth -> "Authorization: Bearer <t>"
//   POST /api/v1/rooms/<room>/participants         participant credentials
//   GET  /api/v1/rooms/<room>/invite_token         moderators only -> {"token": ...}
//   GET  /fs/<user>/files                          the user's file list
//   GET  /storage/?t=<token>                       one file's content
// Room and user names arrive percent-encoded in the path.

const { HttpError, parseJsonBody, send, pathSegments, bearer } = require('./http-util');

function isObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

function basicAuth(req) {
  const h = req.headers.authorization;
  if (typeof h !== 'string') return null;
  const m = /^Basic\s+([A-Za-z0-9+/=]+)\s*$/i.exec(h);
  if (!m) return null;
  const decoded = Buffer.from(m[1], 'base64').toString('utf8');
  const i = decoded.indexOf(':');
  if (i < 0) return null;
  return { user: decoded.slice(0, i), password: decoded.slice(i + 1) };
}

class RestApi {
  constructor(ctx) {
    this.ctx = ctx;
  }

  // Returns a promise of {status, body, headers}; errors are HttpError.
  async handle(req, url, bodyText) {
    const seg = pathSegments(url.pathname);
    const method = req.method;
    if (seg[0] === 'api' && seg[1] === 'v1') {
      if (seg[2] === 'accesstokens' && seg.length === 3) {
        this.allow(method, 'POST');
        return this.accessToken(req, bodyText);
      }
      if (seg[2] === 'rooms' && seg.length === 5 && seg[3] !== '') {
        if (seg[4] === 'participants') {
          this.allow(method, 'POST');
          return this.participants(req, seg[3], bodyText);
        }
        if (seg[4] === 'invite_token') {
          this.allow(method, 'GET');
          return this.inviteToken(req, seg[3]);
        }
      }
    }
    if (seg[0] === 'fs' && seg.length === 3 && seg[2] === 'files' && seg[1] !== '') {
      this.allow(method, 'GET');
      return this.files(req, seg[1]);
    }
    if (seg[0] === 'storage' && (seg.length === 1 || (seg.length === 2 && seg[1] === ''))) {
      this.allow(method, 'GET');
      return this.download(url.searchParams.get('t'));
    }
    throw new HttpError(404, 'Not found');
  }

  allow(method, expected) {
    if (method !== expected) throw new HttpError(405, `Use ${expected}`, { Allow: expected });
  }

  accessToken(req, bodyText) {
    const { state, config, log } = this.ctx;
    const creds = basicAuth(req);
    if (!creds) throw new HttpError(401, 'Basic authorization required', { 'WWW-Authenticate': 'Basic realm="orvane"' });
    const user = state.checkPassword(creds.user, creds.password);
    if (!user) throw new HttpError(401, 'Invalid user name or password', { 'WWW-Authenticate': 'Basic realm="orvane"' });
    const body = parseJsonBody(bodyText);
    if (isObject(body) && body.username !== undefined && body.username !== creds.user) {
      log.warn('rest', 'access-token body names another user than the Basic credentials');
    }
    const token = state.issueAccessToken(user);
    const ttl = config.get('accessTokenTtlSeconds');
    const answer = { user: { name: user.name, role: user.role }, expiresIn: ttl };
    if (config.get('scheme') === 'new') {
      answer.eventLicense = { event: 'orvane-local', expiresAt: new Date(Date.now() + ttl * 1000).toISOString() };
    }
    return { status: 200, body: answer, headers: { Authorization: `Bearer ${token}` } };
  }

  room(name) {
    const room = this.ctx.state.room(name);
    if (!room) throw new HttpError(404, `Room ${name} does not exist`);
    return room;
  }

  participants(req, roomName, bodyText) {
    const { state, config } = this.ctx;
    const room = this.room(roomName);
    const body = parseJsonBody(bodyText);
    if (!isObject(body)) throw new HttpError(400, 'Body must be a JSON object');
    const token = bearer(req);
    const user = token ? state.userOfAccessToken(token) : null;
    let name;
    let role;
    if (user) {
      name = user.name;
      role = user.role;
    } else if (typeof body.inviteToken === 'string' && state.checkInviteToken(room, body.inviteToken)) {
      if (typeof body.username !== 'string' || !body.username) throw new HttpError(400, 'username required');
      name = body.username;
      role = config.get('guestRole');
    } else {
      throw new HttpError(401, token ? 'Invalid access token' : 'Access token or invitation token required');
    }
    const pin = state.roomSettings(room).accessPIN;
    if (pin) {
      const given = isObject(body.pin) ? body.pin.accessPin : undefined;
      if (given === undefined || String(given) !== pin) throw new HttpError(403, 'The room is protected by a PIN');
    }
    const p = state.createParticipant(room, { name, role, user: user ? user.name : null });
    return { status: 201, body: state.credentialsOf(p) };
  }

  inviteToken(req, roomName) {
    const { state } = this.ctx;
    const room = this.room(roomName);
    const p = state.participantByToken(bearer(req));
    if (!p) throw new HttpError(401, 'Participant token required');
    if (p.roomName !== room.name) throw new HttpError(403, 'Not a participant of this room');
    if (p.role !== 'Moderator') throw new HttpError(403, 'Only moderators may invite');
    return { status: 200, body: { token: state.inviteTokenOf(room) } };
  }

  files(req, userName) {
    const { state, config } = this.ctx;
    const owner = config.user(userName);
    if (!owner) throw new HttpError(404, `No such user ${userName}`);
    const user = state.userOfAccessToken(bearer(req));
    if (!user) throw new HttpError(401, 'Access token required');
    if (user.name !== owner.name) throw new HttpError(403, 'Not your files');
    const files = owner.files.map((f) => {
      const { content, ...entry } = f;
      void content;
      return entry;
    });
    return { status: 200, body: { files } };
  }

  download(token) {
    const { config } = this.ctx;
    if (!token) throw new HttpError(400, 'Parameter t required');
    for (const u of config.get('users')) {
      const f = u.files.find((x) => x.token === token);
      if (f) {
        const content = typeof f.content === 'string' ? f.content : `placeholder content of ${f.filename || token}\n`;
        return { status: 200, body: content, headers: { 'Content-Type': f.mimetype || 'application/octet-stream' } };
      }
    }
    throw new HttpError(404, 'No such file');
  }
}

module.exports = { RestApi, basicAuth, send };
