'use strict';
// Small helpers shared by the REST and control handlers. Every response closes its
// connection: the clients read a body until the server closes.

const MAX_BODY = 1024 * 1024;

class HttpError extends Error {
  constructor(status, message, headers) {
    super(message);
    this.status = status;
    this.headers = headers || {};
  }
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (c) => {
      size += c.length;
      if (size > MAX_BODY) {
        reject(new HttpError(413, 'Request body too large'));
        req.destroy();
        return;
      }
      chunks.push(c);
    });
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

function parseJsonBody(text, { required = false } = {}) {
  if (!text.trim()) {
    if (required) throw new HttpError(400, 'JSON body required');
    return {};
  }
  try {
    return JSON.parse(text);
  } catch (_) {
    throw new HttpError(400, 'Body is not valid JSON');
  }
}

function send(res, status, body, headers = {}) {
  if (res.headersSent) return;
  const isText = typeof body === 'string' || Buffer.isBuffer(body);
  const payload = body === undefined ? '' : (isText ? body : JSON.stringify(body));
  const all = {
    'Content-Type': isText ? 'text/plain; charset=utf-8' : 'application/json; charset=utf-8',
    ...headers,
    'Content-Length': Buffer.byteLength(payload),
    Connection: 'close',
  };
  res.writeHead(status, all);
  res.end(payload);
}

function sendError(res, e) {
  const status = e instanceof HttpError ? e.status : 500;
  send(res, status, { error: e instanceof HttpError ? e.message : 'Internal error' }, e.headers || {});
}

// Splits a request path into decoded segments; a malformed percent escape is a 400.
function pathSegments(pathname) {
  return pathname.split('/').slice(1).map((seg) => {
    try {
      return decodeURIComponent(seg);
    } catch (_) {
      throw new HttpError(400, 'Malformed percent-encoding in path');
    }
  });
}

function bearer(req) {
  const h = req.headers.authorization;
  if (typeof h !== 'string') return null;
  const m = /^Bearer\s+(\S+)\s*$/i.exec(h);
  return m ? m[1] : null;
}

module.exports = { HttpError, readBody, parseJsonBody, send, sendError, pathSegments, bearer };
