#ifndef ORVANE_TESTS_SUPPORT_GST_LOG_CAPTURE_H
#define ORVANE_TESTS_SUPPORT_GST_LOG_CAPTURE_H

// Captures what code reports through GStreamer's debug system and through
// GLib's critical warnings (g_return_if_fail and friends), so tests can check
// that a failure was reported, and with which text. Messages may arrive from
// any thread. One capture of each kind at a time.

#include <gst/gst.h>

#include <mutex>
#include <string>
#include <vector>

namespace orvane_test {

// Messages of one debug category at |level| or more severe, while alive.
class GstDebugCapture {
 public:
  GstDebugCapture(const std::string& category, GstDebugLevel level);
  ~GstDebugCapture();

  GstDebugCapture(const GstDebugCapture&) = delete;
  GstDebugCapture& operator=(const GstDebugCapture&) = delete;

  std::vector<std::string> Messages() const;
  bool Contains(const std::string& text) const;
  void Clear();

 private:
  static void OnLog(GstDebugCategory* category, GstDebugLevel level, const gchar* file,
                    const gchar* function, gint line, GObject* object, GstDebugMessage* message,
                    gpointer data);

  std::string category_;
  GstDebugLevel level_;
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;  // guarded by mutex_
};

// GLib critical warnings of the default log domain, kept instead of printed.
class GLibCriticalCapture {
 public:
  GLibCriticalCapture();
  ~GLibCriticalCapture();

  GLibCriticalCapture(const GLibCriticalCapture&) = delete;
  GLibCriticalCapture& operator=(const GLibCriticalCapture&) = delete;

  std::vector<std::string> Messages() const;
  // True when exactly one critical was captured and it names |condition|.
  bool OnlyOneNaming(const std::string& condition) const;
  void Clear();

 private:
  static void OnLog(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer data);

  guint handler_id_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;  // guarded by mutex_
};

}  // namespace orvane_test

#endif  // ORVANE_TESTS_SUPPORT_GST_LOG_CAPTURE_H
