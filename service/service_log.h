#pragma once
// The service's text log: one line per call, "<date time> : <text>", CR LF.
// The file is opened and closed for every line so other programs can read or
// empty it in between; it is emptied when it has grown past 1 MiB.

#include <cstdint>
#include <mutex>
#include <string>

namespace zq::service {

class ServiceLog {
 public:
  explicit ServiceLog(std::string path) : path_(std::move(path)) {}

  const std::string& path() const { return path_; }
  // Appends one line holding text (CP1251). Never fails towards the caller:
  // a line that cannot be written is lost.
  void write(const std::string& text);
  // Keeps the previous run's log as <log>_ (replacing an older one); failures
  // are ignored, e.g. when there is no log yet.
  void keepPrevious();

  // A log of this size or more is emptied before the next line.
  static constexpr std::uint64_t kLimit = 1048576;
  static bool mustEmpty(std::uint64_t size) { return size / 128 * 128 > kLimit; }

 private:
  std::string path_;
  std::mutex lock_;
};

}  // namespace zq::service
