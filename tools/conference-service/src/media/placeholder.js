'use strict';
// Stand-in media backend: answers every publisher offer with an answer that mirrors
// its m-lines, offers subscribers a send-only audio/video description in the room's
// codec, and reports the connection "ready" shortly after. No RTP is ever sent; it lets
// the signalling be exercised end to end until a real SFU backend replaces it.
// Behaviour is read from config media.placeholder at each call, so tests may change it:
//   readyDelayMs  (0)    delay before "ready"; negative = never ready
//   candidates    (true) include a 127.0.0.1 host candidate per m-line
//   candidatePort (9)

const sdp = require('./sdp');

class PlaceholderMedia {
  constructor({ config, log, events }) {
    this.config = config;
    this.log = log;
    this.events = events;
    this.timers = new Set();
    this.connections = new Map(); // connectionId -> { kind, streamId }
  }

  options() {
    return { readyDelayMs: 0, candidates: true, candidatePort: 9, ...(this.config.get('media.placeholder') || {}) };
  }

  async start() {}

  async stop() {
    for (const t of this.timers) clearTimeout(t);
    this.timers.clear();
    this.connections.clear();
  }

  // "ready" is reported once per connection; renegotiations do not repeat it.
  scheduleReady(connectionId) {
    const conn = this.connections.get(connectionId);
    if (!conn || conn.readyScheduled) return;
    conn.readyScheduled = true;
    const { readyDelayMs } = this.options();
    if (typeof readyDelayMs !== 'number' || readyDelayMs < 0) return;
    const t = setTimeout(() => {
      this.timers.delete(t);
      if (this.connections.has(connectionId)) this.events.ready(connectionId);
    }, readyDelayMs);
    this.timers.add(t);
  }

  async onPublishOffer({ connectionId, streamId, sdp: offer }) {
    const o = this.options();
    const answer = sdp.answerFor(offer, { candidates: o.candidates, candidatePort: o.candidatePort });
    if (!this.connections.has(connectionId)) this.connections.set(connectionId, { kind: 'publish', streamId });
    this.scheduleReady(connectionId);
    return { sdp: answer };
  }

  async onSubscribe({ connectionId, streamId, stream, settings }) {
    const o = this.options();
    const offer = sdp.offerForSubscriber({
      audio: stream.audio,
      video: stream.video,
      videoCodec: (settings && settings.videoCodec) || 'VP8',
      label: stream.label || `stream${streamId}`,
      candidates: o.candidates,
      candidatePort: o.candidatePort,
    });
    this.connections.set(connectionId, { kind: 'subscribe', streamId });
    return { sdp: offer };
  }

  async onSubscribeAnswer({ connectionId, sdp: answer }) {
    sdp.parse(answer); // a broken answer is a failed negotiation
    this.scheduleReady(connectionId);
  }

  async onCandidate() {}

  async onUnpublish({ connectionId }) {
    this.connections.delete(connectionId);
  }

  async onUnsubscribe({ connectionId }) {
    this.connections.delete(connectionId);
  }
}

module.exports = { PlaceholderMedia };
