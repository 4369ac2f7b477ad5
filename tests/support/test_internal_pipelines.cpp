/*
 * Implements two internal test pipelines for a stream. The sender builds live test-source branches
 * and links them into webrtcbin; the receiver ends each incoming webrtcbin pad in a fakesink that
 * counts buffers. Each call the stream makes is recorded as a text event in the pipeline's
 * EventLog, so tests can check which calls arrived and in what order. TestPipelines::Creator gives
 * the stream a factory that builds the pipeline matching the endpoint type and keeps it for
 * inspection.
 */
#include "support/test_internal_pipelines.h"

#include <gst/sdp/sdp.h>

#include <stdexcept>

namespace orvane_test {

using orvane_sdk::media_elements::BaseWebRtcPipeline;
using orvane_sdk::media_elements::IPipelineListener;
using orvane_sdk::media_elements::kAUDIO;
using orvane_sdk::media_elements::kVIDEO;
using orvane_sdk::media_elements::MediaPipeline;
using orvane_sdk::media_elements::MediaType;
using orvane_sdk::media_elements::StreamMediaSettings;
using orvane_sdk::media_elements::WebRtcEndpointType;

namespace {

// Each element goes straight into the bin. A missing plugin factory throws with the factory name
// instead of returning null.
GstElement* Make(GstElement* bin, const char* factory) {
  GstElement* element = gst_element_factory_make(factory, nullptr);
  if (element == nullptr) throw std::runtime_error(std::string("no element ") + factory);
  gst_bin_add(GST_BIN(bin), element);
  return element;
}

// A source branch ending in a capsfilter with the RTP caps webrtcbin gets.
GstElement* BuildSourceBranch(GstElement* bin, MediaType type) {
  GstElement* last = nullptr;
  // Video is 320x240 at 15 fps, encoded by vp8enc and payloaded as type 105. Audio is encoded by
  // opusenc and payloaded as type 104.
  if (type == kVIDEO) {
    GstElement* source = Make(bin, "videotestsrc");
    // is-live makes the source produce data in real time, as a camera or microphone would.
    g_object_set(source, "is-live", TRUE, nullptr);
    GstElement* raw = Make(bin, "capsfilter");
    GstCaps* raw_caps = gst_caps_from_string("video/x-raw,width=320,height=240,framerate=15/1");
    g_object_set(raw, "caps", raw_caps, nullptr);
    gst_caps_unref(raw_caps);
    GstElement* encoder = Make(bin, "vp8enc");
    // keyframe-max-dist 15 at 15 fps gives at least one keyframe per second.
    g_object_set(encoder, "deadline", static_cast<gint64>(1), "keyframe-max-dist", 15, nullptr);
    GstElement* payloader = Make(bin, "rtpvp8pay");
    g_object_set(payloader, "pt", 105, nullptr);
    gst_element_link_many(source, raw, encoder, payloader, nullptr);
    last = payloader;
  } else {
    GstElement* source = Make(bin, "audiotestsrc");
    g_object_set(source, "is-live", TRUE, nullptr);
    GstElement* encoder = Make(bin, "opusenc");
    GstElement* payloader = Make(bin, "rtpopuspay");
    g_object_set(payloader, "pt", 104, nullptr);
    gst_element_link_many(source, encoder, payloader, nullptr);
    last = payloader;
  }
  GstElement* tail = Make(bin, "capsfilter");
  // The branch ends in the RTP caps that BaseWebRtcPipeline::GetRtpCaps returns for VP8 or Opus,
  // and 112233 is passed for both media.
  GstCaps* caps = BaseWebRtcPipeline::GetRtpCaps(
      type == kVIDEO ? orvane_sdk::media_elements::kVP8 : orvane_sdk::media_elements::kOPUS,
      112233);
  g_object_set(tail, "caps", caps, nullptr);
  gst_caps_unref(caps);
  gst_element_link(last, tail);
  return tail;
}

// A buffer probe that increments the per-media atomic counter passed as user data and lets the
// buffer through. It runs on a streaming thread, which is why the counter is atomic.
GstPadProbeReturn CountBuffer(GstPad*, GstPadProbeInfo*, gpointer data) {
  ++*static_cast<std::atomic<long>*>(data);
  return GST_PAD_PROBE_OK;
}

}  // namespace

TestSendPipeline::TestSendPipeline(std::shared_ptr<MediaPipeline> pipeline,
                                   IPipelineListener* listener)
    : BaseWebRtcPipeline(std::move(pipeline), listener) {}

void TestSendPipeline::Configure(MediaType type, const StreamMediaSettings& settings) {
  // std::to_string gives the numeric value of the media type, so the event reads like "Configure
  // 1".
  record_.Record("Configure " + std::to_string(type));
  // The settings are not used. The branch tail is stored by media type so that a later
  // ConnectToWebRtcBin call can find it.
  tails_[type] = BuildSourceBranch(pipeline_->GetPipeline(), type);
}

void TestSendPipeline::ConnectToWebRtcBin(gpointer webrtcbin, gpointer pad) {
  // Audio is connected first, then video. Each call records an event, but only media that were
  // configured get linked.
  ConnectToWebRtcBin(kAUDIO, webrtcbin, pad);
  ConnectToWebRtcBin(kVIDEO, webrtcbin, pad);
}

void TestSendPipeline::ConnectToWebRtcBin(MediaType type, gpointer webrtcbin, gpointer pad) {
  record_.Record("ConnectToWebRtcBin " + std::to_string(type));
  // A media that was never configured records the call but requests no webrtcbin pad.
  if (tails_[type] == nullptr) return;
  // A new sink_%u request pad is taken from webrtcbin for each configured media; the pad argument
  // is not used.
  GstPad* sink = gst_element_request_pad_simple(GST_ELEMENT(webrtcbin), "sink_%u");
  GstPad* source = gst_element_get_static_pad(tails_[type], "src");
  // A failed link is only recorded as "LinkFailed <type>", so tests see it in the log rather than
  // as an exception.
  if (gst_pad_link(source, sink) != GST_PAD_LINK_OK) {
    record_.Record("LinkFailed " + std::to_string(type));
  }
  // Both pads were returned holding a reference owned here, and that reference is dropped once the
  // link attempt is over.
  gst_object_unref(source);
  gst_object_unref(sink);
}

void TestSendPipeline::EnableKeyframeHandling(GObject* rtpsession) {
  record_.Record(std::string("EnableKeyframeHandling ") + (rtpsession ? "session" : "null"));
}

void TestSendPipeline::ConfigureMediaConnection(gpointer sdp) {
  record_.Record(std::string("ConfigureMediaConnection ") +
                 std::to_string(gst_sdp_message_medias_len(static_cast<GstSDPMessage*>(sdp))));
}

void TestSendPipeline::CreateRembManager(gpointer rtpsession, unsigned localSsrc, gpointer pad,
                                         bool simulcast) {
  record_.Record(std::string("CreateRembManager ") + (rtpsession ? "session" : "null") + " " +
                 std::to_string(localSsrc) + " " + (simulcast ? "simulcast" : "single"));
}

// The frame is not pushed anywhere; the call records the size and reports success.
bool TestSendPipeline::PutVideoFrame(unsigned char*, size_t size, size_t) {
  record_.Record("PutVideoFrame " + std::to_string(size));
  return true;
}

TestRecvPipeline::TestRecvPipeline(std::shared_ptr<MediaPipeline> pipeline)
    : BaseWebRtcPipeline(std::move(pipeline), nullptr) {}

void TestRecvPipeline::Configure(MediaType type, const StreamMediaSettings& settings) {
  // Only records the call; the receiver builds its sink once webrtcbin offers a pad.
  record_.Record("Configure " + std::to_string(type));
}

void TestRecvPipeline::ReconfigurePipeline(const orvane_sdk::MediaSettings& settings) {
  record_.Record("ReconfigurePipeline " + std::to_string(settings.videoSettings.videoWidth));
}

void TestRecvPipeline::ConnectToWebRtcBin(MediaType type, gpointer webrtcbin, gpointer pad) {
  record_.Record("ConnectToWebRtcBin " + std::to_string(type));
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  // With async FALSE the sink does not hold up the pipeline's state change waiting for a preroll
  // buffer, and with sync FALSE it consumes buffers without waiting on the clock.
  g_object_set(sink, "async", FALSE, "sync", FALSE, nullptr);
  gst_bin_add(GST_BIN(pipeline_->GetPipeline()), sink);
  // The pipeline may already be running, so the new sink is brought to its parent's state before
  // data arrives.
  gst_element_sync_state_with_parent(sink);
  GstPad* sink_pad = gst_element_get_static_pad(sink, "sink");
  // The probe writes into buffers_[type] of this object, so the sink must not receive buffers
  // after this pipeline is gone.
  gst_pad_add_probe(sink_pad, GST_PAD_PROBE_TYPE_BUFFER, &CountBuffer, &buffers_[type], nullptr);
  // Here the pad offered by webrtcbin is linked directly to the sink; a failure is recorded as
  // "LinkFailed <type>".
  if (gst_pad_link(static_cast<GstPad*>(pad), sink_pad) != GST_PAD_LINK_OK) {
    record_.Record("LinkFailed " + std::to_string(type));
  }
  gst_object_unref(sink_pad);
}

void TestRecvPipeline::ConfigureMediaConnection(gpointer sdp) {
  record_.Record(std::string("ConfigureMediaConnection ") +
                 std::to_string(gst_sdp_message_medias_len(static_cast<GstSDPMessage*>(sdp))));
}

void TestRecvPipeline::CreateRembManager(gpointer rtpsession, unsigned localSsrc, gpointer pad,
                                         bool simulcast) {
  record_.Record(std::string("CreateRembManager ") + (rtpsession ? "session" : "null") + " " +
                 std::to_string(localSsrc) + " " + (simulcast ? "simulcast" : "single"));
}

orvane_sdk::media_elements::Stream::InternalPipelineCreator TestPipelines::Creator() {
  // The lambda captures this, so the TestPipelines object must outlive any stream that calls it.
  // Each call replaces send or recv with the newly built pipeline, and any other endpoint type
  // gets null.
  return [this](WebRtcEndpointType type, const std::shared_ptr<MediaPipeline>& pipeline,
                IPipelineListener* listener) -> std::shared_ptr<BaseWebRtcPipeline> {
    if (type == orvane_sdk::media_elements::kSENDONLY) {
      send = std::make_shared<TestSendPipeline>(pipeline, listener);
      return send;
    }
    if (type == orvane_sdk::media_elements::kRECVONLY) {
      recv = std::make_shared<TestRecvPipeline>(pipeline);
      return recv;
    }
    return nullptr;
  };
}

}  // namespace orvane_test
