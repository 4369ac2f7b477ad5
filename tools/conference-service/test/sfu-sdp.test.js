'use strict';
// The media server's SDP handling without any network: codec choice, candidate
// filtering and the form of what it sends.

const test = require('node:test');
const assert = require('node:assert/strict');
const S = require('../src/media/sfu-sdp');
const { sdkPublishOffer, browserOffer } = require('./helpers/sdp-fixtures');

const LOOPBACK = ['127.0.0.0/8', '127.0.0.1'];

test('addresses outside the allowed ones are refused', () => {
  const cases = [
    ['127.0.0.1', LOOPBACK, true],
    ['127.45.1.9', LOOPBACK, true],
    ['128.0.0.1', LOOPBACK, false],
    ['10.0.0.5', LOOPBACK, false],
    ['::1', LOOPBACK, false],
    ['abc.local', LOOPBACK, false],
    ['10.200.0.2', ['10.200.0.0/30'], true],
    ['10.200.0.4', ['10.200.0.0/30'], false],
    ['10.200.0.2', ['10.200.0.2'], true],
    ['1.2.3.4', ['0.0.0.0/0'], true],
    [undefined, LOOPBACK, false],
  ];
  for (const [address, allowed, expected] of cases) {
    assert.equal(S.addressAllowed(address, allowed), expected, `${address} in ${allowed}`);
  }
});

test('a publisher offer is cut to Opus and one video codec', async (t) => {
  await t.test('the SDK offer keeps its payload types, SSRCs and extension ids', () => {
    const { sdp, media, dropped } = S.preparePublisherOffer(sdkPublishOffer(), { videoCodec: 'VP8', allowed: LOOPBACK });
    assert.deepEqual(dropped, []);
    assert.deepEqual(media.map((m) => [m.kind, m.mid, m.codec.name, m.codec.pt, m.ssrc]), [
      ['audio', '0', 'opus', 104, 223344],
      ['video', '1', 'VP8', 105, 112233],
    ]);
    // REMB, key-frame requests and NACK; transport-wide congestion control is not used.
    assert.deepEqual(media[1].codec.rtcpFb.sort(), ['ccm fir', 'goog-remb', 'nack', 'nack pli']);
    assert.deepEqual(media[0].codec.rtcpFb, []);
    assert.equal(media[1].extensions[13], 'urn:3gpp:video-orientation');
    assert.equal(media[1].extensions[4], 'urn:ietf:params:rtp-hdrext:sdes:mid');
    assert.doesNotMatch(sdp, /transport-cc/);
  });

  await t.test('the room codec wins, H.264 prefers packetization mode 1 constrained baseline', () => {
    const vp8 = { pt: 96, name: 'VP8' };
    const vp9 = { pt: 98, name: 'VP9', fmtp: 'profile-id=0' };
    const h264pm0 = { pt: 102, name: 'H264', fmtp: 'level-asymmetry-allowed=1;packetization-mode=0;profile-level-id=42001f' };
    const h264high = { pt: 108, name: 'H264', fmtp: 'level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=640c1f' };
    const h264cb = { pt: 106, name: 'H264', fmtp: 'level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f' };
    const cases = [
      ['VP8', [vp9, vp8], 96],
      ['VP9', [vp8, vp9], 98],
      ['H264', [vp8, h264pm0, h264high, h264cb], 106],
      ['h264', [vp8, h264pm0], 102],
      ['VP9', [h264high, vp8], 96], // room codec missing: the first known codec in preference order
      [undefined, [vp9, vp8], 96],
    ];
    for (const [room, codecs, pt] of cases) {
      const { sdp, media } = S.preparePublisherOffer(browserOffer(codecs), { videoCodec: room, allowed: LOOPBACK });
      assert.equal(media[1].codec.pt, pt, `room ${room}`);
      const video = S.describe(sdp).media[1];
      assert.deepEqual(video.codecs.map((c) => c.pt), [pt]);
      assert.ok(video.rtcpFb.every((fb) => fb.startsWith(`${pt} `)));
      assert.equal(media[0].codec.pt, 111);
      assert.equal(media[1].ssrc, 1111); // the first SSRC of the FID group
    }
  });

  await t.test('RTX of the chosen codec and the feedback this server acts on are kept for the server, hidden from werift', () => {
    const offer = browserOffer([{ pt: 96, name: 'VP8', rtx: 97 }, { pt: 98, name: 'VP9', fmtp: 'profile-id=0', rtx: 99 }]);
    const { sdp, media } = S.preparePublisherOffer(offer, { videoCodec: 'VP9', allowed: LOOPBACK });
    assert.deepEqual(media[1].codec.pt, 98);
    assert.deepEqual(media[1].rtx, { pt: 99, ssrc: 2222 });
    assert.deepEqual(media[1].codec.rtcpFb, ['goog-remb', 'nack pli', 'nack', 'ccm fir']);
    assert.equal(media[1].ssrc, 1111);
    const video = sdp.slice(sdp.indexOf('m=video'));
    assert.match(video, /^m=video 9 UDP\/TLS\/RTP\/SAVPF 98\r\n/);
    for (const gone of ['rtx/', 'apt=', 'a=rtcp-fb:', 'a=ssrc-group:', 'a=ssrc:2222']) assert.ok(!video.includes(gone), gone);
    assert.ok(video.includes('a=ssrc:1111 cname:c'));
    // Without RTX in the offer there is none to answer.
    assert.equal(S.preparePublisherOffer(browserOffer([{ pt: 96, name: 'VP8' }]), { allowed: LOOPBACK }).media[1].rtx, null);
  });

  await t.test('a bundle-only m-line is taken, a truly rejected one is not; sendrecv is read as sendonly', () => {
    const offer = sdkPublishOffer()
      .replace('m=video 9 ', 'm=video 0 ').replace(/(m=video[^]*?a=sendonly)/, (m) => m.replace('a=sendonly', 'a=sendrecv\r\na=bundle-only'))
      .replace(/(m=audio[^]*?)a=sendonly/, '$1a=sendrecv');
    const { sdp, media } = S.preparePublisherOffer(offer, { allowed: LOOPBACK });
    assert.deepEqual(media.map((m) => m.kind), ['audio', 'video']);
    assert.deepEqual(S.describe(sdp).media.map((m) => m.direction), ['sendonly', 'sendonly']);
    const rejected = S.preparePublisherOffer(sdkPublishOffer().replace('m=video 9 ', 'm=video 0 '), { allowed: LOOPBACK });
    assert.deepEqual(rejected.media.map((m) => m.kind), ['audio']);
  });

  await t.test('an offer without a usable codec is refused', () => {
    assert.throws(() => S.preparePublisherOffer(browserOffer([{ pt: 120, name: 'FOO' }]), { allowed: LOOPBACK }), S.SdpError);
    const noOpus = sdkPublishOffer().replace(/opus\/48000\/2/, 'G722/8000');
    assert.throws(() => S.preparePublisherOffer(noOpus, { allowed: LOOPBACK }), /no supported audio codec/);
    assert.throws(() => S.preparePublisherOffer('hello', { allowed: LOOPBACK }), S.SdpError);
  });

  await t.test('only UDP candidates on allowed addresses survive', () => {
    const candidates = [
      'candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host generation 0',
      'candidate:2 1 udp 2122260223 192.168.1.20 50001 typ host generation 0',
      'candidate:3 1 udp 2122260223 ::1 50002 typ host generation 0',
      'candidate:4 1 udp 2122260223 5c3e1a7f-1111-2222-3333-444455556666.local 50003 typ host generation 0',
      'candidate:5 1 tcp 1518280447 127.0.0.1 9 typ host tcptype active generation 0',
      'candidate:6 1 udp 1686052607 203.0.113.7 50004 typ srflx raddr 192.168.1.20 rport 50001 generation 0',
    ];
    const { sdp, dropped } = S.preparePublisherOffer(browserOffer([{ pt: 96, name: 'VP8' }], { candidates }), { allowed: LOOPBACK });
    assert.deepEqual(S.describe(sdp).media[0].candidates.map((c) => c.address), ['127.0.0.1']);
    assert.equal(dropped.length, 5);
  });
});

test('what the server sends has the SDK\'s expected form', () => {
  const werift = [
    'v=0', 'o=- 1 0 IN IP4 0.0.0.0', 's=-', 't=0 0', 'a=group:BUNDLE 0 1', 'a=extmap-allow-mixed', 'a=msid-semantic:WMS *',
    'm=audio 9 UDP/TLS/RTP/SAVPF 111', 'c=IN IP4 0.0.0.0',
    'a=candidate:abc 1 udp 2116026367 127.0.0.1 43129 typ host generation 0 ufrag d9c4',
    'a=candidate:abd 1 udp 2116026367 10.1.1.1 43130 typ host generation 0 ufrag d9c4', 'a=end-of-candidates',
    'a=ice-lite', 'a=mid:0', 'a=sendonly', 'a=ssrc:5 cname:x', 'a=rtpmap:111 opus/48000/2',
    'm=video 9 UDP/TLS/RTP/SAVPF 96', 'c=IN IP4 0.0.0.0',
    'a=candidate:abc 1 udp 2116026367 127.0.0.1 43129 typ host generation 0 ufrag d9c4', 'a=end-of-candidates',
    'a=ice-lite', 'a=mid:1', 'a=sendonly', 'a=ssrc:6 cname:x', 'a=rtpmap:96 VP8/90000', '',
  ].join('\r\n');

  const offer = S.conformServerSdp(werift, { type: 'offer', label: 'orsdk42', allowed: LOOPBACK });
  const lines = offer.sdp.split('\r\n');
  assert.deepEqual(lines.slice(0, 7), ['v=0', 'o=- 1 0 IN IP4 0.0.0.0', 's=-', 't=0 0', 'a=ice-lite', 'a=msid-semantic: WMS orsdk42', 'a=group:BUNDLE 0 1']);
  assert.equal(lines.filter((l) => l === 'a=ice-lite').length, 1);
  assert.ok(!lines.includes('a=extmap-allow-mixed'));
  assert.deepEqual(offer.dropped, ['candidate:abd 1 udp 2116026367 10.1.1.1 43130 typ host generation 0 ufrag d9c4']);
  assert.equal(lines.filter((l) => l.startsWith('a=candidate:')).length, 2);
  assert.ok(lines.includes('a=candidate:abc 1 udp 2116026367 127.0.0.1 43129 typ host generation 0'));
  const video = lines.slice(lines.findIndex((l) => l.startsWith('m=video')));
  assert.equal(video[3], 'a=end-of-candidates');
  assert.ok(video.includes('a=msid:orsdk42 orsdk42-video'));
  assert.ok(video.includes('a=ssrc:6 msid:orsdk42 orsdk42-video'));

  const answer = S.conformServerSdp(werift, { type: 'answer', allowed: LOOPBACK });
  assert.match(answer.sdp, /\r\na=msid-semantic: WMS\r\n/);
  assert.doesNotMatch(answer.sdp, /a=msid:/);
});

test('the server writes the feedback and RTX lines itself', () => {
  const werift = [
    'v=0', 'o=- 1 0 IN IP4 0.0.0.0', 's=-', 't=0 0',
    'm=audio 9 UDP/TLS/RTP/SAVPF 111', 'a=mid:0', 'a=ssrc:5 cname:x', 'a=rtpmap:111 opus/48000/2',
    'm=video 9 UDP/TLS/RTP/SAVPF 105', 'a=mid:1', 'a=ssrc:6 cname:x', 'a=rtpmap:105 VP8/90000', 'a=rtcp-fb:105 goog-remb', '',
  ].join('\r\n');
  const offer = S.writeCodecLines(werift, [{ mid: '1', pt: 105, feedback: ['goog-remb', 'nack', 'nack pli'], rtx: { pt: 106, ssrc: 7 } }]);
  const video = offer.slice(offer.indexOf('m=video')).split('\r\n');
  assert.deepEqual(video, [
    'm=video 9 UDP/TLS/RTP/SAVPF 105 106', 'a=mid:1', 'a=ssrc-group:FID 6 7', 'a=ssrc:6 cname:x', 'a=ssrc:7 cname:x',
    'a=rtpmap:105 VP8/90000', 'a=rtcp-fb:105 goog-remb', 'a=rtcp-fb:105 nack', 'a=rtcp-fb:105 nack pli', 'a=rtpmap:106 rtx/90000', 'a=fmtp:106 apt=105', '',
  ]);
  assert.ok(offer.includes('m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:0\r\na=ssrc:5 cname:x\r\na=rtpmap:111 opus/48000/2\r\n'), 'audio untouched');
  const answer = S.writeCodecLines(werift, [{ mid: '1', pt: 105, feedback: ['nack'], rtx: null }]);
  assert.ok(answer.endsWith('m=video 9 UDP/TLS/RTP/SAVPF 105\r\na=mid:1\r\na=ssrc:6 cname:x\r\na=rtpmap:105 VP8/90000\r\na=rtcp-fb:105 nack\r\n'));
});

test('a subscriber answer tells what it accepted, and werift gets it without RTX', () => {
  const answer = [
    'v=0', 'o=- 1 0 IN IP4 0.0.0.0', 's=-', 't=0 0',
    'm=video 9 UDP/TLS/RTP/SAVPF 96 97', 'a=mid:1', 'a=recvonly', 'a=rtpmap:96 VP8/90000', 'a=rtcp-fb:96 nack', 'a=rtcp-fb:96 nack pli',
    'a=rtcp-fb:96 transport-cc', 'a=rtpmap:97 rtx/90000', 'a=fmtp:97 apt=96', '',
  ].join('\r\n');
  const { sdp, accepted } = S.prepareSubscriberAnswer(answer, { allowed: LOOPBACK, codecs: { 1: 96 } });
  assert.deepEqual(accepted, [{ kind: 'video', mid: '1', feedback: ['nack', 'nack pli', 'transport-cc'], rtxPt: 97 }]);
  assert.match(sdp, /m=video 9 UDP\/TLS\/RTP\/SAVPF 96\r\n/);
  assert.ok(!sdp.includes('97'));
  const without = S.prepareSubscriberAnswer(answer.replace(' 96 97', ' 96'), { allowed: LOOPBACK, codecs: { 1: 96 } });
  assert.equal(without.accepted[0].rtxPt, null, 'an RTX payload type not on the m-line is not accepted');
});

test('a subscriber answer loses repeated extmaps and outside candidates', () => {
  const answer = [
    'v=0', 'o=- 1 0 IN IP4 0.0.0.0', 's=-', 't=0 0',
    'm=video 9 UDP/TLS/RTP/SAVPF 96', 'a=mid:1', 'a=extmap:2 http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time',
    'a=candidate:1 1 udp 1 10.0.0.1 5 typ host', 'a=candidate:2 1 udp 1 127.0.0.1 5 typ host',
    'a=extmap:2  http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time', 'a=extmap:14 urn:ietf:params:rtp-hdrext:toffset', '',
  ].join('\r\n');
  const { sdp, dropped } = S.prepareSubscriberAnswer(answer, { allowed: LOOPBACK });
  const m = S.describe(sdp).media[0];
  assert.deepEqual(m.extmap.map((e) => e.id), [2, 14]);
  assert.deepEqual(m.candidates.map((c) => c.address), ['127.0.0.1']);
  assert.equal(dropped.length, 1);
});
