// orvex: the cash-register bridge service.

#include <cstdio>
#include <filesystem>
#include <memory>

#include "common/platform.h"
#include "serialport/com_device.h"
#include "service/cash_register_thread.h"
#include "service/command_line.h"
#include "service/global_thread.h"
#include "service/listener_thread.h"
#include "service/main_thread.h"
#include "service/service_host.h"

using namespace zq;
using namespace zq::service;

namespace {

std::string withSeparator(std::string dir) {
  // A separator is added only to a non-empty directory that doesn't already end in either slash;
  // an empty one stays empty.
  if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += pathSeparator();
  return dir;
}

std::string absoluteDir(const std::string& dir) {
  std::error_code ec;
  const auto abs = std::filesystem::absolute(std::filesystem::path(dir), ec);
  // If the path can't be made absolute, the given text is kept.
  return withSeparator(ec ? dir : abs.string());
}

}  // namespace

int main(int argc, char** argv) {
  // argv[0] is left out; only the arguments are parsed.
  const CommandLine cl = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (!cl.error.empty()) {
    std::fprintf(stderr, "orvex: %s\n\n%s", cl.error.c_str(), usageText("orvex").c_str());
    // Exit code 2 marks a wrong command line, and the unknown period below gets it too.
    return 2;
  }
  ServiceTiming timing;
  for (const auto& [name, ms] : cl.periods) {
    if (!setPeriod(timing, name, ms)) {
      std::fprintf(stderr, "orvex: unknown period \"%s\"\n", name.c_str());
      return 2;
    }
  }
  const ServiceIdentity identity;
  // A given base directory is made absolute against the current directory at start-up, with a
  // trailing separator.
  const std::string baseDir = cl.baseDir.empty() ? executableDir() : absoluteDir(cl.baseDir);
  InstallOptions install;
  install.silent = cl.silent;
  install.executable = cl.program.empty() ? executablePath() : cl.program;
  install.baseDir = baseDir;
  install.unitDir = cl.unitDir.empty() ? defaultUnitDir() : cl.unitDir;

  switch (cl.action) {
    case CommandLine::Action::Help:
      std::printf("%s", usageText("orvex").c_str());
      return 0;
    case CommandLine::Action::Version:
      std::printf("orvex %s\n", productVersion().c_str());
      return 0;
    case CommandLine::Action::Install:
      // Install and uninstall return their result at once; the service is not run.
      return installService(identity, install);
    case CommandLine::Action::Uninstall:
      return uninstallService(identity, install);
    case CommandLine::Action::Run:
      break;
  }

  raiseOpenFileLimit();
  // COMn opens <base>/ports/COMn where that entry exists.
  serialport::TComDevice::setBaseDirectory(baseDir);
  std::unique_ptr<TGlobalThread> supervisor;
  ServiceCallbacks callbacks;
  // Start builds the supervisor with factories: the main thread makes one TCashRegisterThread per
  // register, and the listener uses its default options.
  callbacks.start = [&] {
    SupervisorOptions options;
    options.baseDir = baseDir;
    options.timing = timing;
    options.makeMainThread = [](TGlobalThread& g) -> std::unique_ptr<Thread> {
      MainThreadOptions mainOptions;
      mainOptions.makeWorker = [](const TConnectionRec& rec,
                                  TGlobalThread& sup) -> std::unique_ptr<Thread> {
        return std::make_unique<TCashRegisterThread>(sup, rec);
      };
      return std::make_unique<TMainThread>(g, std::move(mainOptions));
    };
    options.makeListenerThread = [](TGlobalThread& g) -> std::unique_ptr<Thread> {
      return std::make_unique<TListenerThread>(g);
    };
    supervisor = std::make_unique<TGlobalThread>(std::move(options));
    supervisor->resume();
  };
  // Stop does nothing if start never ran; otherwise it terminates the supervisor and waits for it,
  // and the supervisor stops its own threads.
  callbacks.stop = [&] {
    if (!supervisor) return;
    supervisor->terminate();
    supervisor->waitFor();
  };
  // runService calls start and stop; its result becomes the exit code.
  return runService(identity, callbacks);
}
