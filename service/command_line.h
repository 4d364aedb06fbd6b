#pragma once
// The command line of orvex.

#include <string>
#include <utility>
#include <vector>

namespace zq::service {

struct CommandLine {
  enum class Action { Run, Install, Uninstall, Help, Version };
  Action action = Action::Run;
  bool silent = false;
  std::string baseDir;  // empty: the executable's directory
  std::string unitDir;  // empty: the platform's default
  std::string program;  // INSTALL: the program the service runs; empty: this one
  // --period NAME=MS, in order: periods shortened for tests and demos.
  std::vector<std::pair<std::string, long long>> periods;
  std::string error;  // non-empty: the command line is wrong
};

CommandLine parseCommandLine(const std::vector<std::string>& args);

std::string usageText(const std::string& program);

}  // namespace zq::service
