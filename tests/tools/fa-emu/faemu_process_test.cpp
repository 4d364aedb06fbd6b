// The real driver against the real fa-emu process, over TCP and over a pty.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>

#include "common/error.h"
#include "common/text.h"
#include "driver/error_texts.h"
#include "driver/frame.h"
#include "driver/messages.h"
#include "driver/terminal_fa.h"
#include "driver/terminal_fa_1_2.h"
#include "serialport/com_device.h"
#include "tests/tools/fa-emu/emu_process.h"
#include "tests/tools/fa-emu/marking_codes.h"

namespace zq::faemu {
namespace {

using driver::TTerminalFA;
using driver::TTerminalFA_1_2;
using nlohmann::json;
using test::EmuProcess;
using test::readJournal;
using test::ScratchDir;

// Short answer time-outs: a withheld answer costs a second, not ten.
template <class D>
std::unique_ptr<D> tcpDriver(const EmuProcess& emu, int reg = 0) {
  // The TCP port and host go in the second and third arguments, with 0 first. The pty tests
  // instead pass a COM number, port 0 and an empty host.
  auto d = std::make_unique<D>(0, emu.port(reg), "127.0.0.1");
  driver::TAnswerTimeouts t;
  // All four kinds of answer time-out are set to 1500 ms. So the 2500 ms delay fault below exceeds
  // the time-out, and the 300 ms delay does not.
  t.normalMs = t.documentMs = t.serviceMs = t.shiftOpeningMs = 1500;
  d->setAnswerTimeouts(t);
  return d;
}

// Returns what() of any std::exception. "(no error)" makes a call that unexpectedly succeeds show
// up as a wrong message. Exceptions not derived from std::exception pass through.
std::string errorMessage(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// A shift is opened in two steps: start, then open.
void openShift(TTerminalFA& d) {
  d.startShiftOpening(false);
  d.openShift();
}

// The journal names commands by hex text, such as "0x2B", and marks each entry's direction in
// "dir".
std::vector<json> commandsIn(const std::vector<json>& journal, const std::string& code) {
  std::vector<json> out;
  for (const auto& j : journal)
    if (j["dir"] == "command" && j["code"] == code) out.push_back(j);
  return out;
}

TEST(FaemuProcess, Ffd105ReceiptOverTcp) {
  ScratchDir dir;
  EmuProcess emu({"--journal", dir.file("journal.log")});
  auto probe = tcpDriver<TTerminalFA_1_2>(emu);
  // An FFD 1.05 register does not know the probe: the worker falls back.
  EXPECT_EQ(errorMessage([&] { probe->probeFfd12(); }), ru("Неизвестная команда"));
  EXPECT_EQ(probe->lastError(), 38);

  auto d = tcpDriver<TTerminalFA>(emu);
  EXPECT_EQ(d->getSerialNumber(), emu.serial());
  EXPECT_EQ(d->getText04(), "Terminal-FA");
  const auto reg = d->getRegParams();
  EXPECT_FALSE(reg.rnm.empty());
  openShift(*d);
  d->openCheck();
  d->addItem(ru("Молоко 3,2%"), 1, 89.9L, 2, 4, 1, 0, "", "", "", "");
  d->addItem(ru("Хлеб"), 2, 45.5L, 1, 4, 1, 2, ru("ООО Пекарня"), "+74951234567", "7701234567",
             "4606203086627");
  // The 225.30 total is split into two payment amounts, 125.30 and 100.
  d->sendCheckTotals(1, ru("Иванов И.И."), d->getReceiptTotal() - 100, 100, 0, 0, 0, "500100732259",
                     "buyer@example.com");
  d->setSettlementPlace(ru("Москва, ул. Тверская, 1"), "", "");
  const auto r = d->closeCheck(1, "");
  EXPECT_EQ(r.checkNumberInShift, 1);
  EXPECT_EQ(r.fd, 3u);

  const auto st = d->getFnStatus();
  EXPECT_EQ(st.lastFdNumber, r.fd);
  EXPECT_TRUE(st.shiftIsOpen);
  EXPECT_EQ(st.curDocType, 0);
  driver::TCheckResult doc;
  // Reading the document back must give the same fiscal sign and time as the close.
  d->getDocument(r.fd, doc);
  EXPECT_EQ(doc.fp, r.fp);
  EXPECT_DOUBLE_EQ(doc.dt, r.dt);

  // The journal shows what the driver sent, decoded.
  const auto items = commandsIn(readJournal(dir.file("journal.log")), "0x2B");
  ASSERT_EQ(items.size(), 2u);
  // For the second 0x2B, the item's tags are nested inside the first TLV.
  const json& second = items[1]["tlv"][0]["tlv"];
  EXPECT_EQ(second[0]["value"], "Хлеб");
  bool sawProductCode = false;
  for (const auto& t : second)
    if (t["tag"] == 1162) sawProductCode = t["value"] == "490E043077194723";
  EXPECT_TRUE(sawProductCode);
  EXPECT_EQ(emu.control({{"cmd", "state"}})["state"]["archive"].back()["total"], 22530);
}

TEST(FaemuProcess, Ffd12MarkedReceiptOverAPty) {
  ScratchDir dir;
  const std::string base = dir.base();
  EmuProcess emu({"--ffd", "1.2", "--pty", base + "/ports/COM7", "--journal", dir.file("j.log")});
  // With the base folder set, the driver's COM 7 opens the pty the emulator made at
  // base/ports/COM7.
  serialport::TComDevice::setBaseDirectory(base);
  auto d = std::make_unique<TTerminalFA_1_2>(7, 0, "");
  // This probe answers 2 on an FFD 1.2 register, where the 1.05 register refused it.
  EXPECT_EQ(d->probeFfd12(), 2);
  EXPECT_EQ(d->getSerialNumber(), emu.serial());
  openShift(*d);
  d->openCheck();
  d->addItem(ru("Сигареты"), 1, 150, 1, 4, 1, 0, "", "", "", kGoodCode);
  d->addItem(ru("Спички"), 1, 5, 2, 4, 1, 0, "", "", "", "");
  d->sendCheckTotals(1, "", 10, 150, 0, 0, 0, "", "");
  d->setSettlementPlace("addr", "", "");
  const auto r = d->closeCheck(1, "");
  EXPECT_EQ(r.fd, 3u);

  const auto journal = readJournal(dir.file("j.log"));
  const auto marked = commandsIn(journal, "0x97");
  // Only the marked item sends 0x97, and its marking code travels in tag 2000.
  ASSERT_EQ(marked.size(), 1u);
  bool sawCode = false;
  for (const auto& t : marked[0]["tlv"])
    if (t["tag"] == 2000) sawCode = t["value"] == kGoodCode;
  EXPECT_TRUE(sawCode);
  EXPECT_EQ(commandsIn(journal, "0x96").size(), 1u);
  // The marking check start gets no answer, so none waits in front of 0x91's.
  for (const auto& j : journal)
    if (j["dir"] == "answer" && j["code"] == "0x95") {
      EXPECT_EQ(j["sent"], false);
    }

  // A code without its verification parts is refused before the item is sent.
  d->openCheck();
  EXPECT_EQ(errorMessage([&] {
              d->addItem("x", 1, 10, 1, 4, 1, 0, "", "", "",
                         "0104600439931256"
                         "21ABCDEFGHIJKLM");
            }),
            ru("КМ не был проверен в ФН (Проверка невозможна, так как отсутствуют идентификаторы "
               "применения GS1 91 и / или 92 или их формат неверный)"));
  // Cancelling leaves no open document behind.
  d->cancelCurrentDocument();
}

TEST(FaemuProcess, FaultsOnTheSerialLine) {
  ScratchDir dir;
  EmuProcess emu({"--pty", dir.base() + "/ports/COM8"});
  serialport::TComDevice::setBaseDirectory(dir.base());
  TTerminalFA d(8, 0, "");
  driver::TAnswerTimeouts t;
  t.normalMs = t.documentMs = t.serviceMs = t.shiftOpeningMs = 1500;
  d.setAnswerTimeouts(t);
  openShift(d);
  d.openCheck();
  d.addItem("x", 1, 10, 1, 4, 1, 0, "", "", "", "");
  d.sendCheckTotals(1, "", 10, 0, 0, 0, 0, "", "");
  // Only this close answer is withheld. The register still carries out the close.
  emu.control({{"cmd", "fault"}, {"command", "0x24"}, {"kind", "noanswer"}});
  EXPECT_EQ(errorMessage([&] { d.closeCheck(1, ""); }), std::string(serialport::kTimeout));
  // After a time-out the driver's link is reset before the next command.
  d.resetLink();
  const auto st = d.getFnStatus();
  EXPECT_EQ(st.curDocType, 0);
  // No document is open, and the last document is 3, so the receipt was made even though its
  // answer was lost.
  EXPECT_EQ(st.lastFdNumber, 3u);

  // A broken answer is read whole, so the next command finds a clean line.
  emu.control({{"cmd", "fault"}, {"command", "0x02"}, {"kind", "badcrc"}});
  EXPECT_EQ(errorMessage([&] { d.getSerialNumber(); }), ru(driver::msg::kBadCrc));
  EXPECT_EQ(d.getSerialNumber(), emu.serial());
  emu.control({{"cmd", "fault"}, {"command", "0x02"}, {"kind", "drop"}});
  // Dropping the answer is a time-out on the serial line too. The fault happens once, so the retry
  // succeeds.
  EXPECT_EQ(errorMessage([&] { d.getSerialNumber(); }), std::string(serialport::kTimeout));
  EXPECT_EQ(d.getSerialNumber(), emu.serial());
}

TEST(FaemuProcess, CorrectionChecksOfBothFormats) {
  {
    // Each block has its own emulator, which is stopped when the block ends.
    EmuProcess emu({});
    auto d = tcpDriver<TTerminalFA>(emu);
    openShift(*d);
    d->openCorrectionCheck();
    driver::TCorrectionData c;
    c.cashier = ru("Иванов");
    c.correctionType = 1;
    c.taxation = 1;
    c.cash = 120;
    c.vat20 = 20;
    c.description = ru("Предписание");
    c.basisDate = encodeDateTime({2026, 3, 1, 13, 0, 0});
    c.basisNumber = "17";
    // In FFD 1.05 the correction's sums and basis go in one call, with no items. The archive
    // records the document as type 31.
    d->sendCorrectionData(c);
    d->setCorrectionPlace("", ru("Москва"), ru("Зал"));
    const auto r = d->closeCorrectionCheck(1);
    EXPECT_EQ(r.fd, 3u);
    EXPECT_EQ(r.number, 1);
    EXPECT_EQ(emu.control({{"cmd", "state"}})["state"]["archive"].back()["type"], 31);
  }
  {
    EmuProcess emu({"--ffd", "1.2"});
    auto d = tcpDriver<TTerminalFA_1_2>(emu);
    openShift(*d);
    d->openCorrectionCheck();
    // In FFD 1.2 the correction is built like a receipt, from an item and totals. 300 shows up in
    // the archive as 30000 hundredths.
    d->addItem(ru("Услуга"), 1, 300, 1, 4, 4, 0, "", "", "", "");
    d->setCorrectionBasis("", "addr", "place", encodeDate(2026, 3, 1), "5");
    d->sendCheckTotals(1, "", 300, 0, 0, 0, 0, "", "");
    const auto r = d->closeCorrectionCheck(1);
    EXPECT_EQ(r.fd, 3u);
    EXPECT_EQ(emu.control({{"cmd", "state"}})["state"]["archive"].back()["total"], 30000);
  }
}

TEST(FaemuProcess, RegistrationWithBothDriversAndTheCashierDocument) {
  for (const bool v12 : {false, true}) {
    SCOPED_TRACE(v12 ? "FFD 1.2" : "FFD 1.05");
    // --fresh starts a register that has not been registered, so phase is 1 before registration
    // and 3 after it.
    EmuProcess emu({"--fresh", "--ffd", v12 ? "1.2" : "1.05"});
    // The 1.2 driver is held through a pointer to the base driver, so both formats run the same
    // steps.
    std::unique_ptr<TTerminalFA> d =
        v12 ? std::unique_ptr<TTerminalFA>(tcpDriver<TTerminalFA_1_2>(emu))
            : tcpDriver<TTerminalFA>(emu);
    // Not activated yet: the registration query gives empty values.
    EXPECT_TRUE(d->getRegParams().rnm.empty());
    EXPECT_EQ(d->getFnStatus().phase, 1);
    d->beginRegistration(0);
    d->sendRegistrationData(ru("ООО Ромашка"), ru("Москва"), "", ru("Иванов"), "7704211201", "OFD",
                            "shop@example.com", "", 0, 1);
    const auto r = d->completeRegistration("7701234567", "0000000001012345", 0x01, 0);
    // Registration is the first document.
    EXPECT_EQ(r.fd, 1u);
    const auto p = d->getRegParams();
    EXPECT_EQ(p.rnm, "0000000001012345");
    EXPECT_EQ(p.inn, "7701234567");
    EXPECT_EQ(p.extendedFlags, 1);
    EXPECT_EQ(d->getFnStatus().phase, 3);

    // The cashier document, after the shift was closed as the worker does.
    openShift(*d);
    // Nothing open: refused, and the worker goes on regardless.
    EXPECT_EQ(errorMessage([&] { d->cancelCurrentDocument(); }), d->errorText(2));
    d->startShiftClosing(false);
    d->closeShift();
    const auto cashier = d->makeCashierDocument(ru("Петров"), "500100732259");
    // The fourth document: after registration (1) come the shift's opening and closing.
    EXPECT_EQ(cashier.fd, 4u);
    EXPECT_EQ(emu.control({{"cmd", "state"}})["state"]["archive"].back()["type"], 21);
  }
}

TEST(FaemuProcess, SettingsRoundTripsServiceCommandAndClock) {
  EmuProcess emu({"--ffd", "1.2"});
  auto d = tcpDriver<TTerminalFA_1_2>(emu);
  d->setTcpIpParams({false, "10.0.0.5", "255.255.0.0", "10.0.0.1"});
  const auto ip = d->getTcpIpParams();
  EXPECT_FALSE(ip.tag30001);
  // The register keeps the IP settings by tag, and the getter reads them back.
  EXPECT_EQ(ip.tag30002, "10.0.0.5");
  EXPECT_EQ(ip.tag30004, "10.0.0.1");
  d->setOfdSettings({ru("Такском"), "ofd.example.ru", 7001, 45});
  const auto ofd = d->getOfdSettings();
  EXPECT_EQ(ofd.tag30040, toOem(ru("Такском")));  // answers carry the register's code page
  EXPECT_EQ(ofd.tag30006, 7001);
  EXPECT_EQ(ofd.tag30009, 45);
  d->setDeviceOption({3, 500});
  EXPECT_EQ(d->getDeviceOption().tag30032, 500);
  d->setOismSettings({"oism.example.ru", 7790, 30});
  EXPECT_EQ(d->getOismSettings().tag30050, "oism.example.ru");
  EXPECT_EQ(d->getOismSettings().tag30051, 7790);
  // The emulator's state keeps the setting as readable text, not in the register's code page.
  EXPECT_EQ(emu.control({{"cmd", "state"}})["state"]["settings"]["30040"], "Такском");

  // The control interface patches the state and refuses what it cannot take.
  EXPECT_TRUE(emu.control({{"cmd", "patch"}, {"state", {{"fn", {{"warningFlags", 4}}}}}})["ok"]);
  EXPECT_EQ(d->getFnStatus().warningFlags, 4);
  const json bad = emu.control({{"cmd", "patch"}, {"state", {{"ffd", "1.3"}}}});
  EXPECT_EQ(bad["ok"], false);
  // The refused patch leaves the state as it was, and an unknown command is refused too.
  EXPECT_EQ(emu.control({{"cmd", "state"}})["state"]["ffd"], "1.2");
  EXPECT_EQ(emu.control({{"cmd", "launch"}})["ok"], false);

  d->runServiceCommand();
  const TDateTime target = encodeDateTime({2030, 1, 2, 3, 4, 0});
  d->setDateTime(target);
  const std::string now = emu.control({{"cmd", "state"}})["now"];
  EXPECT_EQ(now.substr(0, 16), "2030-01-02 03:04");
  openShift(*d);
  // TDateTime counts days, so multiplying by 1440 gives minutes. Rounding compares the last
  // document's time with the target to the minute.
  EXPECT_DOUBLE_EQ(std::round(d->getFnStatus().lastDocDateTime * 1440), std::round(target * 1440));

  const auto dates = d->getFnDateInfo();
  EXPECT_GT(dates.date, 0);
  EXPECT_EQ(d->getOfdExchangeStatus().messageCount, 0);
  // With delivery off, the shift-close document waits in the OFD queue, as the exchange status
  // shows.
  emu.control({{"cmd", "ofd"}, {"autoDeliver", false}});
  d->startShiftClosing(false);
  const auto closed = d->closeShift();
  const auto ex = d->getOfdExchangeStatus();
  EXPECT_EQ(ex.messageCount, 1);
  EXPECT_EQ(ex.firstDocNumber, closed.fd);
  d->runServiceCommand();  // sends the waiting documents
  EXPECT_EQ(d->getOfdExchangeStatus().messageCount, 0);
}

TEST(FaemuProcess, InjectedFaultsGiveTheErrorsTheServiceRelieson) {
  // Set at start-up, the fault refuses the next 0x23: the first openCheck fails with error 2 and
  // the second goes through.
  EmuProcess emu({"--fault", "0x23:error=2:1"});
  auto d = tcpDriver<TTerminalFA>(emu);
  openShift(*d);

  // A refused open: error 2 with its text and lastError 2.
  EXPECT_EQ(errorMessage([&] { d->openCheck(); }), driver::baseErrorText(2));
  EXPECT_EQ(d->lastError(), 2);
  d->openCheck();
  d->addItem("x", 1, 10, 1, 4, 1, 0, "", "", "", "");
  d->sendCheckTotals(1, "", 10, 0, 0, 0, 0, "", "");

  // A lost close answer: the receipt is made all the same, and the status and
  // the archive show it.
  const auto before = d->getFnStatus();
  emu.control({{"cmd", "fault"}, {"command", "0x24"}, {"kind", "noanswer"}});
  EXPECT_EQ(errorMessage([&] { d->closeCheck(1, ""); }), ru(driver::msg::kTcpTimeout));
  d->resetLink();
  const auto after = d->getFnStatus();
  EXPECT_EQ(after.curDocType, 0);
  // The last document number went up by one, so the close was done even though its answer was
  // lost.
  EXPECT_EQ(after.lastFdNumber, before.lastFdNumber + 1);
  driver::TCheckResult doc;
  d->getDocument(after.lastFdNumber, doc);
  EXPECT_NE(doc.fp, 0u);

  struct Case {
    const char* kind;
    json extra;
    std::string message;
  } cases[] = {
      {"badcrc", json::object(), ru(driver::msg::kBadCrc)},
      {"badheader", json::object(), ru(driver::msg::kBadHeader)},
      {"drop", json::object(), ru(driver::msg::kTcpTimeout)},
      {"delay", {{"ms", 2500}}, ru(driver::msg::kTcpTimeout)},
      {"error", {{"code", 53}}, driver::baseErrorText(53)},
  };
  // Each fault, aimed at the status query 0x08, fails one query with its own text. The next query
  // succeeds and shows the same last document, so the fault neither repeats nor made a document.
  // The 2500 ms delay is longer than the 1500 ms time-out.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    json f{{"cmd", "fault"}, {"command", "0x08"}, {"kind", c.kind}};
    f.update(c.extra);
    ASSERT_TRUE(emu.control(f)["ok"]);
    EXPECT_EQ(errorMessage([&] { d->getFnStatus(); }), c.message);
    EXPECT_EQ(d->getFnStatus().lastFdNumber, after.lastFdNumber);  // one occurrence only
  }
  // A short delay is only slow.
  emu.control({{"cmd", "fault"}, {"command", "0x08"}, {"kind", "delay"}, {"ms", 300}});
  // 300 ms is within the 1500 ms time-out.
  EXPECT_EQ(d->getFnStatus().lastFdNumber, after.lastFdNumber);

  // The drive switched off: status queries give empty values, receipts 48.
  emu.control({{"cmd", "fn"}, {"present", false}});
  // Without the fiscal drive, the status answers with an empty drive number instead of an error.
  EXPECT_EQ(d->getFnStatus().fnNumber, "");
  EXPECT_EQ(errorMessage([&] { d->openCheck(); }), driver::baseErrorText(48));
  emu.control({{"cmd", "fn"}, {"present", true}});

  // A shift older than 24 hours.
  emu.control({{"cmd", "clock"}, {"advance", 25 * 3600}});
  // Moving the clock 25 hours makes the shift opened at the start of this test longer than 24
  // hours, so opening a receipt gives error 22.
  EXPECT_EQ(errorMessage([&] { d->openCheck(); }), driver::baseErrorText(22));
  EXPECT_EQ(d->lastError(), 22);

  // The link down: connections close at once.
  emu.control({{"cmd", "link"}, {"up", false}});
  // On TCP a closed connection shows as the time-out text.
  EXPECT_EQ(errorMessage([&] { d->getSerialNumber(); }), ru(driver::msg::kTcpTimeout));
  emu.control({{"cmd", "link"}, {"up", true}});
  EXPECT_EQ(d->getSerialNumber(), emu.serial());
}

TEST(FaemuProcess, OismHostUnreachableDoesNotStopTheMarkedItem) {
  ScratchDir dir;
  EmuProcess emu({"--ffd", "1.2", "--journal", dir.file("j.log")});
  emu.control({{"cmd", "oism"}, {"reachable", false}});
  auto d = tcpDriver<TTerminalFA_1_2>(emu);
  openShift(*d);
  d->openCheck();
  d->addItem("x", 1, 150, 1, 4, 1, 0, "", "", "", kGoodCode);
  bool saw204 = false;
  for (const auto& j : readJournal(dir.file("j.log")))
    if (j["dir"] == "answer" && j["code"] == "0x92") saw204 = j.value("error", 0) == 204;
  EXPECT_TRUE(saw204);
  EXPECT_EQ(emu.control({{"cmd", "state"}})["state"]["document"]["items"].size(), 1u);
}

TEST(FaemuProcess, StateFileSurvivesARestart) {
  ScratchDir dir;
  std::uint32_t fd = 0;
  {
    EmuProcess emu({"--state", dir.file("state.json")});
    auto d = tcpDriver<TTerminalFA>(emu);
    openShift(*d);
    d->openCheck();
    d->addItem("x", 1, 10, 1, 4, 1, 0, "", "", "", "");
    d->sendCheckTotals(1, "", 10, 0, 0, 0, 0, "", "");
    fd = d->closeCheck(1, "").fd;
    d->openCheck();  // left open across the restart
    // Exit code 0 shows that fa-emu ended cleanly on SIGTERM after saving its state.
    EXPECT_EQ(emu.stop(), 0);
  }
  EmuProcess emu({"--state", dir.file("state.json")});
  auto d = tcpDriver<TTerminalFA>(emu);
  const auto st = d->getFnStatus();
  EXPECT_TRUE(st.shiftIsOpen);
  EXPECT_EQ(st.lastFdNumber, fd);
  // The receipt opened before the restart is still open, and it shows as document type 4.
  EXPECT_EQ(st.curDocType, 4);
  d->addItem("y", 1, 20, 1, 4, 1, 0, "", "", "", "");
  d->sendCheckTotals(1, "", 20, 0, 0, 0, 0, "", "");
  const auto r = d->closeCheck(1, "");
  // Numbering continues from the saved state, both the document number and the receipt number in
  // the shift.
  EXPECT_EQ(r.fd, fd + 1);
  EXPECT_EQ(r.checkNumberInShift, 2);
}

TEST(FaemuProcess, SeveralRegistersAndSeveralCommandsOnOneConnection) {
  EmuProcess emu({"--count", "3"});
  std::set<std::string> serials;
  // Each register has its own serial number.
  for (int i = 0; i < 3; ++i) serials.insert(tcpDriver<TTerminalFA>(emu, i)->getSerialNumber());
  EXPECT_EQ(serials.size(), 3u);
  auto d = tcpDriver<TTerminalFA>(emu, 1);
  openShift(*d);
  EXPECT_TRUE(d->getFnStatus().shiftIsOpen);
  // Opening the shift on register 1 leaves register 2's shift closed.
  EXPECT_FALSE(tcpDriver<TTerminalFA>(emu, 2)->getFnStatus().shiftIsOpen);

  // Two commands written at once on one connection get two answers in order.
  TcpSocket s;
  s.open("127.0.0.1", emu.port(0), 2000);
  const std::string both =
      driver::encodeCommandFrame(0x02, "") + driver::encodeCommandFrame(0x55, "");
  ASSERT_TRUE(s.sendAll(both.data(), both.size()));
  const std::string expected =
      driver::encodeAnswerFrame(0, emu.serial(0)) + driver::encodeErrorAnswer(38);
  std::string got;
  // Reads until enough bytes have arrived, or until 2 s pass with none.
  while (got.size() < expected.size() && s.waitReadable(2000)) {
    char buf[256];
    const long n = s.receive(buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  // Comparing hex dumps shows the bytes that differ in a readable form.
  EXPECT_EQ(driver::hexDump(got), driver::hexDump(expected));
}

// The commands both emulators share: "cmd" names them, "id" comes back.
TEST(FaemuProcess, SharedControlCommands) {
  EmuProcess emu({"--count", "2"});
  // ping gives the register count and echoes the request's id.
  EXPECT_EQ(emu.control({{"cmd", "ping"}, {"id", "a"}}),
            json({{"ok", true}, {"registers", 2}, {"id", "a"}}));
  ASSERT_EQ(emu.control({{"cmd", "fault"}, {"command", "0x02"}, {"kind", "drop"}})["ok"], true);
  EXPECT_EQ(emu.control({{"cmd", "faults"}})["faults"].size(), 1u);
  // A fault without a register goes to register 0, so register 1 lists none.
  EXPECT_EQ(emu.control({{"cmd", "faults"}, {"register", 1}})["faults"].size(), 0u);
  EXPECT_EQ(emu.control({{"cmd", "clear-faults"}, {"id", 3}}), json({{"ok", true}, {"id", 3}}));
  EXPECT_EQ(emu.control({{"cmd", "faults"}})["faults"].size(), 0u);
  // Command names are exact: clear-faults works and clearFaults is unknown. The reply still
  // carries the id.
  EXPECT_EQ(emu.control({{"cmd", "clearFaults"}, {"id", 4}}),
            json({{"ok", false}, {"error", "Unknown command \"clearFaults\"."}, {"id", 4}}));
}

}  // namespace
}  // namespace zq::faemu
