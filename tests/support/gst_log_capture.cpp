/*
 * Hooks GStreamer's debug log and GLib's default-domain log for the lifetime of each capture
 * object, copying matching message texts into a mutex-guarded list that tests read, search or
 * clear.
 */
#include "support/gst_log_capture.h"

namespace orvane_test {

GstDebugCapture::GstDebugCapture(const std::string& category, GstDebugLevel level)
    : category_(category), level_(level) {
  // Without activation and a raised threshold for the category, messages below the default
  // threshold would never reach any log function.
  gst_debug_set_active(TRUE);
  gst_debug_set_threshold_for_name(category_.c_str(), level_);
  // The object itself is passed as user data, so the destructor can remove the hook by that same
  // pointer.
  gst_debug_add_log_function(&GstDebugCapture::OnLog, this, nullptr);
}

GstDebugCapture::~GstDebugCapture() {
  gst_debug_remove_log_function_by_data(this);
  // Unsetting the threshold returns the category to the default threshold.
  gst_debug_unset_threshold_for_name(category_.c_str());
}

void GstDebugCapture::OnLog(GstDebugCategory* category, GstDebugLevel level, const gchar*,
                            const gchar*, gint, GObject*, GstDebugMessage* message, gpointer data) {
  auto* self = static_cast<GstDebugCapture*>(data);
  // Lower levels are more severe, so with WARNING set, INFO and DEBUG messages fail the first test
  // and are dropped; other log functions still receive every message.
  if (level > self->level_ || self->category_ != gst_debug_category_get_name(category)) {
    return;
  }
  const gchar* text = gst_debug_message_get(message);
  std::lock_guard<std::mutex> lock(self->mutex_);
  self->messages_.emplace_back(text != nullptr ? text : "");
}

std::vector<std::string> GstDebugCapture::Messages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_;
}

bool GstDebugCapture::Contains(const std::string& text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& message : messages_) {
    if (message.find(text) != std::string::npos) return true;
  }
  return false;
}

void GstDebugCapture::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  messages_.clear();
}

GLibCriticalCapture::GLibCriticalCapture() {
  // A null domain selects the default domain; the fatal and recursion flags make the handler
  // receive criticals even when they are raised as fatal.
  handler_id_ = g_log_set_handler(
      nullptr, static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
      &GLibCriticalCapture::OnLog, this);
}

GLibCriticalCapture::~GLibCriticalCapture() { g_log_remove_handler(nullptr, handler_id_); }

void GLibCriticalCapture::OnLog(const gchar*, GLogLevelFlags, const gchar* message, gpointer data) {
  auto* self = static_cast<GLibCriticalCapture*>(data);
  std::lock_guard<std::mutex> lock(self->mutex_);
  self->messages_.emplace_back(message != nullptr ? message : "");
}

std::vector<std::string> GLibCriticalCapture::Messages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_;
}

bool GLibCriticalCapture::OnlyOneNaming(const std::string& condition) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Matches the quoted form that g_return_if_fail prints, "assertion 'cond' failed", so a bare
  // substring of another condition does not count.
  return messages_.size() == 1 &&
         messages_.front().find("'" + condition + "'") != std::string::npos;
}

void GLibCriticalCapture::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  messages_.clear();
}

}  // namespace orvane_test
