// Every command's exact request bytes and the use of its answer, against a
// scripted register on loopback TCP, with the driver on the test clock.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "common/datetime.h"
#include "common/error.h"
#include "common/text.h"
#include "driver/terminal_fa.h"
#include "driver/terminal_fa_1_2.h"
#include "scripted_register.h"
#include "test_clock.h"

using namespace zq::driver;
using scripted::ok;
using scripted::refuse;
using zq::ru;

namespace {

// Hex of ASCII text, to spell out text values in expected frames.
std::string A(const std::string& text) { return scripted::hex(text); }
// Hex of n ASCII spaces, for the space padding of fixed-width text in expected frames.
std::string blanks(int n) { return A(std::string(static_cast<std::size_t>(n), ' ')); }

// Five date-time bytes shared by several answers. closeCheck's dt is compared against the value
// they carry.
const std::string kMarch5 = "18 03 05 0E 07";
const std::string kDocAnswer = "05 00 10 27 00 00 15 CD 5B 07";  // 5, fd 10000, fp 123456789
// kDocAnswer without its first two bytes. Registration and cashier answers carry only the fd and
// fp.
const std::string kRegAnswer = "10 27 00 00 15 CD 5B 07";
// The seven TLVs of an item "Чай", 10.50 x 2, VAT 1, method 4, given subject and agent flags.
std::string itemTlvs(const std::string& subject, const std::string& agent) {
  // subject and agent are hex bytes placed as the values of their one-byte TLVs. The remaining
  // TLVs are fixed for the sample item.
  return "06 04 03 00 97 A0 A9 37 04 02 00 1A 04 FF 03 02 00 00 02 AF 04 01 00 01 BE 04 01 00 04 "
         "BC 04 01 00 " +
         subject + " C6 04 01 00 " + agent;
}
// Extra TLVs that every marked item carries in its FFD 1.2 item command.
const std::string kIndustry = "EC 04 27 00 EE 04 01 00 1E EF 04 0A 00 " + A("16.06.2022") +
                              " F0 04 03 00 " + A("174") + " F1 04 09 00 " + A("mode=vend");
// Data of the request that follows a marking code check in the FFD 1.2 item flows.
const std::string kOismRequest = "D3 07 01 00 01 36 08 01 00 00 3C 08 01 00 00 5C C3 01 00 01";

// Each test queues replies on the scripted register and builds one driver that talks to it over
// loopback TCP on the test clock. sent() then lists what the register received.
class Commands : public ::testing::Test {
 protected:
  template <typename Driver = TTerminalFA>
  Driver& make(std::initializer_list<std::string> replies) {
    // Replies are queued before the driver exists and are used in order, one per request the
    // register receives.
    for (const auto& r : replies) reg.then(r);
    auto d =
        std::make_unique<Driver>(0, static_cast<unsigned>(reg.port()), "127.0.0.1", clock.timing());
    auto& ref = *d;
    // The fixture owns the driver so the returned reference stays valid through the test.
    // TTerminalFA_1_2 is stored through the base pointer, and a second make would destroy the
    // first driver.
    driver = std::move(d);
    return ref;
  }
  // "CC: data" for every request the register saw, CRCs checked.
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (const auto& r : reg.requests()) {
      EXPECT_TRUE(r.crcOk);
      out.push_back(scripted::hex(std::string(1, static_cast<char>(r.code))) + ":" +
                    (r.dataHex.empty() ? "" : " " + r.dataHex));
    }
    return out;
  }
  using Sent = std::vector<std::string>;

  drivertest::TestClock clock;
  scripted::Register reg{clock};
  std::unique_ptr<TTerminalFA> driver;
};

void expectMessage(const std::function<void()>& f, const std::string& utf8) {
  try {
    f();
    ADD_FAILURE() << "no exception";
  } catch (const zq::Error& e) {
    // The expected UTF-8 text goes through ru before comparing, as the driver's own messages are
    // built.
    EXPECT_EQ(e.what(), ru(utf8));
  }
}

TEST_F(Commands, TextQueries) {
  // The last reply refuses with 48, so the second getFnText06 returns empty instead of throwing
  // while lastError records the code.
  auto& d = make({ok("30 31 32"), ok("41"), ok("42"), ok("43"), ok("44"), refuse(48)});
  EXPECT_EQ(d.getSerialNumber(), "012");
  EXPECT_EQ(d.getText03(), "A");
  EXPECT_EQ(d.getText04(), "B");
  EXPECT_EQ(d.getText0B(), "C");
  EXPECT_EQ(d.getFnText06(), "D");
  EXPECT_EQ(d.getFnText06(), "");  // no fiscal drive
  EXPECT_EQ(d.lastError(), 48);
  EXPECT_EQ(sent(), (Sent{"02:", "03:", "04:", "0B:", "06:", "06:"}));
  EXPECT_EQ(d.lastCommandText(), "cmd: 6, data: ");
}

TEST_F(Commands, FiscalDriveQueriesTolerateAbsentDrive) {
  const std::string status =
      "03 00 01 01 08 " + kMarch5 + " " + A("9999078900012345") + " D2 04 00 00";
  // Each query is answered once normally and once with a refusal. Codes 48 and 244 give a zeroed
  // or empty result, while codes 2 and 3 raise their messages.
  auto& d = make({ok(status), refuse(48), ok("18 0C 1F 05 07"), refuse(48),
                  ok(A("0000000001001234    ") + " " + A("7701234567  ") + " 01 02 03"),
                  refuse(244), refuse(48), refuse(2), ok("01 02 34 12 78 56 34 12 " + kMarch5),
                  refuse(48), refuse(3)});
  auto s = d.getFnStatus();
  EXPECT_EQ(s.fnNumber, "9999078900012345");
  EXPECT_EQ(s.lastFdNumber, 1234u);
  // The second status query meets refusal 48, and every field comes back at its zero or empty
  // value.
  s = d.getFnStatus();
  EXPECT_EQ(s.phase, 0);
  EXPECT_FALSE(s.shiftIsOpen);
  EXPECT_EQ(s.fnNumber, "");
  EXPECT_EQ(s.lastFdNumber, 0u);
  EXPECT_EQ(s.lastDocDateTime, 0);

  EXPECT_EQ(d.getFnDateInfo().count1, 5);
  EXPECT_EQ(d.getFnDateInfo().date, 0);

  // The four getRegParams calls take the ok, 244, 48 and 2 replies in turn. Only the last one
  // throws, and it still leaves its code in lastError.
  EXPECT_EQ(d.getRegParams().inn, "7701234567");
  EXPECT_EQ(d.getRegParams().rnm, "");  // 244: drive not activated
  EXPECT_EQ(d.getRegParams().extendedFlags, 0);
  expectMessage([&] { d.getRegParams(); }, "Данная команда требует другого состояния ФН");
  EXPECT_EQ(d.lastError(), 2);

  EXPECT_EQ(d.getOfdExchangeStatus().firstDocNumber, 0x12345678u);
  EXPECT_EQ(d.getOfdExchangeStatus().messageCount, 0);
  // Only the absent-drive code is swallowed.
  expectMessage([&] { d.getFnStatus(); }, "Ошибка ФН");
  EXPECT_EQ(sent(),
            (Sent{"08:", "08:", "07:", "07:", "0A:", "0A:", "0A:", "0A:", "50:", "50:", "08:"}));
}

TEST_F(Commands, DocumentByNumber) {
  auto& d = make({ok("00 00 " + kMarch5 + " D2 04 00 00 15 CD 5B 07"),
                  ok("00 00 " + kMarch5 + " D1 04 00 00 15 CD 5B 07")});
  TCheckResult r;
  // The driver compares the document number in the answer with the one requested.
  d.getDocument(1234, r);
  EXPECT_EQ(r.fd, 1234u);
  EXPECT_EQ(r.fp, 123456789u);
  TCheckResult m;
  // The answer carries 1233, so the call throws with both numbers, yet m.fd has already been
  // filled from the answer.
  expectMessage([&] { d.getDocument(1234, m); },
                "Некорректный номер фискального документа (получено: 1233, ожидалось: 1234).");
  EXPECT_EQ(m.fd, 1233u);
  EXPECT_EQ(sent(), (Sent{"30: D2 04 00 00", "30: D2 04 00 00"}));
}

TEST_F(Commands, Settings) {
  auto& d = make({ok("31 75 01 00 01 32 75 03 00 41 42 43 34 75 01 00 44"), ok(),
                  ok("58 75 02 00 6F 66 35 75 01 00 78 36 75 02 00 61 1E 39 75 01 00 05"), ok(),
                  ok("4E 75 01 00 02 50 75 02 00 2C 01"), ok(), ok(), ok("FF")});
  const auto net = d.getTcpIpParams();
  EXPECT_TRUE(net.tag30001);
  EXPECT_EQ(net.tag30002, "ABC");
  EXPECT_EQ(net.tag30003, "");
  // Each setter sends its values as TLVs right after the matching getter's request, as the
  // alternating frames in sent() show.
  d.setTcpIpParams({true, "a", "b", "c"});
  const auto ofd = d.getOfdSettings();
  EXPECT_EQ(ofd.tag30040, "of");
  EXPECT_EQ(ofd.tag30006, 7777);
  d.setOfdSettings({"of", "x", 7777, 5});
  const auto opt = d.getDeviceOption();
  EXPECT_EQ(opt.tag30032, 300);
  d.setDeviceOption({2, 300});
  d.setDateTime(zq::encodeDateTime({2024, 3, 5, 23, 59, 59, 0}));
  // runServiceCommand takes the last queued reply; its data is not checked.
  d.runServiceCommand();
  EXPECT_EQ(sent(),
            (Sent{"75:", "74: 31 75 01 00 01 32 75 01 00 61 33 75 01 00 62 34 75 01 00 63",
                  "77:", "76: 58 75 02 00 6F 66 35 75 01 00 78 36 75 02 00 61 1E 39 75 02 00 05 00",
                  "81:", "80: 4E 75 01 00 02 50 75 02 00 2C 01",
                  "72: 30 75 05 00 18 03 05 17 3B",  // minute 59, no seconds
                  "40: 16"}));
}

TEST_F(Commands, Shifts) {
  auto& d = make({ok(), ok(), ok(kDocAnswer), ok(), ok(), ok(kDocAnswer), ok()});
  d.cancelCurrentDocument();
  // The bool is sent as one byte, 01 for false and 00 for true, as the frames for commands 21 and
  // 29 show.
  d.startShiftOpening(false);
  // shiftOpenTime stays 0 until openShift succeeds, then equals the test clock's date, and
  // closeShift sets it back to 0.
  EXPECT_EQ(d.shiftOpenTime(), 0);
  const auto opened = d.openShift();
  EXPECT_EQ(opened.number, 5);
  EXPECT_EQ(opened.fd, 10000u);
  EXPECT_EQ(opened.fp, 123456789u);
  EXPECT_EQ(d.shiftOpenTime(), clock.date());
  d.startShiftClosing(false);
  d.startShiftClosing(true);
  EXPECT_EQ(d.closeShift().fd, 10000u);
  EXPECT_EQ(d.shiftOpenTime(), 0);
  d.startShiftOpening(true);
  EXPECT_EQ(sent(), (Sent{"10:", "21: 01", "22:", "29: 01", "29: 00", "2A:", "21: 00"}));
}

TEST_F(Commands, ReceiptItems) {
  auto& d = make({ok(), ok(), ok(), ok(), ok()});
  const std::string tea = ru("Чай");
  // Agent flag 0 sends no agent TLVs. Flag 2 adds the supplier name and phone, plus the INN when
  // one is given. A last argument adds marking TLVs.
  d.addItem(tea, 1, 10.5L, 2, 4, 1, 0, "Sup", "+7900", "7701234567", "");
  d.addItem(tea, 1, 10.5L, 2, 4, 1, 2, "Sup", "+7900", "7701234567", "");
  d.addItem(tea, 1, 10.5L, 2, 4, 1, 2, "Sup", "+7900", "", "");
  d.addItem(tea, 1, 10.5L, 2, 4, 1, 0, "Sup", "", "", "255");
  d.addItem(std::string(65, 'N'), 1, 1, 1, 4, 1, 0, "", "", "", "");
  // The limit is 65 characters, so the 65-character name goes and 66 is refused before anything is
  // sent.
  expectMessage([&] { d.addItem(std::string(66, 'N'), 1, 1, 1, 4, 1, 0, "", "", "", ""); },
                "Маскимальная длина наименования продукта равна 65.");
  // A non-numeric marking code fails integer conversion before a frame is sent, so only five item
  // frames appear.
  expectMessage([&] { d.addItem("x", 1, 1, 1, 4, 1, 0, "", "", "", "12a"); },
                "'12a' is not a valid integer value");
  const auto agent = " C9 04 03 00 " + A("Sup") + " 93 04 05 00 " + A("+7900");
  EXPECT_EQ(
      sent(),
      (Sent{"2B: 23 04 27 00 " + itemTlvs("01", "00"),
            "2B: 23 04 45 00 " + itemTlvs("01", "02") + agent + " CA 04 0A 00 " + A("7701234567"),
            "2B: 23 04 37 00 " + itemTlvs("01", "02") + agent,
            "2B: 23 04 50 00 " + itemTlvs("01", "00") + " 8A 04 10 00 " + A("490E0000000000FF") +
                " A7 04 11 00 " + A("crpt=mrk&mod=vend"),
            "2B: 23 04 64 00 06 04 41 00 " + A(std::string(65, 'N')) +
                " 37 04 01 00 64 FF 03 02 00 00 01 AF 04 01 00 01 BE 04 01 00 04 BC 04 01 "
                "00 01 C6 04 01 00 00"}));
  // Only sent items count: four of 10.5 × 2 and one of 1 × 1 give 43.
  EXPECT_EQ(d.getReceiptTotal(), 4 * 10.5L * 2 + 1);
}

TEST_F(Commands, ReceiptTotalsAndClosing) {
  auto& d = make({ok(), ok(), ok(), ok(), ok(), ok(), ok(), ok(), ok(),
                  ok("07 00 10 27 00 00 15 CD 5B 07 " + kMarch5), refuse(2)});
  d.openCheck();
  d.addItem("a", 1, 10.50L, 2, 4, 1, 0, "", "", "", "");
  d.addItem("b", 1, 0.333L, 3, 4, 1, 0, "", "", "", "");
  // resetAgentFlag's request is at index 1 of sent(), which the test does not check.
  d.resetAgentFlag();
  d.sendCheckTotals(1, "", 21, 0.5L, 0, 0, 0, "", "");
  d.sendCheckTotals(1, "Ivanov", 21, 0, 0, 0, 0, "7701234567", "a@b.ru");
  d.sendCheckTotals(1, "", 21, 0, 0, 0, 0, "7701234567", "");
  // An empty second argument repeats the first one in the place frame, and an empty third sends a
  // zero-length TLV; the next call shows the reverse.
  d.setSettlementPlace("Addr", "", "7");
  d.setSettlementPlace("Addr", "Hall", "");
  const auto r = d.closeCheck(1, "");
  EXPECT_EQ(r.checkNumberInShift, 7);
  EXPECT_EQ(r.fd, 10000u);
  EXPECT_EQ(r.fp, 123456789u);
  EXPECT_DOUBLE_EQ(r.dt, zq::encodeDateTime({2024, 3, 5, 14, 7, 0, 0}));
  EXPECT_EQ(r.shift, 0);
  // A refused opening keeps the running total; closing does not reset it.
  expectMessage([&] { d.openCheck(); }, "Данная команда требует другого состояния ФН");
  // The total is 21 + 0.999 = 21.999, which is also the amount closeCheck sent.
  EXPECT_EQ(d.getReceiptTotal(), 10.50L * 2 + 0.333L * 3);

  const std::string payments = "1F 04 01 00 01 07 04 02 00 34 08 39 04 01 00 ";
  const std::string zeros = " BF 04 01 00 00 C0 04 01 00 00 C1 04 01 00 00";
  const std::string inn = " B3 04 0C 00 " + A("7701234567") + " 20 20";
  const Sent all = sent();
  ASSERT_EQ(all.size(), 11u);
  EXPECT_EQ(all[0], "23: 45 A0");
  EXPECT_EQ(all[2],
            "2B: 23 04 24 00 06 04 01 00 62 37 04 01 00 21 FF 03 02 00 00 03 AF 04 01 00 "
            "01 BE 04 01 00 04 BC 04 01 00 01 C6 04 01 00 00");
  EXPECT_EQ(all[3], "2C: 21 04 01 00 00");
  EXPECT_EQ(all[4], "2D: " + payments + "32" + zeros);  // exactly six TLVs
  EXPECT_EQ(all[5], "2D: " + payments + "00" + zeros + " FD 03 06 00 " + A("Ivanov") + inn +
                        " F0 03 06 00 " + A("a@b.ru"));
  // The cashier TLV is sent with length zero when no name is given, while the INN still follows.
  EXPECT_EQ(all[6], "2D: " + payments + "00" + zeros + " FD 03 00 00" + inn);
  EXPECT_EQ(all[7],
            "1F: F1 03 04 00 " + A("Addr") + " A3 04 04 00 " + A("Addr") + " 0C 04 01 00 37");
  EXPECT_EQ(all[8], "1F: F1 03 04 00 " + A("Addr") + " A3 04 04 00 " + A("Hall") + " 0C 04 00 00");
  EXPECT_EQ(all[9], "24: 01 98 08 00 00 00");  // round(21.999 * 100) = 2200
  // The refused opening was still sent; the register's refusal is what throws.
  EXPECT_EQ(all[10], "23: 45 A0");
}

TEST_F(Commands, CorrectionCheck) {
  // The fifth reply answers the refused addItem's frame is not needed: openCorrectionCheck gets
  // refuse(2), and sent() index 4 is the addItem, left unchecked.
  auto& d = make({ok(), ok(), ok(), ok(kDocAnswer), ok(), refuse(2)});
  d.openCorrectionCheck();
  TCorrectionData c;
  c.cashier = "Ivanov";
  c.cashierInn = "7701234567";
  c.correctionType = 0;
  c.taxation = 1;
  c.cash = 100.0;
  c.description = "d";
  c.basisDate = zq::encodeDateTime({2024, 5, 10, 13, 0, 0, 0});  // after noon: next midnight
  c.basisNumber = "N1";
  d.sendCorrectionData(c);
  // The correction total equals the cash amount passed in the data.
  EXPECT_EQ(d.getCorrectionTotal(), 100);
  // The number comes first here, unlike setSettlementPlace, and the empty last argument goes as a
  // zero-length TLV.
  d.setCorrectionPlace("7", "Addr", "");
  const auto r = d.closeCorrectionCheck(1);
  EXPECT_EQ(r.fd, 10000u);
  // Opening resets the receipt total even when refused.
  d.addItem("a", 1, 1, 1, 4, 1, 0, "", "", "", "");
  EXPECT_THROW(d.openCorrectionCheck(), zq::Error);
  EXPECT_EQ(d.getReceiptTotal(), 0);
  const Sent all = sent();
  ASSERT_EQ(all.size(), 6u);
  EXPECT_EQ(all[0], "25: 45 A0");
  EXPECT_EQ(all[1],
            "2E: FD 03 06 00 " + A("Ivanov") + " B3 04 0C 00 " + A("7701234567") +
                " 20 20 95 04 01 00 00 1F 04 01 00 01 07 04 02 00 10 27 39 04 01 00 00 BF 04 "
                "01 00 00 C0 04 01 00 00 C1 04 01 00 00 4E 04 01 00 00 4F 04 01 00 00 50 04 "
                "01 00 00 51 04 01 00 00 52 04 01 00 00 53 04 01 00 00 96 04 13 00 99 04 01 "
                "00 64 9A 04 04 00 00 B5 3E 66 9B 04 02 00 4E 31");
  EXPECT_EQ(all[2], "3F: F1 03 04 00 " + A("Addr") + " A3 04 00 00 0C 04 01 00 37");
  EXPECT_EQ(all[3], "26: 01 10 27");
  EXPECT_EQ(all[5], "25: 45 A0");
}

TEST_F(Commands, Registration) {
  auto& d = make({ok(), ok(), ok(), ok(kRegAnswer), ok(kRegAnswer), ok(kRegAnswer)});
  d.beginRegistration(0);
  // Empty optional arguments leave out their trailing TLVs, which the second call then adds.
  d.sendRegistrationData("U", "", "", "C", "7701", "O", "e", "", 0, 1);
  d.sendRegistrationData("U", "A", "P", "C", "7701", "O", "e", "7", 2, 1);
  const auto r = d.completeRegistration("7701234567", "0000000001001234", 5, 0);
  EXPECT_EQ(r.fd, 10000u);
  EXPECT_EQ(r.fp, 123456789u);
  // The reason is sent as one byte, and 4 and 0x104 produce the same frame, so only the low byte
  // goes out.
  d.completeRegistration("7701234567", "0000000001001234", 5, 4);
  d.completeRegistration("7701234567", "0000000001001234", 5, 0x104);
  const std::string seven = "18 04 01 00 55 FD 03 01 00 43 F9 03 0C 00 " + A("7701") + " " +
                            blanks(8) + " 16 04 01 00 4F 5D 04 01 00 65 21 04 01 00 ";
  const std::string numbers =
      A("7701234567") + " 20 20 " + A("0000000001001234") + " " + blanks(4) + " 05";
  EXPECT_EQ(sent(),
            (Sent{"12: 00", "16: " + seven + "00 0F 27 01 00 01",
                  "16: " + seven + "02 0F 27 01 00 01 F1 03 01 00 41 A3 04 01 00 50 0C 04 01 00 37",
                  "13: " + numbers, "13: " + numbers + " 04", "13: " + numbers + " 04"}));
}

TEST_F(Commands, CashierDocument) {
  auto& d = make({ok(), ok(), ok(kRegAnswer), ok(), refuse(94)});
  // A cashier document takes three requests: begin, data, then finish.
  const auto r = d.makeCashierDocument("Ivanov", "7701");
  EXPECT_EQ(r.fd, 10000u);
  // Refusal 94 arrives at the data step, so the finishing request is never sent.
  expectMessage([&] { d.makeCashierDocument("Ivanov", "7701"); }, "Не переданы данные кассира");
  const std::string data =
      "17: FD 03 06 00 " + A("Ivanov") + " B3 04 0C 00 " + A("7701") + " " + blanks(8);
  EXPECT_EQ(sent(), (Sent{"14:", data, "15:", "14:", data}));
}

TEST_F(Commands, Ffd12QueriesAndSettings) {
  auto& d = make<TTerminalFA_1_2>({ok("01"), ok(),
                                   ok("62 75 01 00 68 63 75 02 00 50 00 64 75 02 00 01 01"), ok(),
                                   refuse(38), refuse(3)});
  // probeFfd12 returns the answer's first data byte, 0 for an empty answer, and throws on a
  // refusal.
  EXPECT_EQ(d.probeFfd12(), 1);
  EXPECT_EQ(d.probeFfd12(), 0);  // no data
  const auto o = d.getOismSettings();
  EXPECT_EQ(o.tag30050, "h");
  EXPECT_EQ(o.tag30051, 80);
  EXPECT_EQ(o.tag30052, 257);
  d.setOismSettings({"h", 80, 257});
  expectMessage([&] { d.probeFfd12(); }, "Неизвестная команда");
  EXPECT_EQ(d.lastError(), 38);
  // Inherited commands raise the FFD 1.2 texts too.
  expectMessage([&] { d.getSerialNumber(); }, "Отказ ФН");
  EXPECT_EQ(sent(), (Sent{"0F:", "0F:", "83:",
                          "82: 62 75 01 00 68 63 75 02 00 50 00 64 75 02 00 01 01", "0F:", "02:"}));
}

TEST_F(Commands, Ffd12Items) {
  // 0x95 is sent blind: its step is silent.
  auto& d = make<TTerminalFA_1_2>({ok(), "", ok("00 01"), ok(), ok("0F"), ok(), "", ok("03 00"),
                                   refuse(204), ok("00"), ok(), ok(), ok()});
  const std::string tea = ru("Чай");
  d.addItem(tea, 1, 10.5L, 2, 4, 1, 0, "", "", "", "");
  // The 13-digit code goes out with a leading zero as 14 digits, while the 31-character code is
  // sent unchanged.
  d.addItem(tea, 1, 10.5L, 2, 4, 1, 0, "", "", "", "4601234567890");
  d.addItem(tea, 1, 10.5L, 2, 4, 2, 0, "", "", "", "0123456789012345678901234567890");
  // With agent flag 2 and no INN, twelve spaces fill the INN TLV.
  d.addItem(tea, 1, 10.5L, 2, 4, 4, 2, "Sup", "+7900", "", "");
  // The FFD 1.2 name limit is 128, so 128 characters go through and 129 are refused.
  d.addItem(std::string(128, 'N'), 1, 1, 1, 4, 1, 0, "", "", "", "");
  expectMessage([&] { d.addItem(std::string(129, 'N'), 1, 1, 1, 4, 1, 0, "", "", "", ""); },
                "Маскимальная длина наименования продукта равна 128.");
  // The refused long name is not counted, so the total is again 43.
  EXPECT_EQ(d.getReceiptTotal(), 4 * 10.5L * 2 + 1);
  const std::string code14 = A("04601234567890");
  const std::string code31 = A("0123456789012345678901234567890");
  const Sent all = sent();
  ASSERT_EQ(all.size(), 13u);
  EXPECT_EQ(all[0], "96: " + itemTlvs("01", "00"));
  EXPECT_EQ(all[1], "95:");
  EXPECT_EQ(all[2], "91: 00 00 " + code14);
  EXPECT_EQ(all[3], "92: " + kOismRequest);
  EXPECT_EQ(all[4], "94: 01");
  EXPECT_EQ(all[5], "97: " + itemTlvs("21", "00") + " D0 07 0E 00 " + code14 +
                        " 36 08 01 00 00 3E 08 01 00 01 " + kIndustry);
  EXPECT_EQ(all[6], "95:");
  EXPECT_EQ(all[7], "91: 00 00 " + code31);  // long codes stay as they are
  EXPECT_EQ(all[8], "92: " + kOismRequest);  // OISM host unreachable: the item still goes
  EXPECT_EQ(all[9], "94: 01");
  EXPECT_EQ(all[10], "97: " + itemTlvs("1F", "00") + " D0 07 1F 00 " + code31 +
                         " 36 08 01 00 00 3E 08 01 00 01 " + kIndustry);
  EXPECT_EQ(all[11], "96: " + itemTlvs("04", "02") + " C9 04 03 00 " + A("Sup") + " 93 04 05 00 " +
                         A("+7900") + " CA 04 0C 00 " + blanks(12));
  EXPECT_EQ(all[12].substr(0, 16), "96: 06 04 80 00 ");
}

TEST_F(Commands, Ffd12MarkingRefusals) {
  // Each addItem gets an empty reply for 0x95 and then a check answer that decides the message.
  // The fourth call passes the check and is stopped at the following request.
  auto& d = make<TTerminalFA_1_2>({"", ok("00 02"), "", ok("05 00"), "", ok("01 03"), "",
                                   ok("00 01"), refuse(205), ok("02 04")});
  expectMessage([&] { d.addItem("a", 1, 1, 1, 4, 1, 0, "", "", "", "1"); },
                "КМ не был проверен в ФН (ФН не содержит ключ проверки кода проверки этого КМ)");
  expectMessage([&] { d.addItem("a", 1, 1, 1, 4, 1, 0, "", "", "", "1"); },
                "Результат проверки : 5");
  expectMessage([&] { d.addItem("a", 1, 1, 1, 4, 1, 0, "", "", "", "1"); },
                "КМ проверен в ФН и результат проверки отрицательный (Проверка невозможна, так как "
                "отсутствуют идентификаторы применения GS1 91 и / или 92 или их формат неверный)");
  expectMessage([&] { d.addItem("a", 1, 1, 1, 4, 1, 0, "", "", "", "1"); },
                "Не найден AI-01 GTIN (ФФД 1.2)");
  // checkMarkingCode sends no 0x95 and sends the code unpadded, as the last frame shows.
  expectMessage([&] { d.checkMarkingCode("1"); },
                "Результат проверки : 2 (Проверка КМ в ФН невозможна)");
  // No refused item reached the total.
  EXPECT_EQ(d.getReceiptTotal(), 0);
  // No item command after a refused code.
  const std::string one = "91: 00 00 " + A("00000000000001");
  EXPECT_EQ(sent(), (Sent{"95:", one, "95:", one, "95:", one, "95:", one, "92: " + kOismRequest,
                          "91: 00 00 31"}));
}

TEST_F(Commands, Ffd12TotalsPlaceAndCorrection) {
  auto& d = make<TTerminalFA_1_2>({ok(), ok(), ok(), ok(), ok(kDocAnswer), ok()});
  // The two payment amounts, 60 and 40, are summed into the correction total.
  d.sendCheckTotals(1, "Ivanov", 60, 40, 0, 0, 0, "7701234567", "a@b.ru");
  EXPECT_EQ(d.getCorrectionTotal(), 100);
  d.setSettlementPlace("Addr", "", "7");
  d.setCorrectionBasis("7", "Addr", "P", zq::encodeDateTime({2024, 5, 10, 13, 0, 0, 0}), "N1");
  // Empty values leave out the date and number TLVs and send a zero-length second place.
  d.setCorrectionBasis("7", "Addr", "", 0, "");
  // The FFD 1.2 closing frame is six bytes of data, three more than in FFD 1.05.
  EXPECT_EQ(d.closeCorrectionCheck(1).fp, 123456789u);
  d.sendCorrectionData(TCorrectionData{});  // inherited FFD 1.05 data
  const std::string place = "F1 03 04 00 " + A("Addr") + " A3 04 ";
  const Sent all = sent();
  ASSERT_EQ(all.size(), 6u);
  EXPECT_EQ(all[0],
            "2D: 1F 04 01 00 01 07 04 02 00 70 17 39 04 02 00 A0 0F BF 04 01 00 00 C0 04 01 00 "
            "00 C1 04 01 00 00");
  EXPECT_EQ(all[1], "98: " + place + "04 00 " + A("Addr") + " 0C 04 01 00 37");
  EXPECT_EQ(all[2], "98: " + place +
                        "01 00 50 0C 04 01 00 37 9A 04 04 00 00 B5 3E 66 9B 04 02 00 " + A("N1"));
  EXPECT_EQ(all[3], "98: " + place + "00 00 0C 04 01 00 37");
  EXPECT_EQ(all[4], "26: 01 10 27 00 00 00");
  EXPECT_EQ(all[5].substr(0, 4), "2E: ");
}

TEST_F(Commands, Ffd12Registration) {
  auto& d = make<TTerminalFA_1_2>(
      {ok(kRegAnswer), ok(), ok(), ok(kRegAnswer), refuse(2), ok(kRegAnswer)});
  // With no beginRegistration yet, the reason is left out of the frame.
  d.completeRegistration("7701234567", "0000000001001234", 5, 4);  // no begin yet: no reason
  d.beginRegistration(0);
  d.sendRegistrationData("U", "A", "P", "C", "7701", "O", "e", "7", 2, 1);
  // Registration type 0 leaves the reason out even though 4 is passed.
  d.completeRegistration("7701234567", "0000000001001234", 5, 4);
  EXPECT_THROW(d.beginRegistration(1), zq::Error);
  EXPECT_EQ(d.registrationType(), 1);  // stored before sending
  // Type 1 was kept although beginRegistration was refused, so the reason now goes out as four
  // bytes.
  d.completeRegistration("7701234567", "0000000001001234", 5, 4);
  const std::string numbers =
      A("7701234567") + " 20 20 " + A("0000000001001234") + " " + blanks(4) + " 05";
  EXPECT_EQ(sent(),
            (Sent{"E3: " + numbers, "E1: 00",
                  "E2: 18 04 01 00 55 F1 03 01 00 41 A3 04 01 00 50 FD 03 01 00 43 F9 03 0C 00 " +
                      A("7701") + " " + blanks(8) +
                      " 16 04 01 00 4F 5D 04 01 00 65 0C 04 01 00 37 0E 27 01 00 02 0F 27 01 00 01",
                  "E3: " + numbers, "E1: 01", "E3: " + numbers + " 04 00 00 00"}));
}

TEST_F(Commands, AnswerTimeoutByCommand) {
  // Shift opening (45 s), service command and document (20 s) wait longer
  // than the normal 10 s; cashier documents have the 20 s too.
  auto& d = make({});
  const int slow = 15000;
  // The second argument delays the reply on the test clock by that many milliseconds, beyond the
  // normal 10 s.
  reg.then(ok(), slow);
  d.startShiftOpening(false);
  reg.then(ok(), slow);
  d.runServiceCommand();
  reg.then(ok("00 00 " + kMarch5 + " 01 00 00 00 00 00 00 00"), slow);
  TCheckResult r;
  d.getDocument(1, r);
  // The cashier document's three steps each answer after 15 s and are all still within the 20 s.
  reg.then(ok(), slow);
  reg.then(ok(), slow);
  reg.then(ok(kRegAnswer), slow);
  d.makeCashierDocument("Ivanov", "7701");
  reg.then(ok(), slow);
  // Cancelling uses the normal 10 s, so the 15 s reply times out.
  expectMessage([&] { d.cancelCurrentDocument(); }, "Превышено время выполнения запроса.");
  // Answers up to the 10 s are still taken.
  reg.then(ok(), 9000);
  d.cancelCurrentDocument();
}

}  // namespace
