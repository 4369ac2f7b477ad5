'use strict';
// Two Chromium participants in one room see each other through the forwarding media
// server: everything between them is the browsers' WebRTC stack and werift's.

const test = require('node:test');
const assert = require('node:assert/strict');
const { startService } = require('../src/testkit');
const { TEST_CONFIG, PASSWORDS } = require('./helpers/flows');
const { waitUntil } = require('./helpers/clients');
const { chromiumMissing, openParticipant } = require('./helpers/browser');
const S = require('../src/media/sfu-sdp');

const MEDIA_WAIT_MS = 45000;

async function status(p) {
  return p.page.evaluate(() => JSON.parse(JSON.stringify(window.orvaneStatus)));
}

function candidatesIn(text) {
  return (text.match(/a=candidate:[^\r\n"\\]*/g) || []).map((l) => S.parseCandidate(l));
}

test('two browsers see each other through the media server', { skip: chromiumMissing(), timeout: 150000 }, async (t) => {
  const svc = await startService({ config: { ...TEST_CONFIG, media: { backend: 'sfu' } } });
  t.after(() => svc.stop());
  const people = {};
  for (const user of ['alice', 'bob']) {
    const p = await openParticipant(svc, { name: user });
    t.after(() => p.close());
    people[user] = p;
  }
  let finished = false;
  t.after(() => {
    // The pages' console, only when something went wrong before the end.
    if (!finished) for (const p of Object.values(people)) process.stderr.write(`${p.logs.join('\n')}\n`);
  });

  const joined = {};
  for (const user of ['alice', 'bob']) {
    joined[user] = await people[user].page.evaluate((args) => window.orvaneParticipant.join(args), { room: 'demo', user, password: PASSWORDS[user] });
  }

  // Each one decodes the other's video.
  const views = await waitUntil(async () => {
    const st = { alice: await status(people.alice), bob: await status(people.bob) };
    for (const s of Object.values(st)) if (s.errors.length) throw new Error(`page errors: ${JSON.stringify(s.errors)}`);
    const ok = ['alice', 'bob'].every((u) => {
      const other = u === 'alice' ? 'bob' : 'alice';
      const sub = st[u].subscriptions[joined[other].streamId];
      return sub && sub.framesDecoded > 5;
    });
    return ok ? st : null;
  }, 'frames decoded both ways', MEDIA_WAIT_MS, 500);

  await t.test('frames of the other participant are decoded at the sent size', () => {
    for (const u of ['alice', 'bob']) {
      const other = u === 'alice' ? 'bob' : 'alice';
      const sub = views[u].subscriptions[joined[other].streamId];
      assert.equal(sub.ready, true);
      assert.ok(sub.frameWidth > 0 && sub.frameHeight > 0, JSON.stringify(sub));
      assert.equal(sub.frameWidth, views[other].publication.frameWidth);
      assert.ok(sub.audioPackets > 0, 'audio is forwarded too');
      assert.deepEqual(Object.keys(views[u].subscriptions), [String(joined[other].streamId)]);
    }
  });

  const media = (await svc.control('GET', 'media')).connections;

  await t.test('the media server took feedback: key-frame requests and REMB', () => {
    for (const u of ['alice', 'bob']) {
      const pub = media.find((c) => c.kind === 'publish' && c.streamId === String(joined[u].streamId));
      assert.ok(pub && pub.connected, JSON.stringify(media));
      assert.ok(pub.sent.pli >= 1, 'a key frame is asked for when a subscriber connects');
      assert.ok(pub.sent.remb >= 1);
      // The browser sends within what the server's REMB allows (maxVideoBW 1024 kbit/s).
      const published = views[u].publication;
      assert.ok(published.pliCount >= 1, JSON.stringify(published));
      assert.ok(published.availableOutgoingBitrate > 0 && published.availableOutgoingBitrate <= 1024000, JSON.stringify(published));
    }
  });

  await t.test('ICE stays on 127.0.0.1', async () => {
    for (const c of media) {
      assert.ok(c.localCandidates.length > 0 && c.localCandidates.every((a) => a.startsWith('127.0.0.1:')), JSON.stringify(c));
      assert.match(c.selectedPair.local, /^127\.0\.0\.1:/);
      assert.match(c.selectedPair.remote, /^127\.0\.0\.1:/);
      assert.equal(c.dropped.datagramsOut, 0);
    }
    for (const u of ['alice', 'bob']) {
      const s = views[u];
      for (const pair of [s.publication.selectedPair, ...Object.values(s.subscriptions).map((x) => x.selectedPair)]) {
        assert.match(pair.local, /^127\.0\.0\.1:/);
        assert.match(pair.remote, /^127\.0\.0\.1:/);
      }
    }
    // Every candidate in the signalling, both directions, SDP or trickled.
    const { entries } = await svc.control('GET', 'log?channel=licode');
    const all = entries.filter((e) => typeof e.text === 'string').flatMap((e) => candidatesIn(e.text));
    assert.ok(all.length >= 4, 'server and browsers exchanged candidates');
    assert.deepEqual([...new Set(all.map((c) => c.address))], ['127.0.0.1']);
  });

  await t.test('under loss on every hop the browsers ask for and get retransmissions, and keep decoding', async () => {
    const before = { alice: await status(people.alice), bob: await status(people.bob) };
    await svc.control('POST', 'impairment', { room: 'demo', loss: 5, seed: 12 });
    await new Promise((r) => setTimeout(r, 5000));
    const after = { alice: await status(people.alice), bob: await status(people.bob) };
    await svc.control('POST', 'impairment/clear');
    const conns = (await svc.control('GET', 'media')).connections;
    for (const u of ['alice', 'bob']) {
      const other = u === 'alice' ? 'bob' : 'alice';
      const pub = conns.find((c) => c.kind === 'publish' && c.streamId === String(joined[u].streamId));
      const sub = conns.find((c) => c.connectionId === views[u].subscriptions[joined[other].streamId].connectionId);
      // The browser publisher negotiated NACK and RTX, the server asked it and got RTX back.
      assert.ok(pub.codecs.find((c) => c.kind === 'video').feedback.includes('nack'), JSON.stringify(pub.codecs));
      assert.ok(pub.codecs.find((c) => c.kind === 'video').rtx, JSON.stringify(pub.codecs));
      assert.ok(pub.relay.up.dropped.loss > 0 && pub.nack.sent > 0 && pub.nack.rtx > 0 && pub.nack.recovered > 0, JSON.stringify(pub.nack));
      assert.ok(after[u].publication.retransmittedPacketsSent > before[u].publication.retransmittedPacketsSent, JSON.stringify(after[u].publication));
      // The browser subscriber asked the server, which answered in RTX form.
      assert.ok(sub.rtx && sub.feedback.includes('nack'), JSON.stringify(sub));
      assert.ok(sub.relay.down.dropped.loss > 0 && sub.nack.answered > 0 && sub.sent.rtx > 0 && sub.sent.resent === 0, JSON.stringify(sub));
      assert.equal(sub.nack.otherSsrc, 0);
      // The browser's NACKs name only packets it was sent (its RTCP is compound: nothing
      // of the packets after the NACK may be read as lost numbers).
      assert.ok(sub.nack.unavailable <= 2 + 0.1 * sub.nack.requested, JSON.stringify(sub.nack));
      const seen = after[u].subscriptions[joined[other].streamId];
      assert.ok(seen.nackCount > before[u].subscriptions[joined[other].streamId].nackCount, JSON.stringify(seen));
      // 15 fps for 5 s: most frames decoded in spite of the losses.
      const decoded = seen.framesDecoded - before[u].subscriptions[joined[other].streamId].framesDecoded;
      assert.ok(decoded >= 50, `${u} decoded ${decoded} frames under loss`);
    }
  });

  await t.test('a participant who leaves disappears from the other\'s view and from the media server', async () => {
    await people.bob.page.evaluate(() => window.orvaneParticipant.leave());
    await waitUntil(async () => {
      const s = await status(people.alice);
      return s.subscriptions[joined.bob.streamId].removed;
    }, 'onRemoveStream at alice', 10000, 100);
    await waitUntil(async () => {
      const left = (await svc.control('GET', 'media')).connections;
      return left.length === 1 && left[0].kind === 'publish' && left[0].streamId === String(joined.alice.streamId);
    }, 'bob\'s connections closed', 10000, 100);
  });
  finished = true;
});
