/*
 * Unit tests for the REMB codec: reading an application-layer feedback FCI into a REMB record,
 * rejecting malformed FCIs, and writing a REMB into a PSFB packet of an RTCP compound. Parse wraps
 * one FCI in a buffer of its own and calls map, get_packet, get_type, remb_get_packet and unmap in
 * that order. Write appends a PSFB packet after a receiver report, marshalls the REMB into it and
 * reads the result back with GStreamer's RTCP parser. The bytes Write produces are passed back
 * through Parse, so encoding and decoding are checked against each other. GStreamer is initialised
 * once for the whole binary through a global test environment.
 */
#include <gst/gst.h>
#include <gst/rtp/gstrtcpbuffer.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "media_elements/remb/KmsRtcpPsfbAfb.h"
#include "support/gst_log_capture.h"

namespace {

class GstEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { gst_init(nullptr, nullptr); }
};
// Registering at static-initialisation time hands the environment to gtest, which runs gst_init
// before any test starts.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new GstEnvironment);

using Bytes = std::vector<guint8>;

// The bytes given follow the four-byte identifier in order: the SSRC count, then a byte with the
// exponent in its top six bits and the mantissa's two high bits, then the mantissa's low 16 bits.
Bytes Fci(std::initializer_list<guint8> after_identifier) {
  Bytes bytes{'R', 'E', 'M', 'B'};
  bytes.insert(bytes.end(), after_identifier);
  return bytes;
}

// Network byte order, most significant byte first: 0x12345678 is appended as 12 34 56 78.
void AppendSsrc(Bytes* bytes, guint32 ssrc) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes->push_back((ssrc >> shift) & 0xFF);
}

// The defaults describe a rejected parse, so any field the parse never reaches compares as
// rejected.
struct ParseResult {
  bool afb_ok = false;
  KmsRTCPPSFBAFBType type = KMS_RTCP_PSFB_AFB_TYPE_INVALID;
  bool remb_ok = false;
  KmsRTCPPSFBAFBREMBPacket remb = {};
};

// The FCI lives in a buffer of exactly its size, so any read past the end is
// caught by the address sanitizer.
ParseResult Parse(const Bytes& fci) {
  ParseResult result;
  // An empty FCI gets a buffer with no memory, so the zero-length case still goes through map.
  GstBuffer* buffer = fci.empty() ? gst_buffer_new() : gst_buffer_new_memdup(fci.data(), fci.size());
  // Zero-initialised because map refuses a struct whose buffer is already set.
  KmsRTCPPSFBAFBBuffer afb = {};
  EXPECT_TRUE(kms_rtcp_psfb_afb_buffer_map(buffer, GST_MAP_READ, &afb));
  KmsRTCPPSFBAFBPacket packet = {};
  result.afb_ok = kms_rtcp_psfb_afb_get_packet(&afb, &packet);
  // The type is read even when get_packet fails; for an unknown identifier the tests expect
  // KMS_RTCP_PSFB_AFB_TYPE_INVALID.
  result.type = kms_rtcp_psfb_afb_packet_get_type(&packet);
  if (result.afb_ok) {
    // Preset because the FCI carries no sender SSRC: the checks below prove the REMB reader leaves
    // this field alone.
    result.remb.sender_ssrc = 0xFEEDFEED;
    result.remb_ok = kms_rtcp_psfb_afb_remb_get_packet(&packet, &result.remb);
  }
  EXPECT_TRUE(kms_rtcp_psfb_afb_buffer_unmap(&afb));
  // Unmap clears the stored buffer, which leaves the struct ready to be mapped again.
  EXPECT_EQ(afb.buffer, nullptr);
  gst_buffer_unref(buffer);
  return result;
}

TEST(RembCodec, ReadsTheFci) {
  Bytes one_ssrc = Fci({1, 0x11, 0xE8, 0x48});  // exponent 4, mantissa 125000
  AppendSsrc(&one_ssrc, 0x12345678);
  // The count says one SSRC but two follow, so only SSRC 7 is read and the trailing four bytes are
  // ignored.
  Bytes extra = Fci({1, 0x0F, 0xD0, 0x90});
  AppendSsrc(&extra, 7);
  AppendSsrc(&extra, 8);
  // Mantissa 0x80 with exponent 0 is 128 bit/s, and the count of 255 fills every slot the one-byte
  // count allows.
  Bytes full = Fci({255, 0x00, 0x00, 0x80});
  for (guint32 i = 0; i < 255; ++i) AppendSsrc(&full, 1000 + i);

  // The bitrate is the mantissa shifted left by the exponent. Exponent 14 with mantissa 0x3FFFF
  // gives 262143 × 16384 = 4294950912. Exponent 15 would give 8589901824, which does not fit in 32
  // bits and saturates to G_MAXUINT32. A zero mantissa stays 0 at any exponent.
  struct Case {
    const char* name;
    Bytes fci;
    guint32 bitrate;
    std::vector<guint32> ssrcs;
  } cases[] = {
      {"one SSRC", one_ssrc, 2000000, {0x12345678}},
      {"no SSRC, exactly 8 bytes", Fci({0, 0x0F, 0xD0, 0x90}), 2000000, {}},
      {"bytes after the SSRCs are ignored", extra, 2000000, {7}},
      {"255 SSRCs", full, 128, {}},
      {"largest exact value", Fci({0, (14 << 2) | 3, 0xFF, 0xFF}), 4294950912u, {}},
      {"too large for 32 bits saturates", Fci({0, (15 << 2) | 3, 0xFF, 0xFF}), G_MAXUINT32, {}},
      {"largest exponent", Fci({0, 0xFF, 0xFF, 0xFF}), G_MAXUINT32, {}},
      {"zero mantissa, largest exponent", Fci({0, 0xFC, 0x00, 0x00}), 0, {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The 255 expected SSRCs are added here instead of in the table initializer.
    if (std::string(c.name) == "255 SSRCs") {
      for (guint32 i = 0; i < 255; ++i) c.ssrcs.push_back(1000 + i);
    }
    ParseResult result = Parse(c.fci);
    ASSERT_TRUE(result.afb_ok);
    EXPECT_EQ(result.type, KMS_RTCP_PSFB_AFB_TYPE_REMB);
    ASSERT_TRUE(result.remb_ok);
    EXPECT_EQ(result.remb.bitrate, c.bitrate);
    // Only the first n_ssrcs entries of the record's array are compared.
    EXPECT_EQ(std::vector<guint32>(result.remb.ssrcs, result.remb.ssrcs + result.remb.n_ssrcs),
              c.ssrcs);
    EXPECT_EQ(result.remb.sender_ssrc, 0xFEEDFEEDu) << "not part of the FCI";
  }
}

TEST(RembCodec, RejectsMalformedFci) {
  // The count says two SSRCs but only one follows.
  Bytes says_two = Fci({2, 0x0F, 0xD0, 0x90});
  AppendSsrc(&says_two, 1);
  // The count says one SSRC but only three bytes follow the bitrate.
  Bytes says_one_short = Fci({1, 0x0F, 0xD0, 0x90, 0xAA, 0xBB, 0xCC});

  // is_remb marks an FCI whose identifier is accepted: get_packet succeeds with type REMB, and the
  // REMB reader itself rejects the length.
  struct Case {
    const char* name;
    Bytes fci;
    bool is_remb;
    const char* error;  // null: rejected before the REMB reader
  } cases[] = {
      {"other identifier", {'R', 'E', 'M', 'X', 1, 2, 3, 4}, false, nullptr},
      {"shorter than the identifier", {'R', 'E', 'M'}, false, nullptr},
      {"empty", {}, false, nullptr},
      {"identifier only", Fci({}), true, "Inconsistent REMB packet length)"},
      {"shorter than 8 bytes", Fci({1, 0x11}), true, "Inconsistent REMB packet length)"},
      {"N = 2 with one SSRC", says_two, true, "Inconsistent REMB packet (n_ssrcs)"},
      {"N = 1 with three bytes", says_one_short, true, "Inconsistent REMB packet (n_ssrcs)"},
      {"N = 255 with none", Fci({255, 0, 0, 1}), true, "Inconsistent REMB packet (n_ssrcs)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Captures error-level messages of the orvane-remb category for this case only; cases rejected
    // before the REMB reader check no message.
    orvane_test::GstDebugCapture log("orvane-remb", GST_LEVEL_ERROR);
    ParseResult result = Parse(c.fci);
    EXPECT_EQ(result.afb_ok, c.is_remb);
    EXPECT_EQ(result.type, c.is_remb ? KMS_RTCP_PSFB_AFB_TYPE_REMB : KMS_RTCP_PSFB_AFB_TYPE_INVALID);
    EXPECT_FALSE(result.remb_ok);
    if (c.error != nullptr) {
      EXPECT_EQ(log.Messages(), std::vector<std::string>{c.error});
    }
  }
}

// media starts at all ones and sender at 0, so the checks can only pass if the writer set media to
// 0 and sender to the SSRC passed in.
struct Written {
  bool ok = false;
  GstRTCPType type = GST_RTCP_TYPE_INVALID;
  GstRTCPFBType fb_type = GST_RTCP_FB_TYPE_INVALID;
  guint32 sender = 0;
  guint32 media = 0xFFFFFFFF;
  Bytes fci;
  guint packets = 0;
};

// Appends a PSFB packet after a receiver report, as the RTP session's
// compound looks, and reads everything back through GStreamer's parser.
Written Write(guint32 bitrate, const std::vector<guint32>& ssrcs, guint mtu = 1400) {
  Written written;
  g_autoptr(GstBuffer) buffer = gst_rtcp_buffer_new(mtu);
  GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
  EXPECT_TRUE(gst_rtcp_buffer_map(buffer, GST_MAP_READWRITE, &rtcp));
  GstRTCPPacket packet;
  EXPECT_TRUE(gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_RR, &packet));
  gst_rtcp_packet_rr_set_ssrc(&packet, 0xABCDEF01);
  EXPECT_TRUE(gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_PSFB, &packet));
  KmsRTCPPSFBAFBREMBPacket remb = {};
  remb.bitrate = bitrate;
  remb.n_ssrcs = static_cast<guint8>(ssrcs.size());
  std::copy(ssrcs.begin(), ssrcs.end(), remb.ssrcs);
  written.ok = kms_rtcp_psfb_afb_remb_marshall_packet(&packet, &remb, 0xABCDEF01);
  // A failed marshall leaves a partly written PSFB packet. Removing it leaves only the receiver
  // report, which the validation below then accepts.
  if (!written.ok) gst_rtcp_packet_remove(&packet);
  gst_rtcp_buffer_unmap(&rtcp);

  EXPECT_TRUE(gst_rtcp_buffer_validate(buffer));
  EXPECT_TRUE(gst_rtcp_buffer_map(buffer, GST_MAP_READ, &rtcp));
  written.packets = gst_rtcp_buffer_get_packet_count(&rtcp);
  // Moves past the receiver report to the second packet; if there is none, the defaults stay.
  if (gst_rtcp_buffer_get_first_packet(&rtcp, &packet) && gst_rtcp_packet_move_to_next(&packet)) {
    written.type = gst_rtcp_packet_get_type(&packet);
    written.fb_type = gst_rtcp_packet_fb_get_type(&packet);
    written.sender = gst_rtcp_packet_fb_get_sender_ssrc(&packet);
    written.media = gst_rtcp_packet_fb_get_media_ssrc(&packet);
    const guint8* fci = gst_rtcp_packet_fb_get_fci(&packet);
    // The FCI length is counted in 32-bit words, hence the factor of 4.
    written.fci.assign(fci, fci + 4 * gst_rtcp_packet_fb_get_fci_length(&packet));
  }
  gst_rtcp_buffer_unmap(&rtcp);
  return written;
}

TEST(RembCodec, WritesMantissaAndExponent) {
  // Example: 300000 is above the 18-bit mantissa limit of 262143, so it is shifted once, giving
  // exponent 1 and mantissa 150000 = 0x249F0, and byte 5 = (1 << 2) | 2 = 0x06. 2079999 is written
  // with exponent 3 and mantissa 259999 and reads back as 2079992. G_MAXUINT32 is written with
  // exponent 15 and mantissa 131071, and 131071 × 32768 = 4294934528.
  struct Case {
    guint32 bitrate;
    Bytes bytes_4_to_7;  // with one SSRC
    guint32 read_back;
  } cases[] = {
      {2000000, {0x01, 0x0F, 0xD0, 0x90}, 2000000},  // exponent 3, mantissa 250000
      {128, {0x01, 0x00, 0x00, 0x80}, 128},
      {300000, {0x01, 0x06, 0x49, 0xF0}, 300000},    // exponent 1, mantissa 150000
      {300001, {0x01, 0x06, 0x49, 0xF0}, 300000},    // low bits dropped, never rounded up
      {0, {0x01, 0x00, 0x00, 0x00}, 0},
      {262143, {0x01, 0x03, 0xFF, 0xFF}, 262143},    // largest with exponent 0
      {262144, {0x01, 0x06, 0x00, 0x00}, 262144},
      {2079999, {0x01, 0x0F, 0xF7, 0x9F}, 2079992},
      {G_MAXUINT32, {0x01, (15 << 2) | 1, 0xFF, 0xFF}, 4294934528u},  // exponent 15, mantissa 131071
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bitrate);
    Written written = Write(c.bitrate, {0x0A0B0C0D});
    ASSERT_TRUE(written.ok);
    EXPECT_EQ(written.type, GST_RTCP_TYPE_PSFB);
    EXPECT_EQ(written.fb_type, GST_RTCP_PSFB_TYPE_AFB);
    EXPECT_EQ(written.sender, 0xABCDEF01u);
    EXPECT_EQ(written.media, 0u);
    Bytes expected{'R', 'E', 'M', 'B'};
    expected.insert(expected.end(), c.bytes_4_to_7.begin(), c.bytes_4_to_7.end());
    AppendSsrc(&expected, 0x0A0B0C0D);
    EXPECT_EQ(written.fci, expected);

    ParseResult read = Parse(written.fci);
    ASSERT_TRUE(read.remb_ok);
    EXPECT_EQ(read.remb.bitrate, c.read_back);
    // Encoding only drops low bits, so the value read back never exceeds the value written.
    EXPECT_LE(read.remb.bitrate, c.bitrate);
  }
}

TEST(RembCodec, SsrcListRoundTrips) {
  // 255 is the largest count the one-byte field can hold.
  for (size_t count : {0u, 1u, 3u, 255u}) {
    SCOPED_TRACE(count);
    std::vector<guint32> ssrcs;
    for (size_t i = 0; i < count; ++i) ssrcs.push_back(0x80000000u + static_cast<guint32>(i));
    Written written = Write(1000000, ssrcs);
    ASSERT_TRUE(written.ok);
    // Eight bytes hold the identifier, count, exponent and mantissa, followed by four bytes per
    // SSRC.
    EXPECT_EQ(written.fci.size(), 8 + 4 * count);
    ParseResult read = Parse(written.fci);
    ASSERT_TRUE(read.remb_ok);
    EXPECT_EQ(std::vector<guint32>(read.remb.ssrcs, read.remb.ssrcs + read.remb.n_ssrcs), ssrcs);
  }
}

TEST(RembCodec, WritingIntoAFullCompoundFailsAndReportsTheLength) {
  orvane_test::GstDebugCapture log("orvane-remb", GST_LEVEL_ERROR);
  // Receiver report (8) and feedback header (12) fit; the FCI of 12 words does not.
  Written written = Write(1000000, std::vector<guint32>(10, 1), 64);
  // The FCI is 8 + 10 × 4 = 48 bytes. Added to the 20 bytes that fit, that makes 68, above the
  // 64-byte compound, so marshall fails and logs the 12 words it could not add.
  EXPECT_FALSE(written.ok);
  EXPECT_EQ(written.packets, 1u) << "the caller removed the packet, the report is intact";
  EXPECT_EQ(log.Messages(), std::vector<std::string>{"Cannot increase FCI length (12)"});
}

// Each call breaks exactly one precondition. It must return FALSE and raise a single GLib critical
// whose text names the failed check.
TEST(RembCodec, MisuseIsReportedAsCriticalNamingTheCondition) {
  g_autoptr(GstBuffer) buffer = gst_buffer_new_allocate(nullptr, 8, nullptr);
  KmsRTCPPSFBAFBBuffer mapped = {};
  ASSERT_TRUE(kms_rtcp_psfb_afb_buffer_map(buffer, GST_MAP_READ, &mapped));
  KmsRTCPPSFBAFBBuffer unmapped = {};
  // Points at a mapped buffer but has type INVALID, so only the type check can fail when it is
  // passed to the REMB reader.
  KmsRTCPPSFBAFBPacket invalid = {&mapped, KMS_RTCP_PSFB_AFB_TYPE_INVALID};
  KmsRTCPPSFBAFBREMBPacket remb = {};

  struct Case {
    const char* condition;
    std::function<gboolean()> call;
  } cases[] = {
      {"rtcp_psfb_afb != NULL", [&] { return kms_rtcp_psfb_afb_buffer_map(buffer, GST_MAP_READ, nullptr); }},
      {"rtcp_psfb_afb->buffer == NULL", [&] { return kms_rtcp_psfb_afb_buffer_map(buffer, GST_MAP_READ, &mapped); }},
      {"GST_IS_BUFFER (buffer)", [&] { return kms_rtcp_psfb_afb_buffer_map(nullptr, GST_MAP_READ, &unmapped); }},
      {"flags & GST_MAP_READ", [&] { return kms_rtcp_psfb_afb_buffer_map(buffer, GST_MAP_WRITE, &unmapped); }},
      {"GST_IS_BUFFER (rtcp_psfb_afb->buffer)", [&] { return kms_rtcp_psfb_afb_buffer_unmap(&unmapped); }},
      {"GST_IS_BUFFER (rtcp_psfb_afb->buffer)", [&] { return kms_rtcp_psfb_afb_get_packet(&unmapped, &invalid); }},
      {"packet != NULL", [&] { return kms_rtcp_psfb_afb_get_packet(&mapped, nullptr); }},
      {"afb_packet != NULL", [&] { return kms_rtcp_psfb_afb_remb_get_packet(nullptr, &remb); }},
      {"afb_packet->type == KMS_RTCP_PSFB_AFB_TYPE_REMB", [&] { return kms_rtcp_psfb_afb_remb_get_packet(&invalid, &remb); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.condition);
    orvane_test::GLibCriticalCapture criticals;
    EXPECT_FALSE(c.call());
    EXPECT_TRUE(criticals.OnlyOneNaming(c.condition))
        << (criticals.Messages().empty() ? "" : criticals.Messages().front());
  }
  EXPECT_EQ(mapped.buffer, buffer) << "a refused second map leaves the first in place";
  EXPECT_TRUE(kms_rtcp_psfb_afb_buffer_unmap(&mapped));
}

// A read-write map exposes all 12 bytes, and unmapping leaves the buffer's size as it was.
TEST(RembCodec, WritableMappingKeepsTheBufferSize) {
  g_autoptr(GstBuffer) buffer = gst_buffer_new_allocate(nullptr, 12, nullptr);
  KmsRTCPPSFBAFBBuffer afb = {};
  ASSERT_TRUE(kms_rtcp_psfb_afb_buffer_map(buffer, GST_MAP_READWRITE, &afb));
  EXPECT_EQ(afb.map.size, 12u);
  EXPECT_TRUE(kms_rtcp_psfb_afb_buffer_unmap(&afb));
  EXPECT_EQ(gst_buffer_get_size(buffer), 12u);
  EXPECT_EQ(afb.buffer, nullptr);
}

}  // namespace
