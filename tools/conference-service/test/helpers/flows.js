'use strict';
// Common steps of the tests: log in, fetch credentials, join the moderation server,
// join Licode. Each throws with the server's answer when a step fails.

const assert = require('node:assert/strict');
const { LicodeClient, ModerationClient, decodeNuveId } = require('./clients');

const TEST_CONFIG = {
  scheme: 'new',
  confirmation: 'success',
  pingInterval: 25000,
  pingTimeout: 60000,
  statsIntervalMs: 0,
  users: [
    {
      name: 'alice',
      password: 'alice-test-pass',
      role: 'Moderator',
      files: [
        { filesize: 5000000000, title: 'Big', filename: 'big.bin', mimetype: 'application/octet-stream', type: 'file', created: 1700000000000, owner: 'alice', filepath: '/alice/big.bin', token: 'big-file' },
        { filesize: 12, title: 'Note', filename: 'note.txt', mimetype: 'text/plain', type: 'document', created: 1700000000001, owner: 'alice', filepath: '/alice/note.txt', token: 'note-file', content: 'hello world\n' },
      ],
    },
    { name: 'bob', password: 'bob-test-pass', role: 'Participant' },
    { name: 'carol', password: 'carol-test-pass', role: 'Moderator' },
  ],
  rooms: [
    { name: 'demo', settings: { videoCodec: 'VP8', resolution: '1280x720 (720p)' } },
    { name: 'Team Room', settings: { videoCodec: 'H264', resolution: '640x480 (VGA)', bandwidth: '1024 Kbps' } },
    { name: 'locked', settings: { accessPIN: '4321' } },
  ],
};

const PASSWORDS = Object.fromEntries(TEST_CONFIG.users.map((u) => [u.name, u.password]));

function basic(user, password) {
  return `Basic ${Buffer.from(`${user}:${password}`).toString('base64')}`;
}

async function accessToken(svc, user) {
  const res = await svc.request({
    method: 'POST',
    path: '/api/v1/accesstokens',
    headers: { Authorization: basic(user, PASSWORDS[user]) },
    body: { username: user, password: PASSWORDS[user] },
  });
  assert.equal(res.status, 200, res.text);
  return { token: res.headers.authorization.slice('Bearer '.length), body: res.json };
}

async function credentials(svc, room, user, { pin, inviteToken = '' } = {}) {
  const headers = {};
  if (user) headers.Authorization = `Bearer ${(await accessToken(svc, user)).token}`;
  const res = await svc.request({
    method: 'POST',
    path: `/api/v1/rooms/${encodeURIComponent(room)}/participants`,
    headers,
    body: { username: user || 'guest', pin: pin === undefined ? {} : { accessPin: String(pin) }, inviteToken },
  });
  assert.equal(res.status, 201, res.text);
  return res.json;
}

// New-scheme moderation join: person-init, join-request, join-accept, participant-ready,
// meeting-state. Returns { mod, creds, meeting }.
async function joinModerationNew(svc, room, user) {
  const token = user ? (await accessToken(svc, user)).token : '';
  const mod = await ModerationClient.connect(svc, `room=${encodeURIComponent(room)}&token=${token}&cef=false`);
  mod.token = token;
  await mod.next('person-init');
  mod.send('join-request', {
    userName: user || 'guest',
    forceVerify: true,
    credentials: { pin: {}, inviteToken: '', attendeeAccessCode: '', moderatorAccessCode: '', panelistAccessCode: '', viewerAccessCode: '' },
  }, '');
  const accept = await mod.next('join-accept');
  const creds = accept.participantData;
  mod.token = creds.token;
  mod.send('participant-ready', { devices: { audio: 0, video: 0 } });
  const meeting = await mod.next('meeting-state');
  return { mod, creds, meeting };
}

// Old-scheme moderation join with a participant token: "ready", then meeting-state.
async function joinModerationOld(svc, creds) {
  const mod = await ModerationClient.connect(svc, `token=${creds.token}`);
  mod.token = creds.token;
  await mod.next('ready');
  mod.send('participant-ready', { devices: { audio: 0, video: 0 } });
  const meeting = await mod.next('meeting-state');
  return { mod, meeting };
}

// Licode join confirmed by "success"; returns { lic, room }.
async function joinLicode(svc, creds) {
  const lic = await LicodeClient.connect(svc);
  const n = lic.join(decodeNuveId(creds.nuveId));
  const reply = await lic.reply(n);
  assert.equal(reply[0], 'success', JSON.stringify(reply));
  return { lic, room: reply[1] };
}

async function publishCamera(lic, creds, label = 'orsdk1') {
  const n = lic.request('publish', {
    state: 'erizo', data: false, audio: true, video: true, encryptTransport: true, label,
    attributes: { participantId: creds._id, username: creds.name },
    muteStream: { audio: false, video: false }, minVideoBW: 64, maxVideoBW: 1920, scheme: 'notify-break-recover',
  });
  const [streamId, erizoId, connectionId] = await lic.reply(n);
  return { streamId, erizoId, connectionId, requestId: n };
}

const SAMPLE_OFFER = [
  'v=0', 'o=- 4611731400430051336 2 IN IP4 127.0.0.1', 's=-', 't=0 0', 'a=group:BUNDLE 0 1',
  'a=msid-semantic: WMS *',
  'm=audio 9 UDP/TLS/RTP/SAVPF 111', 'c=IN IP4 0.0.0.0', 'a=ice-ufrag:abcd', 'a=ice-pwd:abcdefghijklmnopqrstuv',
  'a=fingerprint:sha-256 00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF',
  'a=setup:actpass', 'a=mid:0', 'a=extmap:4 urn:ietf:params:rtp-hdrext:sdes:mid', 'a=sendonly', 'a=rtcp-mux',
  'a=rtpmap:111 opus/48000/2', 'a=fmtp:111 minptime=10;useinbandfec=1',
  'm=video 9 UDP/TLS/RTP/SAVPF 96 97', 'c=IN IP4 0.0.0.0', 'a=ice-ufrag:abcd', 'a=ice-pwd:abcdefghijklmnopqrstuv',
  'a=fingerprint:sha-256 00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF',
  'a=setup:actpass', 'a=mid:1', 'a=sendonly', 'a=rtcp-mux', 'a=rtpmap:96 VP8/90000', 'a=rtcp-fb:96 nack pli',
  'a=rtcp-fb:96 goog-remb', 'a=rtpmap:97 rtx/90000', 'a=fmtp:97 apt=96', '',
].join('\r\n');

module.exports = {
  TEST_CONFIG, PASSWORDS, basic, accessToken, credentials, joinModerationNew, joinModerationOld, joinLicode, publishCamera, SAMPLE_OFFER,
};
