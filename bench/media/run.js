'use strict';
// The media benchmark: the library and Chromium side by side on the local conference
// service with its forwarding media server, all on loopback.
//
//   node bench/media/run.js --agent <orvane_media_agent> [--out DIR] [--only a,b] [--seconds N]
//                           [--pairs lib_lib,chromium_lib,...]  (directions of the impaired scenarios)
//
// Library participants are bench/media/media_agent.cpp processes (one client each);
// Chromium participants are the service's participant page with bench/media/page/bench-page.js.
// Every publisher pushes frames that carry a code (frame counter, send time, checksum),
// every subscriber reads it from each decoded frame. Scenarios run one after the other
// (see SCENARIOS); each adds rows to one table, printed at the end and written to
// DIR/table.md, with the raw figures in DIR/results.json and the latency plot in
// DIR/latency.png. A scenario is an async function of the context; scenarios for
// impaired networks add themselves to SCENARIOS the same way (recovery: lost
// connections).

const { spawn, spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const readline = require('readline');

const ROOT = path.join(__dirname, '..', '..');
const SERVICE = path.join(ROOT, 'tools', 'conference-service');
const { startService } = require(path.join(SERVICE, 'src', 'testkit'));
const { chromiumMissing, openParticipant } = require(path.join(SERVICE, 'test', 'helpers', 'browser.js'));

const PAGE_SCRIPT = path.join(__dirname, 'page', 'bench-page.js');
const ROOM_KBPS = 1024;
const INIT_TO_JOIN_MS = 1000;
const CLK_TCK = Number(spawnSync('getconf', ['CLK_TCK']).stdout.toString().trim()) || 100;

// --- arguments ---------------------------------------------------------------------------

function parseArgs(argv) {
  const args = { out: path.join(ROOT, 'build', 'bench-media'), only: null, seconds: 15 };
  for (let i = 0; i < argv.length; i += 1) {
    const value = argv[i + 1];
    if (argv[i] === '--agent') { args.agent = value; i += 1; }
    else if (argv[i] === '--out') { args.out = value; i += 1; }
    else if (argv[i] === '--only') { args.only = value.split(','); i += 1; }
    else if (argv[i] === '--seconds') { args.seconds = Number(value); i += 1; }
    else if (argv[i] === '--pairs') { args.pairs = value.split(','); i += 1; }
    else throw new Error(`unknown argument ${argv[i]}`);
  }
  if (!args.agent) throw new Error('--agent <path of orvane_media_agent> is required');
  return args;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// --- processes: CPU time and memory from /proc ---------------------------------------------

function procStat(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
    return { ppid: Number(fields[1]), cpuMs: (Number(fields[11]) + Number(fields[12])) * 1000 / CLK_TCK };
  } catch (_) {
    return null;
  }
}

function rssKb(pid) {
  try {
    const m = /VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
    return m ? Number(m[1]) : 0;
  } catch (_) {
    return 0;
  }
}

// The process and all its descendants.
function processTree(root) {
  const children = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const stat = procStat(name);
    if (!stat) continue;
    if (!children.has(stat.ppid)) children.set(stat.ppid, []);
    children.get(stat.ppid).push(Number(name));
  }
  const tree = [];
  const todo = [root];
  while (todo.length) {
    const pid = todo.pop();
    tree.push(pid);
    todo.push(...(children.get(pid) || []));
  }
  return tree;
}

function treeCpuMs(root) {
  return processTree(root).reduce((sum, pid) => sum + ((procStat(pid) || { cpuMs: 0 }).cpuMs), 0);
}

// CPU used by a process tree over |ms|, as a share of one core.
async function cpuShare(root, ms) {
  const before = treeCpuMs(root);
  const start = Date.now();
  await sleep(ms);
  return (treeCpuMs(root) - before) / (Date.now() - start);
}

// --- frame records -------------------------------------------------------------------------

// Frame records of one direction: [counter, sentMs, receivedMs] of every decoded frame.
class Direction {
  constructor(name) {
    this.name = name;
    this.frames = [];
    this.unread = 0;
    this.firstFrameMs = null;
  }

  add(list, unread = 0) {
    this.frames.push(...list);
    this.unread += unread;
  }

  // Frames first seen in [from, to) (ms since the epoch of the first frame's arrival).
  window(fromMs, toMs) {
    if (!this.frames.length) return [];
    const t0 = this.frames[0][2];
    const seen = new Set();
    return this.frames.filter(([counter, , received]) => {
      const t = received - t0;
      if (t < fromMs || t >= toMs || seen.has(counter)) return false;
      seen.add(counter);
      return true;
    });
  }

  latencies(fromMs = 0, toMs = Infinity) {
    return this.window(fromMs, toMs).map(([, sent, received]) => received - sent);
  }

  // Distinct frames delivered per second over [fromMs, toMs).
  fps(fromMs, toMs) {
    return (this.window(fromMs, toMs).length * 1000) / (toMs - fromMs);
  }

  series() {
    if (!this.frames.length) return [];
    const t0 = this.frames[0][2];
    return this.frames.map(([, sent, received]) => [(received - t0) / 1000, received - sent]);
  }
}

function percentile(values, p) {
  if (!values.length) return null;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

// --- library participants ------------------------------------------------------------------

class LibraryParticipant {
  constructor(agentPath, name, logDir) {
    this.name = name;
    this.events = [];
    this.waiters = [];
    this.directions = new Map(); // streamId -> Direction
    this.log = fs.createWriteStream(path.join(logDir, `${name}.log`));
    // The library writes its log file into the working directory: the output one.
    this.child = spawn(agentPath, [], { stdio: ['pipe', 'pipe', 'pipe'], cwd: logDir, env: { ...process.env } });
    this.child.stderr.pipe(this.log);
    readline.createInterface({ input: this.child.stdout }).on('line', (line) => this.onLine(line));
    this.exited = new Promise((r) => this.child.once('exit', r));
  }

  onLine(line) {
    let event;
    try { event = JSON.parse(line); } catch (_) { return; }
    if (event.event === 'frames') {
      this.direction(event.streamId).add(event.list, event.unread);
      return;
    }
    if (event.event === 'first_frame') this.direction(event.streamId).firstFrameMs = event.ms;
    if (event.event === 'error') this.log.write(`[bench] library error: ${event.message}\n`);
    this.events.push(event);
    this.waiters = this.waiters.filter((w) => !w(event));
  }

  direction(streamId) {
    const id = String(streamId);
    if (!this.directions.has(id)) this.directions.set(id, new Direction(`${this.name} <- ${id}`));
    return this.directions.get(id);
  }

  send(command) { this.child.stdin.write(`${JSON.stringify(command)}\n`); }

  next(predicate, timeoutMs = 30000, what = 'event') {
    const found = this.events.find(predicate);
    if (found) return Promise.resolve(found);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`${this.name}: no ${what} within ${timeoutMs} ms`)), timeoutMs);
      this.waiters.push((event) => {
        if (!predicate(event)) return false;
        clearTimeout(timer);
        resolve(event);
        return true;
      });
    });
  }

  // Started and initialised a second before it joins, as an application
  // initialises the library at its start and joins later (the browser's page
  // is likewise launched and loaded before its join).
  async start(svc) {
    await this.next((e) => e.event === 'ready', 10000, 'ready');
    this.send({ cmd: 'init', host: svc.host });
    await this.next((e) => e.event === 'initialized', 10000, 'initialized');
    await sleep(INIT_TO_JOIN_MS);
  }

  async join(svc, room, user, publish) {
    this.send({ cmd: 'join', host: svc.host, room, user: user.name, password: user.password, publish });
    const joined = await this.next((e) => e.event === 'joined', 60000, 'join');
    this.streamId = joined.streamId ? String(joined.streamId) : null;
    return joined;
  }

  async subscribe(streamId, width, height) {
    await this.next((e) => e.event === 'stream' && String(e.streamId) === String(streamId), 30000, `stream ${streamId}`);
    this.send({ cmd: 'subscribe', streamId: Number(streamId), width, height });
    return this.next((e) => e.event === 'subscribed' && String(e.streamId) === String(streamId), 30000, 'subscribed');
  }

  async firstFrame(streamId, timeoutMs = 15000) {
    try {
      return await this.next((e) => e.event === 'first_frame' && String(e.streamId) === String(streamId), timeoutMs, 'first frame');
    } catch (e) {
      const d = this.direction(streamId);
      throw new Error(`${e.message} (${d.unread} frames without a readable code; events: ${JSON.stringify(this.events.slice(-5))})`);
    }
  }

  async unsubscribe(streamId) {
    this.send({ cmd: 'unsubscribe', streamId: Number(streamId) });
    await this.next((e) => e.event === 'unsubscribed' && String(e.streamId) === String(streamId), 30000, 'unsubscribed');
  }

  async stats() {
    const count = this.events.filter((e) => e.event === 'stats').length;
    this.send({ cmd: 'stats' });
    await this.next((e) => e.event === 'stats' && this.events.filter((x) => x.event === 'stats').length > count, 10000, 'stats');
    return this.events.filter((e) => e.event === 'stats').pop();
  }

  pid() { return this.child.pid; }

  async close() {
    if (this.child.exitCode === null) {
      this.child.stdin.end();
      const timer = setTimeout(() => this.child.kill('SIGKILL'), 30000);
      await this.exited;
      clearTimeout(timer);
    }
    this.log.end();
  }
}

// --- Chromium participants ------------------------------------------------------------------

class BrowserParticipant {
  constructor(name) {
    this.name = name;
    this.directions = new Map();
    this.pushed = 0;
  }

  async open(svc) {
    this.participant = await openParticipant(svc, { name: this.name, timeoutMs: 60000 });
    this.page = this.participant.page;
    // Evaluated rather than added as a <script>: the page's CSP allows only its own scripts.
    await this.page.evaluate(fs.readFileSync(PAGE_SCRIPT, 'utf8'));
    this.browserPid = this.findBrowserPid();
    this.poller = setInterval(() => { this.poll().catch(() => {}); }, 500);
  }

  // The browser's main process: the one started with this participant's profile.
  findBrowserPid() {
    for (const name of fs.readdirSync('/proc')) {
      if (!/^\d+$/.test(name)) continue;
      let cmdline;
      try { cmdline = fs.readFileSync(`/proc/${name}/cmdline`, 'utf8'); } catch (_) { continue; }
      if (cmdline.includes(`--user-data-dir=${this.participant.profile}`) && !cmdline.includes('--type=')) return Number(name);
    }
    return null;
  }

  direction(streamId) {
    const id = String(streamId);
    if (!this.directions.has(id)) this.directions.set(id, new Direction(`${this.name} <- ${id}`));
    return this.directions.get(id);
  }

  async poll() {
    if (!this.page) return;
    const taken = await this.page.evaluate(() => window.orvaneBench.take());
    for (const [id, list] of Object.entries(taken.frames)) this.direction(id).add(list, taken.unread[id] || 0);
    for (const [id, ms] of Object.entries(taken.firstFrameMs)) this.direction(id).firstFrameMs = ms;
    this.pushed = taken.pushed;
  }

  async join(room, user, publish) {
    const joined = await this.page.evaluate((args) => window.orvaneBench.join(args),
      { room, user: user.name, password: user.password, publish, maxVideoBW: ROOM_KBPS });
    this.streamId = joined.streamId === null ? null : String(joined.streamId);
    return joined;
  }

  async subscribe(streamId) {
    await this.page.evaluate((id) => window.orvaneBench.subscribe(id), String(streamId));
  }

  async firstFrame(streamId, timeoutMs = 15000) {
    const deadline = Date.now() + timeoutMs;
    while (Date.now() < deadline) {
      await this.poll();
      const d = this.direction(streamId);
      if (d.firstFrameMs !== null) return { ms: d.firstFrameMs };
      await sleep(50);
    }
    throw new Error(`${this.name}: no first frame of ${streamId} within ${timeoutMs} ms`);
  }

  async status() { return this.page.evaluate(() => JSON.parse(JSON.stringify(window.orvaneStatus))); }

  pid() { return this.browserPid; }

  async close() {
    clearInterval(this.poller);
    if (this.participant) await this.participant.close();
    this.participant = null;
    this.page = null;
  }
}

// --- the media server's view ----------------------------------------------------------------

// Samples, once a second, what the media server receives from a publication and
// the key-frame requests of its subscribers.
class ServerSampler {
  constructor(svc, streamId) {
    this.svc = svc;
    this.streamId = String(streamId);
    this.samples = [];
    this.timer = setInterval(() => { this.sample().catch(() => {}); }, 1000);
    this.sample().catch(() => {});
  }

  async sample() {
    const media = await this.svc.control('GET', 'media');
    const conns = media.connections || [];
    const pub = conns.find((c) => c.kind === 'publish' && String(c.streamId) === this.streamId);
    if (!pub) return null;
    const subs = conns.filter((c) => c.kind === 'subscribe' && c.publication === pub.connectionId);
    const requests = subs.reduce((n, s) => n + ((s.received && (s.received.pli + s.received.fir)) || 0), 0);
    this.samples.push({
      t: Date.now(),
      incomingKbps: pub.estimate ? pub.estimate.incomingKbps : null,
      remb: pub.sent ? pub.sent.lastRemb : null,
      keyFrameRequests: requests,
      codec: pub.codecs && pub.codecs.video ? pub.codecs.video.name || pub.codecs.video : null,
      raw: this.samples.length === 0 ? pub : undefined,
    });
    return this.samples[this.samples.length - 1];
  }

  stop() { clearInterval(this.timer); }
}

// Seconds from |fromMs| until the incoming video rate first reaches |share| of the limit.
function secondsToReach(samples, fromMs, kbps) {
  const hit = samples.find((s) => s.t >= fromMs && s.incomingKbps !== null && s.incomingKbps >= kbps);
  return hit ? (hit.t - fromMs) / 1000 : null;
}

// --- the run --------------------------------------------------------------------------------

const USERS = Array.from({ length: 16 }, (_, i) => ({ name: `bench${i + 1}`, password: `bench-pass-${i + 1}`, role: 'Moderator' }));

function serviceConfig() {
  const room = (name, codec, extra = {}) => ({
    name,
    inviteToken: `${name}-invite`,
    settings: { videoCodec: codec, resolution: '1280x720 (HD)', bandwidth: `${ROOM_KBPS} Kbps`, ...extra },
  });
  return {
    scheme: 'new',
    confirmation: 'success',
    statsIntervalMs: 0,
    users: USERS,
    rooms: [room('bench', 'VP8'), room('bench-h264', 'H264'), room('bench-busy', 'VP8'), room('bench-rss', 'VP8'),
      room('bench-simulcast', 'VP8', { simulcastLayers: '2' }), room('bench-impaired', 'VP8')],
    media: { backend: 'sfu' },
  };
}

class Context {
  constructor(args) {
    this.args = args;
    this.results = {}; // figure key -> {lib, chromium}
    this.directions = {}; // direction name -> Direction
    this.servers = {}; // name -> ServerSampler samples
    this.userIndex = 0;
    this.open = [];
    fs.mkdirSync(args.out, { recursive: true });
  }

  user() { return USERS[(this.userIndex++) % USERS.length]; }

  async library(name) {
    const p = new LibraryParticipant(this.args.agent, name, this.args.out);
    this.open.push(p);
    await p.start(this.svc);
    return p;
  }

  async browser(name) {
    const b = new BrowserParticipant(name);
    this.open.push(b);
    await b.open(this.svc);
    return b;
  }

  async close(p) {
    this.open = this.open.filter((x) => x !== p);
    await p.close();
  }

  set(key, side, value) {
    if (!this.results[key]) this.results[key] = {};
    this.results[key][side] = value;
  }

  async closeAll() {
    for (const p of this.open.splice(0).reverse()) await p.close().catch(() => {});
  }
}

// Records a direction for |seconds| and keeps its figures.
async function record(ctx, key, side, direction, seconds) {
  await sleep(seconds * 1000);
  ctx.directions[key] = direction;
  const lat = direction.latencies();
  const late = direction.latencies(3000);
  ctx.set(`g2g_${key}`, side, {
    p50: percentile(lat, 50), p95: percentile(late, 95), frames: direction.frames.length, unread: direction.unread,
  });
  ctx.set(`fps_${key}`, side, direction.fps(3000, seconds * 1000 - 500));
}

const W = 640;
const H = 480;

// The four directions at 640x480 and 30 fps, one after the other, each with a
// publisher of its own (so that its bitrate starts afresh) and one subscriber
// process of each kind for all four (so that the first subscription of each
// process is timed, and a later one).
async function directions(ctx) {
  const seconds = ctx.args.seconds;
  const ls = await ctx.library('lib-sub');
  await ls.join(ctx.svc, 'bench', ctx.user(), null);
  const cs = await ctx.browser('chromium-sub');
  await cs.join('bench', ctx.user(), null);
  const subscribers = { lib: ls, chromium: cs };
  const firstOf = { lib: true, chromium: true };
  for (const [pubSide, subSide] of [['lib', 'lib'], ['lib', 'chromium'], ['chromium', 'lib'], ['chromium', 'chromium']]) {
    const key = `${pubSide}_${subSide}`;
    const pub = pubSide === 'lib' ? await ctx.library(`lib-pub-${subSide}`) : await ctx.browser(`chromium-pub-${subSide}`);
    if (pubSide === 'lib') await pub.join(ctx.svc, 'bench', ctx.user(), { width: W, height: H, fps: 30 });
    else await pub.join('bench', ctx.user(), { width: W, height: H, fps: 30 });
    const sub = subscribers[subSide];
    const sampler = new ServerSampler(ctx.svc, pub.streamId);
    const sent = await sub.subscribe(pub.streamId, W, H);
    if (subSide === 'lib' && firstOf.lib) ctx.set('subscribe_call', 'lib', sent.callMs);
    const first = (await sub.firstFrame(pub.streamId)).ms;
    ctx.set(firstOf[subSide] ? 'first_frame_first' : 'first_frame_later', subSide, first);
    firstOf[subSide] = false;
    const firstFrameAt = Date.now();
    // Taken at once rather than at the next tick, which can be up to a second
    // away: requests made before the first frame do not count as after it.
    const atFirstFrame = await sampler.sample();
    await record(ctx, key, pubSide, sub.direction(pub.streamId), seconds);
    sampler.stop();
    ctx.servers[key] = { samples: sampler.samples, firstFrameAt, atFirstFrame };
    if (subSide === 'lib') await ls.unsubscribe(pub.streamId);
    await ctx.close(pub);
  }
  await ctx.close(ls);
  await ctx.close(cs);
}

// CPU of a publisher alone (no subscriber) at 1280x720 and 30 fps with a fixed
// REMB, for VP8 and H.264; its join time; and, for VP8, the frames a library
// subscriber gets of 30 pushed.
async function publish720(ctx) {
  await ctx.svc.control('POST', 'config', { 'media.sfu.remb.bitrate': ROOM_KBPS * 1000 });
  try {
    for (const [room, codec] of [['bench', 'vp8'], ['bench-h264', 'h264']]) {
      const lp = await ctx.library(`lib-pub-720-${codec}`);
      const joined = await lp.join(ctx.svc, room, ctx.user(), { width: 1280, height: 720, fps: 30 });
      if (codec === 'vp8') {
        ctx.set('connect_720', 'lib', joined.connectMs);
        ctx.set('connect_steps', 'lib', await publishTimeline(ctx, lp.streamId));
      }
      await sleep(3000);
      ctx.set(`cpu_720_${codec}`, 'lib', await cpuShare(lp.pid(), 10000));
      ctx.set(`codec_720_${codec}`, 'lib', await publishedCodec(ctx, lp.streamId));
      if (codec === 'vp8') {
        const ls = await ctx.library('lib-sub-720');
        await ls.join(ctx.svc, room, ctx.user(), null);
        await ls.subscribe(lp.streamId, 1280, 720);
        await ls.firstFrame(lp.streamId);
        await record(ctx, 'lib_lib_720', 'lib', ls.direction(lp.streamId), 10);
        await ctx.close(ls);
      }
      await ctx.close(lp);

      const cp = await ctx.browser(`chromium-pub-720-${codec}`);
      const cjoined = await cp.join(room, ctx.user(), { width: 1280, height: 720, fps: 30 });
      if (codec === 'vp8') {
        ctx.set('connect_720', 'chromium', cjoined.joinMs);
        ctx.set('connect_steps', 'chromium', await publishTimeline(ctx, cp.streamId));
      }
      await sleep(3000);
      ctx.set(`cpu_720_${codec}`, 'chromium', await cpuShare(cp.pid(), 10000));
      ctx.set(`codec_720_${codec}`, 'chromium', await publishedCodec(ctx, cp.streamId));
      if (codec === 'vp8') {
        const cs = await ctx.browser('chromium-sub-720');
        await cs.join(room, ctx.user(), null);
        await cs.subscribe(cp.streamId);
        await cs.firstFrame(cp.streamId);
        await record(ctx, 'chromium_chromium_720', 'chromium', cs.direction(cp.streamId), 10);
        await ctx.close(cs);
      }
      await ctx.close(cp);
    }
  } finally {
    await ctx.svc.control('POST', 'config', { 'media.sfu.remb.bitrate': 0 });
  }
}

// Times (ms after the publish request) of a publication's signalling steps as
// the service saw them: offer in, answer out, ready out.
async function publishTimeline(ctx, streamId) {
  const media = await ctx.svc.control('GET', 'media');
  const pub = (media.connections || []).find((c) => c.kind === 'publish' && String(c.streamId) === String(streamId));
  if (!pub) return null;
  const { connectionId } = pub;
  const log = await ctx.svc.control('GET', `log?channel=licode`);
  const entries = (log.entries || log).filter((e) => typeof e.text === 'string' && e.text.includes(connectionId));
  const at = (test) => { const e = entries.find((x) => test(x.text)); return e ? e.time : null; };
  const publish = at((t) => t.includes('"publish"')) ?? (entries[0] && entries[0].time);
  const offer = at((t) => t.includes('"type":"offer"'));
  const answer = at((t) => t.includes('"type":"answer"'));
  const ready = at((t) => t.includes('"type":"ready"'));
  const rel = (t) => (t === null || publish === null ? null : t - publish);
  return { offer: rel(offer), answer: rel(answer), ready: rel(ready) };
}

// CPU of a library publisher alone at 1280x720 and 30 fps sending a second
// (858x480) layer, against the same publisher with one layer, one after the
// other in the same run (no REMB cap: each layer runs at its own target); the
// layers the media server took, with their sizes and rates. Chromium's one
// layer is the reference: it sends simulcast as RIDs on one m-line, which the
// media server does not take.
async function simulcast720(ctx) {
  for (const [room, key] of [['bench-simulcast', 'cpu_720_simulcast'], ['bench', 'cpu_720_single']]) {
    const lp = await ctx.library(`lib-pub-${key}`);
    await lp.join(ctx.svc, room, ctx.user(), { width: 1280, height: 720, fps: 30 });
    await sleep(3000);
    ctx.set(key, 'lib', await cpuShare(lp.pid(), 10000));
    if (key === 'cpu_720_simulcast') ctx.set('simulcast_layers', 'lib', await publishedLayers(ctx, lp.streamId));
    await ctx.close(lp);
  }
  const cp = await ctx.browser('chromium-pub-720-single');
  await cp.join('bench', ctx.user(), { width: 1280, height: 720, fps: 30 });
  await sleep(3000);
  ctx.set('cpu_720_single', 'chromium', await cpuShare(cp.pid(), 10000));
  await ctx.close(cp);
}

// "<width>x<height> <kbit/s>" of each layer the media server receives, largest first.
async function publishedLayers(ctx, streamId) {
  const media = await ctx.svc.control('GET', 'media');
  const pub = (media.connections || []).find((c) => c.kind === 'publish' && String(c.streamId) === String(streamId));
  if (!pub || !pub.layers) return null;
  return pub.layers.map((l) => `${l.size ? `${l.size.width}x${l.size.height}` : '?'} ${Math.round(l.bitrate / 1000)} kbit/s`).join(', ');
}

async function publishedCodec(ctx, streamId) {
  const media = await ctx.svc.control('GET', 'media');
  const pub = (media.connections || []).find((c) => c.kind === 'publish' && String(c.streamId) === String(streamId));
  if (!pub || !pub.codecs) return null;
  const video = pub.codecs.video || pub.codecs.find?.((c) => /video/i.test(c.kind || c.mimeType || ''));
  return video ? (video.mimeType || video.name || JSON.stringify(video)) : JSON.stringify(pub.codecs);
}

// One core kept busy by another process: frames delivered of 30 pushed, at 640x480.
async function busyCore(ctx) {
  const busy = spawn('sh', ['-c', 'while :; do :; done'], { stdio: 'ignore' });
  try {
    const lp = await ctx.library('lib-pub-busy');
    await lp.join(ctx.svc, 'bench-busy', ctx.user(), { width: W, height: H, fps: 30 });
    const ls = await ctx.library('lib-sub-busy');
    await ls.join(ctx.svc, 'bench-busy', ctx.user(), null);
    await ls.subscribe(lp.streamId, W, H);
    await ls.firstFrame(lp.streamId);
    await record(ctx, 'lib_lib_busy', 'lib', ls.direction(lp.streamId), 10);
    await ctx.close(ls);
    await ctx.close(lp);

    const cp = await ctx.browser('chromium-pub-busy');
    await cp.join('bench-busy', ctx.user(), { width: W, height: H, fps: 30 });
    const cs = await ctx.browser('chromium-sub-busy');
    await cs.join('bench-busy', ctx.user(), null);
    await cs.subscribe(cp.streamId);
    await cs.firstFrame(cp.streamId);
    await record(ctx, 'chromium_chromium_busy', 'chromium', cs.direction(cp.streamId), 10);
    await ctx.close(cs);
    await ctx.close(cp);
  } finally {
    busy.kill('SIGKILL');
  }
}

// Resident memory that each extra subscription adds to a library subscriber, with
// three small library publishers.
async function rssPerSubscription(ctx) {
  const pubs = [];
  for (let i = 0; i < 3; i += 1) {
    const p = await ctx.library(`lib-pub-rss-${i}`);
    await p.join(ctx.svc, 'bench-rss', ctx.user(), { width: 320, height: 240, fps: 15 });
    pubs.push(p);
  }
  const ls = await ctx.library('lib-sub-rss');
  await ls.join(ctx.svc, 'bench-rss', ctx.user(), null);
  await sleep(2000);
  const rss = [rssKb(ls.pid())];
  for (const p of pubs) {
    await ls.subscribe(p.streamId, 320, 240);
    await ls.firstFrame(p.streamId);
    await sleep(3000);
    rss.push(rssKb(ls.pid()));
  }
  ctx.set('rss_first', 'lib', (rss[1] - rss[0]) / 1024);
  ctx.set('rss_extra', 'lib', (rss[3] - rss[1]) / 2 / 1024);
  await ctx.close(ls);
  for (const p of pubs) await ctx.close(p);
}

async function warmServer(ctx) {
  const p = await ctx.library('warm-up');
  await p.join(ctx.svc, 'bench-rss', ctx.user(), { width: 320, height: 240, fps: 15 });
  await ctx.close(p);
}

// Faults the service makes, each ended when its function returns. A silent
// signalling connection is left out: its detection takes the room's keep-alive
// time (Engine.IO's ping interval + ping time-out, 85 s in this configuration).
const RECOVERY_FAULTS = [
  ['licode dropped', (svc) => svc.control('POST', 'drop', { channel: 'licode' })],
  ['moderation dropped', (svc) => svc.control('POST', 'drop', { channel: 'moderation' })],
  ['both closed in order', async (svc) => {
    await svc.control('POST', 'close', { channel: 'licode' });
    await svc.control('POST', 'close', { channel: 'moderation' });
  }],
  ['media blackout of 6 s', async (svc) => {
    await svc.control('POST', 'impairment/blackout', { ms: 6000 });
    await sleep(6000);
  }],
];

// The longest pause between decoded frames since |fromMs| (wall clock), and
// the arrival of the frame that ended it.
function longestPause(direction, fromMs) {
  const times = direction.frames.map(([, , received]) => received).filter((t) => t >= fromMs).sort((a, b) => a - b);
  let pause = 0;
  let resumed = null;
  for (let i = 1; i < times.length; i += 1) {
    if (times[i] - times[i - 1] > pause) {
      pause = times[i] - times[i - 1];
      resumed = times[i];
    }
  }
  return { pause, resumed };
}

// Recovery from lost connections, library publisher → library subscriber
// (640x480, 30 fps): per fault, the time from its end to the first frame the
// same subscriber decodes after the pause the fault caused.
async function recovery(ctx) {
  const pub = await ctx.library('lib-pub-recovery');
  await pub.join(ctx.svc, 'bench', ctx.user(), { width: W, height: H, fps: 30 });
  const sub = await ctx.library('lib-sub-recovery');
  await sub.join(ctx.svc, 'bench', ctx.user(), null);
  await sub.subscribe(pub.streamId, W, H);
  await sub.firstFrame(pub.streamId);
  const direction = sub.direction(pub.streamId);
  for (const [name, fault] of RECOVERY_FAULTS) {
    await sleep(3000);
    const start = Date.now();
    await fault(ctx.svc);
    const end = Date.now();
    // Frames flow again: a second's worth after the end of the pause.
    const deadline = end + 60000;
    let figures = { pause: 0, resumed: null };
    while (Date.now() < deadline) {
      await sleep(500);
      figures = longestPause(direction, start - 1000);
      const last = direction.frames.length ? direction.frames[direction.frames.length - 1][2] : 0;
      if (figures.resumed !== null && last >= Math.max(figures.resumed, end) + 1000) break;
    }
    const resumedMs = figures.resumed === null ? null : Math.max(0, figures.resumed - end);
    ctx.set(`recovery_${name}`, 'lib', { pause: figures.pause, resumed: resumedMs });
    console.error(`[bench] recovery, ${name}: frames paused ${fmt(figures.pause)} ms, resumed ${fmt(resumedMs)} ms after the fault ended`);
  }
  await ctx.close(sub);
  await ctx.close(pub);
}


// --- impaired networks ------------------------------------------------------------------------

const IMPAIRED_FPS = 30;
const CAP_KBPS = 600;
const BLACKOUT_MS = 2000;
const DELAY_MS = 100;
const JITTER_MS = 30;
const IMPAIRED_PAIRS = [['lib', 'lib'], ['chromium', 'lib'], ['lib', 'chromium'], ['chromium', 'chromium']];

// Distinct frames of a direction sent in [fromMs, toMs) (epoch ms), as records.
function sentIn(direction, fromMs, toMs) {
  const seen = new Set();
  return direction.frames.filter(([counter, sent]) => {
    if (sent < fromMs || sent >= toMs || seen.has(counter)) return false;
    seen.add(counter);
    return true;
  });
}

// Longest time without a new decoded frame within [fromMs, toMs) (epoch ms).
function longestFreeze(direction, fromMs, toMs) {
  const arrivals = direction.frames.map(([, , received]) => received).filter((t) => t >= fromMs && t < toMs).sort((a, b) => a - b);
  let previous = fromMs;
  let longest = 0;
  for (const t of arrivals) {
    longest = Math.max(longest, t - previous);
    previous = t;
  }
  return Math.max(longest, toMs - previous);
}

// The media server's retransmission counters of a publication and its subscription.
async function nackCounters(ctx, streamId) {
  const media = await ctx.svc.control('GET', 'media');
  const conns = media.connections || [];
  const pub = conns.find((c) => c.kind === 'publish' && String(c.streamId) === String(streamId));
  const sub = pub && conns.find((c) => c.kind === 'subscribe' && c.publication === pub.connectionId);
  return {
    pubRequested: pub && pub.nack ? pub.nack.requested : null,
    pubRecovered: pub && pub.nack ? pub.nack.recovered : null,
    subNacks: sub && sub.nack ? sub.nack.received : null,
    subOtherSsrc: sub && sub.nack ? sub.nack.otherSsrc : null,
    subKeyFrameRequests: sub && sub.received ? sub.received.pli + sub.received.fir : null,
  };
}

const diffCounters = (a, b) => Object.fromEntries(Object.keys(b).map((k) => [k, a[k] === null || b[k] === null ? null : b[k] - a[k]]));

// One direction of an impaired scenario: a fresh publisher of |pubSide| and a
// fresh subscriber of |subSide| on a clean link for 3 s; then |impair| runs
// with the publication's id and the records, and returns its figures.
async function impairedDirection(ctx, name, pubSide, subSide, impair) {
  const room = 'bench-impaired';
  const sub = subSide === 'lib' ? await ctx.library(`lib-sub-${name}`) : await ctx.browser(`chromium-sub-${name}`);
  if (subSide === 'lib') await sub.join(ctx.svc, room, ctx.user(), null);
  else await sub.join(room, ctx.user(), null);
  const pub = pubSide === 'lib' ? await ctx.library(`lib-pub-${name}-${subSide}`) : await ctx.browser(`chromium-pub-${name}-${subSide}`);
  const publish = { width: W, height: H, fps: IMPAIRED_FPS };
  if (pubSide === 'lib') await pub.join(ctx.svc, room, ctx.user(), publish);
  else await pub.join(room, ctx.user(), publish);
  const sampler = new ServerSampler(ctx.svc, pub.streamId);
  try {
    await sub.subscribe(pub.streamId, W, H);
    await sub.firstFrame(pub.streamId);
    await sleep(3000);
    const direction = sub.direction(pub.streamId);
    const before = await nackCounters(ctx, pub.streamId);
    const figures = await impair(pub.streamId, direction, sampler, sub);
    figures.counters = diffCounters(before, await nackCounters(ctx, pub.streamId));
    return figures;
  } finally {
    await ctx.svc.control('POST', 'impairment/clear');
    sampler.stop();
    await ctx.close(pub);
    await ctx.close(sub);
  }
}

async function eachImpairedDirection(ctx, name, impair) {
  for (const [pubSide, subSide] of IMPAIRED_PAIRS) {
    const key = `${name}_${pubSide}_${subSide}`;
    if (ctx.args.pairs && !ctx.args.pairs.includes(`${pubSide}_${subSide}`)) continue;
    try {
      ctx.set(key, 'value', await impairedDirection(ctx, name, pubSide, subSide, impair));
    } catch (e) {
      console.error(`[bench] ${key} failed: ${e.message}`);
      ctx.set(key, 'value', { failed: e.message });
    }
  }
}

// Frames broken on screen while |fn| runs: the subscriber's unreadable frames.
async function brokenDuring(sub, direction, fn) {
  if (sub.poll) await sub.poll();
  const before = direction.unread;
  const value = await fn();
  if (sub.poll) await sub.poll();
  else await sleep(1200); // the library agent reports its records every second
  return { value, broken: direction.unread - before };
}

// 3 % random loss on every hop of the publication (publisher's and subscriber's
// links, both ways) for the run's seconds.
async function loss(ctx) {
  const seconds = ctx.args.seconds;
  await eachImpairedDirection(ctx, 'loss', async (streamId, direction, sampler, sub) => {
    const { value: window, broken } = await brokenDuring(sub, direction, async () => {
      await ctx.svc.control('POST', 'impairment', { streamId: String(streamId), loss: 3, seed: 12 });
      const from = Date.now();
      await sleep(seconds * 1000);
      const to = Date.now();
      await ctx.svc.control('POST', 'impairment/clear');
      await sleep(1500);
      return { from, to };
    });
    const intact = sentIn(direction, window.from, window.to - 500).length;
    const pushed = ((window.to - 500 - window.from) / 1000) * IMPAIRED_FPS;
    const lat = sentIn(direction, window.from, window.to).map(([, sent, received]) => received - sent);
    return {
      intact: Math.min(100, (100 * intact) / pushed),
      freeze: longestFreeze(direction, window.from + 200, window.to),
      broken,
      p50: percentile(lat, 50),
      p95: percentile(lat, 95),
      ...perSecond(sampler, direction, window),
    };
  });
}

// A 2 s blackout of everything of the publication (both hops, both ways):
// the first intact frame after the network returns.
async function blackout(ctx) {
  await eachImpairedDirection(ctx, 'blackout', async (streamId, direction, sampler, sub) => {
    const { value: back, broken } = await brokenDuring(sub, direction, async () => {
      await ctx.svc.control('POST', 'impairment/blackout', { ms: BLACKOUT_MS, streamId: String(streamId) });
      const returned = Date.now() + BLACKOUT_MS;
      await sleep(BLACKOUT_MS + 6000);
      return returned;
    });
    const after = direction.frames.filter(([, sent, received]) => received >= back && sent >= back - 100)
      .map(([, , received]) => received).sort((a, b) => a - b);
    return { recovery: after.length ? after[0] - back : null, broken };
  });
}

// A 600 kbit/s cap on the publisher's uplink for the run's seconds: its video
// bitrate as the media server receives it, when it settles below the cap, and
// the subscriber's latency and frame rate once settled (after 5 s).
async function cap(ctx) {
  const seconds = Math.max(ctx.args.seconds, 15);
  await eachImpairedDirection(ctx, 'cap', async (streamId, direction, sampler, sub) => {
    const { value: window, broken } = await brokenDuring(sub, direction, async () => {
      await ctx.svc.control('POST', 'impairment', { streamId: String(streamId), kind: 'publish', up: { rateKbps: CAP_KBPS } });
      const from = Date.now();
      await sleep(seconds * 1000);
      return { from, to: Date.now() };
    });
    const during = sampler.samples.filter((s) => s.t >= window.from && s.t <= window.to && s.incomingKbps !== null);
    // Settled: from the first sample after which every sample stays below the cap.
    let settled = null;
    for (let i = during.length - 1; i >= 0 && during[i].incomingKbps <= CAP_KBPS; i -= 1) settled = (during[i].t - window.from) / 1000;
    const late = during.filter((s) => s.t >= window.from + 5000);
    const kbps = late.map((s) => s.incomingKbps);
    const steady = sentIn(direction, window.from + 5000, window.to - 500);
    const lat = steady.map(([, sent, received]) => received - sent);
    return {
      settled,
      kbpsMean: kbps.length ? kbps.reduce((a, b) => a + b, 0) / kbps.length : null,
      kbpsMax: kbps.length ? Math.max(...kbps) : null,
      p50: percentile(lat, 50),
      p95: percentile(lat, 95),
      fps: (steady.length * 1000) / (window.to - 500 - window.from - 5000),
      freeze: longestFreeze(direction, window.from + 5000, window.to),
      broken,
      ...perSecond(sampler, direction, window),
    };
  });
}

// Per second of an impaired window: the video rate the media server receives
// from the publisher, the REMB it sends back, and the intact frames the
// subscriber got of those sent in that second.
function perSecond(sampler, direction, window) {
  const during = sampler.samples.filter((s) => s.t >= window.from && s.t <= window.to && s.incomingKbps !== null);
  const seconds = Math.floor((window.to - window.from) / 1000);
  const frames = Array.from({ length: seconds }, (_, i) => sentIn(direction, window.from + i * 1000, window.from + (i + 1) * 1000).length);
  return {
    series: during.map((s) => fmt(s.incomingKbps)).join(' '),
    rembSeries: during.map((s) => (s.remb === null ? '—' : fmt(s.remb / 1000))).join(' '),
    fpsSeries: frames.join(' '),
  };
}

// 100 ms of added delay with ±30 ms of jitter on the publisher's uplink for the
// run's seconds: glass-to-glass once the receivers have had 3 s to adapt.
async function jitter(ctx) {
  const seconds = Math.max(ctx.args.seconds, 10);
  await eachImpairedDirection(ctx, 'jitter', async (streamId, direction, sampler, sub) => {
    const { value: window, broken } = await brokenDuring(sub, direction, async () => {
      await ctx.svc.control('POST', 'impairment', {
        streamId: String(streamId), kind: 'publish', up: { delayMs: DELAY_MS, jitterMs: JITTER_MS }, seed: 7,
      });
      const from = Date.now();
      await sleep(seconds * 1000);
      return { from, to: Date.now() };
    });
    const steady = sentIn(direction, window.from + 3000, window.to - 500);
    const lat = steady.map(([, sent, received]) => received - sent);
    return {
      p50: percentile(lat, 50),
      p95: percentile(lat, 95),
      fps: (steady.length * 1000) / (window.to - 500 - window.from - 3000),
      freeze: longestFreeze(direction, window.from + 3000, window.to),
      broken,
    };
  });
}

const SCENARIOS = { directions, publish720, simulcast720, busyCore, rssPerSubscription, recovery, loss, blackout, cap, jitter };

// --- the table ------------------------------------------------------------------------------

const fmt = (v, digits = 0, unit = '') => (v === null || v === undefined || Number.isNaN(v) ? '—' : `${Number(v).toFixed(digits)}${unit}`);

function bitrateFigures(server) {
  if (!server) return {};
  const { samples, firstFrameAt, atFirstFrame } = server;
  const reach = secondsToReach(samples, firstFrameAt, 0.9 * ROOM_KBPS);
  const last = samples.filter((s) => s.t >= samples[samples.length - 1].t - 5000 && s.incomingKbps !== null);
  const mean = last.length ? last.reduce((n, s) => n + s.incomingKbps, 0) / last.length : null;
  const end = samples[samples.length - 1];
  const requests = end && atFirstFrame ? end.keyFrameRequests - atFirstFrame.keyFrameRequests : null;
  const series = samples.map((s) => `${fmt(s.incomingKbps)}`).join(' ');
  const remb = samples.map((s) => `${fmt(s.remb === null ? null : s.remb / 1000)}`).join(' ');
  return { reach, mean, requests, series, remb };
}

function buildTable(ctx) {
  const r = (key, side) => (ctx.results[key] || {})[side];
  const g = (key, side) => r(`g2g_${key}`, side) || {};
  const rows = [];
  const row = (figure, target, lib, chromium, ok) => rows.push({ figure, target, lib, chromium, ok });
  const cc = g('chromium_chromium', 'chromium').p50;
  const ll = g('lib_lib', 'lib');
  row('Glass-to-glass library → library, p50 / p95 (after 3 s)', `p50 ≤ 100 and ≤ C→C p50 + 20 (${fmt(cc === undefined ? null : cc + 20)}); p95 ≤ 200 ms`,
    `${fmt(ll.p50)} / ${fmt(ll.p95)} ms`, `C→C ${fmt(cc)} / ${fmt(g('chromium_chromium', 'chromium').p95)} ms`,
    ll.p50 !== null && ll.p50 !== undefined && ll.p50 <= 100 && (cc === null || cc === undefined || ll.p50 <= cc + 20) && ll.p95 <= 200);
  const lc = g('lib_chromium', 'lib');
  const cl = g('chromium_lib', 'chromium');
  row('Glass-to-glass library → Chromium, p50 / p95', '(reported)', `${fmt(lc.p50)} / ${fmt(lc.p95)} ms`, '', null);
  row('Glass-to-glass Chromium → library, p50 / p95', '(reported)', '', `${fmt(cl.p50)} / ${fmt(cl.p95)} ms`, null);
  const ffFirst = r('first_frame_first', 'lib');
  const ffLater = r('first_frame_later', 'lib');
  row('Subscribe → first decoded frame, first subscription of a process', '≤ 500 ms', fmt(ffFirst, 0, ' ms'), fmt(r('first_frame_first', 'chromium'), 0, ' ms'), ffFirst !== undefined && ffFirst <= 500);
  row('Subscribe → first decoded frame, a later subscription', '≤ 500 ms', fmt(ffLater, 0, ' ms'), fmt(r('first_frame_later', 'chromium'), 0, ' ms'), ffLater !== undefined && ffLater <= 500);
  row('Subscribe() call holds the caller', '(reported)', fmt(r('subscribe_call', 'lib'), 0, ' ms'), '', null);
  const cl720 = r('connect_720', 'lib');
  const cc720 = r('connect_720', 'chromium');
  row('ConnectTo → OnPublishComplete (1280x720) vs join → publication ready', '≤ 1.0× Chromium', fmt(cl720, 0, ' ms'), fmt(cc720, 0, ' ms'), cl720 !== undefined && cc720 !== undefined && cl720 <= cc720);
  const steps = (side) => {
    const t = r('connect_steps', side);
    return t ? `offer ${fmt(t.offer)}, answer ${fmt(t.answer)}, ready ${fmt(t.ready)} ms` : '—';
  };
  row('… of which, after the publish request: the offer sent, the media server\'s answer, ready', '(reported)', steps('lib'), steps('chromium'), null);
  for (const codec of ['vp8', 'h264']) {
    const l = r(`cpu_720_${codec}`, 'lib');
    const c = r(`cpu_720_${codec}`, 'chromium');
    const ratio = l !== undefined && c ? l / c : null;
    row(`CPU to publish 720p30 ${codec === 'vp8' ? 'VP8' : 'H.264'} (fixed REMB ${ROOM_KBPS} kbit/s; cores)`, '≤ 1.0× Chromium',
      `${fmt(l, 2)} (${fmt(ratio, 2)}×) [${r(`codec_720_${codec}`, 'lib') || '?'}]`, `${fmt(c, 2)} [${r(`codec_720_${codec}`, 'chromium') || '?'}]`, ratio !== null && ratio <= 1.0);
  }
  const simulcastCpu = r('cpu_720_simulcast', 'lib');
  const singleCpu = r('cpu_720_single', 'lib');
  const extra = simulcastCpu !== undefined && singleCpu ? simulcastCpu / singleCpu : null;
  row('CPU to publish 720p30 VP8 with a second 858x480 layer / with one layer (cores)', '(reported)',
    `${fmt(simulcastCpu, 2)} / ${fmt(singleCpu, 2)} (${fmt(extra, 2)}×) [${r('simulcast_layers', 'lib') || '?'}]`,
    `one layer ${fmt(r('cpu_720_single', 'chromium'), 2)}`, null);
  const fps = (key, side) => r(`fps_${key}`, side);
  row('Frames delivered of 30 pushed, 640x480', '30', fmt(fps('lib_lib', 'lib'), 1), fmt(fps('chromium_chromium', 'chromium'), 1), fps('lib_lib', 'lib') >= 29.5);
  row('Frames delivered of 30 pushed, 1280x720', '30', fmt(fps('lib_lib_720', 'lib'), 1), fmt(fps('chromium_chromium_720', 'chromium'), 1), fps('lib_lib_720', 'lib') >= 29.5);
  row('Frames delivered of 30 pushed, 640x480, one core busy', '≥ 25', fmt(fps('lib_lib_busy', 'lib'), 1), fmt(fps('chromium_chromium_busy', 'chromium'), 1), fps('lib_lib_busy', 'lib') >= 25);
  row('RSS per extra subscription (first one)', '(reported)', `${fmt(r('rss_extra', 'lib'), 1, ' MiB')} (${fmt(r('rss_first', 'lib'), 1, ' MiB')})`, '', null);
  const pairs = [['lib_lib', 'library → library'], ['lib_chromium', 'library → Chromium'],
    ['chromium_lib', 'Chromium → library'], ['chromium_chromium', 'Chromium → Chromium']];
  const bitrate = {};
  for (const [key] of pairs) bitrate[key] = bitrateFigures(ctx.servers[key]);
  for (const [pubSide, name] of [['lib', 'library'], ['chromium', 'Chromium']]) {
    const viaLib = bitrate[`${pubSide}_lib`];
    const viaChromium = bitrate[`${pubSide}_chromium`];
    const mine = pubSide === 'lib';
    row(`${name} publisher: video bitrate reaches ${Math.round(0.9 * ROOM_KBPS)} kbit/s (90 % of the room's limit) after the first frame, with a library / Chromium subscriber`, '≤ 5 s',
      mine ? `${fmt(viaLib.reach, 1, ' s')} / ${fmt(viaChromium.reach, 1, ' s')}` : '',
      mine ? '' : `${fmt(viaLib.reach, 1, ' s')} / ${fmt(viaChromium.reach, 1, ' s')}`,
      mine ? viaLib.reach !== null && viaLib.reach !== undefined && viaLib.reach <= 5 && viaChromium.reach !== null && viaChromium.reach !== undefined && viaChromium.reach <= 5 : null);
    row(`${name} publisher: video bitrate, mean of the last 5 s, with a library / Chromium subscriber`, `≈ ${ROOM_KBPS} kbit/s`,
      mine ? `${fmt(viaLib.mean)} / ${fmt(viaChromium.mean)} kbit/s` : '',
      mine ? '' : `${fmt(viaLib.mean)} / ${fmt(viaChromium.mean)} kbit/s`,
      mine ? viaLib.mean >= 0.9 * ROOM_KBPS && viaChromium.mean >= 0.9 * ROOM_KBPS : null);
  }
  for (const [name] of RECOVERY_FAULTS) {
    const rec = r(`recovery_${name}`, 'lib');
    row(`Recovery, ${name}: fault's end → first decoded frame after the pause (the pause)`, '≈ 1 s (LiveKit)',
      rec ? `${fmt(rec.resumed, 0, ' ms')} (${fmt(rec.pause, 0, ' ms')})` : '—', '', null);
  }
  const requests = (key) => fmt(bitrate[key].requests);
  row('Key-frame requests by the subscriber after the first frame (from library / Chromium publisher)', '0',
    `${requests('lib_lib')} / ${requests('chromium_lib')}`, `${requests('lib_chromium')} / ${requests('chromium_chromium')}`,
    bitrate.lib_lib.requests === 0 && bitrate.chromium_lib.requests === 0);
  return { rows, bitrate, pairs };
}

// The impaired scenarios: one row per figure, one column per direction.
function impairedTable(ctx) {
  const v = (name, pub, sub) => (ctx.results[`${name}_${pub}_${sub}`] || {}).value;
  const ran = IMPAIRED_PAIRS.some(([p, s]) => ['loss', 'blackout', 'cap', 'jitter'].some((name) => v(name, p, s)));
  if (!ran) return [];
  const rows = [];
  const row = (figure, target, name, show, ok) => {
    if (!IMPAIRED_PAIRS.some(([p, s]) => v(name, p, s))) return; // not run
    const cells = IMPAIRED_PAIRS.map(([p, s]) => {
      const f = v(name, p, s);
      if (!f) return '—';
      return f.failed ? `failed: ${f.failed.slice(0, 60)}` : show(f);
    });
    const libOk = ok && [['lib', 'lib'], ['chromium', 'lib'], ['lib', 'chromium']]
      .every(([p, s]) => { const f = v(name, p, s); return f && !f.failed && ok(f, v(name, 'chromium', 'chromium'), s); });
    rows.push(`| ${figure} | ${target} | ${cells.join(' | ')} | ${ok ? (libOk ? 'yes' : '**no**') : ''} |`);
  };
  const cc = (f) => f && !f.failed ? f : {};
  row('3 % loss on each hop: frames intact, % of pushed', '≥ 95 and ≥ C→C', 'loss', (f) => fmt(f.intact, 1),
    (f, c) => f.intact >= 95 && f.intact >= (cc(c).intact || 0) - 0.5);
  row('3 % loss: longest freeze', '≤ 500 ms', 'loss', (f) => fmt(f.freeze, 0, ' ms'), (f) => f.freeze <= 500);
  row('3 % loss: broken frames shown', '0', 'loss', (f) => fmt(f.broken), (f) => f.broken === 0);
  row('3 % loss: glass-to-glass p50 / p95', '(reported)', 'loss', (f) => `${fmt(f.p50)} / ${fmt(f.p95)} ms`, null);
  row('3 % loss: packets the server asked the publisher for / recovered', '(reported)', 'loss',
    (f) => `${fmt(f.counters.pubRequested)} / ${fmt(f.counters.pubRecovered)}`, null);
  row('3 % loss: subscriber NACKs (for audio) / key-frame requests', '(reported)', 'loss',
    (f) => `${fmt(f.counters.subNacks)} (${fmt(f.counters.subOtherSsrc)}) / ${fmt(f.counters.subKeyFrameRequests)}`, null);
  row(`${BLACKOUT_MS / 1000} s blackout: first intact frame after the network returns`, '≤ 1000 ms and ≤ C→C', 'blackout',
    (f) => fmt(f.recovery, 0, ' ms'), (f, c) => f.recovery !== null && f.recovery <= 1000 && f.recovery <= Math.max(cc(c).recovery || 0, 1000));
  row('blackout: broken frames shown', '0', 'blackout', (f) => fmt(f.broken), (f) => f.broken === 0);
  row(`${CAP_KBPS} kbit/s cap on the publisher's uplink: settles below the cap after`, '≤ 5 s', 'cap',
    (f) => fmt(f.settled, 0, ' s'), (f) => f.settled !== null && f.settled <= 5);
  row('cap: publisher video bitrate after 5 s, mean / max', `≤ ${CAP_KBPS} kbit/s`, 'cap',
    (f) => `${fmt(f.kbpsMean)} / ${fmt(f.kbpsMax)} kbit/s`, (f) => f.kbpsMax !== null && f.kbpsMax <= CAP_KBPS);
  row('cap: glass-to-glass p50 / p95 after 5 s', 'p95 < 400 ms', 'cap', (f) => `${fmt(f.p50)} / ${fmt(f.p95)} ms`, (f) => f.p95 !== null && f.p95 < 400);
  row(`cap: frames delivered per second of ${IMPAIRED_FPS} pushed, after 5 s; longest freeze`, '≥ 20 fps', 'cap',
    (f) => `${fmt(f.fps, 1)}; ${fmt(f.freeze, 0, ' ms')}`, (f) => f.fps >= 20);
  row('cap: broken frames shown', '0', 'cap', (f) => fmt(f.broken), (f) => f.broken === 0);
  row(`${DELAY_MS} ms ± ${JITTER_MS} ms added on the publisher's uplink: glass-to-glass p50 / p95 after 3 s`,
    `p50 ≤ ${DELAY_MS + 60} ms; to Chromium ≤ C→C + 20`, 'jitter', (f) => `${fmt(f.p50)} / ${fmt(f.p95)} ms`,
    // Chromium's receiver keeps a playout delay of its own: it is held to Chromium → Chromium.
    (f, c, sub) => f.p50 !== null && (sub === 'chromium' ? f.p50 <= (cc(c).p50 || 0) + 20 : f.p50 <= DELAY_MS + 60));
  row('delay and jitter: frames delivered per second; longest freeze; broken frames', '(reported)', 'jitter',
    (f) => `${fmt(f.fps, 1)}; ${fmt(f.freeze, 0, ' ms')}; ${fmt(f.broken)}`, null);
  const lines = [
    '',
    `Impaired networks (${W}x${H}, ${IMPAIRED_FPS} fps, fresh publisher and subscriber per direction, impairment in the service's relay):`,
    '',
    '| Figure | Target | Library → library | Chromium → library | Library → Chromium | Chromium → Chromium | Met (library directions) |',
    '|---|---|---|---|---|---|---|',
    ...rows,
  ];
  for (const name of ['loss', 'cap']) {
    for (const [p, s] of IMPAIRED_PAIRS) {
      const f = v(name, p, s);
      if (!f) continue;
      if (f.series) lines.push(`- ${name}, ${p} → ${s}: publisher kbit/s per second: ${f.series}`);
      if (f.rembSeries) lines.push(`- ${name}, ${p} → ${s}: the server's REMB to the publisher, kbit/s per second: ${f.rembSeries}`);
      if (f.fpsSeries) lines.push(`- ${name}, ${p} → ${s}: intact frames per second (of ${IMPAIRED_FPS} sent): ${f.fpsSeries}`);
    }
  }
  return lines;
}

function printTable(ctx) {
  const { rows, bitrate, pairs } = buildTable(ctx);
  const lines = [
    '| Figure | Target | Library | Chromium | Met |',
    '|---|---|---|---|---|',
    ...rows.map((x) => `| ${x.figure} | ${x.target} | ${x.lib} | ${x.chromium} | ${x.ok === null ? '' : (x.ok ? 'yes' : '**no**')} |`),
    '',
    'Publisher video bitrate per second as the media server receives it (kbit/s), and the REMB it sends (kbit/s):',
  ];
  for (const [key, name] of pairs) {
    lines.push(`- ${name}: ${bitrate[key].series || '—'}`);
    lines.push(`  REMB: ${bitrate[key].remb || '—'}`);
  }
  lines.push(...impairedTable(ctx));
  const text = lines.join('\n');
  console.log(text);
  fs.writeFileSync(path.join(ctx.args.out, 'table.md'), `${text}\n`);
  return rows;
}

function plot(ctx) {
  const names = Object.keys(ctx.directions).filter((k) => ['lib_lib', 'lib_chromium', 'chromium_lib', 'chromium_chromium'].includes(k));
  if (!names.length) return;
  const files = names.map((k) => {
    const file = path.join(ctx.args.out, `latency-${k}.dat`);
    fs.writeFileSync(file, ctx.directions[k].series().map(([t, l]) => `${t.toFixed(3)} ${l}`).join('\n') + '\n');
    return { k, file };
  });
  const side = { lib: 'library', chromium: 'Chromium' };
  const label = (k) => k.split('_').map((x) => side[x]).join(' → ');
  const script = [
    'set terminal pngcairo size 1000,600',
    `set output '${path.join(ctx.args.out, 'latency.png')}'`,
    "set title 'Glass-to-glass latency, pushed frame → decoded frame (640x480, 30 fps, loopback)'",
    "set xlabel 'seconds since the first decoded frame'",
    "set ylabel 'ms'",
    'set grid',
    'set key top right',
    `plot ${files.map(({ k, file }) => `'${file}' using 1:2 with lines title '${label(k)}'`).join(', ')}`,
  ].join('\n');
  const res = spawnSync('gnuplot', [], { input: script });
  if (res.status !== 0) console.error(`gnuplot failed: ${res.stderr}`);
  else console.log(`\nLatency plot: ${path.join(ctx.args.out, 'latency.png')}`);
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  const missing = chromiumMissing();
  if (missing) throw new Error(missing);
  const ctx = new Context(args);
  ctx.svc = await startService({ config: serviceConfig(), logLevel: 'warn' });
  process.env.SSL_CERT_FILE = ctx.svc.ca;
  let failed = false;
  try {
    // The media server's own first-use costs (its WebRTC stack warming up)
    // would otherwise fall on whichever participant is timed first.
    await warmServer(ctx);
    for (const [name, scenario] of Object.entries(SCENARIOS)) {
      if (args.only && !args.only.includes(name)) continue;
      console.error(`[bench] ${name} ...`);
      try {
        await scenario(ctx);
      } catch (e) {
        failed = true;
        console.error(`[bench] ${name} failed: ${e.stack || e.message}`);
        await ctx.closeAll();
      }
    }
  } finally {
    await ctx.closeAll();
    await ctx.svc.stop();
  }
  fs.writeFileSync(path.join(args.out, 'results.json'), JSON.stringify({ results: ctx.results, servers: ctx.servers }, null, 1));
  const rows = printTable(ctx);
  plot(ctx);
  const missed = rows.filter((x) => x.ok === false).length;
  console.log(`\n${rows.filter((x) => x.ok === true).length} figures met, ${missed} missed${failed ? ', some scenarios failed (see above)' : ''}`);
  process.exitCode = failed ? 2 : 0;
}

if (require.main === module) {
  main().catch((e) => {
    console.error(e.stack || e.message);
    process.exit(1);
  });
}

module.exports = { SCENARIOS, Direction, percentile };
