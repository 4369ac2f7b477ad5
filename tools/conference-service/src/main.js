#!/usr/bin/env node
'use strict';
// Command line of the local conference service.
//
//   node src/main.js [--config FILE] [--port N] [--state-dir DIR] [--control-token T]
//                    [--cert-host NAME] [--log-level debug|info|warn|error|silent]
//     Serves on 127.0.0.1:N (0 = any free port). When ready it prints one JSON line to
//     stdout: {"event":"listening","port":N,"host":"127.0.0.1:N","ca":"/abs/ca.pem",
//     "controlToken":"..."}. Logs go to stderr. SIGTERM/SIGINT stop it (exit 0).
//
//   node src/main.js certs --host NAME [--state-dir DIR]
//     Makes (or reuses) a certificate for NAME signed by the service's CA and prints
//     {"host":NAME,"cert":...,"key":...,"ca":...}.

const path = require('path');
const { createService } = require('./server');
const { ensureHostCert, ensureServerTls, defaultStateDir } = require('./certs');

const USAGE = `usage: main.js [--config FILE] [--port N] [--state-dir DIR] [--control-token T] [--cert-host NAME] [--log-level LEVEL]
       main.js certs --host NAME [--state-dir DIR]`;

class UsageError extends Error {}

function parseArgs(argv) {
  const opts = { command: 'serve' };
  const args = argv.slice();
  if (args[0] === 'certs') {
    opts.command = 'certs';
    args.shift();
  }
  const takesValue = {
    '--config': 'configFile', '--port': 'port', '--state-dir': 'stateDir', '--control-token': 'controlToken',
    '--cert-host': 'certHost', '--log-level': 'logLevel', '--host': 'host',
  };
  while (args.length) {
    let arg = args.shift();
    let value;
    const eq = arg.indexOf('=');
    if (arg.startsWith('--') && eq > 0) {
      value = arg.slice(eq + 1);
      arg = arg.slice(0, eq);
    }
    if (arg === '--help' || arg === '-h') {
      opts.help = true;
      continue;
    }
    const key = takesValue[arg];
    if (!key) throw new UsageError(`unknown argument ${arg}`);
    if (value === undefined) {
      if (!args.length) throw new UsageError(`${arg} needs a value`);
      value = args.shift();
    }
    opts[key] = value;
  }
  if (opts.port !== undefined) {
    if (!/^\d+$/.test(opts.port) || Number(opts.port) > 65535) throw new UsageError('--port must be 0..65535');
    opts.port = Number(opts.port);
  }
  if (opts.controlToken !== undefined && !/^[\x21-\x7e]{8,}$/.test(opts.controlToken)) {
    throw new UsageError('--control-token must be at least 8 printable characters without blanks');
  }
  if (opts.command === 'certs' && !opts.host) throw new UsageError('certs needs --host NAME');
  if (opts.command === 'serve' && opts.host) throw new UsageError('--host belongs to the certs command');
  return opts;
}

async function main() {
  let opts;
  try {
    opts = parseArgs(process.argv.slice(2));
  } catch (e) {
    process.stderr.write(`${e.message}\n${USAGE}\n`);
    process.exit(2);
  }
  if (opts.help) {
    process.stdout.write(`${USAGE}\n`);
    return;
  }
  const stateDir = path.resolve(opts.stateDir || defaultStateDir());
  if (opts.command === 'certs') {
    const out = ensureHostCert(stateDir, opts.host);
    process.stdout.write(`${JSON.stringify({ host: opts.host, cert: out.cert, key: out.key, ca: out.ca })}\n`);
    return;
  }

  process.on('uncaughtException', (e) => {
    // Bad input must not end the service; a bug here is logged and the service goes on.
    process.stderr.write(`${new Date().toISOString()} ERROR [process] uncaught exception: ${e && e.stack ? e.stack : e}\n`);
  });
  process.on('unhandledRejection', (e) => {
    process.stderr.write(`${new Date().toISOString()} ERROR [process] unhandled rejection: ${e && e.stack ? e.stack : e}\n`);
  });

  ensureServerTls(stateDir);
  const service = await createService({
    configFile: opts.configFile ? path.resolve(opts.configFile) : undefined,
    port: opts.port || 0,
    stateDir,
    controlToken: opts.controlToken,
    certHost: opts.certHost,
    logLevel: opts.logLevel || process.env.ORVANE_SERVICE_LOG_LEVEL || 'info',
  });
  let stopping = false;
  const stop = (signal) => {
    if (stopping) return;
    stopping = true;
    service.ctx.log.info('main', `${signal}: shutting down`);
    const force = setTimeout(() => process.exit(0), 3000);
    force.unref();
    service.close().then(() => process.exit(0), () => process.exit(0));
  };
  process.on('SIGTERM', () => stop('SIGTERM'));
  process.on('SIGINT', () => stop('SIGINT'));
  process.stdout.write(`${JSON.stringify({
    event: 'listening', port: service.port, host: service.host, ca: path.resolve(service.ca), controlToken: service.controlToken,
  })}\n`);
}

if (require.main === module) {
  main().catch((e) => {
    process.stderr.write(`${e && e.message ? e.message : e}\n`);
    process.exit(1);
  });
}

module.exports = { parseArgs };
