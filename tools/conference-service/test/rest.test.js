'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const tls = require('tls');

const { startService } = require('../src/testkit');
const { TEST_CONFIG, basic, accessToken, credentials } = require('./helpers/flows');
const { decodeNuveId } = require('./helpers/clients');

// Sends one request as the SDK writes it and reads until the server closes.
function rawExchange(svc, text) {
  return new Promise((resolve, reject) => {
    const sock = tls.connect({ host: '127.0.0.1', port: svc.port, ca: fs.readFileSync(svc.ca) }, () => sock.write(text));
    const chunks = [];
    sock.setTimeout(5000, () => sock.destroy(new Error('server did not close the connection')));
    sock.on('data', (c) => chunks.push(c));
    sock.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    sock.on('error', reject);
  });
}

describe('REST', () => {
  let svc;
  before(async () => { svc = await startService({ config: TEST_CONFIG }); });
  after(async () => { await svc.stop(); });

  describe('access tokens', () => {
    it('issues a bearer token in the "Authorization" header; the body names the scheme', async () => {
      for (const [scheme, hasLicense] of [['new', true], ['old', false]]) {
        await svc.control('POST', 'config', { scheme });
        const res = await svc.request({ method: 'POST', path: '/api/v1/accesstokens', headers: { Authorization: basic('alice', 'alice-test-pass') }, body: { username: 'alice', password: 'alice-test-pass' } });
        assert.equal(res.status, 200);
        assert.ok(res.rawHeaders.includes('Authorization'), 'header name keeps its case');
        assert.match(res.headers.authorization, /^Bearer [0-9a-f]{48}$/);
        assert.equal('eventLicense' in res.json, hasLicense, scheme);
        assert.equal(res.headers.connection, 'close');
      }
      await svc.control('POST', 'config', { scheme: 'new' });
    });

    it('refuses missing or wrong credentials', async () => {
      const cases = [
        ['no header', undefined],
        ['wrong password', basic('alice', 'nope')],
        ['unknown user', basic('mallory', 'alice-test-pass')],
        ['not basic', 'Bearer abc'],
        ['no colon', `Basic ${Buffer.from('alice').toString('base64')}`],
      ];
      for (const [name, header] of cases) {
        const res = await svc.request({ method: 'POST', path: '/api/v1/accesstokens', headers: header ? { Authorization: header } : {} });
        assert.equal(res.status, 401, name);
        assert.equal(res.headers.authorization, undefined, name);
      }
    });

    it('answers a request written like the SDK\'s and then closes the connection', async () => {
      const body = '{"username":"bob","password":"bob-test-pass"}';
      const text = await rawExchange(svc, 'POST /api/v1/accesstokens HTTP/1.1\r\n'
        + `Host: 127.0.0.1:${svc.port}\r\nUser-Agent: C/1.1\r\nAuthorization: ${basic('bob', 'bob-test-pass')}\r\nAccept: */*\r\n`
        + `Content-Type: application/json; charset=utf-8\r\nContent-Length: ${body.length}\r\nConnection: close\r\n\r\n${body}`);
      assert.match(text, /^HTTP\/1\.1 200 /);
      assert.match(text, /\r\nAuthorization: Bearer [0-9a-f]+\r\n/);
      const json = JSON.parse(text.slice(text.indexOf('\r\n\r\n') + 4));
      assert.ok(json.eventLicense);
    });
  });

  describe('participants', () => {
    it('returns credentials whose nuveId points at this service\'s Socket.IO endpoint', async () => {
      const creds = await credentials(svc, 'Team Room', 'alice');
      assert.deepEqual(Object.keys(creds).sort(), ['_id', 'createdAt', 'id', 'name', 'nuveId', 'role', 'room', 'roomId', 'roomNuveId', 'token', 'updatedAt']);
      assert.equal(creds.name, 'alice');
      assert.equal(creds.role, 'Moderator');
      const token = decodeNuveId(creds.nuveId);
      assert.deepEqual(Object.keys(token), ['tokenId', 'host', 'secure', 'signature']);
      assert.equal(token.host, svc.host);
      assert.equal(token.secure, true);
      assert.equal(creds.room.name, 'Team Room');
      assert.equal(creds.room.videoCodec, 'H264');
      assert.equal(creds.room.resolution, '640x480 (VGA)');
      assert.equal(creds.room.bandwidth, '1024 Kbps');
      assert.equal(creds.room.enabledTranscript, false);
    });

    it('decodes percent-encoded room names and rejects bad requests', async () => {
      const { token } = await accessToken(svc, 'bob');
      const auth = { Authorization: `Bearer ${token}` };
      const cases = [
        ['encoded space', '/api/v1/rooms/Team%20Room/participants', auth, { username: 'bob', pin: {}, inviteToken: '' }, 201],
        ['unknown room', '/api/v1/rooms/nowhere/participants', auth, { username: 'bob', pin: {}, inviteToken: '' }, 404],
        ['bad escape', '/api/v1/rooms/%E0%A4%A/participants', auth, {}, 400],
        ['no token', '/api/v1/rooms/demo/participants', {}, { username: 'bob', pin: {}, inviteToken: '' }, 401],
        ['stale token', '/api/v1/rooms/demo/participants', { Authorization: 'Bearer 00' }, { username: 'bob', pin: {}, inviteToken: '' }, 401],
        ['not JSON', '/api/v1/rooms/demo/participants', auth, '{"username":', 400],
        ['missing PIN', '/api/v1/rooms/locked/participants', auth, { username: 'bob', pin: {}, inviteToken: '' }, 403],
        ['wrong PIN', '/api/v1/rooms/locked/participants', auth, { username: 'bob', pin: { accessPin: '1' }, inviteToken: '' }, 403],
        ['right PIN', '/api/v1/rooms/locked/participants', auth, { username: 'bob', pin: { accessPin: '4321' }, inviteToken: '' }, 201],
        ['GET instead of POST', '/api/v1/rooms/demo/participants', auth, undefined, 405],
      ];
      for (const [name, path, headers, body, status] of cases) {
        const res = await svc.request({ method: body === undefined ? 'GET' : 'POST', path, headers, body });
        assert.equal(res.status, status, `${name}: ${res.text}`);
      }
    });

    it('gives moderators the invitation token, which admits guests without an access token', async () => {
      const mod = await credentials(svc, 'demo', 'alice');
      const res = await svc.request({ path: '/api/v1/rooms/demo/invite_token', headers: { Authorization: `Bearer ${mod.token}` } });
      assert.equal(res.status, 200);
      assert.match(res.json.token, /^[0-9a-f]{32}$/);

      const member = await credentials(svc, 'demo', 'bob');
      const refused = await svc.request({ path: '/api/v1/rooms/demo/invite_token', headers: { Authorization: `Bearer ${member.token}` } });
      assert.equal(refused.status, 403);
      const otherRoom = await svc.request({ path: '/api/v1/rooms/Team%20Room/invite_token', headers: { Authorization: `Bearer ${mod.token}` } });
      assert.equal(otherRoom.status, 403);

      const guest = await credentials(svc, 'demo', null, { inviteToken: res.json.token });
      assert.equal(guest.name, 'guest');
      assert.equal(guest.role, 'Participant');
      const badInvite = await svc.request({ method: 'POST', path: '/api/v1/rooms/demo/participants', body: { username: 'x', pin: {}, inviteToken: 'nope' } });
      assert.equal(badInvite.status, 401);
    });
  });

  describe('personal files', () => {
    it('lists the owner\'s files with their download tokens, and serves them', async () => {
      const { token } = await accessToken(svc, 'alice');
      const res = await svc.request({ path: '/fs/alice/files', headers: { Authorization: `Bearer ${token}`, Accept: 'application/json; ' } });
      assert.equal(res.status, 200);
      assert.equal(res.json.files.length, 2);
      assert.ok(res.text.includes('"filesize":5000000000'), 'large sizes are sent as exact integers');
      assert.equal(res.json.files[1].token, 'note-file');
      assert.ok(!('content' in res.json.files[1]));
      const file = await svc.request({ path: '/storage/?t=note-file' });
      assert.equal(file.status, 200);
      assert.equal(file.text, 'hello world\n');
      assert.equal(file.headers['content-type'], 'text/plain');
    });

    it('keeps files private and reports unknown ones', async () => {
      const bob = (await accessToken(svc, 'bob')).token;
      const cases = [
        ['other user', '/fs/alice/files', bob, 403],
        ['no token', '/fs/alice/files', null, 401],
        ['unknown user', '/fs/nobody/files', bob, 404],
        ['encoded name', '/fs/b%6Fb/files', bob, 200],
        ['unknown download', '/storage/?t=nothing', null, 404],
        ['download without t', '/storage/', null, 400],
        ['unknown path', '/api/v2/whatever', null, 404],
      ];
      for (const [name, path, token, status] of cases) {
        const res = await svc.request({ path, headers: token ? { Authorization: `Bearer ${token}` } : {} });
        assert.equal(res.status, status, name);
      }
    });
  });

  it('logs requests with secrets masked', async () => {
    await accessToken(svc, 'carol');
    const log = svc.stderr();
    assert.ok(log.includes('/api/v1/accesstokens'));
    assert.ok(!log.includes('carol-test-pass'), 'password leaked into the log');
    assert.ok(!/Bearer [0-9a-f]{20,}/.test(log), 'token leaked into the log');
  });

  it('records what clients sent for the control channel', async () => {
    const { entries } = await svc.control('GET', `log?channel=rest&dir=in`);
    const last = entries.filter((e) => e.path === '/api/v1/accesstokens').pop();
    assert.equal(last.body, '{"username":"carol","password":"carol-test-pass"}');
  });
});
