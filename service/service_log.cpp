/*
 * Appends timestamped lines to the service log, reopening the file for each line under a lock, and
 * moves the previous run's log aside.
 */
#include "service/service_log.h"

#include <cstdio>
#include <filesystem>

#include "common/datetime.h"
#include "common/text.h"

namespace zq::service {

namespace fs = std::filesystem;

void ServiceLog::write(const std::string& text) {
  std::lock_guard<std::mutex> guard(lock_);
  try {
    std::error_code ec;
    const auto size = fs::file_size(fs::path(path_), ec);
    // A size that cannot be read, such as for a missing file, means append, which creates the
    // file. 1048704 bytes rounds to itself and empties the file, while 1048703 rounds down to
    // 1048576 and does not.
    const char* mode = (!ec && mustEmpty(size)) ? "wb" : "ab";
    std::FILE* f = std::fopen(path_.c_str(), mode);
    if (!f) return;
    const std::string line = toNative(regionalDateTimeText(now()) + " : " + text) + "\r\n";
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
  } catch (...) {
    // A lost log line must never stop the thread that wrote it.
  }
}

void ServiceLog::keepPrevious() {
  std::error_code ec;
  const auto log = fs::path(path_);
  const auto previous = fs::path(path_ + "_");
  fs::remove(previous, ec);
  fs::rename(log, previous, ec);
}

}  // namespace zq::service
