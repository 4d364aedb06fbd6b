// fa-cli: talks to one register through the service's driver.
#include <cstdio>
#include <memory>

#include "common/error.h"
#include "common/text.h"
#include "driver/error_codes.h"
#include "driver/terminal_fa.h"
#include "driver/terminal_fa_1_2.h"
#include "serialport/com_device.h"
#include "tools/fa-cli/cli.h"

namespace {

using zq::driver::TTerminalFA;
using zq::driver::TTerminalFA_1_2;
using namespace zq::facli;

// Builds a driver of type D from the COM port, TCP port and host. A positive time-out replaces all
// four answer time-outs with one value: 5 seconds gives 5000 ms each. Zero or less keeps the
// driver's own time-outs.
template <class D>
std::unique_ptr<D> make(const CliOptions& o) {
  auto d = std::make_unique<D>(o.comPort, static_cast<unsigned>(o.tcpPort), o.host);
  if (o.timeoutSeconds > 0) {
    zq::driver::TAnswerTimeouts t;
    t.normalMs = t.documentMs = t.serviceMs = t.shiftOpeningMs = o.timeoutSeconds * 1000;
    d->setAnswerTimeouts(t);
  }
  return d;
}

// As the service does: the FFD 1.2 driver first, the base driver when the
// register does not know the probe or answers 1.
std::unique_ptr<TTerminalFA> connect(const CliOptions& o) {
  if (o.ffd == "1.05") return make<TTerminalFA>(o);
  auto d = make<TTerminalFA_1_2>(o);
  if (o.ffd == "1.2") return d;
  // With "auto", the probe decides. Any answer other than 1 keeps the FFD 1.2 driver. An
  // unknown-command error falls through to the base driver. Any other device error propagates to
  // main and ends as a failure.
  try {
    if (d->probeFfd12() != 1) return d;
  } catch (const zq::driver::TDeviceError& e) {
    if (e.code() != zq::driver::err::kUnknownCommand) throw;
  }
  d.reset();  // frees the serial port for the next driver
  return make<TTerminalFA>(o);
}

// Turns UTF-8 text into CP1251 and then into the native encoding before writing it to the given
// stream.
void print(const std::string& utf8, std::FILE* to) {
  const std::string text = zq::toNative(zq::utf8ToCp1251(utf8));
  std::fputs(text.c_str(), to);
}

}  // namespace

int main(int argc, char** argv) {
  CliOptions o;
  try {
    // argv[0] is skipped. Any parse error ends with exit code 2 before a connection is tried.
    o = parseCli(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fa-cli: %s\n", zq::toNative(e.what()).c_str());
    return kExitUsage;
  }
  if (o.help) {
    std::fputs(cliUsage().c_str(), stdout);
    return kExitOk;
  }
  // An empty base falls back to the current directory. It is set before connect, so every driver
  // made there sees it.
  zq::serialport::TComDevice::setBaseDirectory(o.base.empty() ? "." : o.base);
  // Declared outside the try so the catch can still report the register's last error and command
  // when connect succeeded but a later step threw.
  std::unique_ptr<TTerminalFA> d;
  try {
    d = connect(o);
    nlohmann::json result = runCommand(*d, o);
    if (o.json) {
      // "ok" is added only here on success. The failure object carries "ok": false and the error
      // text instead.
      result["ok"] = true;
      std::printf("%s\n", result.dump(2).c_str());
    } else {
      print(humanText(o.command, result), stdout);
    }
    return kExitOk;
  } catch (const std::exception& e) {
    // Driver texts are CP1251; the terminal gets its own encoding.
    const std::string message = zq::cp1251ToUtf8(e.what());
    if (o.json) {
      nlohmann::json j{{"ok", false}, {"error", message}};
      if (d) {
        j["lastError"] = d->lastError();
        j["lastCommand"] = d->lastCommandText();
      }
      std::printf("%s\n", j.dump(2).c_str());
    } else {
      print("fa-cli: " + message + "\n", stderr);
      // The register's code is printed only when it is non-zero, so link failures show just the
      // message.
      if (d && d->lastError() != 0)
        std::fprintf(stderr, "fa-cli: register error code %d\n", d->lastError());
    }
    return kExitFailed;
  }
}
