'use strict';
// Shared plumbing of the test servers: command-line options, one JSON line
// per event on stdout, one JSON command per line on stdin, and the raw
// connection faults the tests ask for.

const readline = require('readline');

function parseOptions(argv, defaults) {
  const options = Object.assign({}, defaults);
  for (let i = 0; i < argv.length; i += 2) {
    const name = argv[i].replace(/^--/, '');
    options[name] = argv[i + 1];
  }
  return options;
}

function emit(event) {
  process.stdout.write(JSON.stringify(event) + '\n');
}

// Calls handler(command) for every line on stdin; the server exits when the
// test closes stdin (or dies), so no server outlives its test.
function onCommands(handler) {
  const lines = readline.createInterface({ input: process.stdin });
  lines.on('line', (line) => {
    if (!line.trim()) return;
    let command;
    try {
      command = JSON.parse(line);
    } catch (error) {
      emit({ event: 'error', message: 'bad command: ' + line });
      return;
    }
    try {
      handler(command);
    } catch (error) {
      emit({ event: 'error', message: String(error && error.stack) });
    }
  });
  lines.on('close', () => process.exit(0));
}

// Ends the TLS connection under a WebSocket in one of the ways a peer can:
//   drop:  TCP closed without a TLS close_notify
//   reset: TCP reset
function fault(tlsSocket, kind) {
  if (kind === 'drop') {
    tlsSocket.destroy();
  } else if (kind === 'reset') {
    // The reset needs the TCP socket under the TLS one.
    (tlsSocket._parent || tlsSocket).resetAndDestroy();
  } else {
    throw new Error('unknown fault ' + kind);
  }
}

module.exports = { parseOptions, emit, onCommands, fault };
