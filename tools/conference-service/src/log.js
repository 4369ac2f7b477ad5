'use strict';
// Logging to stderr (stdout carries only the readiness line) with secrets masked.
// Every secret-bearing value — tokens, passwords, signatures, the Licode token blob,
// authorisation headers — is replaced by "***" before a line is written.

const LEVELS = { debug: 10, info: 20, warn: 30, error: 40, silent: 100 };
const SECRET_KEY = /^(token|password|signature|nuveid|inviteToken|invite_token|authorization|secret|controlToken|accessToken|participantToken|accessPIN|ownerPID)$/i;
const SECRET_QUERY = /([?&](?:token|signature|t|inviteToken)=)[^&#\s"]*/gi;
const MASK = '***';

function redactValue(value, depth = 0) {
  if (depth > 20) return value;
  if (Array.isArray(value)) return value.map((v) => redactValue(v, depth + 1));
  if (value && typeof value === 'object') {
    const out = {};
    for (const [k, v] of Object.entries(value)) {
      if (SECRET_KEY.test(k) && v !== null && v !== undefined && v !== '') {
        // The Licode token object under "token" still shows which fields it had.
        out[k] = (v && typeof v === 'object') ? redactValue(maskAll(v), depth + 1) : MASK;
      } else {
        out[k] = redactValue(v, depth + 1);
      }
    }
    return out;
  }
  if (typeof value === 'string') return redactText(value, depth + 1);
  return value;
}

function maskAll(obj) {
  const out = {};
  for (const [k, v] of Object.entries(obj)) {
    out[k] = (k === 'host' || k === 'secure' || k === 'tokenId') ? v : MASK;
  }
  return out;
}

function redactUrl(url) {
  return String(url).replace(SECRET_QUERY, `$1${MASK}`);
}

// Masks secrets inside free text: JSON documents (optionally behind a Socket.IO
// packet prefix such as "4212"), URLs with secret query members, and auth headers.
function redactText(text, depth = 0) {
  if (typeof text !== 'string' || text.length === 0) return text;
  const m = /^(\d*)([[{].*)$/s.exec(text);
  if (m) {
    try {
      return m[1] + JSON.stringify(redactValue(JSON.parse(m[2]), depth));
    } catch (_) { /* not JSON: fall through to the textual rules */ }
  }
  return redactUrl(text)
    .replace(/\b(Bearer|Basic)\s+[A-Za-z0-9._~+/=-]+/g, `$1 ${MASK}`);
}

function redactHeaders(headers) {
  const out = {};
  for (const [k, v] of Object.entries(headers || {})) {
    if (/^(authorization|cookie|x-control-token)$/i.test(k)) {
      const scheme = /^(\w+)\s/.exec(String(v));
      out[k] = scheme ? `${scheme[1]} ${MASK}` : MASK;
    } else {
      out[k] = v;
    }
  }
  return out;
}

class Logger {
  constructor({ level = 'info', stream = process.stderr } = {}) {
    this.setLevel(level);
    this.stream = stream;
  }

  setLevel(level) {
    if (!(level in LEVELS)) throw new Error(`unknown log level: ${level}`);
    this.level = level;
    this.threshold = LEVELS[level];
  }

  write(level, category, message, details) {
    if (LEVELS[level] < this.threshold) return;
    let line = `${new Date().toISOString()} ${level.toUpperCase().padEnd(5)} [${category}] ${message}`;
    if (details !== undefined) {
      const safe = typeof details === 'string' ? redactText(details) : redactValue(details);
      line += ' ' + (typeof safe === 'string' ? safe : JSON.stringify(safe));
    }
    try {
      this.stream.write(line + '\n');
    } catch (_) { /* stderr gone: nothing sensible left to do */ }
  }

  debug(c, m, d) { this.write('debug', c, m, d); }
  info(c, m, d) { this.write('info', c, m, d); }
  warn(c, m, d) { this.write('warn', c, m, d); }
  error(c, m, d) { this.write('error', c, m, d); }
}

module.exports = { Logger, redactText, redactValue, redactUrl, redactHeaders, MASK };
