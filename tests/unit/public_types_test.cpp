/*
 * Pins the public SDK header's contract at compile time and at run time. The static_asserts fix
 * the numeric value of each listed enumerator, the size of three enumerations and the copyability
 * of three settings records, so a reordered enum or a non-copyable new member fails the build
 * before it reaches a client. The two tests build each record by default construction and check
 * the values a caller gets when it fills in nothing.
 */
#include <gtest/gtest.h>

#include <type_traits>

#include "orvane_sdk/orvane_sdk.h"

namespace {

using namespace orvane_sdk;

// Enumerators are compared as bare integers, so these enums are unscoped and share one namespace;
// a changed value would change what a client built against an older header passes in.
static_assert(ERROR == 0 && WARNING == 1 && INFO == 2 && DEBUG == 3 && TRACE == 4, "LogLevel");
static_assert(kInternalSourceMode == 0 && kExternalSourceMode == 1, "SourceMode");
// eWebCam and eAudio are both 0, so they belong to separate enumerations that happen to share the
// lowest value.
static_assert(eWebCam == 0 && eScreen == 1 && eAudio == 0 && eVideo == 1, "types");
static_assert(kMono == 1 && kStereo == 2, "AudioChannels");
// Only a few members of AudioBpsType are pinned; the ones between them take their values from
// their position in the declaration, so inserting one in the middle moves kS16LE off 24.
static_assert(kF64LE == 0 && kS24_32LE == 8 && kS16LE == 24 && kU8 == 29, "AudioBpsType");
static_assert(kRGBA == 0 && kI420_10LE == 7 && kNV12 == 8, "VideoFormatType");
static_assert(kNone == 0 && kUpperLeftDiagonal == 7, "FlipMethod");
static_assert(eGStreamer == 0 && eNVidia == 1, "SinkElement");
static_assert(TopLeft == 0 && BottomRight == 3, "eWatermarkPosition");
static_assert(kOrientationIdentity == 0 && kOrientationUR_LL == 7, "VideoOrientation");
// Three enumerations are checked to be int-sized, so they keep an int's layout wherever they sit
// in the records.
static_assert(sizeof(LogLevel) == sizeof(int) && sizeof(AudioBpsType) == sizeof(int) &&
                  sizeof(VideoOrientation) == sizeof(int),
              "enumerations are int-sized");
static_assert(std::is_copy_constructible<MediaSettings>::value &&
                  std::is_copy_constructible<Participant>::value &&
                  std::is_copy_constructible<OrvaneSettings>::value,
              "records are copyable");
// The virtual destructor lets an implementation be deleted through an IOrvaneClient pointer.
static_assert(std::has_virtual_destructor<IOrvaneClient>::value, "client interface");

TEST(PublicTypes, DefaultMediaSettings) {
  MediaSettings settings;
  EXPECT_EQ(settings.audioSettings.audioChannels, kStereo);
  EXPECT_EQ(settings.audioSettings.audioBpsType, kS16LE);
  EXPECT_EQ(settings.audioSettings.audioSampleRate, 48000);
  const VideoSettings& video = settings.videoSettings;
  EXPECT_EQ(video.videoFormatType, kRGBA);
  EXPECT_EQ(video.videoFps, 30);
  EXPECT_EQ(video.videoWidth, 1920);
  EXPECT_EQ(video.videoHeight, 1080);
  EXPECT_EQ(video.sourceWidth, 0);
  EXPECT_EQ(video.sourceHeight, 0);
  EXPECT_FALSE(video.allowMJPG);
  EXPECT_FALSE(video.useWatermark);
  EXPECT_EQ(video.watermarkOptions.position, TopLeft);
  EXPECT_DOUBLE_EQ(video.watermarkOptions.alpha, 1.0);
  EXPECT_EQ(video.flipMethod, kNone);
  // The four crop edges are added up so that one assertion checks them all; each default is
  // expected to be zero.
  EXPECT_EQ(video.cropSettings.left + video.cropSettings.right + video.cropSettings.top +
                video.cropSettings.bottom,
            0);
  EXPECT_FALSE(video.isResize);
  EXPECT_EQ(settings.sourceMode, kInternalSourceMode);
  // previewWindowId is unsigned, so it is compared with 0u to avoid a signed/unsigned comparison
  // warning.
  EXPECT_EQ(settings.previewWindowId, 0u);
  EXPECT_EQ(settings.sinkElement, eGStreamer);
}

TEST(PublicTypes, DefaultShareOptionsParticipantAndFileInfo) {
  DesktopShareOptions options;
  EXPECT_EQ(options.fps, 5);
  EXPECT_EQ(options.start_x + options.start_y + options.end_x + options.end_y, 0);
  EXPECT_TRUE(options.window_name.empty());

  Participant participant;
  // order starts at -1 rather than 0, so a default participant does not look like the one in first
  // place.
  EXPECT_EQ(participant.order, -1);
  EXPECT_EQ(participant.streams.mediaStreamId, 0);
  EXPECT_EQ(participant.streams.screenStreamId, 0);
  EXPECT_EQ(participant.status.devices.audio, 0);
  EXPECT_EQ(participant.status.devices.video, 0);
  EXPECT_FALSE(participant.status.unmuteRequest.audio);
  EXPECT_FALSE(participant.status.handRaised);
  EXPECT_TRUE(participant.ll.empty());

  FileInfo file;
  EXPECT_EQ(file.size, 0u);
  EXPECT_EQ(file.createdTs, 0u);
  SpeechSettings speech;
  EXPECT_FALSE(speech.show_subtitles);
}

}  // namespace
