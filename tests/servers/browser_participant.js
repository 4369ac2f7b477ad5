'use strict';
// A browser participant of the local conference service for C++ tests: Debian's
// Chromium through the service's own test helper (fake camera and microphone,
// loopback-only WebRTC, a fresh profile), driven by one JSON command per line:
//   {"cmd":"open","host":"127.0.0.1:PORT"}                 -> {"event":"opened"}
//   {"cmd":"join","room":R,"user":U,"password":P}          -> {"event":"joined","participantId":..,"streamId":..}
//   {"cmd":"status"}                                       -> {"event":"status","status":{...window.orvaneStatus}}
//   {"cmd":"leave"}                                        -> {"event":"left"}
//   {"cmd":"close"}                                        -> {"event":"closed"}
// Failures come as {"event":"error","message":..}; without Chromium "open" answers
// {"event":"unavailable","message":..}. Closing stdin closes the browser, then exits.

const path = require('path');
const readline = require('readline');
const { emit } = require('./common');

const root = process.env.ORVANE_SOURCE_DIR || path.join(__dirname, '..', '..');
const { chromiumMissing, openParticipant } = require(
  path.join(root, 'tools', 'conference-service', 'test', 'helpers', 'browser.js'));

let participant = null;

async function close() {
  if (participant) {
    const p = participant;
    participant = null;
    await p.close();
  }
}

async function handle(command) {
  switch (command.cmd) {
    case 'open': {
      const missing = chromiumMissing();
      if (missing) {
        emit({ event: 'unavailable', message: missing });
        return;
      }
      participant = await openParticipant({ host: command.host }, { name: command.name || 'browser' });
      emit({ event: 'opened' });
      return;
    }
    case 'join': {
      const joined = await participant.page.evaluate((args) => window.orvaneParticipant.join(args),
        { room: command.room, user: command.user, password: command.password });
      emit({ event: 'joined', participantId: joined.participantId, streamId: String(joined.streamId) });
      return;
    }
    case 'status': {
      const status = await participant.page.evaluate(() => JSON.parse(JSON.stringify(window.orvaneStatus)));
      emit({ event: 'status', status });
      return;
    }
    case 'leave':
      await participant.page.evaluate(() => window.orvaneParticipant.leave());
      emit({ event: 'left' });
      return;
    case 'close':
      await close();
      emit({ event: 'closed' });
      return;
    default:
      emit({ event: 'error', message: `unknown command ${command.cmd}` });
  }
}

emit({ event: 'listening', port: 0 });
// Commands run one after the other, in order.
let queue = Promise.resolve();
const lines = readline.createInterface({ input: process.stdin });
lines.on('line', (line) => {
  if (!line.trim()) return;
  queue = queue.then(() => handle(JSON.parse(line))).catch((error) => {
    emit({ event: 'error', message: String(error && (error.stack || error.message)) });
    if (participant) participant.logs.slice(-20).forEach((l) => emit({ event: 'log', line: l }));
  });
});
lines.on('close', () => {
  queue.then(close, close).finally(() => process.exit(0));
});
