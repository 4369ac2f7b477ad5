/*
 * Drives ScreenShare through scripted sequences of Begin, Requested, Acknowledged, End and
 * Removed, checking each return value and the final StreamId() and Awaiting(). Begin reports
 * whether a share may start, and Requested gives it its request number. Acknowledged sorts a
 * request number and stream id into camera, live share or withdrawn share. End reports what a stop
 * must do and hands back the stream to unpublish, and Removed reports a stream the server dropped.
 * Other tests check the kept label and capture options, and that Acknowledged waits on another
 * thread until Requested supplies the number.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "ScreenShare.h"

using orvane_sdk::ScreenShare;
using Publication = orvane_sdk::ScreenShare::Publication;
using Stop = orvane_sdk::ScreenShare::Stop;

namespace {

// One step of a case and what it must give.
struct Step {
  // The helper functions below fill this aggregate by position, so they depend on the field order
  // kind, request, stream, allowed, publication, stop. Fields a kind does not use keep their
  // defaults.
  enum Kind { kBegin, kRequested, kAck, kEnd, kRemoved } kind;
  int request = -1;                                // kRequested, kAck
  long stream = 0;                                 // kAck, kRemoved; kEnd: the stream to unpublish
  bool allowed = false;                            // kBegin
  Publication publication = Publication::kCamera;  // kAck
  Stop stop = Stop::kNothing;                      // kEnd
};

Step Begin(bool allowed) { return {Step::kBegin, -1, 0, allowed}; }
Step Requested(int request) { return {Step::kRequested, request}; }
Step Ack(int request, long stream, Publication publication) {
  return {Step::kAck, request, stream, false, publication};
}
// With no stream given, End is expected to leave its output at 0.
Step End(Stop stop, long stream = 0) { return {Step::kEnd, -1, stream, false, {}, stop}; }
Step Removed(long stream) { return {Step::kRemoved, -1, stream}; }

struct Case {
  const char* name;
  std::vector<Step> steps;
  long stream_after;    // StreamId() at the end
  bool awaiting_after;  // Awaiting() at the end
};

// Worked example, third case: after the screen's acknowledgement, End returns kUnpublish with
// stream 50. A second End returns kNothing while the removal is pending, Removed(50) clears it,
// and StreamId() ends at 0. Request numbers tell a withdrawn share from a later one, so Ack(1, 50)
// still gives kWithdrawnScreen after request 2 has started. Requested(-1) drops the share at once.
// Removed of an unrelated stream such as 40 ends nothing.
const Case kCases[] = {
    {"screen acknowledged after the camera",
     {Begin(true), Requested(1), Ack(0, 40, Publication::kCamera),
      Ack(1, 50, Publication::kScreen)},
     50,
     false},
    {"screen acknowledged before the camera",
     {Begin(true), Requested(1), Ack(1, 50, Publication::kScreen),
      Ack(0, 40, Publication::kCamera)},
     50,
     false},
    {"stop after the acknowledgement unpublishes once, until the server removes it",
     {Begin(true), Requested(1), Ack(1, 50, Publication::kScreen), End(Stop::kUnpublish, 50),
      End(Stop::kNothing), Removed(50), End(Stop::kNothing)},
     0,
     false},
    {"stop before the acknowledgement withdraws the share when its id comes",
     {Begin(true), Requested(1), End(Stop::kWithdrawn), Ack(0, 40, Publication::kCamera),
      Ack(1, 50, Publication::kWithdrawnScreen), End(Stop::kNothing)},
     0,
     false},
    {"a share after a withdrawn one is told apart by its request",
     {Begin(true), Requested(1), End(Stop::kWithdrawn), Begin(true), Requested(2),
      Ack(2, 60, Publication::kScreen), Ack(1, 50, Publication::kWithdrawnScreen)},
     60,
     false},
    {"two withdrawn shares, acknowledged in reverse order",
     {Begin(true), Requested(1), End(Stop::kWithdrawn), Begin(true), Requested(2),
      End(Stop::kWithdrawn), Ack(2, 60, Publication::kWithdrawnScreen),
      Ack(1, 50, Publication::kWithdrawnScreen), Ack(3, 70, Publication::kCamera)},
     0,
     false},
    {"stop without a share does nothing",
     {End(Stop::kNothing), Removed(50), End(Stop::kNothing)},
     0,
     false},
    {"a second start is refused while asked for and while running",
     {Begin(true), Begin(false), Requested(1), Begin(false), Ack(1, 50, Publication::kScreen),
      Begin(false)},
     50,
     false},
    {"a new share may start while the last one is being removed",
     {Begin(true), Requested(1), Ack(1, 50, Publication::kScreen), End(Stop::kUnpublish, 50),
      Begin(true), Requested(2), Removed(50), Ack(2, 60, Publication::kScreen)},
     60,
     false},
    {"the removal of the old stream does not end the new share",
     {Begin(true), Requested(1), Ack(1, 50, Publication::kScreen), End(Stop::kUnpublish, 50),
      Begin(true), Requested(2), Ack(2, 60, Publication::kScreen), Removed(50)},
     60,
     false},
    {"a request that was not sent drops the share",
     {Begin(true), Requested(-1), Ack(0, 40, Publication::kCamera), End(Stop::kNothing),
      Begin(true)},
     0,
     true},
    {"the server ending the share allows another",
     {Begin(true), Requested(1), Ack(1, 50, Publication::kScreen), Removed(40), Begin(false),
      Removed(50), Begin(true), Requested(2)},
     0,
     true},
};

// Each case gets a fresh ScreenShare. The where string names the case and step, so a failing
// expectation points straight at it.
TEST(ScreenShare, OrderingsOfBeginStopAndAcknowledgement) {
  for (const Case& c : kCases) {
    ScreenShare share;
    int index = 0;
    for (const Step& step : c.steps) {
      const std::string where = std::string(c.name) + ", step " + std::to_string(index++);
      switch (step.kind) {
        case Step::kBegin:
          // index was already incremented, so every Begin passes a distinct label such as orsdk1,
          // with no capture options.
          EXPECT_EQ(share.Begin("orsdk" + std::to_string(index), nullptr), step.allowed) << where;
          break;
        case Step::kRequested:
          share.Requested(step.request);
          break;
        case Step::kAck:
          EXPECT_EQ(share.Acknowledged(step.request, step.stream), step.publication) << where;
          break;
        case Step::kEnd: {
          long stream = 0;
          // stream starts at 0, so a stop that hands back no stream compares equal to the step's
          // default.
          EXPECT_EQ(share.End(&stream), step.stop) << where;
          EXPECT_EQ(stream, step.stream) << where;
          break;
        }
        case Step::kRemoved:
          share.Removed(step.stream);
          break;
      }
    }
    EXPECT_EQ(share.StreamId(), c.stream_after) << c.name;
    EXPECT_EQ(share.Awaiting(), c.awaiting_after) << c.name;
  }
}

// Begin copies the options it is given. End before any acknowledgement withdraws the share and
// accepts a null output pointer. A later Begin without options keeps fps 7 from the previous
// share.
TEST(ScreenShare, KeepsTheLabelAndTheLastCaptureOptions) {
  ScreenShare share;
  DesktopShareOptions options;
  options.fps = 7;
  ASSERT_TRUE(share.Begin("orsdk1", &options));
  share.Requested(1);
  EXPECT_EQ(share.Label(), "orsdk1");
  EXPECT_EQ(share.Options().fps, 7);
  EXPECT_EQ(share.End(nullptr), Stop::kWithdrawn);
  // Without options the last ones stay.
  ASSERT_TRUE(share.Begin("orsdk2", nullptr));
  EXPECT_EQ(share.Label(), "orsdk2");
  EXPECT_EQ(share.Options().fps, 7);
}

// Acknowledged(5, 50) is called before Requested(5) and must block until the number is set. When
// stop is true, End runs at the same time and may land before or after Requested. Either order is
// accepted as long as End and the acknowledgement agree.
TEST(ScreenShare, AnAcknowledgementWaitsForTheNumberOfARequestBeingSent) {
  for (bool stop : {false, true}) {
    ScreenShare share;
    ASSERT_TRUE(share.Begin("orsdk1", nullptr));
    // The acknowledgement (Licode thread) and a stop (application thread)
    // arrive while the request is still being sent.
    auto acknowledged = std::async(std::launch::async, [&] { return share.Acknowledged(5, 50); });
    std::future<Stop> stopped;
    if (stop) {
      stopped = std::async(std::launch::async, [&] {
        long stream = 0;
        return share.End(&stream);
      });
    }
    // A timeout after 100 ms shows the acknowledgement is still waiting while no request number is
    // set.
    EXPECT_EQ(acknowledged.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    share.Requested(5);
    if (stop) {
      // Whichever came first decides: withdrawn before, unpublished after.
      const Stop result = stopped.get();
      const Publication publication = acknowledged.get();
      if (result == Stop::kWithdrawn) {
        EXPECT_EQ(publication, Publication::kWithdrawnScreen);
      } else {
        EXPECT_EQ(result, Stop::kUnpublish);
        EXPECT_EQ(publication, Publication::kScreen);
      }
    } else {
      // Without a stop, the released acknowledgement makes stream 50 the live share.
      EXPECT_EQ(acknowledged.get(), Publication::kScreen);
      EXPECT_EQ(share.StreamId(), 50);
    }
  }
}

}  // namespace
