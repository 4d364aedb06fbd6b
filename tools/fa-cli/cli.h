#pragma once
// fa-cli: a technician's command line for one Terminal-FA register, over the
// service's own driver.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace zq::driver {
class TTerminalFA;
}

namespace zq::facli {

struct Item {
  std::string name;  // CP1251
  double price = 0;
  double quantity = 1;
  int vat = 6;
  std::string code;
};

struct CliOptions {
  std::string host;
  int tcpPort = 0;
  int comPort = 0;
  std::string base;
  bool json = false;
  std::string ffd = "auto";  // auto, 1.05, 1.2
  int timeoutSeconds = 0;    // 0: the driver's own answer time-outs
  std::string command;
  std::vector<std::string> args;  // CP1251
  // receipt
  std::vector<Item> items;
  double electronic = 0;
  int taxation = -1;  // -1: the first registered system
  int closeType = 1;
  std::string cashier;
  std::string address;
  bool help = false;
};

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // the register or the link failed
inline constexpr int kExitUsage = 2;

// Arguments as given on the command line (native encoding). Raises zq::Error.
CliOptions parseCli(const std::vector<std::string>& args);
std::string cliUsage();

// "NAME;PRICE;QTY[;VAT[;CODE]]"
Item parseItem(const std::string& text);

// Runs the command on a connected driver; the result as JSON (texts UTF-8).
nlohmann::json runCommand(driver::TTerminalFA& d, const CliOptions& o);
// The same result for people.
std::string humanText(const std::string& command, const nlohmann::json& result);

}  // namespace zq::facli
