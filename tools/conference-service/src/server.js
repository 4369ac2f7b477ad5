'use strict';
// Puts the service together on one TLS port of 127.0.0.1: REST, control channel,
// moderation WebSocket, Licode Socket.IO and the browser participant's page, all on the
// same HTTPS server.

const fs = require('fs');
const https = require('https');
const crypto = require('crypto');

const { Config } = require('./config');
const { Logger, redactUrl, redactHeaders, redactText } = require('./log');
const { ensureServerTls, ensureHostCert, defaultStateDir } = require('./certs');
const { ServiceState } = require('./state');
const { Traffic } = require('./traffic');
const { Faults } = require('./faults');
const { RestApi } = require('./rest');
const { ControlApi } = require('./control');
const { ModerationServer } = require('./moderation');
const { LicodeServer } = require('./licode');
const { createMediaBackend } = require('./media');
const staticFiles = require('./static');
const { HttpError, readBody, send, sendError } = require('./http-util');

const HOST = '127.0.0.1';

// options: { config (Config), configFile, port, stateDir, controlToken, certHost, logLevel, logStream }
async function createService(options = {}) {
  const log = new Logger({ level: options.logLevel || 'info', stream: options.logStream || process.stderr });
  const config = options.config || Config.fromFile(options.configFile);
  const stateDir = options.stateDir || defaultStateDir();
  const tls = ensureServerTls(stateDir);
  const served = options.certHost ? ensureHostCert(stateDir, options.certHost) : tls;
  const controlToken = options.controlToken || crypto.randomBytes(24).toString('hex');

  const ctx = {
    config, log, stateDir, tls,
    state: new ServiceState({ config }),
    traffic: new Traffic(),
    faults: new Faults(),
  };
  ctx.licode = new LicodeServer(ctx);
  ctx.moderation = new ModerationServer(ctx);
  ctx.media = createMediaBackend({ config, log, events: ctx.licode.mediaEvents() });
  const rest = new RestApi(ctx);
  const control = new ControlApi(ctx, controlToken);

  const server = https.createServer({
    key: fs.readFileSync(served.key),
    cert: fs.readFileSync(served.cert),
    minVersion: 'TLSv1.2',
  });
  server.on('request', (req, res) => handleRequest(ctx, rest, control, req, res));
  server.on('tlsClientError', (e) => log.info('tls', `TLS handshake failed: ${e.message}`));
  server.on('clientError', (e, socket) => {
    log.info('http', `bad request: ${e.message}`);
    if (socket.writable) socket.end('HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n');
    else socket.destroy();
  });
  // Socket.IO takes the "request" listeners over and forwards what is not its own.
  ctx.licode.attach(server);
  server.on('upgrade', (req, socket, head) => {
    socket.on('error', (e) => log.debug('http', `upgrade socket error: ${e.message}`));
    let pathname;
    try {
      pathname = new URL(req.url, 'https://127.0.0.1').pathname;
    } catch (_) {
      pathname = '';
    }
    if (LicodeServer.matches(pathname)) return; // Engine.IO's own listener
    if (ModerationServer.matches(pathname)) {
      ctx.moderation.handleUpgrade(req, socket, head);
      return;
    }
    log.info('http', `upgrade to unknown path ${redactUrl(req.url)}`);
    socket.end('HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n');
  });

  await ctx.media.start();
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(options.port || 0, HOST, () => {
      server.off('error', reject);
      resolve();
    });
  });
  const { port } = server.address();
  ctx.state.setPublicHost(`${HOST}:${port}`);
  server.on('error', (e) => log.error('http', `server error: ${e.message}`));

  let closing = null;
  async function close() {
    if (!closing) {
      closing = (async () => {
        ctx.moderation.shutdown();
        ctx.licode.shutdown();
        await ctx.media.stop();
        await new Promise((resolve) => {
          server.close(() => resolve());
          if (server.closeAllConnections) server.closeAllConnections();
        });
      })();
    }
    return closing;
  }

  return { port, host: `${HOST}:${port}`, ca: tls.ca, controlToken, ctx, close };
}

async function handleRequest(ctx, rest, control, req, res) {
  const { log, traffic } = ctx;
  let url;
  try {
    url = new URL(req.url, 'https://127.0.0.1');
  } catch (_) {
    send(res, 400, { error: 'Bad request target' });
    return;
  }
  req.on('error', () => {});
  if (staticFiles.matches(url.pathname)) {
    log.debug('http', `${req.method} ${url.pathname}`);
    staticFiles.serve(req, res, url.pathname);
    return;
  }
  const isControl = ControlApi.matches(url.pathname);
  try {
    const bodyText = await readBody(req);
    if (!isControl) {
      traffic.add({ channel: 'rest', dir: 'in', method: req.method, path: req.url, headers: req.headers, rawHeaders: req.rawHeaders, body: bodyText });
      log.info('rest', `${req.method} ${redactUrl(req.url)}`, { headers: redactHeaders(req.headers), body: redactText(bodyText) });
    }
    const result = isControl ? await control.handle(req, url, bodyText) : await restWithFaults(ctx, rest, req, url, bodyText);
    if (!isControl) {
      traffic.add({ channel: 'rest', dir: 'out', method: req.method, path: req.url, status: result.status, headers: result.headers || {}, body: result.body });
      log.info('rest', `${result.status} for ${req.method} ${redactUrl(url.pathname)}`, typeof result.body === 'string' ? undefined : result.body);
    }
    if (result.status !== null) send(res, result.status, result.body, result.headers);
  } catch (e) {
    if (!(e instanceof HttpError)) log.error(isControl ? 'control' : 'rest', `${req.method} ${redactUrl(url.pathname)} failed: ${e.stack || e.message}`);
    else log.info(isControl ? 'control' : 'rest', `${e.status} for ${req.method} ${redactUrl(url.pathname)}: ${e.message}`);
    if (!isControl) traffic.add({ channel: 'rest', dir: 'out', method: req.method, path: req.url, status: e.status || 500, error: e.message });
    sendError(res, e);
  }
}

// REST with the armed faults: a forced status, a delay, or no answer at all (the
// connection then stays open until the client gives up).
async function restWithFaults(ctx, rest, req, url, bodyText) {
  const { faults, log } = ctx;
  const name = url.pathname;
  if (faults.take('ignore', { channel: 'rest', name })) {
    log.info('faults', `not answering ${req.method} ${name}`);
    return { status: null };
  }
  const delay = faults.take('delay', { channel: 'rest', name });
  if (delay) await new Promise((r) => setTimeout(r, delay.ms));
  const forced = faults.take('restStatus', { name });
  if (forced) {
    return { status: forced.status, body: forced.body === undefined ? { error: 'Injected failure' } : forced.body };
  }
  return rest.handle(req, url, bodyText);
}

module.exports = { createService };
