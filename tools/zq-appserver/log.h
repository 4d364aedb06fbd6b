#pragma once
// The emulator's log: one readable UTF-8 line per event, with the local time
// to the millisecond. Texts from the wire are CP1251 and converted here.

#include <cstdio>
#include <mutex>
#include <string>

namespace zq::appserver {

class Log {
 public:
  // Empty path: standard error.
  explicit Log(const std::string& path = std::string());
  ~Log();
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  // A line made of UTF-8 text.
  void line(const std::string& utf8);

 private:
  std::FILE* file_ = nullptr;
  bool own_ = false;
  std::mutex mutex_;
};

// CP1251 wire text for a log line: UTF-8, control bytes shown as '.', cut to
// at most `limit` bytes with "..." after.
std::string logText(const std::string& cp1251, std::size_t limit = 200);

}  // namespace zq::appserver
