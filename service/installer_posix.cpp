#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "common/platform.h"
#include "service/installer.h"

extern char** environ;

namespace zq::service {

namespace {

// The command line split as Windows programs split theirs: blanks separate,
// double quotes group, backslashes before a quote escape it.
std::vector<std::string> splitCommandLine(const std::string& line) {
  std::vector<std::string> args;
  std::string current;
  bool inQuotes = false, any = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\\') {
      std::size_t n = 0;
      while (i < line.size() && line[i] == '\\') ++n, ++i;
      if (i < line.size() && line[i] == '"') {
        current.append(n / 2, '\\');
        if (n % 2) {
          current += '"';
        } else {
          inQuotes = !inQuotes;
        }
        any = true;
      } else {
        current.append(n, '\\');
        --i;
      }
    } else if (c == '"') {
      inQuotes = !inQuotes;
      any = true;
    } else if ((c == ' ' || c == '\t') && !inQuotes) {
      if (any || !current.empty()) args.push_back(current);
      current.clear();
      any = false;
    } else {
      current += c;
    }
  }
  if (any || !current.empty()) args.push_back(current);
  return args;
}

}  // namespace

bool startInstallerProcess(const std::string& commandLine, std::string& errorText) {
  std::vector<std::string> args = splitCommandLine(commandLine);
  if (args.empty()) {
    errorText = systemErrorText(ENOENT);
    return false;
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn gives the child no descriptors beyond those marked
  // inheritable; ours are all close-on-exec.
  const int rc = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  if (rc != 0) {
    errorText = systemErrorText(rc);
    return false;
  }
  // Not waited for by the caller; someone must still reap it.
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
  return true;
}

}  // namespace zq::service
