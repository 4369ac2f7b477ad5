// Cost of what every signalling packet goes through: decoding, and the
// redaction of its logged copy (offers and candidates are the largest).
#include <benchmark/benchmark.h>

#include <string>

#include "Logger/Redact.h"
#include "Message.h"
#include "middleware/MWMessage.h"

namespace {

// The line breaks are written as backslash-r-backslash-n escapes because the SDP sits inside a
// JSON string; two video sections with 20 rtcp-fb and extmap line pairs each make a large offer.
std::string OfferSdp() {
  std::string sdp = "v=0\\r\\no=- 0 0 IN IP4 127.0.0.1\\r\\ns=-\\r\\nt=0 0\\r\\n";
  for (int section = 0; section < 2; ++section) {
    sdp += "m=video 9 UDP/TLS/RTP/SAVPF 96 97\\r\\nc=IN IP4 0.0.0.0\\r\\n";
    sdp += "a=ice-ufrag:abcd\\r\\na=ice-pwd:0123456789abcdef0123456789\\r\\n";
    for (int line = 0; line < 20; ++line) {
      sdp += "a=rtcp-fb:96 nack pli\\r\\na=extmap:" + std::to_string(line) +
             " urn:ietf:params:rtp-hdrext:toffset\\r\\n";
    }
  }
  return sdp;
}

const std::string& ConnectionMessagePacket() {
  // A function-local static is built once, so building the packet is never part of the measured
  // loop.
  static const std::string packet =
      "42[\"connection_message_erizo\",{\"connectionId\":\"c1\",\"erizoId\":\"e1\","
      "\"evt\":{\"type\":\"offer\",\"sdp\":\"" + OfferSdp() + "\"}}]";
  return packet;
}

void BM_DecodeSocketIoPacket(benchmark::State& state) {
  const std::string& packet = ConnectionMessagePacket();
  for (auto _ : state) {
    // A fresh Message each iteration, so every decode starts from an empty object.
    orvane_sdk::Message message;
    message.FillFromString(packet);
    benchmark::DoNotOptimize(message);
  }
  // Reports throughput as packet bytes per second.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * packet.size()));
}
BENCHMARK(BM_DecodeSocketIoPacket);

void BM_RedactLoggedPacket(benchmark::State& state) {
  const std::string& packet = ConnectionMessagePacket();
  for (auto _ : state) {
    // DoNotOptimize keeps the redacted copy from being optimized away.
    benchmark::DoNotOptimize(orvane_sdk::RedactSignallingText(packet));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * packet.size()));
}
BENCHMARK(BM_RedactLoggedPacket);

void BM_DecodeModerationMessage(benchmark::State& state) {
  const std::string text =
      R"({"method":"meeting-state","token":"t0k3n","params":{"state":{"locked":false},)"
      R"("participants":{"p1":{"_id":"p1","name":"Ann","order":0,"status":{"devices":)"
      R"({"audio":0,"video":1}},"streams":{"mediaStreamId":4294967297}}}}})";
  for (auto _ : state) {
    orvane_sdk::middleware::MWMessage message;
    message.FillFromString(text);
    benchmark::DoNotOptimize(message);
  }
}
BENCHMARK(BM_DecodeModerationMessage);

}  // namespace
