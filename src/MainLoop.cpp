#include "MainLoop.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace orvane_sdk {

namespace {
std::atomic<GMainContext*> g_library_context{nullptr};
}  // namespace

MainLoop::MainLoop() {
  // The context exists before the thread starts so that GetContext() can be
  // used as soon as the library is loaded.
  context_ = g_main_context_new();
  GMainContext* expected = nullptr;
  g_library_context.compare_exchange_strong(expected, context_);
  thread_ = g_thread_new("MainLoopThread", &MainLoop::Run, this);
}

void MainLoop::Join() {
  if (thread_ != nullptr) {
    g_thread_join(thread_);
    thread_ = nullptr;
  }
}

GMainContext* MainLoop::GetContext() { return g_library_context.load(); }

bool MainLoop::Post(std::function<void()> task) {
  return Attach(g_idle_source_new(), std::move(task));
}

bool MainLoop::PostDelayed(std::chrono::milliseconds delay, std::function<void()> task) {
  const auto milliseconds = std::max<std::chrono::milliseconds::rep>(0, delay.count());
  return Attach(g_timeout_source_new(static_cast<guint>(milliseconds)), std::move(task));
}

namespace {

// A task on its way to the loop thread. GLib's context lock is a futex that
// ThreadSanitizer cannot see; the release/acquire pair on `handed_over` makes
// the ordering that lock already gives visible to it.
struct PostedTask {
  explicit PostedTask(std::function<void()> task) : run(std::move(task)) {}
  std::function<void()> run;
  std::atomic<bool> handed_over{false};
};

gboolean RunPostedTask(gpointer data) {
  auto* task = static_cast<PostedTask*>(data);
  if (task->handed_over.load(std::memory_order_acquire)) task->run();
  return G_SOURCE_REMOVE;
}

void DeletePostedTask(gpointer data) { delete static_cast<PostedTask*>(data); }

}  // namespace

bool MainLoop::Attach(GSource* source, std::function<void()> task) {
  GMainContext* context = GetContext();
  if (context == nullptr || !task) {
    g_source_unref(source);
    return false;
  }
  auto* posted = new PostedTask(std::move(task));  // freed by the destroy notify
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, &RunPostedTask, posted, &DeletePostedTask);
  posted->handed_over.store(true, std::memory_order_release);
  g_source_attach(source, context);
  g_source_unref(source);
  return true;
}

gpointer MainLoop::Run(gpointer data) {
  auto* self = static_cast<MainLoop*>(data);
  g_main_context_push_thread_default(self->context_);
  GMainLoop* loop = g_main_loop_new(self->context_, FALSE);
  g_main_loop_run(loop);  // runs for the rest of the process
  g_main_loop_unref(loop);
  g_main_context_pop_thread_default(self->context_);
  return nullptr;
}

}  // namespace orvane_sdk
