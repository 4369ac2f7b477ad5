'use strict';
// A connection that goes silent while its TCP connection stays up: a stalled
// server, or a path that black-holes packets. Nothing more is read from the
// socket (the peer's data, pings included, stay in the kernel's buffers) and
// nothing more is written to it (replies, pongs and close frames vanish). With
// `ms` the socket is destroyed that much later, without any close, as a server
// that finally gives up on the connection.

function silenceSocket(socket, ms) {
  socket.pause();
  // Whoever would read again (the WebSocket library after back-pressure) reads nothing.
  socket.resume = () => socket;
  socket.write = (chunk, encoding, callback) => {
    const done = typeof encoding === 'function' ? encoding : callback;
    if (typeof done === 'function') process.nextTick(done);
    return true;
  };
  if (ms > 0) setTimeout(() => socket.destroy(), ms).unref();
}

module.exports = { silenceSocket };
