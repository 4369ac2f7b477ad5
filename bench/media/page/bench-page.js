'use strict';
// The media benchmark's part in the service's participant page: a publisher that draws
// coded frames into a canvas and publishes its captureStream, and a reader that reads
// the code of every frame a remote <video> presents (requestVideoFrameCallback).
// The code's layout is the one of bench/media/frame_code.h; keep the two in step.
//
//   await orvaneBench.join({room, user, password, publish: {width, height, fps} | null})
//        -> {streamId, joinMs}      join -> publication ready (joinMs null without one)
//   await orvaneBench.subscribe(streamId)
//   orvaneBench.take()  -> {frames: {streamId: [[counter, sentMs, receivedMs], ...]},
//                           unread: {streamId: n}, firstFrameMs: {streamId: ms}, pushed}

(function bench() {
  const BLOCK = 6;
  const records = new Map(); // streamId -> [[counter, sent, received]]
  const unread = new Map();
  const firstFrameMs = new Map();
  let pushed = 0;
  let pushing = false;

  function crc8(bytes) {
    let crc = 0xff;
    for (const b of bytes) {
      crc ^= b;
      for (let i = 0; i < 8; i += 1) crc = (crc & 0x80) ? ((crc << 1) ^ 0x07) & 0xff : (crc << 1) & 0xff;
    }
    return crc;
  }

  function codeBytes(counter, sentMs) {
    const low = sentMs % 4294967296;
    const bytes = [(counter >>> 16) & 0xff, (counter >>> 8) & 0xff, counter & 0xff,
      Math.floor(low / 16777216) & 0xff, Math.floor(low / 65536) & 0xff, Math.floor(low / 256) & 0xff, low & 0xff];
    bytes.push(crc8(bytes));
    return bytes;
  }

  // --- publisher -----------------------------------------------------------------------

  function codedStream(width, height, fps) {
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const ctx = canvas.getContext('2d', { alpha: false });
    ctx.imageSmoothingEnabled = false;
    const noiseCanvas = document.createElement('canvas');
    noiseCanvas.width = Math.ceil(width / BLOCK);
    noiseCanvas.height = Math.ceil(height / BLOCK);
    const noiseCtx = noiseCanvas.getContext('2d');
    const noise = noiseCtx.createImageData(noiseCanvas.width, noiseCanvas.height);
    const words = new Uint32Array(noise.data.buffer);
    let seed = 0x2545f491;
    const cell = Math.floor(height / 12);
    const stream = canvas.captureStream(0);
    const [track] = stream.getVideoTracks();
    // A quiet tone as the microphone, as the library's publisher sends audio too.
    const audio = new AudioContext({ sampleRate: 48000 });
    const tone = audio.createOscillator();
    const gain = audio.createGain();
    gain.gain.value = 0.05;
    const sink = audio.createMediaStreamDestination();
    tone.connect(gain).connect(sink);
    tone.start();
    stream.addTrack(sink.stream.getAudioTracks()[0]);
    let counter = 0;

    function draw() {
      for (let i = 0; i < words.length; i += 1) {
        seed ^= seed << 13; seed ^= seed >>> 17; seed ^= seed << 5;
        const v = 96 + ((seed >>> 0) & 63);
        words[i] = 0xff000000 | (v << 16) | (v << 8) | v;
      }
      noiseCtx.putImageData(noise, 0, 0);
      ctx.drawImage(noiseCanvas, 0, 0, noiseCanvas.width * BLOCK, noiseCanvas.height * BLOCK);
      ctx.fillStyle = '#000';
      ctx.fillRect(0, 0, 10 * cell, 10 * cell);
      counter = (counter + 1) & 0xffffff;
      const bytes = codeBytes(counter, Date.now());
      ctx.fillStyle = '#fff';
      for (let bit = 0; bit < 64; bit += 1) {
        if ((bytes[bit >> 3] >> (7 - (bit & 7))) & 1) ctx.fillRect(cell * (1 + (bit & 7)), cell * (1 + (bit >> 3)), cell, cell);
      }
      track.requestFrame();
      pushed += 1;
    }

    const period = 1000 / fps;
    let next = performance.now();
    pushing = true;
    (function tick() {
      if (!pushing) return;
      draw();
      next += period;
      const now = performance.now();
      if (now - next > 4 * period) next = now;
      setTimeout(tick, Math.max(0, next - now));
    }());
    return stream;
  }

  // --- reader --------------------------------------------------------------------------

  function readCode(data, width, cell) {
    const bytes = [0, 0, 0, 0, 0, 0, 0, 0];
    for (let bit = 0; bit < 64; bit += 1) {
      const x0 = cell * (1 + (bit & 7));
      const y0 = cell * (1 + (bit >> 3));
      let sum = 0;
      for (let sy = 0; sy < 5; sy += 1) {
        for (let sx = 0; sx < 5; sx += 1) {
          const x = Math.floor(x0 + cell * (0.25 + 0.125 * sx));
          const y = Math.floor(y0 + cell * (0.25 + 0.125 * sy));
          const p = 4 * (y * width + x);
          sum += Math.floor((data[p] + data[p + 1] + data[p + 2]) / 3);
        }
      }
      if (Math.floor(sum / 25) >= 128) bytes[bit >> 3] |= 1 << (7 - (bit & 7));
    }
    if (crc8(bytes.slice(0, 7)) !== bytes[7]) return null;
    return {
      counter: (bytes[0] << 16) | (bytes[1] << 8) | bytes[2],
      sentLow: ((bytes[3] << 24) >>> 0) + (bytes[4] << 16) + (bytes[5] << 8) + bytes[6],
    };
  }

  function sendTime(sentLow, now) {
    const behind = ((now % 4294967296) - sentLow + 4294967296) % 4294967296;
    return now - behind;
  }

  function read(streamId, video) {
    const canvas = document.createElement('canvas');
    const ctx = canvas.getContext('2d', { willReadFrequently: true });
    const list = [];
    records.set(streamId, list);
    unread.set(streamId, 0);
    const requestedAt = () => {
      const sub = window.orvaneStatus.subscriptions[streamId];
      return sub && sub.requestedAt;
    };
    function onFrame() {
      const received = Date.now();
      const width = video.videoWidth;
      const height = video.videoHeight;
      if (width >= 48 && height >= 48) {
        if (canvas.width !== width || canvas.height !== height) {
          canvas.width = width;
          canvas.height = height;
        }
        const cell = height / 12;
        const side = Math.min(width, Math.ceil(10 * cell));
        ctx.drawImage(video, 0, 0, side, side, 0, 0, side, side);
        const code = readCode(ctx.getImageData(0, 0, side, side).data, side, cell);
        if (code) {
          if (!firstFrameMs.has(streamId) && requestedAt()) firstFrameMs.set(streamId, received - requestedAt());
          list.push([code.counter, sendTime(code.sentLow, received), received]);
        } else {
          unread.set(streamId, unread.get(streamId) + 1);
        }
      }
      video.requestVideoFrameCallback(onFrame);
    }
    video.requestVideoFrameCallback(onFrame);
  }

  window.addEventListener('orvane-video', (e) => {
    if (e.detail.remote) read(String(e.detail.streamId), e.detail.video);
  });

  // --- entry points --------------------------------------------------------------------

  async function join({ room, user, password, publish, maxVideoBW }) {
    const options = { room, user, password, autoSubscribe: false, maxVideoBW };
    if (publish) options.stream = codedStream(publish.width, publish.height, publish.fps);
    else options.publish = false;
    const started = Date.now();
    const joined = await window.orvaneParticipant.join(options);
    if (!publish) return { streamId: null, joinMs: null };
    const status = window.orvaneStatus;
    const deadline = Date.now() + 30000;
    while (!status.publication.ready) {
      if (Date.now() > deadline) throw new Error('publication not ready within 30 s');
      await new Promise((r) => setTimeout(r, 5));
    }
    return { streamId: joined.streamId, joinMs: status.publication.readyAt - started };
  }

  function take() {
    const frames = {};
    for (const [id, list] of records) frames[id] = list.splice(0);
    const result = { frames, unread: Object.fromEntries(unread), firstFrameMs: Object.fromEntries(firstFrameMs), pushed };
    for (const id of unread.keys()) unread.set(id, 0);
    return result;
  }

  function stop() { pushing = false; }

  window.orvaneBench = { join, subscribe: (id) => window.orvaneParticipant.subscribe(Number(id)), take, stop };
}());
