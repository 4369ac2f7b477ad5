'use strict';
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');

const sdp = require('../src/media/sdp');
const { redactText, redactUrl, redactValue } = require('../src/log');
const { Config, ConfigError } = require('../src/config');
const { Faults } = require('../src/faults');
const { parseArgs } = require('../src/main');
const { SAMPLE_OFFER } = require('./helpers/flows');

describe('placeholder SDP', () => {
  it('answers every offered m-line in the opposite direction, rejected ones with port 0', () => {
    const offer = SAMPLE_OFFER.replace('m=video 9 UDP', 'm=video 0 UDP');
    const answer = sdp.parse(sdp.answerFor(offer));
    assert.deepEqual(answer.media.map((m) => [m.kind, m.port, m.mid]), [['audio', 9, '0'], ['video', 0, '1']]);
    assert.equal(answer.media[0].direction, 'recvonly');
    assert.deepEqual(answer.bundle, ['0', '1']);
    const text = sdp.answerFor(SAMPLE_OFFER, { candidates: false });
    assert.ok(!text.includes('a=candidate'));
    assert.ok(text.includes('a=extmap:4 urn:ietf:params:rtp-hdrext:sdes:mid'));
    assert.ok(text.endsWith('\r\n'));
  });

  it('offers subscribers the room\'s video codec', () => {
    const cases = [['VP8', 'VP8/90000'], ['VP9', 'VP9/90000'], ['H264', 'H264/90000'], ['H265', 'H265/90000'], ['bogus', 'VP8/90000']];
    for (const [codec, rtpmap] of cases) {
      const text = sdp.offerForSubscriber({ videoCodec: codec, label: 'x' });
      assert.ok(text.includes(rtpmap), codec);
      assert.equal(sdp.parse(text).media.length, 2);
    }
    assert.deepEqual(sdp.parse(sdp.offerForSubscriber({ video: false })).media.map((m) => m.kind), ['audio']);
  });

  it('refuses text that is not SDP', () => {
    for (const text of ['', 'hello', 'v=0\r\nm=audio\r\n', 'v=0\r\nbroken line\r\n', undefined]) {
      assert.throws(() => sdp.parse(text), sdp.SdpError, String(text));
    }
  });
});

describe('log redaction', () => {
  it('masks secrets in packets, JSON, URLs and headers', () => {
    const cases = [
      ['420["token",{"token":{"tokenId":"t1","host":"h","secure":true,"signature":"SIG"}}]', ['SIG'], ['t1']],
      ['{"type":"web","token":"PTOKEN","data":{"method":"ready","params":{}}}', ['PTOKEN'], ['ready']],
      ['/socket/moderation?room=demo&token=ATOKEN&cef=false', ['ATOKEN'], ['room=demo', 'cef=false']],
      ['/socket.io/?EIO=3&transport=websocket&tokenId=t1&signature=SIG', ['SIG'], ['tokenId=t1']],
      ['/storage/?t=FILETOKEN', ['FILETOKEN'], ['/storage/']],
      ['Authorization: Bearer BTOKEN', ['BTOKEN'], ['Bearer']],
      ['{"username":"u","password":"PW","pin":{"accessPin":"4321"}}', ['PW', '4321'], ['"username":"u"']],
    ];
    for (const [text, hidden, kept] of cases) {
      const out = redactText(text);
      for (const h of hidden) assert.ok(!out.includes(h), `${h} visible in ${out}`);
      for (const k of kept) assert.ok(out.includes(k), `${k} lost from ${out}`);
    }
    assert.equal(redactUrl('/a?token=x&b=1'), '/a?token=***&b=1');
    assert.deepEqual(redactValue({ nuveId: 'abc', token: '' }), { nuveId: '***', token: '' });
  });
});

describe('configuration', () => {
  it('fills defaults and refuses inconsistent files', () => {
    const c = new Config({ users: [{ name: 'u', password: 'p' }], rooms: [{ name: 'r' }] });
    assert.equal(c.user('u').role, 'Participant');
    assert.equal(c.room('r').settings.videoCodec, 'VP8');
    assert.equal(c.get('media.placeholder.readyDelayMs'), 0);
    const bad = [
      [], { scheme: 'x' }, { users: {} }, { users: [{ name: 'u' }] }, { users: [{ name: 'u', password: 'p' }, { name: 'u', password: 'q' }] },
      { rooms: [{ name: 'r' }, { name: 'r' }] }, { rooms: [{ name: 'r', settings: [] }] }, { pingInterval: -1 },
      { users: [{ name: 'u', password: 'p', files: [{ title: 'no token' }] }] },
    ];
    for (const raw of bad) assert.throws(() => new Config(raw), ConfigError, JSON.stringify(raw));
  });

  it('a rejected patch leaves the values as they were', () => {
    const c = new Config({});
    assert.throws(() => c.patch({ confirmation: 'never' }), ConfigError);
    assert.equal(c.get('confirmation'), 'success');
  });
});

describe('faults', () => {
  it('fire the given number of times and match channel and name', () => {
    const f = new Faults();
    f.add({ kind: 'delay', channel: 'licode', name: 'publish', ms: 5, count: 2 });
    f.add({ kind: 'ignore', channel: 'rest', name: '*', count: -1 });
    assert.equal(f.take('delay', { channel: 'licode', name: 'subscribe' }), null);
    assert.equal(f.take('delay', { channel: 'licode', name: 'publish' }).ms, 5);
    assert.ok(f.take('delay', { channel: 'licode', name: 'publish' }));
    assert.equal(f.take('delay', { channel: 'licode', name: 'publish' }), null);
    for (let i = 0; i < 3; i += 1) assert.ok(f.take('ignore', { channel: 'rest', name: '/x' }));
    assert.equal(f.take('ignore', { channel: 'moderation', name: 'ready' }), null);
  });
});

describe('arguments', () => {
  it('parses both spellings and the certs command', () => {
    assert.deepEqual(parseArgs(['--port', '0', '--state-dir=/tmp/x']), { command: 'serve', port: 0, stateDir: '/tmp/x' });
    assert.deepEqual(parseArgs(['certs', '--host', 'a.example']), { command: 'certs', host: 'a.example' });
    assert.throws(() => parseArgs(['--port', '70000']), /--port/);
    assert.throws(() => parseArgs(['--config']), /needs a value/);
  });
});
