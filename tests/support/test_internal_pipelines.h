#ifndef ORVANE_TESTS_SUPPORT_TEST_INTERNAL_PIPELINES_H
#define ORVANE_TESTS_SUPPORT_TEST_INTERNAL_PIPELINES_H

// Small real internal pipelines for tests of the Stream, independent of the
// library's send-only and receive-only pipelines:
//   - TestSendPipeline feeds webrtcbin with live VP8 (payload 105, SSRC
//     112233) and Opus (payload 104, SSRC 223344) from test sources;
//   - TestRecvPipeline adds the base class's receive transceiver and ends
//     every connected webrtcbin pad in a fakesink that counts buffers.
// Both record the calls the stream makes on them ("Configure 1",
// "ConnectToWebRtcBin 0 pad", "CreateRembManager session", ...).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media_elements/BaseWebRtcPipeline.h"
#include "media_elements/Stream.h"
#include "support/event_log.h"

namespace orvane_test {

class TestSendPipeline : public orvane_sdk::media_elements::BaseWebRtcPipeline {
 public:
  TestSendPipeline(std::shared_ptr<orvane_sdk::media_elements::MediaPipeline> pipeline,
                   orvane_sdk::media_elements::IPipelineListener* listener);

  EventLog& record() { return record_; }

  void Configure(orvane_sdk::media_elements::MediaType type,
                 const orvane_sdk::media_elements::StreamMediaSettings& settings) override;
  void ReconfigurePipeline(const orvane_sdk::MediaSettings&) override {}
  void UpdateMediaSettings(const orvane_sdk::MediaSettings&) override {}
  void ApplyTransform(const orvane_sdk::MediaSettings&) override {}
  void ConnectToWebRtcBin(gpointer webrtcbin, gpointer pad) override;
  void ConnectToWebRtcBin(orvane_sdk::media_elements::MediaType type, gpointer webrtcbin,
                          gpointer pad) override;
  void EnableKeyframeHandling(GObject* rtpsession) override;
  void ConfigureMediaConnection(gpointer sdp) override;
  void CreateRembManager(gpointer rtpsession, unsigned localSsrc, gpointer pad,
                         bool simulcast) override;
  GstWebRTCRTPTransceiverDirection GetDirection() override {
    return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY;
  }
  bool PutVideoFrame(unsigned char* data, size_t size, size_t stride) override;

 private:
  EventLog record_;
  GstElement* tails_[2] = {nullptr, nullptr};  // capsfilter in front of webrtcbin, per media
};

class TestRecvPipeline : public orvane_sdk::media_elements::BaseWebRtcPipeline {
 public:
  explicit TestRecvPipeline(std::shared_ptr<orvane_sdk::media_elements::MediaPipeline> pipeline);

  EventLog& record() { return record_; }
  // Buffers that reached the fakesink of the media.
  long Buffers(orvane_sdk::media_elements::MediaType type) const { return buffers_[type].load(); }

  void Configure(orvane_sdk::media_elements::MediaType type,
                 const orvane_sdk::media_elements::StreamMediaSettings& settings) override;
  void ReconfigurePipeline(const orvane_sdk::MediaSettings&) override;
  void UpdateMediaSettings(const orvane_sdk::MediaSettings&) override {}
  void ApplyTransform(const orvane_sdk::MediaSettings&) override {}
  void ConnectToWebRtcBin(gpointer webrtcbin, gpointer pad) override {}
  void ConnectToWebRtcBin(orvane_sdk::media_elements::MediaType type, gpointer webrtcbin,
                          gpointer pad) override;
  void ConfigureMediaConnection(gpointer sdp) override;
  void CreateRembManager(gpointer rtpsession, unsigned localSsrc, gpointer pad,
                         bool simulcast) override;
  GstWebRTCRTPTransceiverDirection GetDirection() override {
    return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY;
  }

 private:
  EventLog record_;
  std::atomic<long> buffers_[2] = {{0}, {0}};
};

// Creators for Stream's constructor: they also keep the last pipeline built.
struct TestPipelines {
  std::shared_ptr<TestSendPipeline> send;
  std::shared_ptr<TestRecvPipeline> recv;
  orvane_sdk::media_elements::Stream::InternalPipelineCreator Creator();
};

}  // namespace orvane_test

#endif  // ORVANE_TESTS_SUPPORT_TEST_INTERNAL_PIPELINES_H
