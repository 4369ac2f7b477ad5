#ifndef ORVANE_SDK_MAIN_LOOP_H
#define ORVANE_SDK_MAIN_LOOP_H

// The library's own GLib main loop, on a thread named "MainLoopThread" that is
// started when the library is loaded and runs for the life of the process.
// It serves only its private main context: sources (timeouts, bus watches) run
// here when attached to MainLoop::GetContext(), never the global default one.

#include <glib.h>

#include <chrono>
#include <functional>

namespace orvane_sdk {

class MainLoop {
 public:
  MainLoop();
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  // Waits for the loop thread; the loop never ends on its own.
  void Join();

  // The private context served by the loop thread; null before the library's
  // loop has been constructed.
  static GMainContext* GetContext();

  // Runs `task` once on the loop thread. Used to finish work that must not run
  // on the thread that asked for it (for example releasing an object from
  // inside its own callback). Returns false when the loop does not exist.
  static bool Post(std::function<void()> task);
  // Runs `task` once on the loop thread after `delay`.
  static bool PostDelayed(std::chrono::milliseconds delay, std::function<void()> task);

 private:
  static gpointer Run(gpointer data);
  static bool Attach(GSource* source, std::function<void()> task);

  GThread* thread_ = nullptr;
  GMainContext* context_ = nullptr;  // owned for the life of the process
};

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_MAIN_LOOP_H
