/*
 * Log writes timestamped lines to standard error or to a file opened for appending. It closes only
 * a file it opened itself. logText prepares wire text for these lines.
 */
#include "tools/zq-appserver/log.h"

#include <sys/time.h>

#include <ctime>

#include "common/error.h"
#include "common/text.h"

namespace zq::appserver {

Log::Log(const std::string& path) {
  if (path.empty()) {
    file_ = stderr;
  } else {
    file_ = std::fopen(path.c_str(), "a");
    if (!file_) throw Error("Cannot open the log file " + path + ".");
    own_ = true;
  }
}

Log::~Log() {
  if (own_) std::fclose(file_);
}

void Log::line(const std::string& utf8) {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  std::tm tm{};
  localtime_r(&tv.tv_sec, &tm);
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(tv.tv_usec / 1000));
  // The stamp is built before locking. The lock guards only the write and flush, so lines from
  // different threads never interleave.
  std::lock_guard lock(mutex_);
  std::fprintf(file_, "%s %s\n", stamp, utf8.c_str());
  std::fflush(file_);
}

std::string logText(const std::string& cp1251, std::size_t limit) {
  std::string t = cp1251.size() > limit ? cp1251.substr(0, limit) : cp1251;
  for (char& c : t)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = c == '\r' || c == '\n' ? ' ' : '.';
  std::string out = cp1251ToUtf8(t);
  if (cp1251.size() > limit) out += "...";
  return out;
}

}  // namespace zq::appserver
