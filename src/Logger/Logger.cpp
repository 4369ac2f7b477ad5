#include "Logger/Logger.h"

#include <log4cpp/Appender.hh>
#include <log4cpp/Category.hh>
#include <log4cpp/FileAppender.hh>
#include <log4cpp/PatternLayout.hh>
#include <log4cpp/Priority.hh>

#include <gst/gst.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

GST_DEBUG_CATEGORY_STATIC(orvane_log_debug);

namespace {
// Every message also goes to GStreamer's debug system under the category
// "orvane" (the log category in the function field), so that GST_DEBUG=orvane*:5
// shows the library's decisions among its elements' messages. Registered when
// the library is loaded, like every other category of ours.
struct DebugCategoryRegistration {
  DebugCategoryRegistration() {
    GST_DEBUG_CATEGORY_INIT(orvane_log_debug, "orvane", 0, "Orvane SDK log");
  }
} debug_category_registration;

GstDebugLevel ToGstLevel(orvane_sdk::LogLevel level) {
  switch (level) {
    case orvane_sdk::WARNING:
      return GST_LEVEL_WARNING;
    case orvane_sdk::INFO:
      return GST_LEVEL_INFO;
    case orvane_sdk::DEBUG:
      return GST_LEVEL_DEBUG;
    case orvane_sdk::TRACE:
      return GST_LEVEL_LOG;
    case orvane_sdk::ERROR:
    default:
      return GST_LEVEL_ERROR;
  }
}

void MirrorToGstDebug(const std::string& category, const std::string& message,
                      orvane_sdk::LogLevel level) {
  const GstDebugLevel gst_level = ToGstLevel(level);
  if (orvane_log_debug == nullptr || gst_level > gst_debug_category_get_threshold(orvane_log_debug)) {
    return;
  }
  gst_debug_log(orvane_log_debug, gst_level, __FILE__, category.c_str(), __LINE__, nullptr, "%s",
                message.c_str());
}

int OpenPrivateLogFile(const std::string& name) {
  const int fd = open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    return -1;
  }
  if (status.st_uid == geteuid() && (status.st_mode & 0077) != 0) fchmod(fd, 0600);
  return fd;
}

// Guards creation and release of the single instance.
std::mutex _mutex;
// Console lines of one message are written with one call so that lines from
// different threads interleave only as whole lines.
std::mutex console_mutex;
}  // namespace

Logger* Logger::s_instance = nullptr;

Logger::~Logger() = default;

Logger* Logger::getInstance() {
  std::lock_guard<std::mutex> lock(_mutex);
  if (s_instance == nullptr) {
    s_instance = new Logger();  // lives until the process ends or Release()
  }
  return s_instance;
}

void Logger::Release() {
  std::lock_guard<std::mutex> lock(_mutex);
  delete s_instance;
  s_instance = nullptr;
}

int Logger::internalPriorityToLog4Cpp(orvane_sdk::LogLevel level) {
  switch (level) {
    case orvane_sdk::WARNING:
      return log4cpp::Priority::WARN;
    case orvane_sdk::INFO:
      return log4cpp::Priority::INFO;
    case orvane_sdk::DEBUG:
    case orvane_sdk::TRACE:
      return log4cpp::Priority::DEBUG;
    case orvane_sdk::ERROR:
    default:
      return log4cpp::Priority::ERROR;
  }
}

void Logger::initialize(orvane_sdk::LogLevel level, const std::string& logFileName) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  if (initialized) {
    return;
  }
  _priorityLevel = level;

  log4cpp::Category& root = log4cpp::Category::getRoot();
  root.setPriority(internalPriorityToLog4Cpp(level));

  // The log may hold participants' names and room details: only the user may
  // read it. The file is opened here rather than by log4cpp so that it is
  // created 0600, an existing one of ours is narrowed to 0600, and a symbolic
  // link planted under the name is not followed. A file that cannot be opened
  // leaves the console echo as the only output.
  const int fd = OpenPrivateLogFile(logFileName);
  if (fd >= 0) {
    auto appender = std::make_unique<log4cpp::FileAppender>("default", fd);
    auto layout = std::make_unique<log4cpp::PatternLayout>();
    layout->setConversionPattern("[%d] %p %c %x - %m%n");
    appender->setLayout(layout.release());  // the appender owns its layout
    _appender = appender.release();
    root.addAppender(_appender);  // the root category owns the appender
  }

  {
    std::lock_guard<std::mutex> categories_lock(categories_mutex_);
    _logCategories[_rootCategoryName] = &root;
  }
  initialized = true;
}

log4cpp::Category* Logger::findOrCreateCategory(const std::string& name) {
  std::lock_guard<std::mutex> lock(categories_mutex_);
  auto found = _logCategories.find(name);
  if (found != _logCategories.end()) {
    return found->second;
  }
  log4cpp::Category* category = &log4cpp::Category::getInstance(name);
  _logCategories.emplace(name, category);
  return category;
}

void Logger::writeLog(const std::string& category, const std::string& message,
                      orvane_sdk::LogLevel level) {
  log4cpp::Category* target = findOrCreateCategory(category);
  if (target != nullptr) {
    target->getStream(internalPriorityToLog4Cpp(level)) << message;
  }
  MirrorToGstDebug(category, message, level);
}

void Logger::echo(const char* prefix, const std::string& category, const std::string& message) {
  std::string line;
  line.reserve(category.size() + message.size() + 16);
  line.append(prefix).append(category).append(" - ").append(message).append("\n");
  std::lock_guard<std::mutex> lock(console_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

namespace {
orvane_sdk::LogLevel ReadLevel(std::mutex& mutex, const orvane_sdk::LogLevel& level) {
  std::lock_guard<std::mutex> lock(mutex);
  return level;
}
}  // namespace

void Logger::logError(const std::string& category, std::string message) {
  writeLog(category, message, orvane_sdk::ERROR);
  echo("[ERROR]: ", category, message);
}

void Logger::logWarning(const std::string& category, std::string message) {
  writeLog(category, message, orvane_sdk::WARNING);
  if (ReadLevel(state_mutex_, _priorityLevel) >= orvane_sdk::WARNING) {
    echo("[WARNING]: ", category, message);
  }
}

void Logger::logInfo(const std::string& category, std::string message) {
  writeLog(category, message, orvane_sdk::INFO);
  if (ReadLevel(state_mutex_, _priorityLevel) >= orvane_sdk::INFO) {
    echo("[INFO]: ", category, message);
  }
}

void Logger::logDebug(const std::string& category, std::string message) {
  writeLog(category, message, orvane_sdk::DEBUG);
  if (ReadLevel(state_mutex_, _priorityLevel) == orvane_sdk::DEBUG) {
    echo("[DEBUG]: ", category, message);
  }
}

void Logger::logTrace(const std::string& category, std::string message) {
  writeLog(category, message, orvane_sdk::TRACE);
  if (ReadLevel(state_mutex_, _priorityLevel) == orvane_sdk::TRACE) {
    echo("[TRACE]: ", category, message);
  }
}
