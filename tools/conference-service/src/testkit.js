'use strict';
// For node tests: starts the service as a child process and talks to its control channel.
//
//   const { startService } = require('.../tools/conference-service/src/testkit');
//   const svc = await startService({ config: {...} });   // or configFile, stateDir, args
//   svc.host, svc.port, svc.ca                             // "127.0.0.1:PORT", CA path
//   await svc.control('POST', 'participants', { room: 'demo', name: 'eve', publish: true });
//   await svc.stop();
//
// Also: svc.request(...) for plain HTTPS calls trusting the service's CA, svc.stderr()
// for the service's log so far.

const fs = require('fs');
const os = require('os');
const path = require('path');
const https = require('https');
const { spawn } = require('child_process');

const MAIN = path.join(__dirname, 'main.js');

function httpsRequest({ host, ca, method = 'GET', path: target = '/', headers = {}, body, checkHost = true, timeoutMs = 10000 }) {
  const [hostname, port] = host.split(':');
  const payload = body === undefined ? undefined : (typeof body === 'string' ? body : JSON.stringify(body));
  return new Promise((resolve, reject) => {
    const req = https.request({
      hostname,
      port: Number(port),
      method,
      path: target,
      ca: fs.readFileSync(ca),
      agent: false,
      headers: {
        ...(payload !== undefined ? { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(payload) } : {}),
        ...headers,
      },
      ...(checkHost ? {} : { checkServerIdentity: () => undefined }),
    }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString('utf8');
        let json;
        try { json = JSON.parse(text); } catch (_) { json = undefined; }
        resolve({ status: res.statusCode, headers: res.headers, rawHeaders: res.rawHeaders, text, json });
      });
      res.on('error', reject);
    });
    req.setTimeout(timeoutMs, () => req.destroy(new Error(`${method} ${target}: no answer within ${timeoutMs} ms`)));
    req.on('error', reject);
    if (payload !== undefined) req.write(payload);
    req.end();
  });
}

// options: { config (object) | configFile, stateDir, controlToken, certHost, logLevel,
//            args (extra CLI arguments), startTimeoutMs }
async function startService(options = {}) {
  const args = [MAIN, '--port', '0'];
  let tmpConfig = null;
  if (options.config) {
    tmpConfig = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-svc-')), 'config.json');
    fs.writeFileSync(tmpConfig, JSON.stringify(options.config));
    args.push('--config', tmpConfig);
  } else if (options.configFile) {
    args.push('--config', options.configFile);
  }
  if (options.stateDir) args.push('--state-dir', options.stateDir);
  if (options.controlToken) args.push('--control-token', options.controlToken);
  if (options.certHost) args.push('--cert-host', options.certHost);
  args.push('--log-level', options.logLevel || 'debug');
  if (options.args) args.push(...options.args);

  const child = spawn(process.execPath, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d.toString(); });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));

  const ready = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`service did not start within ${options.startTimeoutMs || 15000} ms:\n${stderr}`));
    }, options.startTimeoutMs || 15000);
    child.stdout.on('data', (d) => {
      out += d.toString();
      const nl = out.indexOf('\n');
      if (nl >= 0) {
        clearTimeout(timer);
        try {
          resolve(JSON.parse(out.slice(0, nl)));
        } catch (e) {
          child.kill('SIGKILL');
          reject(new Error(`bad readiness line: ${out.slice(0, nl)}`));
        }
      }
    });
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      reject(new Error(`service exited (${code ?? signal}) before it was ready:\n${stderr}`));
    });
  });

  const svc = {
    port: ready.port,
    host: ready.host,
    ca: ready.ca,
    controlToken: ready.controlToken,
    child,
    exited,
    stderr: () => stderr,
    request: (opts) => httpsRequest({ host: ready.host, ca: ready.ca, checkHost: !options.certHost, ...opts }),
    // control('POST', 'participants', {...}) -> parsed JSON; throws on a non-2xx answer.
    async control(method, call, body) {
      const res = await httpsRequest({
        host: ready.host,
        ca: ready.ca,
        checkHost: !options.certHost,
        method,
        path: `/_control/${call}`,
        headers: { Authorization: `Bearer ${ready.controlToken}` },
        body: method === 'GET' ? undefined : (body || {}),
      });
      if (res.status < 200 || res.status > 299) {
        throw new Error(`control ${method} ${call} -> ${res.status} ${res.text}`);
      }
      return res.json;
    },
    async stop({ timeoutMs = 5000 } = {}) {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
        const result = await exited;
        clearTimeout(timer);
        if (tmpConfig) fs.rmSync(path.dirname(tmpConfig), { recursive: true, force: true });
        return result;
      }
      if (tmpConfig) fs.rmSync(path.dirname(tmpConfig), { recursive: true, force: true });
      return exited;
    },
  };
  return svc;
}

module.exports = { startService, httpsRequest };
