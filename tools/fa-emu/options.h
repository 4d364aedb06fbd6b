#pragma once
// fa-emu's command line.

#include <string>
#include <vector>

#include "tools/fa-emu/faults.h"

namespace zq::faemu {

struct Options {
  std::string listen = "127.0.0.1";
  int port = 5555;  // first register's port; 0 = any free port
  int count = 1;
  bool tcp = true;
  std::string pty;    // symlink to the pty of register 0
  std::string state;  // state file (one register) or folder (several)
  std::string journal;
  int controlPort = -1;  // -1: no control interface; 0: any free port
  std::string controlListen = "127.0.0.1";
  int ffd = 105;
  bool fresh = false;
  bool noFn = false;
  std::string serial;
  std::vector<Fault> faults;
  bool help = false;
};

// Raises zq::Error with a message fit for the user.
Options parseOptions(const std::vector<std::string>& args);
std::string usageText();

}  // namespace zq::faemu
