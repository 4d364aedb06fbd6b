// Check creation and request execution of a worker against the real fa-emu.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>

using namespace std::chrono_literals;

#include "common/text.h"
#include "driver/terminal_fa_1_2.h"
#include "worker_rig.h"

using namespace zq;
using namespace zq::service;
using namespace zq::test;
using protocol::TRequest;
using protocol::Value;

namespace {

// Builds a type 9 request for check number with the given items and electronic payment.
// valuesPerItem is how many values each item takes: 11 by default, the count used for server
// version 2.116.0 in ItemsFollowTheServerVersion.
TRequest checkRequest(std::int64_t number, std::vector<Item> items = {{"Хлеб", 45.5, 1}},
                      double electronic = 0, int valuesPerItem = 11) {
  TRequest r(9);
  fillCheck(r, number, items, electronic, valuesPerItem);
  return r;
}

// The value's string is converted from CP1251 to UTF-8 so it compares with fnNumber.
std::string u8(const Value& v) { return cp1251ToUtf8(v.toString()); }

}  // namespace

// 89.9 × 2 + 45.5 = 225.30, so the receipt's total is 22530 and the log shows 225,30. Reply values
// 0 and 1 equal the receipt's fd and fp, value 5 is the drive number and value 7 the register's
// serial. The history keeps 1001.2 and no 1001.1.
TEST(WorkerCheck, OneCheckThenItsRepeat) {
  WorkerRig rig;
  auto w = rig.worker();
  TRequest r = checkRequest(1001, {{"Молоко", 89.9, 2}, {"Хлеб", 45.5, 1}}, 50);
  w->ExecuteRequest(r);
  ASSERT_EQ(r.resultCount(), 8u);
  const auto receipts = rig.receipts();
  ASSERT_EQ(receipts.size(), 1u);
  EXPECT_EQ(r.resultParam(0).type(), protocol::VarType::LongWord);
  EXPECT_EQ(r.resultParam(0).toInt64(), receipts[0]["fd"].get<std::int64_t>());
  EXPECT_EQ(r.resultParam(1).toInt64(), receipts[0]["fp"].get<std::int64_t>());
  EXPECT_EQ(receipts[0]["total"].get<std::int64_t>(), 22530);
  EXPECT_EQ(r.resultParam(3).type(), protocol::VarType::Word);
  EXPECT_EQ(u8(r.resultParam(5)), w->fnStatus.fnNumber);
  EXPECT_EQ(r.resultParam(7).toString(), w->serialNumber);
  EXPECT_TRUE(rig.historyHas("1001.2"));
  EXPECT_FALSE(rig.historyHas("1001.1"));
  // The worker closed the shift when it found the register, so the first
  // opening is refused and the repair opens a shift.
  EXPECT_EQ(rig.logCount("попытка создания чека..."), 2u);
  EXPECT_EQ(rig.logCount("Создание чека № 1001 на 225,30 р. (ККТ № " + w->serialNumber + ")..."),
            1u);
  EXPECT_EQ(
      rig.logCount("Чек № 1001 создан (ФД: " + std::to_string(receipts[0]["fd"].get<int>()) + ")."),
      1u);

  // The repeat carries other items yet makes no receipt. It answers with the first check's values,
  // all but value 2, and logs that the check was made earlier.
  TRequest again = checkRequest(1001);
  w->ExecuteRequest(again);
  EXPECT_EQ(rig.receipts().size(), 1u);
  ASSERT_EQ(again.resultCount(), 8u);
  for (int i = 0; i < 8; ++i)
    if (i != 2) {
      EXPECT_EQ(again.resultParam(i).toString(), r.resultParam(i).toString()) << i;
    }
  EXPECT_EQ(rig.logCount(" был создан ранее (ФД: "), 1u);
}

TEST(WorkerCheck, ItemsFollowTheServerVersion) {
  struct Case {
    const char* version;
    int values;
  };
  // Each server version takes its own number of values per item (9, 10, 11). With the matching
  // layout the items still total 10 + 2 × 20 = 50.00, that is 5000.
  for (const Case c : {Case{"2.113.9", 9}, Case{"2.114.0", 10}, Case{"2.116.0", 11}}) {
    WorkerRig rig({}, c.version);
    auto w = rig.worker();
    TRequest r = checkRequest(7, {{"Первый", 10, 1}, {"Второй", 20, 2}}, 0, c.values);
    w->ExecuteRequest(r);
    const auto receipts = rig.receipts();
    ASSERT_EQ(receipts.size(), 1u) << c.version;
    EXPECT_EQ(receipts[0]["total"].get<int>(), 5000) << c.version;
  }
}

TEST(WorkerCheck, OpeningRepairs) {
  struct Case {
    const char* name;
    std::vector<nlohmann::json> faults;
    bool openShift;     // a shift is open before the request
    bool openDocument;  // a receipt is left open before the request
    std::vector<std::string> lines;
  };
  // Each case leaves one obstacle to opening the check. Each ends with one receipt after exactly
  // two attempts, the first refused and the second after the repair shown in lines.
  const std::vector<Case> cases = {
      {"open document",
       {},
       true,
       true,
       {"last_error_code = 2.", "curDocType = 4 hasDocData", "попытка создания чека..."}},
      {"shift closed",
       {},
       false,
       false,
       {"openCheck, ", "cancelCurrentDocument, ", "startShiftOpening...", "openShift..."}},
      {"shift too old",
       {{{"cmd", "fault"}, {"command", "0x23"}, {"kind", "error"}, {"code", 22}, {"count", 1}}},
       true,
       false,
       {"продолжительность смены более 24 часов"}},
      {"other code",
       {{{"cmd", "fault"}, {"command", "0x23"}, {"kind", "error"}, {"code", 50}, {"count", 1}}},
       true,
       false,
       {"last_error_code = 50."}},
  };
  for (const auto& c : cases) {
    WorkerRig rig;
    auto w = rig.worker();
    if (c.openShift) {
      w->driver->startShiftOpening(false);
      w->driver->openShift();
    }
    if (c.openDocument) {
      w->driver->openCheck();
      // The worker's fnStatus is refreshed so it shows the document that openCheck left open.
      w->fnStatus = w->driver->getFnStatus();
    }
    // Faults with count 1 on 0x23 refuse only the first opening.
    for (const auto& f : c.faults) ASSERT_TRUE(rig.emu->control(f)["ok"].get<bool>());
    TRequest r = checkRequest(55);
    w->ExecuteRequest(r);
    EXPECT_EQ(rig.receipts().size(), 1u) << c.name;
    EXPECT_EQ(rig.logCount("попытка создания чека..."), 2u) << c.name;
    for (const auto& line : c.lines) EXPECT_GE(rig.logCount(line), 1u) << c.name << ": " << line;
  }
}

// Three refusals with code 50 on 0x23: three attempts are logged, then the request fails with the
// driver's text for 50. No receipt is made and no started record 56.1 is left.
TEST(WorkerCheck, ThreeRefusalsFailWithTheThird) {
  WorkerRig rig;
  auto w = rig.worker();
  rig.emu->control(
      {{"cmd", "fault"}, {"command", "0x23"}, {"kind", "error"}, {"code", 50}, {"count", 3}});
  TRequest r = checkRequest(56);
  try {
    w->ExecuteRequest(r);
    FAIL() << "no failure";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), w->driver->errorText(50));
  }
  EXPECT_EQ(rig.logCount("попытка создания чека..."), 3u);
  EXPECT_TRUE(rig.receipts().empty());
  EXPECT_FALSE(rig.historyHas("56.1"));
}

TEST(WorkerCheck, LostCloseAnswerIsFoundOnTheDrive) {
  WorkerRig rig;
  auto w = rig.worker();
  // The close's answer is lost once, but the receipt is made on the drive, and the worker returns
  // the fd and fp found there.
  rig.emu->control({{"cmd", "fault"}, {"command", "0x24"}, {"kind", "noanswer"}, {"count", 1}});
  TRequest r = checkRequest(60);
  w->ExecuteRequest(r);
  const auto receipts = rig.receipts();
  ASSERT_EQ(receipts.size(), 1u);
  EXPECT_EQ(r.resultParam(0).toInt64(), receipts[0]["fd"].get<std::int64_t>());
  EXPECT_EQ(r.resultParam(1).toInt64(), receipts[0]["fp"].get<std::int64_t>());
  EXPECT_EQ(r.resultParam(4).toInt64(), 0);  // number in the shift: unknown
  EXPECT_TRUE(rig.historyHas("60.2"));
}

// A close refused with code 84 throws and makes nothing. The same number then goes through and
// leaves only the finished record 61.2.
TEST(WorkerCheck, RefusedCloseFailsAndTheNumberCanBeMadeLater) {
  WorkerRig rig;
  auto w = rig.worker();
  rig.emu->control(
      {{"cmd", "fault"}, {"command", "0x24"}, {"kind", "error"}, {"code", 84}, {"count", 1}});
  TRequest r = checkRequest(61);
  EXPECT_THROW(w->ExecuteRequest(r), Error);
  EXPECT_TRUE(rig.receipts().empty());
  TRequest again = checkRequest(61);
  w->ExecuteRequest(again);
  EXPECT_EQ(rig.receipts().size(), 1u);
  EXPECT_TRUE(rig.historyHas("61.2"));
  EXPECT_FALSE(rig.historyHas("61.1"));
}

TEST(WorkerCheck, UnreadableDriveAfterCloseFailsThenSettles) {
  WorkerRig rig;
  auto w = rig.worker();
  rig.emu->control({{"cmd", "fault"}, {"command", "0x24"}, {"kind", "noanswer"}, {"count", 1}});
  // After the one status read before the close, the drive status cannot be
  // read: its connection is dropped every time.
  rig.emu->control(
      {{"cmd", "fault"}, {"command", "0x08"}, {"kind", "delay"}, {"ms", 1}, {"count", 1}});
  rig.emu->control({{"cmd", "fault"}, {"command", "0x08"}, {"kind", "drop"}, {"count", 0}});
  TRequest r = checkRequest(62);
  const auto start = std::chrono::steady_clock::now();
  // The worker keeps trying to read the drive for at least closeRecoveryLimit before it throws.
  EXPECT_THROW(w->ExecuteRequest(r), Error);
  EXPECT_GE(std::chrono::steady_clock::now() - start, shortTiming().closeRecoveryLimit);
  // The started record 62.1 stays because the outcome is unknown to the worker, though the
  // emulator holds the receipt.
  EXPECT_TRUE(rig.historyHas("62.1"));
  EXPECT_EQ(rig.receipts().size(), 1u);  // it was made; nobody knows yet
  rig.emu->control({{"cmd", "clear-faults"}});
  TRequest again = checkRequest(62);
  // With the faults cleared, the repeat finds that receipt instead of making another, returns its
  // fd and fp and removes 62.1.
  w->ExecuteRequest(again);
  const auto receipts = rig.receipts();
  ASSERT_EQ(receipts.size(), 1u);
  ASSERT_EQ(again.resultCount(), 8u);
  EXPECT_EQ(again.resultParam(0).toInt64(), receipts[0]["fd"].get<std::int64_t>());
  EXPECT_EQ(again.resultParam(1).toInt64(), receipts[0]["fp"].get<std::int64_t>());
  EXPECT_FALSE(rig.historyHas("62.1"));
}

// A drive that stops answering after the close says nothing about the
// receipt; the driver reads it as an empty status, which must not pass for
// "no receipt".
TEST(WorkerCheck, DriveGoneAfterTheCloseIsNotTakenForNoReceipt) {
  WorkerRig rig;
  auto w = rig.worker();
  // Reads the emulator's last document number from its state.
  const auto lastFd = [&] {
    return rig.emu->control({{"cmd", "state"}})["state"]["lastFd"].get<int>();
  };
  const int before = lastFd();
  // The receipt is made at once, its answer comes too late.
  rig.emu->control(
      {{"cmd", "fault"}, {"command", "0x24"}, {"kind", "delay"}, {"ms", 3000}, {"count", 1}});
  // Waits until two documents follow before (the shift opening and the receipt), then removes the
  // drive while the close's answer is still held back by the 3 s delay.
  std::thread drive([&] {
    // Shift opening and the receipt: two documents, then the drive goes.
    while (lastFd() < before + 2) std::this_thread::sleep_for(5ms);
    rig.emu->control({{"cmd", "fn"}, {"present", false}});
  });
  TRequest r = checkRequest(63);
  // The close gets no usable answer, so the request fails and 63.1 is kept.
  EXPECT_THROW(w->ExecuteRequest(r), Error);
  drive.join();
  EXPECT_TRUE(rig.historyHas("63.1"));
  rig.emu->control({{"cmd", "fn"}, {"present", true}});
  TRequest again = checkRequest(63);
  // With the drive back, the repeat returns the receipt made earlier, and there is still only one.
  w->ExecuteRequest(again);
  const auto receipts = rig.receipts();
  ASSERT_EQ(receipts.size(), 1u);
  EXPECT_EQ(again.resultParam(0).toInt64(), receipts[0]["fd"].get<std::int64_t>());
}

TEST(WorkerCheck, StartedRecordOfAnotherRegisterRefusesTheRepeat) {
  WorkerRig rig({"--count", "2"});
  auto a = rig.worker(0);
  auto b = rig.worker(1);
  // A started record for 70 on register a makes b refuse the number, with a's serial named in the
  // error.
  rig.supervisor->history().StartCheck(70, a->serialNumber, a->fnStatus.fnNumber, a->regParams.rnm,
                                       a->fnStatus.lastFdNumber);
  TRequest r = checkRequest(70);
  try {
    b->ExecuteRequest(r);
    FAIL() << "no failure";
  } catch (const Error& e) {
    EXPECT_NE(cp1251ToUtf8(e.what()).find("Чек № 70: создание на ККТ № " + a->serialNumber),
              std::string::npos);
  }
  EXPECT_TRUE(rig.receipts(1).empty());
  // Register a settles it (nothing was made), then b may make the check.
  a->ReconcileStartedChecks();
  EXPECT_FALSE(rig.historyHas("70.1"));
  TRequest again = checkRequest(70);
  b->ExecuteRequest(again);
  EXPECT_EQ(rig.receipts(1).size(), 1u);
}

TEST(WorkerCheck, KilledAfterTheCloseIsSettledFromTheDrive) {
  WorkerRig rig;
  auto w = rig.worker();
  // What a service killed right after the register closed the receipt
  // leaves: the started record with the drive's number before, a receipt.
  w->driver->startShiftOpening(false);
  w->driver->openShift();
  // The drive's last document number after the shift opening, so the receipt made below comes
  // after it.
  const std::uint32_t before = w->driver->getFnStatus().lastFdNumber;
  rig.supervisor->history().StartCheck(80, w->serialNumber, w->fnStatus.fnNumber, w->regParams.rnm,
                                       before);
  w->driver->openCheck();
  // The receipt is made through the driver directly, without ExecuteRequest, as a killed service
  // would leave it.
  w->driver->addItem(ru("Товар"), 6, 10, 1, 4, 1, 0, "", "", "", "");
  w->driver->sendCheckTotals(1, "", 10, 0, 0, 0, 0, "", "");
  w->driver->closeCheck(1, "");
  // A fresh worker (the restarted service) reads its facts and settles.
  auto restarted = rig.worker();
  // Creating the worker alone settles the record: 80.1 is gone and 80.2 is written.
  EXPECT_FALSE(rig.historyHas("80.1"));
  ASSERT_TRUE(rig.historyHas("80.2"));
  // The repeat answers with that receipt's fd and fp and makes no new one.
  TRequest again = checkRequest(80);
  restarted->ExecuteRequest(again);
  const auto receipts = rig.receipts();
  ASSERT_EQ(receipts.size(), 1u);
  EXPECT_EQ(again.resultParam(0).toInt64(), receipts[0]["fd"].get<std::int64_t>());
  EXPECT_EQ(again.resultParam(1).toInt64(), receipts[0]["fp"].get<std::int64_t>());
}

TEST(WorkerCheck, KilledBeforeTheCloseLeavesNoReceipt) {
  WorkerRig rig;
  auto w = rig.worker();
  w->driver->startShiftOpening(false);
  w->driver->openShift();
  rig.supervisor->history().StartCheck(81, w->serialNumber, w->fnStatus.fnNumber, w->regParams.rnm,
                                       w->driver->getFnStatus().lastFdNumber);
  w->driver->openCheck();  // the receipt the killed service left open
  auto restarted = rig.worker();
  // The restarted worker drops 81.1 and writes no 81.2, since no receipt was closed.
  EXPECT_FALSE(rig.historyHas("81.1"));
  EXPECT_FALSE(rig.historyHas("81.2"));
  TRequest again = checkRequest(81);
  // The number can then be made, leaving exactly one receipt.
  restarted->ExecuteRequest(again);
  EXPECT_EQ(rig.receipts().size(), 1u);
}

// Both workers get check 90 at once. Only one receipt is made across the two registers, and both
// replies carry its fd, fp and serial.
TEST(WorkerCheck, TwoRegistersGivenTheSameNumberAtOnce) {
  WorkerRig rig({"--count", "2"});
  auto a = rig.worker(0);
  auto b = rig.worker(1);
  TRequest ra = checkRequest(90), rb = checkRequest(90);
  std::thread ta([&] { a->ExecuteRequest(ra); });
  std::thread tb([&] { b->ExecuteRequest(rb); });
  ta.join();
  tb.join();
  EXPECT_EQ(rig.receipts(0).size() + rig.receipts(1).size(), 1u);
  ASSERT_EQ(ra.resultCount(), 8u);
  ASSERT_EQ(rb.resultCount(), 8u);
  EXPECT_EQ(ra.resultParam(0).toInt64(), rb.resultParam(0).toInt64());
  EXPECT_EQ(ra.resultParam(1).toInt64(), rb.resultParam(1).toInt64());
  EXPECT_EQ(ra.resultParam(7).toString(), rb.resultParam(7).toString());
}

// --- the other request types

TEST(WorkerRequests, StatusSettingsAndUnknownTypes) {
  // Every request here must give the same results under FFD 1.05 and 1.2, except type 15.
  for (const char* ffd : {"1.05", "1.2"}) {
    WorkerRig rig({"--ffd", ffd});
    auto w = rig.worker();
    TRequest status(1);
    w->ExecuteRequest(status);
    ASSERT_EQ(status.resultCount(), 9u) << ffd;
    EXPECT_EQ(status.resultParam(0).toInt64(), w->fnStatus.lastFdNumber);
    EXPECT_EQ(status.resultParam(8).toInt64(), 3);  // phase: fiscal mode

    // Type 5 takes four values; the third, 7790, is read back from the driver as tag30006.
    TRequest ofd(5);
    for (Value v : {Value("ofd.example"), Value("192.0.2.1"), Value(std::int32_t{7790}),
                    Value(std::int32_t{60})})
      ofd.addParam(v);
    w->ExecuteRequest(ofd);
    EXPECT_EQ(w->driver->getOfdSettings().tag30006, 7790);

    // Type 6 with 2 as its first value leaves tag30001 false, and the second value is read back as
    // tag30002.
    TRequest net(6);
    for (Value v :
         {Value(std::int32_t{2}), Value("10.0.0.5"), Value("255.255.255.0"), Value("10.0.0.1")})
      net.addParam(v);
    w->ExecuteRequest(net);
    const auto tcp = w->driver->getTcpIpParams();
    EXPECT_FALSE(tcp.tag30001);
    EXPECT_EQ(tcp.tag30002, "10.0.0.5");

    TRequest option(7);
    option.addParam(Value(std::int32_t{30}));
    option.addParam(Value(std::int64_t{4295000000}));  // low 32 bits: 32704
    // 4295000000 does not fit in 32 bits; 4295000000 − 4294967296 = 32704 is what the driver
    // reports.
    w->ExecuteRequest(option);
    EXPECT_EQ(w->driver->getDeviceOption().tag30032, 32704);

    TRequest oism(15);
    for (Value v : {Value("oism.example:19101"), Value(std::int32_t{5}), Value(std::int32_t{9})})
      oism.addParam(v);
    w->ExecuteRequest(oism);
    // Type 15 reaches the OISM settings only with an FFD 1.2 driver. Under 1.05 the driver is not
    // a TTerminalFA_1_2, and the request still does not throw.
    if (std::string(ffd) == "1.2") {
      auto* d12 = dynamic_cast<driver::TTerminalFA_1_2*>(w->driver.get());
      ASSERT_NE(d12, nullptr);
      EXPECT_EQ(d12->getOismSettings().tag30051, 5);
    } else {
      EXPECT_EQ(dynamic_cast<driver::TTerminalFA_1_2*>(w->driver.get()), nullptr);
    }

    TRequest unknown(16);
    try {
      w->ExecuteRequest(unknown);
      FAIL();
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), "Unknown request 16.");
    }
    // None of the requests above sets resetRequested, unlike those in the next test.
    EXPECT_FALSE(w->resetRequested);
  }
}

// Types 10, 12 and 8 each set resetRequested; the test clears it between them so that each request
// is checked on its own.
TEST(WorkerRequests, ServiceCashierDocumentAndRegistrationAskForRenewal) {
  WorkerRig rig;
  auto w = rig.worker();
  TRequest service(10);
  w->ExecuteRequest(service);
  EXPECT_TRUE(w->resetRequested);
  w->resetRequested = false;

  TRequest cashier(12);
  cashier.addParam(Value(ru("Петров")));
  cashier.addParam(Value("123456789012"));
  w->ExecuteRequest(cashier);
  ASSERT_EQ(cashier.resultCount(), 2u);
  // The cashier request returns the drive's last document number as its first value.
  EXPECT_EQ(cashier.resultParam(0).toInt64(), w->driver->getFnStatus().lastFdNumber);
  EXPECT_TRUE(w->resetRequested);
  w->resetRequested = false;

  TRequest reg(8);
  reg.addParam(Value(std::int32_t{2}));  // re-registration: other settings
  for (const char* t : {"0000000001012345", "ООО Ромашка", "7701234567", "Москва, ул. Тверская, 1",
                        "Магазин", "Иванова", "shop@example.ru", "", "ОФД", "7704211201"})
    reg.addParam(Value(ru(t)));
  for (std::int64_t v : {1, 0, 0, 4}) reg.addParam(Value(v));
  w->ExecuteRequest(reg);
  ASSERT_EQ(reg.resultCount(), 3u);
  // Value 2 of the registration reply is a date, and taxationCodes afterwards reads 1.
  EXPECT_EQ(reg.resultParam(2).type(), protocol::VarType::Date);
  EXPECT_TRUE(w->resetRequested);
  EXPECT_EQ(w->driver->getRegParams().taxationCodes, 1);
}

TEST(WorkerRequests, CorrectionChecks) {
  // Fills the values of a correction check: 120 in cash, 20 in the VAT 20 slot, reason, document
  // 17 dated 05.03.2026, then the close type. Type 14 below appends further values after these.
  auto correction105 = [](TRequest& r) {
    r.addParam(Value(ru("Иванова")));
    r.addParam(Value(""));
    r.addParam(Value(std::int32_t{0}));  // on its own
    r.addParam(Value(std::int32_t{1}));  // taxation
    r.addParam(Value(120.0));            // cash
    for (int i = 0; i < 4; ++i) r.addParam(Value(0.0));
    r.addParam(Value(20.0));  // VAT 20
    for (int i = 0; i < 5; ++i) r.addParam(Value(0.0));
    r.addParam(Value(ru("Недостача")));
    r.addParam(Value::date(encodeDate(2026, 3, 5)));
    r.addParam(Value("17"));
    r.addParam(Value(std::int32_t{1}));  // close type
    r.addParam(Value(""));
    r.addParam(Value(""));
    r.addParam(Value(""));
  };
  {
    WorkerRig rig;
    auto w = rig.worker();
    w->driver->startShiftOpening(false);
    w->driver->openShift();
    // Refused twice with 22: the shift is closed and opened twice.
    rig.emu->control(
        {{"cmd", "fault"}, {"command", "0x25"}, {"kind", "error"}, {"code", 22}, {"count", 2}});
    TRequest r(11);
    correction105(r);
    // The correction goes through after the two refusals, and its second value is the drive's last
    // document number.
    w->ExecuteRequest(r);
    ASSERT_EQ(r.resultCount(), 5u);
    EXPECT_EQ(r.resultParam(1).toInt64(), w->driver->getFnStatus().lastFdNumber);
    // The log names the amount, document number, date and reason both before the correction and
    // once it is made.
    EXPECT_EQ(rig.logCount("Создание чека коррекции на сумму 120 по документу № 17 от 05.03.2026 "
                           "(Недостача)..."),
              1u);
    EXPECT_EQ(rig.logCount("Чек коррекции на сумму 120 по документу № 17 от 05.03.2026 (Недостача) "
                           "создан (ФД: " +
                           std::to_string(r.resultParam(1).toInt64()) + ")."),
              1u)
        << rig.log();
    // Type 14 is refused under FFD 1.05 with kNotFfd12.
    TRequest r14(14);
    try {
      w->ExecuteRequest(r14);
      FAIL();
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), messages::kNotFfd12);
    }
  }
  {
    WorkerRig rig({"--ffd", "1.2"});
    auto w = rig.worker();
    // Type 14 starts with the same values as type 11 and appends more; it succeeds without a shift
    // being opened first.
    TRequest r(14);
    correction105(r);
    r.addParam(Value::date(encodeDate(2026, 3, 5)));
    r.addParam(Value("17"));
    r.addParam(Value(std::int32_t{1}));
    r.addParam(Value(ru("Товар")));
    r.addParam(Value(120.0));
    r.addParam(Value(std::int32_t{1}));
    for (int v : {1, 4, 1, 0}) r.addParam(Value(std::int32_t{v}));
    for (int i = 0; i < 4; ++i) r.addParam(Value(""));
    w->ExecuteRequest(r);
    ASSERT_EQ(r.resultCount(), 5u);
    EXPECT_EQ(r.resultParam(1).toInt64(), w->driver->getFnStatus().lastFdNumber);
  }
}

// --- shift rules

TEST(WorkerShift, AnOldShiftIsClosed) {
  // The clock moves only when the test moves it: a loaded machine cannot age
  // the shift before the first look.
  auto now = std::make_shared<TDateTime>(encodeDate(2026, 6, 1) + encodeTime(12, 0, 0));
  WorkerRig rig({}, "2.116.0", [now](ServiceTiming& t) {
    // A 300 ms age limit and a clock that only moves by hand let the test cross the limit to the
    // millisecond.
    t.shiftAgeLimit = 300ms;
    t.clock = [now] { return *now; };
  });
  auto w = rig.worker();
  w->driver->startShiftOpening(false);
  w->driver->openShift();
  *now += 299.0 / 86400000.0;
  // 299 ms after the opening (299 / 86400000 of a day) the shift is young enough to stay open.
  w->applyShiftRules();
  EXPECT_TRUE(rig.emu->control({{"cmd", "state"}})["state"]["shift"]["open"].get<bool>());
  *now += 2.0 / 86400000.0;
  // At 301 ms it is past the limit: the shift is closed and shiftOpenTime reads 0.
  w->applyShiftRules();
  EXPECT_FALSE(rig.emu->control({{"cmd", "state"}})["state"]["shift"]["open"].get<bool>());
  EXPECT_EQ(w->driver->shiftOpenTime(), 0);
}

TEST(WorkerShift, AnIdlePassWaitsUntilTheNextPeriodFallsDue) {
  // The clock stands at 23:59:30: the register's day ends in 10 s.
  const TDateTime at = encodeDate(2026, 6, 1) + encodeTime(23, 59, 30);
  struct Case {
    std::chrono::milliseconds idleLimit, registerSilence;
    bool shiftOpen;
    std::int64_t expected;
  } cases[] = {
      {1h, 1h, false, 3600000},  // nothing else due: the idle limit
      {1h, 4s, false, 4001},     // the register's silence is over after 4 s
      {1h, 1h, true, 10000},     // the day-end rule
      {2s, 1h, true, 2000},      // the limit still holds
  };
  // The wait is the nearest due period. An idle limit of 1 h alone gives 3600000, and a 4 s
  // register silence gives 4001. With a shift open, the day end at 23:59:40 is 10000 ms away, and
  // a 2 s idle limit still comes sooner than that.
  for (const Case& c : cases) {
    WorkerRig rig({}, "2.116.0", [&](ServiceTiming& t) {
      t.clock = [at] { return at; };
      t.idleWaitLimit = c.idleLimit;
      t.registerSilence = c.registerSilence;
    });
    auto w = rig.worker();
    if (c.shiftOpen) {
      w->driver->startShiftOpening(false);
      w->driver->openShift();
    }
    // Within a millisecond: times of day are fractions of a day.
    EXPECT_NEAR(static_cast<double>(w->msUntilNextDuty()), static_cast<double>(c.expected), 1)
        << c.expected;
  }
}

TEST(WorkerShift, TheRegistersDayEndsTwentySecondsBeforeMidnight) {
  // The clock stands at 23:59:45 (TIMEZONE 0) until the rule is applied,
  // then runs 100 times faster than real time.
  const TDateTime base = encodeDate(2026, 6, 1) + encodeTime(23, 59, 45);
  auto started = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
  // Returns base until started is set, then base plus the real elapsed time times 100, in days:
  // 150 ms of real time moves it 15 s, from 23:59:45 to midnight.
  auto clock = [base, started] {
    if (!*started) return base;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - **started);
    return base + static_cast<double>(ms.count()) * 100 / 86400000.0;
  };
  WorkerRig rig({}, "2.116.0", [&](ServiceTiming& t) { t.clock = clock; });
  auto w = rig.worker();
  w->driver->startShiftOpening(false);
  w->driver->openShift();
  *started = std::chrono::steady_clock::now();
  // At 23:59:45 the day end, 20 s before midnight, has already passed, so the shift is closed
  // straight away.
  w->applyShiftRules();
  EXPECT_FALSE(rig.emu->control({{"cmd", "state"}})["state"]["shift"]["open"].get<bool>());
  // It came back only once the clock had passed midnight.
  EXPECT_GE(clock(), encodeDate(2026, 6, 2));
}
