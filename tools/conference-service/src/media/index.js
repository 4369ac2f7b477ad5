'use strict';
// The seam between signalling and media. Signalling (licode.js) owns the Socket.IO
// dialogue; a media backend owns everything about RTP. A backend is an object with the
// methods below; every one may return a promise, and a rejected promise is logged and
// reported to the client as a failed connection, never thrown at signalling.
//
//   start() / stop()                       bring the backend up / down (stop at shutdown)
//   onPublishOffer({roomName, settings, streamId, connectionId, erizoId, sdp, options})
//       -> {sdp}  the answer to a publisher's offer (`options`: the client's "publish"
//                 options, e.g. maxVideoBW)
//   onSubscribe({roomName, settings, streamId, connectionId, erizoId, stream})
//       -> {sdp}  the media server's offer to a subscriber of `stream`
//   onSubscribeAnswer({connectionId, sdp})  the subscriber's answer
//   onCandidate({connectionId, candidate})  a client candidate: {sdpMLineIndex, sdpMid,
//                                           candidate}; "end" ends the client's gathering
//   onUnpublish({streamId, connectionId}) / onUnsubscribe({connectionId})
//
// The backend reports back through the `events` object given to its constructor:
//   events.ready(connectionId)             media flows: the client gets evt "ready"
//   events.failed(connectionId, reason)    negotiation or transport failed
//   events.candidate(connectionId, cand)   a server candidate to trickle (optional)
// Signalling never delivers "ready" before the answer or offer of that connection has
// been sent, whatever order the backend reports in.
//
// `settings` is the room's settings object (codec, resolution, bandwidth, simulcast ...).

const { PlaceholderMedia } = require('./placeholder');

function createMediaBackend({ config, log, events }) {
  const kind = config.get('media.backend') || 'placeholder';
  switch (kind) {
    case 'placeholder':
      return new PlaceholderMedia({ config, log, events });
    case 'sfu': {
      // Loaded on demand: signalling-only runs never load the WebRTC stack.
      // eslint-disable-next-line global-require
      const { SfuMedia } = require('./sfu');
      return new SfuMedia({ config, log, events });
    }
    default:
      // A backend module may be named by path: {"media": {"backend": "./media/sfu.js"}}.
      try {
        // eslint-disable-next-line global-require, import/no-dynamic-require
        const Backend = require(kind.startsWith('.') ? require('path').join(__dirname, '..', kind) : kind);
        const Ctor = Backend.default || Backend.MediaBackend || Backend;
        return new Ctor({ config, log, events });
      } catch (e) {
        throw new Error(`cannot load media backend ${kind}: ${e.message}`);
      }
  }
}

module.exports = { createMediaBackend };
