'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn, execFileSync } = require('child_process');

const { startService, httpsRequest } = require('../src/testkit');
const { TEST_CONFIG } = require('./helpers/flows');

const MAIN = path.join(__dirname, '..', 'src', 'main.js');

function run(args, timeoutMs = 10000) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [MAIN, ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    const t = setTimeout(() => { child.kill('SIGKILL'); reject(new Error(`main.js ${args.join(' ')} did not end`)); }, timeoutMs);
    child.on('exit', (code) => { clearTimeout(t); resolve({ code, stdout, stderr }); });
  });
}

describe('command line', () => {
  let stateDir;
  before(() => { stateDir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-svc-state-')); });
  after(() => { fs.rmSync(stateDir, { recursive: true, force: true }); });

  it('prints one readiness line on stdout and stops cleanly on SIGTERM and SIGINT', async () => {
    for (const signal of ['SIGTERM', 'SIGINT']) {
      const svc = await startService({ config: TEST_CONFIG, stateDir, controlToken: 'given-control-token', logLevel: 'info' });
      let stdout = '';
      svc.child.stdout.on('data', (d) => { stdout += d; });
      assert.equal(svc.controlToken, 'given-control-token');
      assert.equal(svc.host, `127.0.0.1:${svc.port}`);
      assert.ok(path.isAbsolute(svc.ca));
      assert.equal(svc.ca, path.join(stateDir, 'tls', 'ca.pem'));
      svc.child.kill(signal);
      const { code } = await svc.exited;
      assert.equal(code, 0, signal);
      assert.equal(stdout, '', 'nothing after the readiness line');
    }
  });

  it('made a CA and a server certificate for 127.0.0.1 and localhost', () => {
    const ca = path.join(stateDir, 'tls', 'ca.pem');
    const cert = path.join(stateDir, 'tls', 'server', 'cert.pem');
    execFileSync('openssl', ['verify', '-CAfile', ca, cert]);
    const text = execFileSync('openssl', ['x509', '-in', cert, '-noout', '-ext', 'subjectAltName']).toString();
    assert.match(text, /IP Address:127\.0\.0\.1/);
    assert.match(text, /DNS:localhost/);
  });

  it('certs --host makes a certificate for another name, signed by the same CA', async () => {
    const { code, stdout } = await run(['certs', '--host', 'other.example', '--state-dir', stateDir]);
    assert.equal(code, 0);
    const out = JSON.parse(stdout);
    assert.equal(out.host, 'other.example');
    execFileSync('openssl', ['verify', '-CAfile', out.ca, out.cert]);
    const san = execFileSync('openssl', ['x509', '-in', out.cert, '-noout', '-ext', 'subjectAltName']).toString();
    assert.match(san, /DNS:other\.example/);
    assert.doesNotMatch(san, /127\.0\.0\.1/);
  });

  it('--cert-host serves a certificate that fails host name verification for 127.0.0.1', async () => {
    const svc = await startService({ config: TEST_CONFIG, stateDir, certHost: 'other.example' });
    try {
      await assert.rejects(
        httpsRequest({ host: svc.host, ca: svc.ca, path: '/storage/?t=x' }),
        (e) => e.code === 'ERR_TLS_CERT_ALTNAME_INVALID',
      );
      const res = await svc.request({ path: '/storage/?t=x' }); // chain only
      assert.equal(res.status, 404);
    } finally {
      await svc.stop();
    }
  });

  it('rejects bad arguments and bad configuration with a message and a non-zero exit', async () => {
    const badConfig = path.join(stateDir, 'bad.json');
    fs.writeFileSync(badConfig, '{"scheme": "sideways"}');
    const notJson = path.join(stateDir, 'not.json');
    fs.writeFileSync(notJson, '{');
    const cases = [
      [['--port', 'x'], 2, /--port/],
      [['--bogus'], 2, /unknown argument/],
      [['--control-token', 'a b'], 2, /control-token/],
      [['certs'], 2, /--host/],
      [['certs', '--host', 'bad host!', '--state-dir', stateDir], 1, /not a valid host name/],
      [['--config', badConfig, '--state-dir', stateDir], 1, /scheme/],
      [['--config', notJson, '--state-dir', stateDir], 1, /not valid JSON/],
      [['--config', path.join(stateDir, 'missing.json'), '--state-dir', stateDir], 1, /cannot read/],
    ];
    for (const [args, code, message] of cases) {
      const r = await run(args);
      assert.equal(r.code, code, args.join(' '));
      assert.match(r.stderr, message, args.join(' '));
      assert.equal(r.stdout, '', args.join(' '));
    }
  });

  it('starts with the shipped default configuration', async () => {
    const svc = await startService({ stateDir });
    try {
      const config = await svc.control('GET', 'config');
      assert.ok(config.users.length > 0 && config.rooms.some((r) => r.name === 'demo'));
      // The demo runs the forwarding media server and serves the browser participant.
      assert.equal(config.media.backend, 'sfu');
      assert.deepEqual(await svc.control('GET', 'media'), { connections: [], impairment: { relay: true, rules: [], blackouts: [] } });
      // Guests without any token are the demo's alone.
      assert.equal(config.guestJoin, true);
      const cases = [
        ['/participant/', 200, /text\/html/, /<script src="socket.io.js"><\/script>/],
        ['/participant/participant.js', 200, /javascript/, /window\.orvaneStatus/],
        ['/participant/socket.io.js', 200, /javascript/, /Socket\.IO v2\./],
        ['/participant', 301, null, null],
        ['/participant/../src/main.js', 404, null, null],
        ['/participant/%2e%2e/src/main.js', 404, null, null],
        ['/participant/index.html', 404, null, null],
      ];
      for (const [target, status, type, body] of cases) {
        const res = await svc.request({ path: target });
        assert.equal(res.status, status, target);
        if (type) assert.match(res.headers['content-type'], type, target);
        if (body) assert.match(res.text, body, target);
      }
    } finally {
      await svc.stop();
    }
  });
});
