// fa-cli as a process against the fa-emu process.
#include <gtest/gtest.h>

#include "driver/frame.h"
#include "tests/tools/fa-emu/emu_process.h"

namespace zq::facli {
namespace {

using nlohmann::json;
using test::EmuProcess;
using test::ProcessResult;
using test::runProgram;

// Each run points fa-cli at the emulator's TCP port on loopback with a 2-second timeout, and the
// caller's words are put after these.
ProcessResult cli(const EmuProcess& emu, std::vector<std::string> args) {
  std::vector<std::string> all{FA_CLI_PATH, "--tcp", "127.0.0.1:" + std::to_string(emu.port()),
                               "--timeout", "2"};
  all.insert(all.end(), args.begin(), args.end());
  return runProgram(all);
}

// --json goes in front of the caller's words, so it comes before the command. The exit code is not
// checked here, and stdout must be valid JSON or json::parse throws.
json cliJson(const EmuProcess& emu, std::vector<std::string> args) {
  args.insert(args.begin(), "--json");
  const ProcessResult r = cli(emu, args);
  return json::parse(r.out);
}

TEST(FacliProcess, CommandsWithReadableAndJsonOutput) {
  EmuProcess emu({"--ffd", "1.2"});
  ProcessResult r = cli(emu, {"serial"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, emu.serial() + "\n");

  const json status = cliJson(emu, {"status"});
  EXPECT_EQ(status["ok"], true);
  EXPECT_EQ(status["ffd"], "1.2");
  EXPECT_EQ(status["serialNumber"], emu.serial());
  EXPECT_EQ(status["fiscalDrive"]["shiftOpen"], false);
  EXPECT_EQ(status["ofdSettings"]["30006"], 7777);
  EXPECT_TRUE(status.contains("oismSettings"));

  r = cli(emu, {"shift-open"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("Shift opened: shift 1"), std::string::npos) << r.out;

  // The total is 89.90·2 + 45.50·1 = 225.30. The emulator's archive keeps it in hundredths, 22530.
  // The second item's fourth field is 2, as in the VAT field of the options test.
  const json receipt =
      cliJson(emu, {"receipt", "--item", "Молоко 3,2%;89.90;2", "--item", "Хлеб;45.50;1;2",
                    "--electronic", "50", "--cashier", "Иванов"});
  EXPECT_EQ(receipt["ok"], true);
  EXPECT_EQ(receipt["fd"], 3);
  EXPECT_DOUBLE_EQ(receipt["total"].get<double>(), 225.30);
  const json state = emu.control({{"cmd", "state"}})["state"];
  EXPECT_EQ(state["archive"].back()["total"], 22530);

  r = cli(emu, {"set-clock", "2031-05-06 07:08"});
  EXPECT_EQ(r.exitCode, 0);
  // Only the first 16 characters are compared, to the minute, because the emulator's clock keeps
  // running after it is set.
  EXPECT_EQ(emu.control({{"cmd", "state"}})["now"].get<std::string>().substr(0, 16),
            "2031-05-06 07:08");

  const json raw = cliJson(emu, {"raw", "0x02"});
  // Command 0x02's answer is the serial number, which fa-cli prints as hex.
  EXPECT_EQ(raw["answer"], driver::hexDump(emu.serial()));
  // Data in several words, with blanks or without: the receipt's document
  // number as the register wants it, four bytes.
  const json document = cliJson(emu, {"raw", "0x30", "03 00", "0000"});
  EXPECT_EQ(document["ok"], true) << document.dump();
  r = cli(emu, {"raw", "0x30", "03 0G"});
  // A bad hex word is a failure of the command (exit 1), not a usage error (exit 2).
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("Bad hex text: 03 0G"), std::string::npos) << r.err;

  r = cli(emu, {"shift-close"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_FALSE(cliJson(emu, {"status"})["fiscalDrive"]["shiftOpen"]);
}

TEST(FacliProcess, FailuresGiveTheRegistersTextAndExitCodes) {
  EmuProcess emu({});
  // Nothing is open: the register refuses the cancel.
  ProcessResult r = cli(emu, {"cancel"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("Данная команда требует другого состояния ФН"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("register error code 2"), std::string::npos);

  // In JSON mode the failure still goes to stdout as an object, with ok false and the register's
  // error code.
  r = cli(emu, {"--json", "cancel"});
  EXPECT_EQ(r.exitCode, 1);
  const json j = json::parse(r.out);
  EXPECT_EQ(j["ok"], false);
  EXPECT_EQ(j["lastError"], 2);

  // The emulator spoils the checksum of the next answer to 0x02, so the serial query fails with
  // the checksum text.
  emu.control({{"cmd", "fault"}, {"command", "0x02"}, {"kind", "badcrc"}});
  r = cli(emu, {"serial"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("Некорректная контрольная сумма."), std::string::npos) << r.err;

  // An unknown command, an item price that is not a number, and an unsupported --ffd value are all
  // mistakes on the command line. Each gives exit code 2 and an error line prefixed "fa-cli: ".
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"bogus"},
                                              {"receipt", "--item", "x;y;1"},
                                              {"--ffd", "2", "serial"}}) {
    r = cli(emu, bad);
    EXPECT_EQ(r.exitCode, 2) << bad[0];
    EXPECT_NE(r.err.find("fa-cli: "), std::string::npos);
  }
  // --help needs no --tcp or --com and no emulator.
  r = runProgram({FA_CLI_PATH, "--help"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("Usage: fa-cli"), std::string::npos);
}

TEST(FacliProcess, SerialPortThroughAPty) {
  test::ScratchDir dir;
  EmuProcess emu({"--pty", dir.base() + "/ports/COM4"});
  const ProcessResult r =
      runProgram({FA_CLI_PATH, "--com", "COM4", "--base", dir.base(), "--json", "status"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const json j = json::parse(r.out);
  EXPECT_EQ(j["ffd"], "1.05");  // the probe was refused, the base driver took over
  EXPECT_EQ(j["serialNumber"], emu.serial());
}

}  // namespace
}  // namespace zq::facli
