// fa-emu: Terminal-FA registers for tests, demos and integrators.
#include <csignal>
#include <cstdio>

#include "common/datetime.h"
#include "tools/fa-emu/emulator.h"

namespace {

// Lets the signal handler reach the emulator; it is set only between start() and the end of run().
zq::faemu::Emulator* running = nullptr;

void onSignal(int) {
  // Only stop() is called from the handler; the main thread leaves run() afterwards.
  if (running != nullptr) running->stop();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zq::faemu;
  Options options;
  try {
    options = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fa-emu: %s\n", e.what());
    // Exit code 2 means a bad command line, 1 means a failure while starting or running.
    return 2;
  }
  if (options.help) {
    std::fputs(usageText().c_str(), stdout);
    return 0;
  }
  try {
    Emulator emulator(options, [] { return zq::now(); });
    emulator.start([](const std::string& line) {
      std::printf("fa-emu: %s\n", line.c_str());
      std::fflush(stdout);
    });
    running = &emulator;
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    // With SIGPIPE ignored, a write to a peer that has gone returns an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    std::printf("fa-emu: ready\n");
    std::fflush(stdout);
    emulator.run();
    running = nullptr;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fa-emu: %s\n", e.what());
    return 1;
  }
  return 0;
}
