#ifndef ORVANE_TESTS_SUPPORT_FAKE_JETSON_H
#define ORVANE_TESTS_SUPPORT_FAKE_JETSON_H

// Fakes of Jetson elements that keep what they were asked, for tests of the
// hardware path on an ordinary machine:
//  - encoders under "nvv4l2h264enc", "nvv4l2h265enc" and "nvv4l2vp9enc" with
//    the platform's rate properties and the "force-IDR" action signal. They
//    take hardware-buffer video, count and drop it, and count their restarts
//    (read-only properties "buffers", "force-idr-count", "restarts");
//  - a frame modifier under "nvframemodifier" that passes hardware buffers
//    through with the element's properties and signals; it must be
//    registered before the library registers its own element.
// Registrations last for the rest of the process.

namespace orvane_test {

// Registers the three encoders (and rescans HardwarePlatform).
bool RegisterFakeJetsonEncoders();
// Initialises GStreamer and registers the frame modifier fake; call it before
// anything of the library touches GStreamer.
bool RegisterFakeHardwareFrameModifier();

}  // namespace orvane_test

#endif  // ORVANE_TESTS_SUPPORT_FAKE_JETSON_H
