/*
 * Turns fa-cli's argument list into CliOptions, runs one command on an opened Terminal-FA driver
 * and renders the JSON result as text for a person. parseCli checks the options and the command
 * name, runCommand sends the command's driver calls and builds a json object, and humanText reads
 * back the keys runCommand wrote for that command. Register texts are turned from CP1251 to UTF-8
 * before they go into JSON. Command-line texts pass through fromNative on the way in.
 */
#include "tools/fa-cli/cli.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "common/arguments.h"
#include "common/datetime.h"
#include "common/error.h"
#include "common/hex.h"
#include "common/numbers.h"
#include "common/text.h"
#include "driver/frame.h"
#include "driver/terminal_fa.h"
#include "driver/terminal_fa_1_2.h"

namespace zq::facli {

using nlohmann::json;

namespace {

// Caps seconds so that seconds times 1000 still fits in an int: 2147483647 / 1000 gives 2147483.
constexpr long long kMaxTimeoutSeconds = std::numeric_limits<int>::max() / 1000;

// Takes decimal or hex, as parseInteger allows. Text it refuses raises an error that names the
// option.
int intArg(const std::string& option, const std::string& text) {
  const auto v = parseInteger<int>(text, IntegerText::decimalOrHex);
  if (!v) throw Error(option + ": '" + text + "' is not a number");
  return *v;
}

// A comma counts as the decimal point, so "12,50" gives 12.5. The whole text must be read as a
// number, and the number must not be negative; empty text is refused outright.
double amountArg(const std::string& option, const std::string& text) {
  std::string t = text;
  std::replace(t.begin(), t.end(), ',', '.');
  char* end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  if (t.empty() || end != t.c_str() + t.size() || v < 0)
    throw Error(option + ": '" + text + "' is not an amount");
  return v;
}

// A zero or negative time means none and gives an empty string. Otherwise the time is shown to the
// minute, and seconds are dropped.
std::string timeText(TDateTime t) {
  if (t <= 0) return "";
  const DateTimeParts p = decodeDateTime(t);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", p.year, p.month, p.day, p.hour,
                p.minute);
  return text;
}

// Texts the register answers with: as the service takes them (CP1251).
std::string text(const std::string& cp1251) { return cp1251ToUtf8(cp1251); }

// Setting texts come back in the register's own code page, as they were sent.
std::string oemText(const std::string& oem) { return cp1251ToUtf8(fromOem(oem)); }

json shiftJson(const driver::TDocResult& r) {
  return json{{"shift", r.number}, {"fd", r.fd}, {"fp", r.fp}};
}

// Empty text or "now" takes the current time. Otherwise five numbers are needed, and
// tryEncodeDateTime refuses a date or time that does not exist, such as month 13.
TDateTime parseClock(const std::string& text) {
  if (text.empty() || text == "now") return now();
  DateTimeParts p;
  if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d", &p.year, &p.month, &p.day, &p.hour, &p.minute) !=
      5)
    throw Error("set-clock: expected \"YYYY-MM-DD HH:MM\" or now, got '" + text + "'");
  TDateTime t = 0;
  if (!tryEncodeDateTime(p, t)) throw Error("set-clock: no such date or time '" + text + "'");
  return t;
}

// Queries the register group by group. "ffd" is chosen by whether the driver is the 1.2 subclass,
// and only that subclass adds "oismSettings". The texts of the network and OFD settings go through
// oemText; the other texts go through text.
json statusJson(driver::TTerminalFA& d) {
  json j;
  j["serialNumber"] = text(d.getSerialNumber());
  j["texts"] = {{"03", text(d.getText03())},
                {"04", text(d.getText04())},
                {"0B", text(d.getText0B())},
                {"06", text(d.getFnText06())}};
  const auto* v12 = dynamic_cast<driver::TTerminalFA_1_2*>(&d);
  j["ffd"] = v12 ? "1.2" : "1.05";
  const auto fn = d.getFnStatus();
  const auto dates = d.getFnDateInfo();
  j["fiscalDrive"] = {{"number", text(fn.fnNumber)},
                      {"phase", fn.phase},
                      {"currentDocument", fn.curDocType},
                      {"documentHasData", fn.hasDocData},
                      {"shiftOpen", fn.shiftIsOpen},
                      {"warningFlags", fn.warningFlags},
                      {"lastDocument", fn.lastFdNumber},
                      {"lastDocumentTime", timeText(fn.lastDocDateTime)},
                      {"validUntil", timeText(dates.date)},
                      {"count1", dates.count1},
                      {"count2", dates.count2}};
  const auto reg = d.getRegParams();
  j["registration"] = {{"rnm", text(reg.rnm)},
                       {"inn", text(reg.inn)},
                       {"taxationCodes", reg.taxationCodes},
                       {"workModes", reg.workModes},
                       {"extendedFlags", reg.extendedFlags}};
  const auto ofd = d.getOfdExchangeStatus();
  j["ofdExchange"] = {{"status", ofd.status},
                      {"readingState", ofd.readingState},
                      {"waitingMessages", ofd.messageCount},
                      {"firstWaitingDocument", ofd.firstDocNumber},
                      {"firstWaitingTime", timeText(ofd.firstDocDateTime)}};
  const auto net = d.getTcpIpParams();
  j["network"] = {{"30001", net.tag30001},
                  {"30002", oemText(net.tag30002)},
                  {"30003", oemText(net.tag30003)},
                  {"30004", oemText(net.tag30004)}};
  const auto os = d.getOfdSettings();
  j["ofdSettings"] = {{"30040", oemText(os.tag30040)},
                      {"30005", oemText(os.tag30005)},
                      {"30006", os.tag30006},
                      {"30009", os.tag30009}};
  const auto opt = d.getDeviceOption();
  j["deviceOption"] = {{"30030", opt.tag30030}, {"30032", opt.tag30032}};
  if (v12) {
    // The const here comes only from v12's declaration; the object is d itself, which is not
    // const.
    const auto oism = const_cast<driver::TTerminalFA_1_2*>(v12)->getOismSettings();
    j["oismSettings"] = {
        {"30050", oemText(oism.tag30050)}, {"30051", oism.tag30051}, {"30052", oism.tag30052}};
  }
  return j;
}

// Makes one receipt: open, add each item, send the totals, then close. The cash part is the
// receipt total minus the electronic sum, and the result gives the total in whole units from
// kopecks / 100.
json receipt(driver::TTerminalFA& d, const CliOptions& o) {
  if (o.items.empty()) throw Error("receipt: give at least one --item \"NAME;PRICE;QTY\"");
  const auto reg = d.getRegParams();
  int taxation = o.taxation;
  // With no --taxation, takes the lowest of the first eight bits set in the registered codes. For
  // codes 0x0C, bits 1 and 2 are clear, so 4 is chosen. With none of those bits set, it falls back
  // to 1.
  if (taxation < 0) {
    taxation = 1;
    while (taxation < 0x100 && (reg.taxationCodes & taxation) == 0) taxation <<= 1;
    if (taxation >= 0x100) taxation = 1;
  }
  d.openCheck();
  for (const auto& i : o.items)
    d.addItem(i.name, static_cast<std::uint8_t>(i.vat), i.price, i.quantity, 4, 1, 0, "", "", "",
              i.code);
  if (reg.extendedFlags != 0) d.resetAgentFlag();
  const driver::Extended total = d.getReceiptTotal();
  d.sendCheckTotals(static_cast<std::uint8_t>(taxation), o.cashier, total - o.electronic,
                    o.electronic, 0, 0, 0, "", "");
  if (!o.address.empty()) d.setSettlementPlace(o.address, "", "");
  const auto r = d.closeCheck(static_cast<std::uint8_t>(o.closeType), "");
  return json{{"fd", r.fd},
              {"fp", r.fp},
              {"time", timeText(r.dt)},
              {"numberInShift", r.checkNumberInShift},
              {"total", static_cast<double>(driver::kopecks(total)) / 100}};
}

}  // namespace

// Splits on every ';' and keeps empty pieces, so "A;1;2;;X" gives five parts: an empty VAT keeps
// the default, and the code is "X". There must be 3 to 5 parts with a non-empty name, so a name
// cannot contain ';'.
Item parseItem(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const auto semi = text.find(';', start);
    // On the last piece semi is npos, and the huge length makes substr take the rest of the text.
    parts.push_back(text.substr(start, semi - start));
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  if (parts.size() < 3 || parts.size() > 5 || parts[0].empty())
    throw Error("--item: expected \"NAME;PRICE;QTY[;VAT[;CODE]]\", got '" + text + "'");
  Item i;
  i.name = parts[0];
  i.price = amountArg("--item price", parts[1]);
  i.quantity = amountArg("--item quantity", parts[2]);
  if (parts.size() > 3 && !parts[3].empty()) i.vat = intArg("--item VAT", parts[3]);
  if (parts.size() > 4) i.code = parts[4];
  return i;
}

std::string cliUsage() {
  return R"(Usage: fa-cli (--tcp HOST:PORT | --com COMn [--base DIR]) [options] COMMAND [ARGS]
A technician's command line for one Terminal-FA register.

Commands:
  serial                      the register's serial number
  status                      fiscal drive, registration, OFD exchange, network,
                              OFD, device and OISM settings
  shift-open                  open a shift
  shift-close                 close the shift
  cancel                      cancel the open document
  set-clock [now|"YYYY-MM-DD HH:MM"]   set the register's clock (default: now)
  receipt --item "NAME;PRICE;QTY[;VAT[;CODE]]" ...   a receipt paid in cash
          [--electronic SUM] [--taxation N] [--cashier NAME] [--address TEXT]
          [--close-type N]    (VAT default 6, no VAT; CODE: product or marking code)
  raw CODE [HEX...]           send a command with hex data, show the answer in hex

Options:
  --tcp HOST:PORT   the register on the network
  --com COMn        the register on a serial port (POSIX: <base>/ports/COMn or /dev/ttyS(n-1))
  --base DIR        base folder for the serial port names (default: current folder)
  --ffd auto|1.05|1.2   driver to use (auto: probe as the service does)
  --timeout SEC     answer time-out for every command
  --json            print the result as JSON
  --help            this text
Exit codes: 0 done, 1 the register or the link failed, 2 wrong usage.
)";
}

// Options may come in any order around the command. The first free word is the command and later
// ones are its arguments. Once the command is raw, words starting with '-' are kept as arguments,
// so raw data may begin with '-'. A lone "-" is always a free word.
CliOptions parseCli(const std::vector<std::string>& args) {
  CliOptions o;
  ArgumentCursor a(args);
  // Texts are taken into the system's code page; a path stays as it is.
  auto value = [&a] { return fromNative(a.value()); };
  while (a.next()) {
    if (a.is("--help", "-h")) {
      o.help = true;
    } else if (a.is("--tcp")) {
      const std::string v = value();
      // Splits at the last colon, so only the text after it is the port. A colon at position 0
      // would leave the host empty.
      const auto colon = v.rfind(':');
      if (colon == std::string::npos || colon == 0) throw Error("--tcp: expected HOST:PORT");
      o.host = v.substr(0, colon);
      o.tcpPort = intArg("--tcp port", v.substr(colon + 1));
      if (o.tcpPort <= 0 || o.tcpPort > 65535) throw Error("--tcp: port out of range");
    } else if (a.is("--com")) {
      // "com3", "COM3" and "3" all give port 3.
      std::string v = upperCase(value());
      if (v.rfind("COM", 0) == 0) v = v.substr(3);
      o.comPort = intArg("--com", v);
      if (o.comPort <= 0) throw Error("--com: expected COMn with n from 1");
    } else if (a.is("--base")) {
      o.base = a.value();
    } else if (a.is("--json")) {
      o.json = true;
    } else if (a.is("--ffd")) {
      o.ffd = value();
      if (o.ffd != "auto" && o.ffd != "1.05" && o.ffd != "1.2")
        throw Error("--ffd: auto, 1.05 or 1.2");
    } else if (a.is("--timeout")) {
      // Seconds as milliseconds must fit the driver's time-outs.
      o.timeoutSeconds = static_cast<int>(a.intValue(0, kMaxTimeoutSeconds));
    } else if (a.is("--item")) {
      o.items.push_back(parseItem(value()));
    } else if (a.is("--electronic")) {
      o.electronic = amountArg("--electronic", value());
    } else if (a.is("--taxation")) {
      o.taxation = static_cast<int>(a.intValue(0, 255));
    } else if (a.is("--close-type")) {
      o.closeType = static_cast<int>(a.intValue(0, 255));
    } else if (a.is("--cashier")) {
      o.cashier = value();
    } else if (a.is("--address")) {
      o.address = value();
    } else if (a.current().size() > 1 && a.current()[0] == '-' && o.command != "raw") {
      a.unknown();
    } else if (o.command.empty()) {
      o.command = a.current();
    } else {
      o.args.push_back(fromNative(a.current()));
    }
  }
  // --help returns before the command and link checks, so it works without --tcp or --com.
  if (o.help) return o;
  if (o.command.empty()) throw Error("no command given (see --help)");
  static const char* kCommands[] = {"serial", "status",    "shift-open", "shift-close",
                                    "cancel", "set-clock", "receipt",    "raw"};
  if (std::find(std::begin(kCommands), std::end(kCommands), o.command) == std::end(kCommands))
    throw Error("unknown command '" + o.command + "' (see --help)");
  if (o.host.empty() && o.comPort == 0) throw Error("give --tcp HOST:PORT or --com COMn");
  if (!o.host.empty() && o.comPort != 0) throw Error("give either --tcp or --com, not both");
  if (o.command == "raw" && o.args.empty()) throw Error("raw: give the command code");
  return o;
}

// Only the eight command names allowed by parseCli reach here, so anything that is not matched
// above is raw, and parseCli has made sure raw has its code in o.args[0].
json runCommand(driver::TTerminalFA& d, const CliOptions& o) {
  const std::string& c = o.command;
  if (c == "serial") return json{{"serialNumber", text(d.getSerialNumber())}};
  if (c == "status") return statusJson(d);
  if (c == "shift-open") {
    // Each shift command first calls the matching start step, then opens or closes the shift and
    // reports it.
    d.startShiftOpening(false);
    return shiftJson(d.openShift());
  }
  if (c == "shift-close") {
    d.startShiftClosing(false);
    return shiftJson(d.closeShift());
  }
  if (c == "cancel") {
    d.cancelCurrentDocument();
    return json{{"cancelled", true}};
  }
  if (c == "set-clock") {
    const TDateTime t = parseClock(o.args.empty() ? "" : o.args[0]);
    d.setDateTime(t);
    return json{{"clock", timeText(t)}};
  }
  if (c == "receipt") return receipt(d, o);
  // raw
  const int code = intArg("raw code", o.args[0]);
  if (code < 0 || code > 255) throw Error("raw: the command code is one byte");
  // Data as one word or several, blanks allowed: "01 0A", "010A", 01 0A.
  std::string hex, digits;
  // The words after the code are joined before the blanks are dropped. The two words "01" and "0A"
  // thus give the same digits, "010A", as the single word "01 0A".
  for (std::size_t i = 1; i < o.args.size(); ++i) hex += o.args[i];
  for (const char ch : hex)
    if (ch != ' ') digits += ch;
  const auto data = parseHex(digits);
  if (!data) throw Error("Bad hex text: " + hex);
  d.sendCommand(static_cast<std::uint8_t>(code), *data);
  // Waits 20 seconds for the answer when --timeout is absent or 0.
  const int timeout = o.timeoutSeconds > 0 ? o.timeoutSeconds : 20;
  const std::string answer = d.readAnswer(timeout);
  return json{{"command", code}, {"answer", driver::hexDump(answer)}};
}

// String values are printed bare and others as JSON text, so numbers and booleans show as written.
// For status, a group that is absent, such as oismSettings from a 1.05 driver, is skipped.
std::string humanText(const std::string& command, const json& r) {
  std::string out;
  auto line = [&out](const std::string& label, const json& v) {
    out += label + ": " + (v.is_string() ? v.get<std::string>() : v.dump()) + "\n";
  };
  if (command == "status") {
    line("Serial number", r["serialNumber"]);
    line("Model", r["texts"]["04"]);
    line("Firmware (03)", r["texts"]["03"]);
    line("Text 0B", r["texts"]["0B"]);
    line("Fiscal drive firmware (06)", r["texts"]["06"]);
    line("FFD", r["ffd"]);
    const json& fn = r["fiscalDrive"];
    out += "Fiscal drive\n";
    line("  number", fn["number"]);
    line("  phase", fn["phase"]);
    line("  shift", fn["shiftOpen"].get<bool>() ? "open" : "closed");
    line("  open document", fn["currentDocument"]);
    line("  warning flags", fn["warningFlags"]);
    line("  last document", fn["lastDocument"]);
    line("  last document time", fn["lastDocumentTime"]);
    line("  valid until", fn["validUntil"]);
    out += "Registration\n";
    for (const char* k : {"rnm", "inn", "taxationCodes", "workModes", "extendedFlags"})
      line(std::string("  ") + k, r["registration"][k]);
    out += "OFD exchange\n";
    for (const auto& [k, v] : r["ofdExchange"].items()) line("  " + k, v);
    for (const char* group : {"network", "ofdSettings", "deviceOption", "oismSettings"}) {
      if (!r.contains(group)) continue;
      out += std::string(group) + "\n";
      for (const auto& [k, v] : r[group].items()) line("  tag " + k, v);
    }
    return out;
  }
  if (command == "serial") return r["serialNumber"].get<std::string>() + "\n";
  if (command == "raw") return r["answer"].get<std::string>() + "\n";
  if (command == "cancel") return "Document cancelled.\n";
  if (command == "set-clock") return "Clock set to " + r["clock"].get<std::string>() + ".\n";
  if (command == "shift-open" || command == "shift-close") {
    out = std::string(command == "shift-open" ? "Shift opened" : "Shift closed") + ": shift " +
          r["shift"].dump() + ", document " + r["fd"].dump() + ", fiscal sign " + r["fp"].dump() +
          "\n";
    return out;
  }
  // receipt
  char total[32];
  // Shows two decimals, so 12.5 prints as 12.50.
  std::snprintf(total, sizeof total, "%.2f", r["total"].get<double>());
  return "Receipt " + r["numberInShift"].dump() + " made: document " + r["fd"].dump() +
         ", fiscal sign " + r["fp"].dump() + ", " + r["time"].get<std::string>() + ", total " +
         total + "\n";
}

}  // namespace zq::facli
