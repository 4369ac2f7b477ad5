'use strict';
// A TLS WebSocket server (npm ws) on 127.0.0.1 and an ephemeral port: a raw
// peer for transport tests and a moderation-server stand-in.
//
//   node ws_server.js --cert F --key F [--dialogue none|person-init|ready|reject|close-before-accept]
//        [--participant-data JSON] [--meeting-state JSON]
//
// stdout events: listening {port}, connection {url, headers}, recv {text},
//   ws-close {code, reason}.
// Dialogues of the moderation server (messages {"data":{"method","params"}}):
//   person-init:  sends "person-init"; answers "join-request" with "join-accept"
//                 {participantData}; answers "participant-ready" with
//                 "meeting-state" (--meeting-state params)
//   ready:        sends "ready"; answers "participant-ready" with "meeting-state"
//   reject:       sends "person-init"; answers "join-request" with "join-reject"
//   close-before-accept: sends "person-init"; closes (1000) on "join-request"
// stdin commands: send {message} (JSON value, sent as text), raw {text},
//   close {code}, drop, reset, pause (stop reading from the connection: a
//   peer whose receive window fills up and that never answers a close).

const fs = require('fs');
const https = require('https');
const WebSocket = require('ws');
const { parseOptions, emit, onCommands, fault } = require('./common');

const options = parseOptions(process.argv.slice(2), {
  dialogue: 'none',
  'participant-data': '{"_id":"me-1","name":"Me","token":"participant-token","room":{"videoCodec":"VP9","audioCodec":"opus"}}',
  'meeting-state': '{"state":{},"participants":{}}',
});

const server = https.createServer({
  cert: fs.readFileSync(options.cert),
  key: fs.readFileSync(options.key),
});
const wss = new WebSocket.Server({ server });
let current = null;

function message(method, params) {
  return JSON.stringify({ data: { method, params } });
}

wss.on('connection', (ws, request) => {
  current = ws;
  emit({
    event: 'connection',
    url: request.url,
    headers: { host: request.headers.host, 'user-agent': request.headers['user-agent'] },
  });
  ws.on('message', (data) => {
    const text = String(data);
    emit({ event: 'recv', text });
    let method = '';
    try {
      method = JSON.parse(text).data.method;
    } catch (error) {
      return;
    }
    if (method === 'join-request') {
      if (options.dialogue === 'person-init') {
        ws.send(message('join-accept', { participantData: JSON.parse(options['participant-data']) }));
      } else if (options.dialogue === 'reject') {
        ws.send(message('join-reject', { reason: 'locked', message: 'The room is locked' }));
      } else if (options.dialogue === 'close-before-accept') {
        ws.close(1000);
      }
    } else if (method === 'participant-ready' &&
               (options.dialogue === 'person-init' || options.dialogue === 'ready')) {
      ws.send(message('meeting-state', JSON.parse(options['meeting-state'])));
    }
  });
  ws.on('close', (code, reason) => emit({ event: 'ws-close', code, reason: String(reason) }));
  if (options.dialogue === 'ready') {
    ws.send(message('ready', {}));
  } else if (options.dialogue !== 'none') {
    ws.send(message('person-init', {}));
  }
});

onCommands((command) => {
  if (!current) throw new Error('no client');
  if (command.cmd === 'send') {
    current.send(JSON.stringify(command.message));
  } else if (command.cmd === 'raw') {
    current.send(command.text);
  } else if (command.cmd === 'close') {
    current.close(command.code || 1000);
  } else if (command.cmd === 'pause') {
    current._socket.pause();
  } else if (command.cmd === 'drop' || command.cmd === 'reset') {
    fault(current._socket, command.cmd);
  } else {
    throw new Error('unknown command ' + command.cmd);
  }
  emit({ event: 'done', cmd: command.cmd });
});

server.listen(0, '127.0.0.1', () => emit({ event: 'listening', port: server.address().port }));
