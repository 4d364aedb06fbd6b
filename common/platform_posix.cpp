#include <limits.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "common/platform.h"
#include "common/text.h"

namespace zq {
namespace {

// The version marker that GetFileVersionText finds in the file. The reader's
// own search key is the prefix alone, followed in the binary by a NUL, so it
// never matches itself.
#define ZQ_VERSION_MARKER_PREFIX "ZQ-FILEVERSION="
[[gnu::used]] const char kVersionMarker[] = ZQ_VERSION_MARKER_PREFIX ZQ_VERSION_TEXT;

bool isVersionChar(char c) { return (c >= '0' && c <= '9') || c == '.'; }

}  // namespace

std::string executablePath() {
  char buf[PATH_MAX + 1];
  const ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

std::string executableDir() {
  std::string path = executablePath();
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

std::string computerName() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return std::string();
  return fromNative(buf);
}

std::string productVersion() {
  return std::string(kVersionMarker + sizeof(ZQ_VERSION_MARKER_PREFIX) - 1);
}

std::string GetFileVersionText(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::string();
  // One read of the whole file: executables run to tens of megabytes in
  // debug builds, too many to copy a character at a time.
  std::string data(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  if (!in) return std::string();
  const std::string key = ZQ_VERSION_MARKER_PREFIX;
  for (std::size_t pos = data.find(key); pos != std::string::npos; pos = data.find(key, pos + 1)) {
    std::size_t end = pos + key.size();
    while (end < data.size() && isVersionChar(data[end])) ++end;
    if (end > pos + key.size() && end < data.size() && data[end] == '\0')
      return data.substr(pos + key.size(), end - pos - key.size());
  }
  return std::string();
}

std::string systemErrorText(int code) { return std::strerror(code); }

char pathSeparator() { return '/'; }

long raiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? LONG_MAX : static_cast<long>(limit.rlim_cur);
}

}  // namespace zq
