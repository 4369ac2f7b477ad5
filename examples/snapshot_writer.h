// Pictures of what the conference demo receives. A SnapshotWriter keeps the
// latest decoded frame of every stream it watches and writes PNG files into
// one directory:
//   stream-<id>.png    the latest frame of one stream (WriteSnapshots);
//   contact-sheet.png  one tile a stream, labelled with the participant's
//                      name and the stream id (WriteContactSheet).
//
// 1. Watch(stream, participant, next) hands out a subscriber for the stream:
//    it keeps a copy of each RGBA frame and passes the frame on to `next`.
// 2. WriteSnapshots() and WriteContactSheet() encode on the caller's thread
//    with GStreamer (textoverlay draws the labels, pngenc encodes).
//
// Threads: the subscribers run on GStreamer streaming threads and only copy
// under the frame lock; the writers take the lock only to copy frames out.
// The writer owns its subscribers: it must outlive every subscription made
// with them (destroy it after the client).
#ifndef ORVANE_EXAMPLES_SNAPSHOT_WRITER_H
#define ORVANE_EXAMPLES_SNAPSHOT_WRITER_H

#include <orvane_sdk/orvane_sdk.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class SnapshotWriter {
 public:
  // Creates the directory if needed.
  explicit SnapshotWriter(std::string directory);
  ~SnapshotWriter();
  SnapshotWriter(const SnapshotWriter&) = delete;
  SnapshotWriter& operator=(const SnapshotWriter&) = delete;

  // A subscriber for an RGBA subscription of one stream. `next` (may be null)
  // gets every call as well.
  orvane_sdk::IStreamSubscriber* Watch(long stream_id, const std::string& participant,
                                       orvane_sdk::IStreamSubscriber* next);

  // Writes stream-<id>.png for every stream with a frame that arrived since
  // its last snapshot; returns the files written.
  std::vector<std::string> WriteSnapshots();
  // Writes contact-sheet.png from the latest frame of every watched stream
  // (a stream without frames gets an empty tile); returns its path, or ""
  // when it could not be written.
  std::string WriteContactSheet();

  const std::string& Directory() const { return directory_; }

 private:
  class Tap;
  struct Frame {
    std::vector<uint8_t> rgba;
    int width = 0;
    int height = 0;
    long number = 0;  // frames seen so far; 0: none yet
  };
  struct Stream {
    long id = 0;
    std::string label;
    std::unique_ptr<Tap> tap;
    Frame latest;          // guarded by frames_mutex_
    long written = 0;      // number of the frame last written; writer's thread only
  };

  void Keep(Stream* stream, const unsigned char* data, size_t size, size_t stride);
  Frame Latest(const Stream& stream) const;

  const std::string directory_;
  mutable std::mutex frames_mutex_;
  std::map<long, std::unique_ptr<Stream>> streams_;  // guarded by frames_mutex_
};

#endif  // ORVANE_EXAMPLES_SNAPSHOT_WRITER_H
