'use strict';
// The browser participant's files under /participant/: a fixed list, nothing else of
// the disk is reachable. The Socket.IO 2 client comes from node_modules, so the page
// loads nothing from outside this service.

const fs = require('fs');
const path = require('path');

const PREFIX = '/participant';
const PUBLIC = path.join(__dirname, '..', 'public', 'participant');

const FILES = {
  '/': { file: path.join(PUBLIC, 'index.html'), type: 'text/html; charset=utf-8' },
  '/participant.js': { file: path.join(PUBLIC, 'participant.js'), type: 'text/javascript; charset=utf-8' },
  '/socket.io.js': { file: require.resolve('socket.io-client/dist/socket.io.js'), type: 'text/javascript; charset=utf-8' },
};

function matches(pathname) {
  return pathname === PREFIX || pathname.startsWith(`${PREFIX}/`);
}

// Answers GET/HEAD of the known files; 404 for the rest of /participant/.
function serve(req, res, pathname) {
  if (pathname === PREFIX) {
    res.writeHead(301, { Location: `${PREFIX}/`, 'Content-Length': 0, Connection: 'close' });
    res.end();
    return;
  }
  const entry = FILES[pathname.slice(PREFIX.length)];
  if (!entry || (req.method !== 'GET' && req.method !== 'HEAD')) {
    res.writeHead(entry ? 405 : 404, { 'Content-Type': 'text/plain; charset=utf-8', 'Content-Length': 0, Connection: 'close' });
    res.end();
    return;
  }
  let body;
  try {
    body = fs.readFileSync(entry.file);
  } catch (e) {
    res.writeHead(500, { 'Content-Length': 0, Connection: 'close' });
    res.end();
    return;
  }
  res.writeHead(200, {
    'Content-Type': entry.type,
    'Content-Length': body.length,
    'Cache-Control': 'no-store',
    'Content-Security-Policy': "default-src 'self'; style-src 'self' 'unsafe-inline'; media-src 'self' blob: mediastream:; img-src 'self' data:",
    Connection: 'close',
  });
  res.end(req.method === 'HEAD' ? undefined : body);
}

module.exports = { matches, serve, PREFIX };
