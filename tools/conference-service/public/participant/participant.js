'use strict';
// A conference participant in the browser, speaking the same protocols as the SDK:
// REST for the access token (and, in the old scheme, the participant credentials), the
// moderation WebSocket for the join, and Licode over Socket.IO 2 for publishing the
// camera and microphone and subscribing to everybody else.
//
// For tests: window.orvaneParticipant.join({room, user, password}) and
// window.orvaneStatus, a plain JSON object refreshed twice a second with what this page
// publishes and receives (frames decoded per stream, resolution, ICE addresses).
// Options of join for scripts that run in the page (benchmarks): `stream`, a MediaStream
// published instead of the camera and microphone; `publish: false`, join without
// publishing; `autoSubscribe: false`, subscribe only through
// window.orvaneParticipant.subscribe(streamId); `maxVideoBW` (kbit/s, default 1024).
// Every <video> added is announced with a window event "orvane-video"
// {detail: {name, streamId, remote, video}}.
// Only UDP candidates on 127.0.0.0/8 are ever signalled; the others are counted and dropped.

(function participant() {
  const STATS_MS = 500;

  const status = {
    state: 'idle', // idle | joining | joined | left | error
    room: null,
    user: null,
    participantId: null,
    scheme: null,
    errors: [],
    publication: null, // {streamId, connectionId, ready, iceState, framesEncoded, frameWidth, frameHeight, pliCount, firCount, nackCount, retransmittedPacketsSent, selectedPair, availableOutgoingBitrate}
    subscriptions: {}, // streamId -> {connectionId, label, ready, removed, iceState, framesDecoded, frameWidth, frameHeight, videoPackets, audioPackets, pliCount, firCount, nackCount, packetsLost, selectedPair}
    candidates: { sent: [], dropped: [] },
    events: [],
  };
  window.orvaneStatus = status;

  let moderation = null;
  let socket = null;
  let localStream = null;
  let statsTimer = null;
  let credentials = null;
  const connections = new Map(); // connectionId -> {pc, kind, streamId, queue, sdpSent}
  const knownStreams = new Map(); // streamId -> stream description of the room
  let autoSubscribe = true;

  function note(text) {
    status.events.push(`${new Date().toISOString()} ${text}`);
    if (status.events.length > 200) status.events.shift();
    render();
  }

  function fail(text) {
    status.errors.push(String(text));
    note(`error: ${text}`);
  }

  function render() {
    const el = document.getElementById('status');
    if (el) el.textContent = JSON.stringify(status, null, 2);
  }

  function withTimeout(promise, ms, what) {
    let timer;
    return Promise.race([
      promise,
      new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`${what}: no answer within ${ms} ms`)), ms); }),
    ]).finally(() => clearTimeout(timer));
  }

  function base64(text) {
    const bytes = new TextEncoder().encode(text);
    let bin = '';
    bytes.forEach((b) => { bin += String.fromCharCode(b); });
    return btoa(bin);
  }

  // --- REST --------------------------------------------------------------------------------

  async function accessToken(user, password) {
    const res = await fetch('/api/v1/accesstokens', {
      method: 'POST',
      headers: { Authorization: `Basic ${base64(`${user}:${password}`)}`, 'Content-Type': 'application/json' },
      body: JSON.stringify({ username: user, password }),
    });
    if (res.status !== 200) throw new Error(`access token: HTTP ${res.status}`);
    const header = res.headers.get('Authorization') || '';
    const body = await res.json();
    return { token: header.replace(/^Bearer\s+/i, ''), newScheme: !!body.eventLicense };
  }

  async function participantCredentials(room, user, token) {
    const res = await fetch(`/api/v1/rooms/${encodeURIComponent(room)}/participants`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
      body: JSON.stringify({ username: user, pin: {}, inviteToken: '' }),
    });
    if (res.status !== 201) throw new Error(`participant credentials: HTTP ${res.status}`);
    return res.json();
  }

  // --- moderation --------------------------------------------------------------------------

  function openModeration(query) {
    return new Promise((resolve, reject) => {
      const ws = new WebSocket(`wss://${location.host}/socket/moderation?${query}`);
      const waiters = [];
      const inbox = [];
      const mod = {
        ws,
        token: '',
        send(method, params, token = mod.token) {
          ws.send(JSON.stringify({ type: 'web', token, data: { method, params } }));
        },
        next(method, ms = 10000) {
          const i = inbox.findIndex((m) => m.method === method);
          if (i >= 0) return Promise.resolve(inbox.splice(i, 1)[0].params);
          return withTimeout(new Promise((res) => waiters.push({ method, res })), ms, `moderation ${method}`);
        },
      };
      ws.onmessage = (e) => {
        let m;
        try { m = JSON.parse(e.data); } catch (_) { return; }
        const data = m && m.data;
        if (!data || typeof data.method !== 'string') return;
        if (data.method === 'join-reject') fail(`join rejected: ${JSON.stringify(data.params)}`);
        const w = waiters.findIndex((x) => x.method === data.method);
        if (w >= 0) waiters.splice(w, 1)[0].res(data.params || {});
        else if (['person-init', 'ready', 'join-accept', 'meeting-state', 'join-reject'].includes(data.method)) inbox.push(data);
      };
      ws.onopen = () => resolve(mod);
      ws.onerror = () => reject(new Error('moderation connection failed'));
      ws.onclose = () => note('moderation closed');
    });
  }

  async function joinModeration(room, user, password) {
    const { token, newScheme } = await accessToken(user, password);
    status.scheme = newScheme ? 'new' : 'old';
    if (newScheme) {
      moderation = await openModeration(`room=${encodeURIComponent(room)}&token=${encodeURIComponent(token)}&cef=false`);
      moderation.token = token;
      await moderation.next('person-init');
      moderation.send('join-request', {
        userName: user,
        forceVerify: true,
        credentials: { pin: {}, inviteToken: '', attendeeAccessCode: '', moderatorAccessCode: '', panelistAccessCode: '', viewerAccessCode: '' },
      }, '');
      const accept = await moderation.next('join-accept');
      credentials = accept.participantData;
    } else {
      credentials = await participantCredentials(room, user, token);
      moderation = await openModeration(`token=${encodeURIComponent(credentials.token)}`);
      await moderation.next('ready');
    }
    moderation.token = credentials.token;
    moderation.send('participant-ready', { devices: { audio: 1, video: 1 } });
    await moderation.next('meeting-state');
    status.participantId = credentials._id;
  }

  // --- Licode ------------------------------------------------------------------------------

  function emit(name, ...args) {
    return new Promise((resolve) => socket.emit(name, ...args, (...reply) => resolve(reply)));
  }

  function connectionMessage(conn, msg) {
    socket.emit('connectionMessage', { connectionId: conn.id, erizoId: conn.erizoId, msg, browser: 'chrome-stable' }, null);
  }

  // The address of a UDP candidate; null for anything else.
  function candidateAddress(text) {
    const t = String(text).replace(/^a=/, '').replace(/^candidate:/, '').split(/\s+/);
    return t.length >= 8 && t[2].toLowerCase() === 'udp' ? t[4] : null;
  }

  // Sends a local UDP candidate on loopback, drops the others; null ends gathering.
  function sendCandidate(conn, candidate) {
    if (!conn.sdpSent) {
      conn.queue.push(candidate);
      return;
    }
    if (!candidate) {
      connectionMessage(conn, { type: 'candidate', candidate: { sdpMLineIndex: -1, sdpMid: 'end', candidate: 'end' } });
      return;
    }
    const address = candidateAddress(candidate.candidate);
    if (!address || !address.startsWith('127.')) {
      status.candidates.dropped.push(candidate.candidate);
      return;
    }
    status.candidates.sent.push(candidate.candidate);
    connectionMessage(conn, {
      type: 'candidate',
      candidate: { sdpMLineIndex: candidate.sdpMLineIndex, sdpMid: candidate.sdpMid, candidate: `a=${candidate.candidate}` },
    });
  }

  function newPeer(conn) {
    const pc = new RTCPeerConnection({ iceServers: [], bundlePolicy: 'max-bundle', rtcpMuxPolicy: 'require' });
    conn.pc = pc;
    conn.queue = [];
    conn.sdpSent = false;
    pc.onicecandidate = (e) => sendCandidate(conn, e.candidate);
    pc.oniceconnectionstatechange = () => note(`${conn.kind} ${conn.streamId} ICE ${pc.iceConnectionState}`);
    connections.set(conn.id, conn);
    return pc;
  }

  function sdpSent(conn) {
    conn.sdpSent = true;
    for (const c of conn.queue.splice(0)) sendCandidate(conn, c);
  }

  async function publish(room, options) {
    localStream = options.stream
      || await navigator.mediaDevices.getUserMedia({ audio: true, video: { width: 640, height: 480, frameRate: 15 } });
    const hasAudio = localStream.getAudioTracks().length > 0;
    const maxVideoBW = options.maxVideoBW || 1024;
    const label = `browser${Date.now()}`;
    const [streamId, erizoId, connectionId] = await withTimeout(emit('publish', {
      state: 'erizo', data: false, audio: hasAudio, video: true, encryptTransport: true, label,
      attributes: { participantId: credentials._id, username: credentials.name },
      muteStream: { audio: false, video: false }, minVideoBW: 64, maxVideoBW, scheme: 'notify-break-recover',
    }, null), 10000, 'publish');
    if (typeof streamId !== 'number') throw new Error(`publish refused: ${JSON.stringify([streamId, erizoId, connectionId])}`);
    status.publication = { streamId, connectionId, label, ready: false, joinStartedAt: status.joinStartedAt };
    const conn = { id: connectionId, erizoId, kind: 'publish', streamId };
    const pc = newPeer(conn);
    for (const track of localStream.getTracks()) pc.addTrack(track, localStream);
    const offer = await pc.createOffer();
    await pc.setLocalDescription(offer);
    connectionMessage(conn, { type: 'offer', sdp: pc.localDescription.sdp });
    sdpSent(conn);
    addVideo(`local ${streamId}`, localStream);
    note(`publishing ${streamId} in ${room}`);
  }

  async function subscribe(stream) {
    const streamId = stream.id;
    if (status.publication && streamId === status.publication.streamId) return;
    if (status.subscriptions[streamId] && !status.subscriptions[streamId].removed) return;
    status.subscriptions[streamId] = { label: stream.label, ready: false, removed: false, framesDecoded: 0, requestedAt: Date.now() };
    const [ok, erizoId, connectionId] = await withTimeout(emit('subscribe', {
      streamId, audio: true, video: true, maxVideoBW: 1024, data: false, browser: 'chrome-stable',
      encryptTransport: true, offerFromErizo: true, muteStream: { audio: false, video: false },
    }, null), 10000, 'subscribe');
    if (ok !== true) {
      fail(`subscribe ${streamId} refused: ${erizoId}`);
      return;
    }
    status.subscriptions[streamId].connectionId = connectionId;
    const conn = { id: connectionId, erizoId, kind: 'subscribe', streamId };
    const pc = newPeer(conn);
    pc.ontrack = (e) => {
      if (e.track.kind !== 'video') return;
      addVideo(`remote ${streamId}`, e.streams[0] || new MediaStream([e.track]), streamId);
    };
    note(`subscribing ${streamId}`);
  }

  async function onConnectionMessage(body) {
    const conn = connections.get(body && body.connectionId);
    const evt = body && body.evt;
    if (!conn || !evt) return;
    try {
      if (evt.type === 'answer' && conn.kind === 'publish') {
        await conn.pc.setRemoteDescription({ type: 'answer', sdp: evt.sdp });
      } else if (evt.type === 'offer' && conn.kind === 'subscribe') {
        await conn.pc.setRemoteDescription({ type: 'offer', sdp: evt.sdp });
        const answer = await conn.pc.createAnswer();
        await conn.pc.setLocalDescription(answer);
        connectionMessage(conn, { type: 'answer', sdp: conn.pc.localDescription.sdp });
        sdpSent(conn);
      } else if (evt.type === 'ready') {
        const target = conn.kind === 'publish' ? status.publication : status.subscriptions[conn.streamId];
        target.ready = true;
        target.readyAt = Date.now();
        note(`${conn.kind} ${conn.streamId} ready`);
      } else if (evt.type === 'failed') {
        fail(`${conn.kind} ${conn.streamId} failed: ${evt.reason}`);
      }
    } catch (e) {
      fail(`${conn.kind} ${conn.streamId}: ${e.message}`);
    }
  }

  function onRemoveStream(body) {
    const id = body && body.id;
    const sub = status.subscriptions[id];
    if (!sub) return;
    sub.removed = true;
    const conn = connections.get(sub.connectionId);
    if (conn) {
      conn.pc.close();
      connections.delete(conn.id);
    }
    const fig = document.getElementById(`video-remote ${id}`);
    if (fig) fig.remove();
    note(`stream ${id} removed`);
  }

  function joinLicode() {
    const nuve = JSON.parse(atob(credentials.nuveId));
    socket = io(`https://${location.host}`, { path: '/socket.io', transports: ['websocket'], reconnection: false, forceNew: true });
    socket.on('connection_message_erizo', onConnectionMessage);
    socket.on('onRemoveStream', onRemoveStream);
    socket.on('onAddStream', (s) => {
      knownStreams.set(s.id, s);
      if (autoSubscribe) subscribe(s).catch((e) => fail(e.message));
    });
    socket.on('connected', () => fail('the server confirms joins with "connected"; this page needs "success"'));
    socket.on('disconnect', (reason) => note(`Licode disconnected (${reason})`));
    return withTimeout(new Promise((resolve, reject) => {
      socket.on('connect', () => {
        socket.emit('token', { token: nuve }, (result, room) => {
          if (result === 'success') resolve(room);
          else reject(new Error(`Licode join refused: ${room}`));
        });
      });
      socket.on('connect_error', (e) => reject(new Error(`Licode connection failed: ${e && e.message}`)));
    }), 10000, 'Licode join');
  }

  // --- media and statistics ----------------------------------------------------------------

  function addVideo(name, stream, streamId = null) {
    const box = document.getElementById('videos');
    if (!box || document.getElementById(`video-${name}`)) return;
    const fig = document.createElement('figure');
    fig.id = `video-${name}`;
    const video = document.createElement('video');
    video.autoplay = true;
    video.muted = true;
    video.playsInline = true;
    video.srcObject = stream;
    const cap = document.createElement('figcaption');
    cap.textContent = name;
    fig.append(video, cap);
    box.append(fig);
    video.play().catch(() => {});
    window.dispatchEvent(new CustomEvent('orvane-video', { detail: { name, streamId, remote: streamId !== null, video } }));
  }

  function selectedPair(report) {
    let pair = null;
    report.forEach((s) => {
      if (s.type === 'transport' && s.selectedCandidatePairId) pair = report.get(s.selectedCandidatePairId);
    });
    if (!pair) report.forEach((s) => { if (s.type === 'candidate-pair' && s.nominated && s.state === 'succeeded') pair = s; });
    if (!pair) return null;
    const addr = (id) => {
      const c = report.get(id);
      return c ? `${c.address || c.ip}:${c.port}` : null;
    };
    return { local: addr(pair.localCandidateId), remote: addr(pair.remoteCandidateId), availableOutgoingBitrate: pair.availableOutgoingBitrate };
  }

  async function collectStats() {
    for (const conn of connections.values()) {
      let report;
      try {
        report = await conn.pc.getStats();
      } catch (_) {
        continue;
      }
      const target = conn.kind === 'publish' ? status.publication : status.subscriptions[conn.streamId];
      if (!target) continue;
      target.iceState = conn.pc.iceConnectionState;
      const pair = selectedPair(report);
      target.selectedPair = pair ? { local: pair.local, remote: pair.remote } : null;
      report.forEach((s) => {
        if (conn.kind === 'publish' && s.type === 'outbound-rtp' && s.kind === 'video') {
          Object.assign(target, {
            framesEncoded: s.framesEncoded || 0, frameWidth: s.frameWidth || 0, frameHeight: s.frameHeight || 0,
            pliCount: s.pliCount || 0, firCount: s.firCount || 0, nackCount: s.nackCount || 0,
            retransmittedPacketsSent: s.retransmittedPacketsSent || 0,
          });
        }
        if (conn.kind === 'subscribe' && s.type === 'inbound-rtp') {
          if (s.kind === 'video') {
            Object.assign(target, {
              framesDecoded: s.framesDecoded || 0, frameWidth: s.frameWidth || 0, frameHeight: s.frameHeight || 0,
              videoPackets: s.packetsReceived || 0, pliCount: s.pliCount || 0, firCount: s.firCount || 0,
              nackCount: s.nackCount || 0, packetsLost: s.packetsLost || 0,
            });
          } else if (s.kind === 'audio') {
            target.audioPackets = s.packetsReceived || 0;
          }
        }
      });
      if (conn.kind === 'publish' && pair) target.availableOutgoingBitrate = pair.availableOutgoingBitrate || 0;
    }
    render();
  }

  // --- entry points ------------------------------------------------------------------------

  async function join({ room, user, password, ...options }) {
    if (status.state === 'joining' || status.state === 'joined') throw new Error('already joined');
    Object.assign(status, { state: 'joining', room, user, joinStartedAt: Date.now() });
    autoSubscribe = options.autoSubscribe !== false;
    render();
    try {
      await joinModeration(room, user, password);
      const description = await joinLicode();
      statsTimer = setInterval(() => { collectStats().catch(() => {}); }, STATS_MS);
      if (options.publish !== false) await publish(room, options);
      for (const s of (description && description.streams) || []) {
        knownStreams.set(s.id, s);
        if (autoSubscribe) subscribe(s).catch((e) => fail(e.message));
      }
      status.state = 'joined';
      note(`joined ${room} as ${user}`);
      return { participantId: status.participantId, streamId: status.publication ? status.publication.streamId : null };
    } catch (e) {
      status.state = 'error';
      fail(e.message);
      throw e;
    }
  }

  function leave() {
    if (statsTimer) clearInterval(statsTimer);
    statsTimer = null;
    for (const conn of connections.values()) conn.pc.close();
    connections.clear();
    if (socket) socket.disconnect();
    if (moderation) {
      try { moderation.send('bye', {}); } catch (_) { /* closing anyway */ }
      moderation.ws.close(1000);
    }
    if (localStream) localStream.getTracks().forEach((t) => t.stop());
    status.state = 'left';
    render();
  }

  // Subscribes to a stream the room announced (with autoSubscribe false).
  function subscribeTo(streamId) {
    return subscribe(knownStreams.get(streamId) || { id: streamId, label: String(streamId) });
  }

  window.orvaneParticipant = { join, leave, status, subscribe: subscribeTo };

  document.addEventListener('DOMContentLoaded', () => {
    const form = document.getElementById('join');
    if (form) {
      form.addEventListener('submit', (e) => {
        e.preventDefault();
        const f = new FormData(form);
        join({ room: f.get('room'), user: f.get('user'), password: f.get('password') }).catch(() => {});
      });
    }
    const leaveButton = document.getElementById('leave');
    if (leaveButton) leaveButton.addEventListener('click', leave);
    render();
  });
}());
