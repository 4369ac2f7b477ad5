#ifndef ORVANE_SDK_TEARDOWN_H
#define ORVANE_SDK_TEARDOWN_H

// Releases objects whose destruction blocks (a room that is replaced, a
// client that the application released inside a notification) on a thread
// of its own, named "Teardown", so that neither the application's callback
// nor the library's loop thread waits for streams to stop and connections to
// close:
//   1. Teardown::Release queues the task and starts the thread on first use;
//   2. the thread runs the tasks in order;
//   3. at process exit the function-local owner drains the queue, then stops
//      and joins the thread (before OpenSSL's own clean-up, which was
//      registered earlier).
// Threads: Release from any thread, tasks on the teardown thread. mutex_
// guards the queue and is never held while a task runs.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace orvane_sdk {

class Teardown {
 public:
  // Runs `task` on the teardown thread. On the teardown thread itself (a task
  // that releases another object) the task runs at once.
  static void Release(std::function<void()> task);

  ~Teardown();
  Teardown(const Teardown&) = delete;
  Teardown& operator=(const Teardown&) = delete;

 private:
  Teardown();
  static Teardown& Get();
  void Run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;  // guarded by mutex_
  bool stopping_ = false;                     // guarded by mutex_
  std::thread thread_;                        // started under mutex_
};

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_TEARDOWN_H
