#ifndef ORVANE_SDK_MEDIA_ELEMENTS_MEDIA_WARM_UP_H
#define ORVANE_SDK_MEDIA_ELEMENTS_MEDIA_WARM_UP_H

// One-time media set-up of the process, done ahead of the first stream.
//   1. The client's Initialize calls Start: the first call starts one thread;
//      later calls do nothing.
//   2. The thread initialises GStreamer, loads the plug-ins that streams use
//      (by creating and dropping their elements) and has the DTLS elements
//      make the process's certificate.
//   3. The first publication or subscription then builds its pipeline without
//      that cost on a signalling thread. A stream made while the warm-up still
//      runs simply shares the work: GStreamer's registry and the certificate
//      are made once, under their own locks.
//
//   4. A client's destructor calls Wait, so no warm-up runs on while the
//      application tears down or the process exits.
//
// Threads: Start and Wait on any thread; the warm-up thread is owned by a
// process-wide object that joins it in Wait, or at the latest when the
// process exits.

namespace orvane_sdk {
namespace media_elements {

class MediaWarmUp {
 public:
  static void Start();
  static void Wait();
};

}  // namespace media_elements
}  // namespace orvane_sdk

#endif  // ORVANE_SDK_MEDIA_ELEMENTS_MEDIA_WARM_UP_H
