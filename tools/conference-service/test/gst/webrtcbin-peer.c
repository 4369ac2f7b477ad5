/* A GStreamer webrtcbin peer for the media server's tests, the WebRTC stack the SDK
 * uses. It speaks JSON lines on stdout and reads one description per stdin line:
 *
 *   webrtcbin-peer publish     sends VP8 (payload 105, SSRC 112233) and Opus (104,
 *                              SSRC 223344), prints {"type":"offer","sdp":...}, then
 *                              takes "answer <sdp>" from stdin
 *   webrtcbin-peer subscribe   takes "offer <sdp>", prints {"type":"answer","sdp":...}
 *
 * In the stdin lines every CRLF of the description is written as "|". Once a second it
 * prints {"type":"stats","ice":N,"video":N,"audio":N} with the RTP buffers received per
 * medium. ICE runs on 127.0.0.1 only (added to the agent, UPnP off); it exits when
 * stdin closes. */
#include <agent.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The pipeline is kept global so that on_pad_added can add a fakesink for each incoming stream to
   the same bin. */
static GstElement *pipeline;
static GstElement *webrtc;
/* Set once in main; only the publisher answers on-negotiation-needed with an offer, while the
   subscriber waits for an offer on stdin. */
static gboolean publishing;
/* Indexed by the user data given to count_buffer: 0 for a video pad, 1 for an audio pad;
   print_stats reads both counters on the main loop. */
static guint64 received[2]; /* video, audio */

/* Escapes CR, LF, quotes and backslashes so that the whole SDP text fits into one JSON string on a
   single output line. */
static void print_description(const char *type, GstWebRTCSessionDescription *desc) {
  gchar *text = gst_sdp_message_as_text(desc->sdp);
  GString *out = g_string_new(NULL);
  for (const char *p = text; *p; p++) {
    if (*p == '\r') g_string_append(out, "\\r");
    else if (*p == '\n') g_string_append(out, "\\n");
    else if (*p == '"' || *p == '\\') g_string_append_printf(out, "\\%c", *p);
    else g_string_append_c(out, *p);
  }
  /* One JSON object per line; the flush lets a reader on a pipe see each line at once instead of
     when the buffer fills. */
  printf("{\"type\":\"%s\",\"sdp\":\"%s\"}\n", type, out->str);
  fflush(stdout);
  g_string_free(out, TRUE);
  g_free(text);
}

/* Change callback for the create-offer and create-answer promises; user_data is both the reply
   field to read ("offer" or "answer") and the type that is printed, and a missing reply ends the
   process with status 3. */
static void on_description(GstPromise *promise, gpointer user_data) {
  const char *field = user_data;
  GstWebRTCSessionDescription *desc = NULL;
  if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED)
    gst_structure_get(gst_promise_get_reply(promise), field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &desc, NULL);
  gst_promise_unref(promise);
  if (!desc) {
    fprintf(stderr, "no %s from webrtcbin\n", field);
    exit(3);
  }
  /* The description is applied locally before it is printed, so it is already in place when the
     other side's reply comes back on stdin. */
  g_signal_emit_by_name(webrtc, "set-local-description", desc, NULL);
  print_description(field, desc);
  gst_webrtc_session_description_free(desc);
}

static void on_negotiation_needed(GstElement *element, gpointer user_data) {
  if (publishing)
    g_signal_emit_by_name(webrtc, "create-offer", NULL, gst_promise_new_with_change_func(on_description, "offer", NULL));
}

/* Returning OK lets each buffer go on to the fakesink; the probe only counts it. */
static GstPadProbeReturn count_buffer(GstPad *pad, GstPadProbeInfo *info, gpointer user_data) {
  received[GPOINTER_TO_INT(user_data)]++;
  return GST_PAD_PROBE_OK;
}

/* Only source pads carry received media; the caps' "media" field picks the counter, so "audio"
   gives 1 and any other value, or none at all, gives 0. */
static void on_pad_added(GstElement *element, GstPad *pad, gpointer user_data) {
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  GstCaps *caps = gst_pad_get_current_caps(pad);
  if (!caps) caps = gst_pad_query_caps(pad, NULL);
  const gchar *media = gst_structure_get_string(gst_caps_get_structure(caps, 0), "media");
  int index = g_strcmp0(media, "audio") == 0 ? 1 : 0;
  gst_caps_unref(caps);
  GstElement *sink = gst_element_factory_make("fakesink", NULL);
  gst_bin_add(GST_BIN(pipeline), sink);
  /* The sink is added while the pipeline is already playing, so it must be brought to the parent's
     state or the pad would stay blocked. */
  gst_element_sync_state_with_parent(sink);
  GstPad *sink_pad = gst_element_get_static_pad(sink, "sink");
  gst_pad_link(pad, sink_pad);
  gst_object_unref(sink_pad);
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, count_buffer, GINT_TO_POINTER(index), NULL);
}

/* The ICE state is printed as its enum's integer value; returning CONTINUE keeps the timer
   running. */
static gboolean print_stats(gpointer user_data) {
  GstWebRTCICEConnectionState ice;
  g_object_get(webrtc, "ice-connection-state", &ice, NULL);
  printf("{\"type\":\"stats\",\"ice\":%d,\"video\":%" G_GUINT64_FORMAT ",\"audio\":%" G_GUINT64_FORMAT "}\n", (int)ice, received[0], received[1]);
  fflush(stdout);
  return G_SOURCE_CONTINUE;
}

/* Expects "<type> <sdp>": end of input or a read error exits with 0, and a line without a space
   exits with 2. */
static gboolean on_stdin(GIOChannel *channel, GIOCondition condition, gpointer user_data) {
  gchar *line = NULL;
  if (g_io_channel_read_line(channel, &line, NULL, NULL, NULL) != G_IO_STATUS_NORMAL) exit(0);
  char *space = strchr(line, ' ');
  if (!space) exit(2);
  *space = '\0';
  GString *text = g_string_new(NULL);
  /* Stops at the line ending, so "answer v=0|o=x" yields the SDP "v=0\r\no=x" with no trailing
     newline. */
  for (const char *p = space + 1; *p && *p != '\n' && *p != '\r'; p++) {
    if (*p == '|') g_string_append(text, "\r\n");
    else g_string_append_c(text, *p);
  }
  GstSDPMessage *sdp = NULL;
  gst_sdp_message_new(&sdp);
  if (gst_sdp_message_parse_buffer((const guint8 *)text->str, text->len, sdp) != GST_SDP_OK) exit(2);
  g_string_free(text, TRUE);
  /* Any word other than "offer" is taken as an answer. */
  gboolean offer = strcmp(line, "offer") == 0;
  g_free(line);
  GstWebRTCSessionDescription *desc =
      gst_webrtc_session_description_new(offer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
  GstPromise *promise = gst_promise_new();
  g_signal_emit_by_name(webrtc, "set-remote-description", desc, promise);
  /* Blocks until the remote description is set, because create-answer needs the remote offer to be
     in place. */
  gst_promise_wait(promise);
  gst_promise_unref(promise);
  gst_webrtc_session_description_free(desc);
  if (offer)
    g_signal_emit_by_name(webrtc, "create-answer", NULL, gst_promise_new_with_change_func(on_description, "answer", NULL));
  return G_SOURCE_CONTINUE;
}

int main(int argc, char **argv) {
  gst_init(&argc, &argv);
  if (argc != 2 || (strcmp(argv[1], "publish") && strcmp(argv[1], "subscribe"))) {
    fprintf(stderr, "usage: webrtcbin-peer publish|subscribe\n");
    return 2;
  }
  publishing = strcmp(argv[1], "publish") == 0;
  GError *error = NULL;
  /* The publisher feeds Opus and VP8 into webrtcbin with fixed payload types and SSRCs; the
     subscriber has only webrtcbin plus an empty fakesrc-to-fakesink branch. */
  pipeline = gst_parse_launch(
      publishing
          ? "webrtcbin name=webrtc bundle-policy=max-bundle "
            "audiotestsrc is-live=true ! opusenc ! rtpopuspay pt=104 ! "
            "application/x-rtp,media=audio,encoding-name=OPUS,payload=104,clock-rate=48000,ssrc=(uint)223344 ! webrtc. "
            "videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=15/1 ! vp8enc deadline=1 ! "
            "rtpvp8pay pt=105 ! application/x-rtp,media=video,encoding-name=VP8,payload=105,clock-rate=90000,ssrc=(uint)112233 ! webrtc."
          : "webrtcbin name=webrtc bundle-policy=max-bundle fakesrc num-buffers=0 ! fakesink",
      &error);
  if (!pipeline) {
    fprintf(stderr, "pipeline: %s\n", error ? error->message : "?");
    return 1;
  }
  webrtc = gst_bin_get_by_name(GST_BIN(pipeline), "webrtc");
  GstWebRTCICE *ice = NULL;
  NiceAgent *agent = NULL;
  /* The libnice agent is reached through webrtcbin's ice-agent property; both getters return
     references, which are dropped once loopback is added. */
  g_object_get(webrtc, "ice-agent", &ice, NULL);
  g_object_get(ice, "agent", &agent, NULL);
  g_object_set(agent, "upnp", FALSE, NULL);
  NiceAddress loopback;
  nice_address_init(&loopback);
  nice_address_set_from_string(&loopback, "127.0.0.1");
  nice_agent_add_local_address(agent, &loopback);
  g_object_unref(agent);
  gst_object_unref(ice);
  g_signal_connect(webrtc, "on-negotiation-needed", G_CALLBACK(on_negotiation_needed), NULL);
  g_signal_connect(webrtc, "pad-added", G_CALLBACK(on_pad_added), NULL);
  GIOChannel *in = g_io_channel_unix_new(0);
  /* HUP is watched as well, so closing stdin also calls on_stdin, which then exits with 0. */
  g_io_add_watch(in, G_IO_IN | G_IO_HUP, on_stdin, NULL);
  /* Stats are printed every 500 ms. */
  g_timeout_add(500, print_stats, NULL);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  /* The loop never returns by itself; the process ends through exit() in a callback. */
  g_main_loop_run(g_main_loop_new(NULL, FALSE));
  return 0;
}
