'use strict';
// A Licode (Erizo controller) stand-in on a real Socket.IO v2 server over TLS,
// websocket transport only, on 127.0.0.1 and an ephemeral port.
//
//   node licode_server.js --cert F --key F [--mode success|connected]
//        [--ping-interval MS] [--room JSON]
//
// stdout events: listening {port}, connection {query, headers},
//   recv {text} (every raw frame the client sent), request {name, args, ack},
//   ws-close {code}.
// The join is confirmed according to --mode: "success" answers the token
// request with the acknowledgement ["success", room]; "connected" emits the
// event "connected" {msg: room, socketgd: n} instead, and from then on wraps
// every event in {msg, socketgd} and confirms every wrapped client event with
// "socketgd_ack". Requests get fixed acknowledgements: subscribe -> true,
// "erizo-sub", "conn-sub"; unsubscribe -> true; publish -> 98765, "erizo-pub",
// "conn-pub"; unpublish -> true.
// stdin commands: emit {name, payload}, raw {text}, close, drop, reset.

const fs = require('fs');
const https = require('https');
const socketio = require('socket.io');
const { parseOptions, emit, onCommands, fault } = require('./common');

const options = parseOptions(process.argv.slice(2), {
  mode: 'success',
  'ping-interval': '25000',
  room: '{"id":"room-1","streams":[]}',
});
const room = JSON.parse(options.room);

const server = https.createServer({
  cert: fs.readFileSync(options.cert),
  key: fs.readFileSync(options.key),
});
const io = socketio(server, {
  transports: ['websocket'],
  pingInterval: Number(options['ping-interval']),
  pingTimeout: 60000,
  serveClient: false,
});

let current = null;  // {socket, ws}
let deliveryNumber = 0;

io.engine.on('connection', (engineSocket) => {
  const ws = engineSocket.transport.socket;
  current = { socket: null, ws };
  ws.on('message', (data) => emit({ event: 'recv', text: String(data) }));
  ws.on('close', (code) => emit({ event: 'ws-close', code }));
});

function emitToClient(socket, name, payload) {
  if (options.mode === 'connected') {
    socket.emit(name, { msg: payload, socketgd: deliveryNumber++ });
  } else {
    socket.emit(name, payload);
  }
}

io.on('connection', (socket) => {
  if (current) current.socket = socket;
  emit({
    event: 'connection',
    query: socket.handshake.query,
    headers: { host: socket.handshake.headers.host, 'user-agent': socket.handshake.headers['user-agent'] },
  });
  socket.use((packet, next) => {
    const args = packet.slice(1);
    const ack = typeof args[args.length - 1] === 'function' ? args.pop() : null;
    const name = packet[0];
    emit({ event: 'request', name, args, ack: ack !== null });
    const first = args[0];
    if (options.mode === 'connected' && name !== 'socketgd_ack' && first !== null &&
        typeof first === 'object' && 'socketgd' in first) {
      socket.emit('socketgd_ack', { id: first.socketgd });
    }
    if (name === 'token') {
      if (options.mode === 'connected') {
        emitToClient(socket, 'connected', room);
      } else if (ack) {
        ack('success', room);
      }
    } else if (ack && name === 'subscribe') {
      ack(true, 'erizo-sub', 'conn-sub');
    } else if (ack && (name === 'unsubscribe' || name === 'unpublish')) {
      ack(true);
    } else if (ack && name === 'publish') {
      ack(98765, 'erizo-pub', 'conn-pub');
    }
  });
});

onCommands((command) => {
  if (!current) throw new Error('no client');
  if (command.cmd === 'emit') {
    emitToClient(current.socket, command.name, command.payload);
  } else if (command.cmd === 'raw') {
    current.ws.send(command.text);
  } else if (command.cmd === 'close') {
    current.ws.close(1000);
  } else if (command.cmd === 'drop' || command.cmd === 'reset') {
    fault(current.ws._socket, command.cmd);
  } else {
    throw new Error('unknown command ' + command.cmd);
  }
  emit({ event: 'done', cmd: command.cmd });
});

server.listen(0, '127.0.0.1', () => emit({ event: 'listening', port: server.address().port }));
