'use strict';
// Service configuration: one JSON file (config/default.json unless --config is given),
// completed with defaults and checked once at start. The control channel may patch it
// at run time (patch()); every reader asks the Config object, never a cached copy.

const fs = require('fs');
const net = require('net');
const path = require('path');
const { normaliseRules, ImpairmentError } = require('./media/impairment');

const DEFAULT_CONFIG_FILE = path.join(__dirname, '..', 'config', 'default.json');

// Members of a room's "room" object (what the client parses as room settings).
const ROOM_SETTING_DEFAULTS = {
  optimized_layout_full_quality: '',
  optimized_layout_threshold: '',
  accessPIN: '',
  audioCodec: 'opus',
  bandwidth: 'auto',
  enableChat: true,
  enableSharing: true,
  isWaitingRoom: false,
  maximumParticipants: 16,
  muteWhenJoin: false,
  note: '',
  onlyOwnerCanShare: false,
  ownerPID: '',
  resolution: '1280x720 (720p)',
  simulcastLayers: '0',
  startWithLecture: false,
  streamingBitrate: 0,
  streamingBw: '1024 Kbps',
  streamingResolution: 'auto',
  videoCodec: 'VP8',
  enabledTranscript: false,
  enabledTranslate: false,
};

const TOP_DEFAULTS = {
  // "new": the access-token answer carries "eventLicense" (moderation first);
  // "old": it does not (participant credentials, both connections at once).
  scheme: 'new',
  // "success": the Licode join is confirmed by acknowledging "token" with "success";
  // "connected": by a "connected" event in the socketgd delivery scheme.
  confirmation: 'success',
  pingInterval: 25000,
  pingTimeout: 60000,
  // Moderation server asks every accepted participant for "stats" this often; 0 = never.
  statsIntervalMs: 0,
  // Whether a moderation join with an empty access token and no valid invitation token
  // is accepted as a guest, without any authentication (the demo configuration only).
  guestJoin: false,
  guestRole: 'Participant',
  accessTokenTtlSeconds: 86400,
  // Participant credentials that no connection ever used are dropped after this.
  pendingJoinTtlSeconds: 600,
  users: [],
  rooms: [],
  media: {
    backend: 'placeholder',
    placeholder: {
      // Send a "ready" event this long after the answer (publish) or the client's
      // answer (subscribe); negative = never send "ready".
      readyDelayMs: 0,
      // Put one host candidate per m-line into generated SDP.
      candidates: true,
      candidatePort: 9,
    },
    // The forwarding media server ("backend": "sfu"); src/media/sfu.js explains each.
    sfu: {
      address: '127.0.0.1',
      allowedPeers: ['127.0.0.0/8'],
      portRange: null,
      connectTimeoutMs: 30000,
      remb: { bitrate: 0, intervalMs: 1000, minBitrate: 100000, maxBitrate: 0 },
      // Every media connection passes through a UDP relay that can impair it
      // (src/media/relay.js); false connects clients to the media server directly.
      relay: true,
      // Impairment rules in force (src/media/impairment.js); the control channel
      // changes them at run time.
      impairment: [],
    },
  },
};

class ConfigError extends Error {}

function isObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

function deepMerge(base, patch) {
  if (!isObject(base) || !isObject(patch)) return patch === undefined ? base : patch;
  const out = { ...base };
  for (const [k, v] of Object.entries(patch)) {
    out[k] = isObject(v) && isObject(base[k]) ? deepMerge(base[k], v) : v;
  }
  return out;
}

function checkFile(file, where) {
  if (!isObject(file)) throw new ConfigError(`${where}: file entry must be an object`);
  if (typeof file.token !== 'string' || !file.token) throw new ConfigError(`${where}: file needs a "token" string`);
}

function checkSfu(sfu) {
  if (!isObject(sfu)) throw new ConfigError('media.sfu must be an object');
  if (!net.isIPv4(String(sfu.address))) throw new ConfigError('media.sfu.address must be an IPv4 address');
  const range = /^(\d{1,3}(?:\.\d{1,3}){3})(?:\/(\d{1,2}))?$/;
  if (!Array.isArray(sfu.allowedPeers) || !sfu.allowedPeers.every((a) => {
    const m = range.exec(String(a));
    return m && net.isIPv4(m[1]) && (m[2] === undefined || Number(m[2]) <= 32);
  })) {
    throw new ConfigError('media.sfu.allowedPeers must list IPv4 addresses or a.b.c.d/n ranges');
  }
  if (sfu.portRange !== null && !(Array.isArray(sfu.portRange) && sfu.portRange.length === 2
    && sfu.portRange.every((p) => Number.isInteger(p) && p > 0 && p < 65536) && sfu.portRange[0] < sfu.portRange[1])) {
    throw new ConfigError('media.sfu.portRange must be null or [min, max] with min < max');
  }
  if (!Number.isInteger(sfu.connectTimeoutMs) || sfu.connectTimeoutMs < 0) {
    throw new ConfigError('media.sfu.connectTimeoutMs must be a non-negative integer');
  }
  const remb = sfu.remb;
  if (!isObject(remb) || !['bitrate', 'intervalMs', 'minBitrate', 'maxBitrate'].every((k) => Number.isInteger(remb[k]) && remb[k] >= 0)
    || remb.intervalMs < 100) {
    throw new ConfigError('media.sfu.remb: bitrate, minBitrate, maxBitrate non-negative integers (bit/s), intervalMs >= 100');
  }
  if (typeof sfu.relay !== 'boolean') throw new ConfigError('media.sfu.relay must be true or false');
  try {
    normaliseRules(sfu.impairment);
  } catch (e) {
    if (e instanceof ImpairmentError) throw new ConfigError(e.message);
    throw e;
  }
}

function normalise(raw) {
  if (!isObject(raw)) throw new ConfigError('configuration must be a JSON object');
  const cfg = deepMerge(TOP_DEFAULTS, raw);
  if (!['new', 'old'].includes(cfg.scheme)) throw new ConfigError('scheme must be "new" or "old"');
  if (!['success', 'connected'].includes(cfg.confirmation)) {
    throw new ConfigError('confirmation must be "success" or "connected"');
  }
  if (typeof cfg.guestJoin !== 'boolean') throw new ConfigError('guestJoin must be true or false');
  for (const k of ['pingInterval', 'pingTimeout', 'statsIntervalMs', 'accessTokenTtlSeconds', 'pendingJoinTtlSeconds']) {
    if (!Number.isInteger(cfg[k]) || cfg[k] < 0) throw new ConfigError(`${k} must be a non-negative integer`);
  }
  if (!Array.isArray(cfg.users)) throw new ConfigError('users must be an array');
  if (!Array.isArray(cfg.rooms)) throw new ConfigError('rooms must be an array');
  const names = new Set();
  cfg.users = cfg.users.map((u, i) => {
    if (!isObject(u) || typeof u.name !== 'string' || !u.name) throw new ConfigError(`users[${i}] needs a "name"`);
    if (typeof u.password !== 'string') throw new ConfigError(`users[${i}] needs a "password" string`);
    if (names.has(u.name)) throw new ConfigError(`duplicate user ${u.name}`);
    names.add(u.name);
    const files = u.files === undefined ? [] : u.files;
    if (!Array.isArray(files)) throw new ConfigError(`users[${i}].files must be an array`);
    files.forEach((f, j) => checkFile(f, `users[${i}].files[${j}]`));
    return { role: 'Participant', ...u, files };
  });
  const roomNames = new Set();
  cfg.rooms = cfg.rooms.map((r, i) => {
    if (!isObject(r) || typeof r.name !== 'string' || !r.name) throw new ConfigError(`rooms[${i}] needs a "name"`);
    if (roomNames.has(r.name)) throw new ConfigError(`duplicate room ${r.name}`);
    roomNames.add(r.name);
    if (r.settings !== undefined && !isObject(r.settings)) throw new ConfigError(`rooms[${i}].settings must be an object`);
    return { ...r, settings: { ...ROOM_SETTING_DEFAULTS, ...(r.settings || {}) } };
  });
  if (!isObject(cfg.media)) throw new ConfigError('media must be an object');
  checkSfu(cfg.media.sfu);
  return cfg;
}

function loadConfigFile(file) {
  const target = file || DEFAULT_CONFIG_FILE;
  let text;
  try {
    text = fs.readFileSync(target, 'utf8');
  } catch (e) {
    throw new ConfigError(`cannot read configuration ${target}: ${e.message}`);
  }
  let raw;
  try {
    raw = JSON.parse(text);
  } catch (e) {
    throw new ConfigError(`configuration ${target} is not valid JSON: ${e.message}`);
  }
  return normalise(raw);
}

class Config {
  constructor(values) {
    this.values = normalise(values);
    this.listeners = [];
  }

  static fromFile(file) {
    const c = new Config({});
    c.values = loadConfigFile(file);
    return c;
  }

  get(key) {
    return key.split('.').reduce((o, k) => (o == null ? undefined : o[k]), this.values);
  }

  user(name) {
    return this.values.users.find((u) => u.name === name) || null;
  }

  room(name) {
    return this.values.rooms.find((r) => r.name === name) || null;
  }

  // Deep-merges a patch (dotted keys allowed: {"media.placeholder.readyDelayMs": 50}).
  // The result is validated as a whole; a bad patch leaves the configuration unchanged.
  patch(patch) {
    if (!isObject(patch)) throw new ConfigError('patch must be an object');
    let expanded = {};
    for (const [k, v] of Object.entries(patch)) {
      const parts = k.split('.');
      let node = {};
      const root = node;
      parts.forEach((p, i) => {
        if (i === parts.length - 1) node[p] = v;
        else { node[p] = {}; node = node[p]; }
      });
      expanded = deepMerge(expanded, root);
    }
    const next = normalise(deepMerge(this.values, expanded));
    this.values = next;
    for (const l of this.listeners) l(next);
    return next;
  }

  onChange(fn) {
    this.listeners.push(fn);
  }
}

module.exports = { Config, ConfigError, DEFAULT_CONFIG_FILE, ROOM_SETTING_DEFAULTS, normalise, deepMerge };
