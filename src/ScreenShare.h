#ifndef ORVANE_SDK_SCREEN_SHARE_H
#define ORVANE_SDK_SCREEN_SHARE_H

// The rules of the room's one screen share, as a state machine that says what
// the room must do; the room makes the calls to the connectors itself,
// outside any lock of this class.
//
//   1. Begin (application thread): refused while a share is asked for or
//      running, allowed again once its stream is being removed. Keeps the
//      share's label and capture options; the room then sends the publish
//      request and hands its number to Requested (-1: nothing was sent, the
//      share is dropped).
//   2. Acknowledged (Licode thread) tells the screen's publish acknowledgement
//      from the camera's by the request number, so their order does not
//      matter. An acknowledgement that arrives while a begun share's number is
//      not known yet waits for Requested.
//   3. End (application thread): a share not acknowledged yet is withdrawn:
//      its acknowledgement, when it comes, says kWithdrawnScreen and the room
//      unpublishes it at once (the moderation server never heard of it). An
//      acknowledged share is unpublished (kUnpublish) and stays the screen's
//      stream until the server removes it (Removed); End without a share does
//      nothing.
//
// Threads: any; every member takes mutex_ alone, and nothing outside this
// class is called while it is held.

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "orvane_sdk/desktop_share_options.h"

namespace orvane_sdk {

class ScreenShare {
 public:
  // What an acknowledged publish request was.
  enum class Publication { kCamera, kScreen, kWithdrawnScreen };
  // What the room does to stop the share.
  enum class Stop { kNothing, kWithdrawn, kUnpublish };

  // True when the share may start; then label and options (null: keep the
  // last ones) are the share's, and Requested must follow.
  bool Begin(const std::string& label, const DesktopShareOptions* options);
  // The number of the publish request that Begin allowed, or -1.
  void Requested(int request);
  // The media server acknowledged publish request `request` as `stream_id`.
  Publication Acknowledged(int request, long stream_id);
  // For kUnpublish, *stream_id is the stream to unpublish.
  Stop End(long* stream_id);
  // The media server removed a stream; the share's ends the share.
  void Removed(long stream_id);
  // Forgets the share: its connection is gone with the signalling. True when
  // one was asked for or running (and not being stopped); the options stay.
  bool Reset();

  // The acknowledged share's stream id; 0 when there is none.
  long StreamId() const;
  // Asked for and not acknowledged yet.
  bool Awaiting() const;
  std::string Label() const;
  DesktopShareOptions Options() const;

 private:
  // Waits while Begin's request number is unknown; lock holds mutex_.
  void WaitForRequestNumber(std::unique_lock<std::mutex>& lock);

  mutable std::mutex mutex_;
  std::condition_variable number_known_;
  bool numbering_ = false;               // Begin allowed, Requested not called yet
  int request_ = -1;                     // the pending publish request; -1: none
  std::vector<int> withdrawn_requests_;  // ended before their acknowledgement
  long stream_id_ = 0;                   // the acknowledged share; 0: none
  bool unpublishing_ = false;            // stream_id_ is being removed
  std::string label_;
  DesktopShareOptions options_;
};

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_SCREEN_SHARE_H
