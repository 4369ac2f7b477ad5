'use strict';
// Session descriptions as the clients of the media server write them.

const FINGERPRINT = 'sha-256 00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF';
const PLAYOUT_DELAY = 'http://www.webrtc.org/experiments/rtp-hdrext/playout-delay';
const ABS_SEND_TIME = 'http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time';

// The SDK's camera offer after its own edits: numeric mids, the three SDES extmaps at
// the top of each m-line, the video extmaps with orientation at 13 and playout delay at
// 14, REMB feedback, fixed payload types 104/105 and SSRCs 223344/112233, no candidates.
function sdkPublishOffer({ videoCodec = 'VP8', label = 'orsdk1700000000000' } = {}) {
  const sdes = [
    'a=extmap:4 urn:ietf:params:rtp-hdrext:sdes:mid',
    'a=extmap:5 urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id',
    'a=extmap:6 urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id',
  ];
  const common = ['c=IN IP4 0.0.0.0', 'a=setup:actpass', 'a=ice-ufrag:Qx7b', 'a=ice-pwd:pZ1oRkQyCaWcTZ5kqNP0Tq3Y', 'a=rtcp-mux', 'a=rtcp-rsize', 'a=sendonly'];
  return [
    'v=0', 'o=- 4811231564127412543 0 IN IP4 0.0.0.0', 's=-', 't=0 0', 'a=msid-semantic: WMS *', 'a=ice-options:trickle', 'a=group:BUNDLE 0 1',
    'm=audio 9 UDP/TLS/RTP/SAVPF 104', ...sdes, ...common,
    'a=rtpmap:104 opus/48000/2', 'a=rtcp-fb:104 transport-cc', 'a=fmtp:104 sprop-maxcapturerate=48000;sprop-stereo=0',
    `a=ssrc:223344 msid:${label} ${label}-audio`, 'a=ssrc:223344 cname:orsdk-cname', 'a=mid:0', `a=fingerprint:${FINGERPRINT}`,
    `a=msid:${label} ${label}-audio`,
    'm=video 9 UDP/TLS/RTP/SAVPF 105', ...sdes, ...common,
    `a=rtpmap:105 ${videoCodec}/90000`, 'a=rtcp-fb:105 nack', 'a=rtcp-fb:105 nack pli', 'a=rtcp-fb:105 ccm fir', 'a=rtcp-fb:105 transport-cc',
    ...(videoCodec === 'H264' ? ['a=fmtp:105 packetization-mode=1;profile-level-id=42e01f;level-asymmetry-allowed=1'] : []),
    `a=ssrc:112233 msid:${label} ${label}-video`, 'a=ssrc:112233 cname:orsdk-cname', 'a=mid:1', `a=fingerprint:${FINGERPRINT}`,
    `a=msid:${label} ${label}-video`,
    'a=rtcp-fb:105 goog-remb', 'a=x-google-flag:conference',
    'a=extmap:2 urn:ietf:params:rtp-hdrext:toffset', `a=extmap:3 ${ABS_SEND_TIME}`, 'a=extmap:13 urn:3gpp:video-orientation',
    `a=extmap:14 ${PLAYOUT_DELAY}`, 'a=extmap:7 http://www.webrtc.org/experiments/rtp-hdrext/video-content-type',
    'a=extmap:8 http://www.webrtc.org/experiments/rtp-hdrext/video-timing',
  ].join('\r\n') + '\r\n';
}

// The SDK's answer to a server offer: its WebRTC stack echoes the offered m-lines
// (recvonly), then the SDK appends rtcp, ice-options, REMB feedback, fmtp lines and its
// own extmaps, some of which repeat what was echoed.
function sdkSubscribeAnswer(offerDescription) {
  const lines = ['v=0', 'o=- 1 0 IN IP4 0.0.0.0', 's=-', 't=0 0', `a=group:BUNDLE ${offerDescription.bundle.join(' ')}`, 'a=msid-semantic: WMS'];
  for (const m of offerDescription.media) {
    const pts = m.codecs.map((c) => c.pt);
    const fmt = pts[0];
    lines.push(`m=${m.kind} 9 UDP/TLS/RTP/SAVPF ${pts.join(' ')}`, 'c=IN IP4 0.0.0.0', 'a=ice-ufrag:Ab3d', 'a=ice-pwd:Zq8sWn1bVx2cRt4yUi6oPl9k',
      `a=fingerprint:${FINGERPRINT}`, 'a=setup:active', `a=mid:${m.mid}`, 'a=rtcp-mux', 'a=recvonly');
    for (const c of m.codecs) lines.push(`a=rtpmap:${c.pt} ${c.name}/${c.clockRate}${c.channels ? `/${c.channels}` : ''}`);
    for (const e of m.extmap) lines.push(`a=extmap:${e.id} ${e.uri}`);
    lines.push('a=rtcp:9 IN IP4 0.0.0.0', 'a=ice-options:trickle');
    if (m.kind === 'video') {
      lines.push(`a=rtcp-fb:${fmt} goog-remb`, `a=fmtp:${fmt} profile-id=0`, 'a=extmap:14 urn:ietf:params:rtp-hdrext:toffset',
        `a=extmap:2 ${ABS_SEND_TIME}`, 'a=extmap:13 urn:3gpp:video-orientation', `a=extmap:12 ${PLAYOUT_DELAY}`);
    } else {
      lines.push(`a=fmtp:${fmt} minptime=10;useinbandfec=1`, 'a=extmap:1 urn:ietf:params:rtp-hdrext:ssrc-audio-level', `a=extmap:2 ${ABS_SEND_TIME}`);
    }
  }
  return lines.join('\r\n') + '\r\n';
}

// A browser-style offer with several video codecs (each with its RTX payload type when
// it has `rtx`) and candidates of every kind.
function browserOffer(videoCodecs, { candidates = [] } = {}) {
  const pts = videoCodecs.flatMap((c) => (c.rtx ? [c.pt, c.rtx] : [c.pt]));
  return [
    'v=0', 'o=- 1 2 IN IP4 127.0.0.1', 's=-', 't=0 0', 'a=group:BUNDLE 0 1', 'a=extmap-allow-mixed', 'a=msid-semantic: WMS s1',
    'm=audio 9 UDP/TLS/RTP/SAVPF 111 0', 'c=IN IP4 0.0.0.0', 'a=ice-ufrag:abcd', 'a=ice-pwd:abcdefghijklmnopqrstuv',
    `a=fingerprint:${FINGERPRINT}`, 'a=setup:actpass', 'a=mid:0', 'a=sendonly', 'a=rtcp-mux',
    'a=rtpmap:111 opus/48000/2', 'a=rtcp-fb:111 transport-cc', 'a=fmtp:111 minptime=10;useinbandfec=1', 'a=rtpmap:0 PCMU/8000',
    ...candidates.map((c) => `a=${c}`),
    `m=video 9 UDP/TLS/RTP/SAVPF ${pts.join(' ')}`, 'c=IN IP4 0.0.0.0', 'a=ice-ufrag:abcd', 'a=ice-pwd:abcdefghijklmnopqrstuv',
    `a=fingerprint:${FINGERPRINT}`, 'a=setup:actpass', 'a=mid:1', 'a=sendonly', 'a=rtcp-mux',
    ...videoCodecs.flatMap((c) => [
      `a=rtpmap:${c.pt} ${c.name}/90000`, 'a=rtcp-fb:' + c.pt + ' goog-remb', `a=rtcp-fb:${c.pt} transport-cc`, `a=rtcp-fb:${c.pt} nack pli`,
      ...(c.fmtp ? [`a=fmtp:${c.pt} ${c.fmtp}`] : []),
      ...(c.rtx ? [`a=rtcp-fb:${c.pt} nack`, `a=rtcp-fb:${c.pt} ccm fir`, `a=rtpmap:${c.rtx} rtx/90000`, `a=fmtp:${c.rtx} apt=${c.pt}`] : []),
    ]),
    'a=ssrc-group:FID 1111 2222', 'a=ssrc:1111 cname:c', 'a=ssrc:2222 cname:c',
  ].join('\r\n') + '\r\n';
}

module.exports = { sdkPublishOffer, sdkSubscribeAnswer, browserOffer, PLAYOUT_DELAY, ABS_SEND_TIME };
