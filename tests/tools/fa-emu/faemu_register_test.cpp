// The register's rules without any link: commands in, answers and state out.
#include <gtest/gtest.h>

#include <functional>

#include "common/error.h"
#include "common/text.h"
#include "driver/commands.h"
#include "driver/frame.h"
#include "driver/records.h"
#include "tests/tools/fa-emu/marking_codes.h"
#include "tools/fa-emu/faults.h"
#include "tools/fa-emu/fiscal_register.h"
#include "tools/fa-emu/journal.h"
#include "tools/fa-emu/options.h"
#include "tools/fa-emu/tlv_catalogue.h"

namespace zq::faemu {
namespace {

namespace cmd = driver::cmd;
using driver::TItemArgs;

// A register on a hand-driven clock.
struct Bench {
  // The register's clock is the lambda, which captures this and reads host on each call, so a test
  // moves the register's time by adding days to host (1.0 is one day, 1.0 / 1440 one minute). The
  // host member is declared before reg, so it is set before defaultState reads it.
  explicit Bench(int ffd = 105)
      : host(encodeDateTime({2026, 3, 5, 10, 0, 0})),
        reg(defaultState(0, ffd, host), [this] { return host; }) {}

  Reply run(std::uint8_t code, const std::string& data = {}) { return reg.execute(code, data); }
  // Fails the test on a nonzero status and reports the command and its error code, but keeps going
  // (EXPECT, not ASSERT) and returns the reply data either way; use run() when a refusal is the
  // expected result.
  std::string ok(std::uint8_t code, const std::string& data = {}) {
    const Reply r = run(code, data);
    EXPECT_EQ(r.status, 0) << "command " << codeText(code) << " refused with "
                           << int(r.errorCode());
    return r.data;
  }
  // Shift opening takes two commands in this order, and the first one leaves a document open: the
  // refusal case "shift opening while a document is open" shows that a second start is then
  // refused.
  void openShift() {
    ok(cmd::kStartShiftOpening, driver::shiftFlagData(false));
    ok(cmd::kOpenShift);
  }
  // The defaults make one line of 10.5 × 2 = 21.00, which is the total that receiptWithItem and
  // the refusal cases build on.
  static TItemArgs item(const std::string& name = ru("Молоко"), double price = 10.5,
                        double qty = 2) {
    TItemArgs i;
    i.name = name;
    i.vatRate = 1;
    i.price = price;
    i.quantity = qty;
    i.method = 4;
    i.subject = 1;
    return i;
  }
  // Chooses the item layout by the register's FFD. An FFD 1.2 register refuses the FFD 1.05 layout
  // with code 10, so every item for a Bench should be built through here or through itemCommand.
  std::string itemData(const TItemArgs& i) const {
    return reg.ffd12() ? driver::itemData12(i) : driver::itemData(i);
  }
  std::uint8_t itemCommand() const { return reg.ffd12() ? cmd::kAddItem12 : cmd::kAddItem; }
  // Open shift, open receipt, one item of 21.00.
  void receiptWithItem() {
    openShift();
    ok(cmd::kOpenCheck, driver::openCheckData());
    ok(itemCommand(), itemData(item()));
  }
  // The cash plus the electronic amount must equal the receipt total. For example, totals(21)
  // closes the 21.00 receipt, while totals(20.99) is refused with 57 and totals(0, 25) with 58.
  static std::string totals(double cash, double electronic = 0) {
    driver::TCheckTotals t;
    t.taxation = 1;
    t.cash = cash;
    t.electronic = electronic;
    t.cashier = ru("Иванов");
    return driver::checkTotalsData(t);
  }

  TDateTime host;
  FiscalRegister reg;
};

// Items 10.5 × 2 = 21.00 and 0.33 × 3 = 0.99 make 21.99, which is paid as 16.99 cash plus 5
// electronic and closed with 21.99.
TEST(FaemuRegister, Ffd105ReceiptMakesADocumentTheDriverCanRead) {
  Bench b;
  b.receiptWithItem();
  b.ok(cmd::kAddItem, driver::itemData(Bench::item(ru("Хлеб"), 0.33, 3)));
  b.ok(cmd::kCheckTotals, Bench::totals(16.99, 5));
  b.ok(cmd::kSettlementPlace, driver::placeData(ru("Москва"), ru("Зал 1"), ""));
  const std::string answer = b.ok(cmd::kCloseCheck, driver::closeCheckData(1, 21.99L, ""));

  const driver::TCheckResult r = driver::parseCloseCheckAnswer(answer);
  EXPECT_EQ(r.checkNumberInShift, 1);
  EXPECT_EQ(r.fd, 3u);  // registration, shift opening, this receipt
  EXPECT_NE(r.fp, 0u);
  // The host clock was never moved, so the receipt carries the moment the Bench was made with.
  EXPECT_DOUBLE_EQ(r.dt, encodeDateTime({2026, 3, 5, 10, 0, 0}));

  // Once the close has run, no document is open and the shift stays open. The last document number
  // agrees with the fd in the close answer.
  const driver::TFnStatus st = driver::parseFnStatus(b.ok(cmd::kFnStatus));
  EXPECT_EQ(st.curDocType, 0);
  EXPECT_FALSE(st.hasDocData);
  EXPECT_TRUE(st.shiftIsOpen);
  EXPECT_EQ(st.lastFdNumber, 3u);
  EXPECT_EQ(st.fnNumber, b.reg.state().fnNumber);

  driver::TCheckResult doc;
  // Reading document 3 back from the archive gives the same fiscal sign as the close answer.
  driver::parseDocumentAnswer(b.ok(cmd::kDocument, driver::documentNumberData(3)), 3, doc);
  EXPECT_EQ(doc.fp, r.fp);
  // The archive keeps totals in hundredths, so 21.99 is stored as 2199.
  EXPECT_EQ(b.reg.state().archive.back().total, 2199u);
}

// The status reports the open receipt's type at once, but hasDocData turns true only after an item
// is added. Cancelling clears both and uses no document number.
TEST(FaemuRegister, OpenDocumentShowsInTheStatusWithItsData) {
  Bench b;
  b.openShift();
  b.ok(cmd::kOpenCheck, driver::openCheckData());
  driver::TFnStatus st = driver::parseFnStatus(b.ok(cmd::kFnStatus));
  EXPECT_EQ(st.curDocType, static_cast<int>(DocKind::receipt));
  EXPECT_FALSE(st.hasDocData);
  b.ok(cmd::kAddItem, b.itemData(Bench::item()));
  st = driver::parseFnStatus(b.ok(cmd::kFnStatus));
  EXPECT_TRUE(st.hasDocData);
  b.ok(cmd::kCancelDocument);
  st = driver::parseFnStatus(b.ok(cmd::kFnStatus));
  EXPECT_EQ(st.curDocType, 0);
  EXPECT_EQ(st.lastFdNumber, 2u);  // a cancelled receipt makes no document
}

// One refusal: setup brings a fresh Bench to the state it needs, data builds the command bytes
// after setup has run, and expected is the error code that the reply must carry.
struct RefusalCase {
  const char* what;
  int ffd;
  std::function<void(Bench&)> setup;
  std::uint8_t code;
  std::function<std::string(Bench&)> data;
  std::uint8_t expected;
};

// Data for commands that take no arguments.
std::string none(Bench&) { return {}; }

void openReceipt(Bench& b) {
  b.openShift();
  b.ok(cmd::kOpenCheck, driver::openCheckData());
}

// Item TLVs as any sender might build them, past the driver's own limits.
std::string rawItem(const std::string& name, bool enclosed) {
  // Writes the TLVs by hand, so a name of any length gets through. With enclosed false, the first
  // four bytes of the 1059 container are dropped and only its inner TLVs remain, which is the form
  // the FFD 1.2 case sends.
  driver::TArrayFomer f;
  f.add({driver::kTlvString, 1030, name});
  f.add({driver::kTlvVln, 1079, 100});
  f.add({driver::kTlvFvln, 1023, 1});
  f.add({driver::kTlvByte, 1199, 1});
  f.add({driver::kTlvByte, 1214, 4});
  f.add({driver::kTlvByte, 1212, 1});
  const std::string tlv = driver::getTLVs(1059, f.items);
  return enclosed ? tlv : tlv.substr(4);
}
std::string openData(Bench&) { return driver::openCheckData(); }

// Each case picks cash and vat20 to hit one rule. (100, 0) is refused with 71 and (100, 20) with
// 69. (120, 20) is accepted, and closing it with 100 is then refused with 70.
driver::TCorrectionData correction(double cash, double vat20) {
  driver::TCorrectionData d;
  d.cashier = ru("Иванов");
  d.correctionType = 0;
  d.taxation = 1;
  d.cash = cash;
  d.vat20 = vat20;
  d.description = ru("Ошибка кассира");
  d.basisDate = encodeDate(2026, 3, 1);
  d.basisNumber = "17";
  return d;
}

// Always uses the FFD 1.2 layout, with one unit at 150, so a receipt holding only this item totals
// 150, which the archive stores as 15000.
std::string markedItem(const std::string& code) {
  TItemArgs i = Bench::item(ru("Сигареты"), 150, 1);
  i.code = code;
  return driver::itemData12(i);
}

TEST(FaemuRegister, RefusesWhatARegisterRefusesAndChangesNothing) {
  const std::vector<RefusalCase> cases = {
      {"receipt in a closed shift", 105, [](Bench&) {}, cmd::kOpenCheck, openData, 2},
      {"receipt while one is open", 105,
       [](Bench& b) {
         b.openShift();
         b.ok(cmd::kOpenCheck, driver::openCheckData());
       },
       cmd::kOpenCheck, openData, 2},
      {"shift opening while a document is open", 105,
       [](Bench& b) { b.ok(cmd::kStartShiftOpening, driver::shiftFlagData(false)); },
       cmd::kStartShiftOpening, [](Bench&) { return driver::shiftFlagData(false); }, 2},
      {"cancel with nothing open", 105, [](Bench&) {}, cmd::kCancelDocument, none, 2},
      {"receipt in a shift older than 24 hours", 105,
       [](Bench& b) {
         b.openShift();
         // One day plus one minute is 1441 minutes past the shift opening, which is past 24 hours.
         b.host += 1.0 + 1.0 / 1440;
       },
       cmd::kOpenCheck, openData, 22},
      {"payments not equal to the total", 105, [](Bench& b) { b.receiptWithItem(); },
       cmd::kCheckTotals, [](Bench&) { return Bench::totals(20.99); }, 57},
      {"non-cash above the total", 105, [](Bench& b) { b.receiptWithItem(); }, cmd::kCheckTotals,
       [](Bench&) { return Bench::totals(0, 25); }, 58},
      {"taxation not registered", 105,
       [](Bench& b) {
         b.receiptWithItem();
         // The registered taxation codes are changed behind the register's back, so the taxation 1
         // that Bench::totals sends no longer matches them.
         b.reg.mutableState().reg.taxationCodes = 0x02;
       },
       cmd::kCheckTotals, [](Bench&) { return Bench::totals(21); }, 87},
      {"item after payments", 105,
       [](Bench& b) {
         b.receiptWithItem();
         // Payments of 21 equal the item total, so totals are accepted and the receipt goes to the
         // after-payments stage.
         b.ok(cmd::kCheckTotals, Bench::totals(21));
       },
       cmd::kAddItem, [](Bench& b) { return b.itemData(Bench::item()); }, 90},
      {"item without an open receipt", 105, [](Bench& b) { b.openShift(); }, cmd::kAddItem,
       [](Bench& b) { return b.itemData(Bench::item()); }, 91},
      {"name over 128 characters (FFD 1.05)", 105, openReceipt, cmd::kAddItem,
       [](Bench&) { return rawItem(std::string(129, 'x'), true); }, 16},
      {"name over 128 characters (FFD 1.2)", 120, openReceipt, cmd::kAddItem12,
       [](Bench&) { return rawItem(std::string(129, 'x'), false); }, 24},
      {"item without a price", 105, openReceipt, cmd::kAddItem,
       [](Bench&) {
         // The item holds only its name tag and no price.
         return driver::getTLVs(1059, {driver::kTlvString, 1030, "x"});
       },
       50},
      {"close without totals", 105, [](Bench& b) { b.receiptWithItem(); }, cmd::kCloseCheck,
       [](Bench&) { return driver::closeCheckData(1, 21, ""); }, 50},
      {"close with a wrong settlement sign", 105,
       [](Bench& b) {
         b.receiptWithItem();
         b.ok(cmd::kCheckTotals, Bench::totals(21));
       },
       cmd::kCloseCheck, [](Bench&) { return driver::closeCheckData(7, 21, ""); }, 54},
      {"FFD 1.2 command on an FFD 1.05 register", 105, [](Bench&) {}, cmd::kProbeFfd12, none, 38},
      {"FFD 1.05 item layout on an FFD 1.2 register", 120, [](Bench& b) { b.openShift(); },
       cmd::kAddItem, [](Bench&) { return driver::itemData(Bench::item()); }, 10},
      {"unknown command", 105, [](Bench&) {}, 0x55, none, 38},
      {"fiscal drive switched off", 105, [](Bench& b) { b.reg.mutableState().fnPresent = false; },
       cmd::kFnStatus, none, 48},
      {"drive not activated: registration parameters", 105,
       [](Bench& b) { makeFresh(b.reg.mutableState()); }, cmd::kRegParams, none, 244},
      {"drive not activated: shift", 105, [](Bench& b) { makeFresh(b.reg.mutableState()); },
       cmd::kStartShiftOpening, [](Bench&) { return driver::shiftFlagData(false); }, 244},
      {"correction without VAT amounts", 105,
       [](Bench& b) {
         b.openShift();
         b.ok(cmd::kOpenCorrectionCheck, driver::openCheckData());
       },
       cmd::kCorrectionData, [](Bench&) { return driver::correctionData(correction(100, 0)); }, 71},
      {"correction payments against VAT amounts", 105,
       [](Bench& b) {
         b.openShift();
         b.ok(cmd::kOpenCorrectionCheck, driver::openCheckData());
       },
       cmd::kCorrectionData, [](Bench&) { return driver::correctionData(correction(100, 20)); },
       69},
      {"correction close total", 105,
       [](Bench& b) {
         b.openShift();
         b.ok(cmd::kOpenCorrectionCheck, driver::openCheckData());
         b.ok(cmd::kCorrectionData, driver::correctionData(correction(120, 20)));
       },
       cmd::kCloseCorrectionCheck, [](Bench&) { return driver::closeCorrectionData(1, 100); }, 70},
      {"FFD 1.2 correction payments against its items", 120,
       [](Bench& b) {
         b.openShift();
         b.ok(cmd::kOpenCorrectionCheck, driver::openCheckData());
         b.ok(cmd::kAddItem12, b.itemData(Bench::item()));
       },
       cmd::kCheckTotals,
       [](Bench&) {
         driver::TCheckTotals t;
         t.taxation = 1;
         t.cash = 20;
         return driver::checkTotalsData12(t);
       },
       70},
      {"marked item whose code was not checked", 120,
       [](Bench& b) {
         b.openShift();
         b.ok(cmd::kOpenCheck, driver::openCheckData());
       },
       cmd::kAddMarkedItem12, [](Bench&) { return markedItem(kGoodCode); }, 174},
      {"marked item twice in a receipt", 120,
       [](Bench& b) {
         b.openShift();
         b.ok(cmd::kOpenCheck, driver::openCheckData());
         b.ok(cmd::kCheckMarkingCode, driver::markingCodeData(kGoodCode));
         b.ok(cmd::kAddMarkedItem12, markedItem(kGoodCode));
       },
       cmd::kAddMarkedItem12, [](Bench&) { return markedItem(kGoodCode); }, 223},
      {"OISM host unreachable", 120,
       [](Bench& b) {
         b.receiptWithItem();
         b.reg.mutableState().oismReachable = false;
       },
       cmd::kOismStatus, [](Bench&) { return driver::oismRequestData(); }, 204},
      {"registration report on an activated drive", 105, [](Bench&) {}, cmd::kBeginRegistration,
       [](Bench&) { return std::string(1, '\0'); }, 2},
      {"settlement place with a registered device number", 105,
       [](Bench& b) {
         b.receiptWithItem();
         b.reg.mutableState().reg.deviceNumber = "A-17";
       },
       cmd::kSettlementPlace, [](Bench&) { return driver::placeData("addr", "", "A-17"); }, 95},
      {"clock set to an impossible date", 105, [](Bench&) {}, cmd::kSetDateTime,
       [](Bench&) { return std::string("\x30\x75\x05\x00\x1A\x02\x1E\x0A\x00", 9); }, 81},
  };
  // Each case runs on a fresh Bench of its own FFD, so no state leaks from one case to the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bench b(c.ffd);
    c.setup(b);
    // Setup may have marked the state dirty. Clearing the flag here means the takeDirty check
    // below sees only what the refused command did.
    b.reg.takeDirty();
    const std::string before = toJson(b.reg.state()).dump();
    // Data is built only now, after setup, so it can depend on what setup changed, for example the
    // FFD-dependent itemData.
    const Reply r = b.run(c.code, c.data(b));
    EXPECT_EQ(r.errorCode(), c.expected);
    // A refusal must answer with status 1 and leave the state exactly as it was, both in its JSON
    // form and in the dirty flag.
    if (c.expected != 0) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(toJson(b.reg.state()).dump(), before);
      EXPECT_FALSE(b.reg.takeDirty());
    }
  }
}

TEST(FaemuRegister, Ffd12MarkedReceiptFollowsTheCheckSequence) {
  Bench b(120);
  b.openShift();
  b.ok(cmd::kOpenCheck, driver::openCheckData());
  // This command's reply is marked silent.
  EXPECT_TRUE(b.run(cmd::kStartMarkingCheck).silent);
  // The check answer matches what markingCheck gives for kGoodCode, (3, 0), as the next test
  // shows.
  EXPECT_EQ(b.ok(cmd::kCheckMarkingCode, driver::markingCodeData(kGoodCode)),
            std::string("\x03\x00", 2));
  EXPECT_EQ(b.ok(cmd::kOismStatus, driver::oismRequestData()), std::string(1, '\0'));
  EXPECT_EQ(b.ok(cmd::kMarkingResult, std::string(1, '\x01')), std::string(1, '\x0F'));
  b.ok(cmd::kAddMarkedItem12, markedItem(kGoodCode));
  driver::TCheckTotals t;
  t.taxation = 1;
  t.electronic = 150;
  // 150 electronic equals the one marked item of 150 × 1, and the archive stores it as 15000.
  b.ok(cmd::kCheckTotals, driver::checkTotalsData12(t));
  b.ok(cmd::kSettlementPlace12, driver::placeData("addr", "addr", ""));
  const auto r =
      driver::parseCloseCheckAnswer(b.ok(cmd::kCloseCheck, driver::closeCheckData(1, 150, "")));
  EXPECT_EQ(r.fd, 3u);
  EXPECT_EQ(b.reg.state().archive.back().total, 15000u);
}

TEST(FaemuRegister, MarkingCodeKindsGiveTheirCheckResults) {
  using Result = std::pair<std::uint8_t, std::uint8_t>;
  // markingCheck sorts codes by their form. kGoodCode carries both GS-separated parts and gives
  // (3, 0), a bare 14-digit code gives (0, 1), and a code with no GS parts gives (0, 3).
  EXPECT_EQ(markingCheck(kGoodCode), Result(3, 0));
  EXPECT_EQ(markingCheck("04606203086627"), Result(0, 1));
  EXPECT_EQ(markingCheck("0104600439931256"
                         "21ABCDEFGHIJKLM"),
            Result(0, 3));
  // An override set through the control interface wins over the code's form.
  Bench b(120);
  // markingOverrides is keyed by the exact code string, and an entry replaces the answer that the
  // code's form would give.
  b.reg.mutableState().markingOverrides[kGoodCode] = {1, 0};
  EXPECT_EQ(b.ok(cmd::kCheckMarkingCode, driver::markingCodeData(kGoodCode)),
            std::string("\x01\x00", 2));
}

TEST(FaemuRegister, ShiftNumbersAndAgeFollowTheRegisterClock) {
  Bench b;
  b.openShift();
  // Half a day on the host is still within the shift's 24 hours.
  b.host += 0.5;
  // Setting the clock (0x72) moves the register's time, not the host's.
  b.ok(cmd::kSetDateTime, driver::dateTimeData(b.host + 1.0));
  // The register now reads one and a half days past the shift opening, so a receipt is refused
  // with 22, the same code as in the over-24-hours refusal case.
  EXPECT_EQ(b.run(cmd::kOpenCheck, driver::openCheckData()).errorCode(), 22);
  // A shift that is too old can still be closed. The closing report carries shift number 1, and
  // the next opening makes shift 2, in which receipts are accepted again.
  b.ok(cmd::kStartShiftClosing, driver::shiftFlagData(false));
  const auto closed = driver::parseDocResult(b.ok(cmd::kCloseShift));
  EXPECT_EQ(closed.number, 1);
  b.openShift();
  EXPECT_EQ(b.reg.state().shiftNumber, 2);
  b.ok(cmd::kOpenCheck, driver::openCheckData());
}

TEST(FaemuRegister, RegistrationOfAFreshDriveAndReregistration) {
  for (const int ffd : {105, 120}) {
    SCOPED_TRACE(ffd);
    Bench b(ffd);
    // makeFresh leaves the drive not activated. The refusal cases show that a drive in this state
    // answers the registration parameters and shift commands with 244, so registration must come
    // first.
    makeFresh(b.reg.mutableState());
    const bool v12 = ffd == 120;
    driver::TRegistrationArgs a;
    a.user = ru("ООО Ромашка");
    a.cashier = ru("Иванов");
    a.ofdInn = "7704211201";
    a.ofdName = "OFD";
    a.address = ru("Москва");
    a.tag9999 = 1;
    // The same begin, data, complete sequence runs for both FFDs, and only the command codes and
    // the data layouts differ.
    b.ok(v12 ? cmd::kBeginRegistration12 : cmd::kBeginRegistration, std::string(1, '\0'));
    b.ok(v12 ? cmd::kRegistrationData12 : cmd::kRegistrationData,
         v12 ? driver::registrationData12(a) : driver::registrationData(a));
    const auto r = driver::parseRegResult(b.ok(
        v12 ? cmd::kCompleteRegistration12 : cmd::kCompleteRegistration,
        v12 ? driver::completeRegistrationData12("7701234567", "0000000001012345", 0x01, 0, false)
            : driver::completeRegistrationData("7701234567", "0000000001012345", 0x01, 0)));
    // A fresh drive's registration report is fiscal document 1.
    EXPECT_EQ(r.fd, 1u);
    const auto p = driver::parseRegParams(b.ok(cmd::kRegParams));
    EXPECT_EQ(p.rnm, "0000000001012345");
    EXPECT_EQ(p.inn, "7701234567");
    // The taxation codes read back are the 0x01 passed to the complete command.
    EXPECT_EQ(p.taxationCodes, 1);
    EXPECT_EQ(p.extendedFlags, 1);
    // The register keeps text in OEM encoding, and oemToUtf8 turns it back for the comparison.
    EXPECT_EQ(oemToUtf8(b.reg.state().reg.user), "ООО Ромашка");
    // A second report is a re-registration.
    b.ok(v12 ? cmd::kBeginRegistration12 : cmd::kBeginRegistration, std::string(1, '\x04'));
    b.ok(v12 ? cmd::kRegistrationData12 : cmd::kRegistrationData,
         v12 ? driver::registrationData12(a) : driver::registrationData(a));
    b.ok(v12 ? cmd::kCompleteRegistration12 : cmd::kCompleteRegistration,
         v12 ? driver::completeRegistrationData12("7701234567", "0000000001012345", 0x03, 4, true)
             : driver::completeRegistrationData("7701234567", "0000000001012345", 0x03, 4));
    // The second report runs with different begin data and codes (0x03, 4) and is archived as a
    // re-registration, not as a registration.
    EXPECT_EQ(b.reg.state().archive.back().type, static_cast<int>(ArchiveType::reregistration));
    EXPECT_EQ(driver::parseFnDateInfo(b.ok(cmd::kFnDateInfo)).count1, 29);
  }
}

TEST(FaemuRegister, StateSurvivesItsJsonForm) {
  Bench b(120);
  b.receiptWithItem();
  b.ok(cmd::kSetOfdSettings, driver::ofdSettingsData({ru("ОФД Такском"), "ofd.example", 7001, 30}));
  // The JSON form holds text as UTF-8 and keys settings by their tag number written as a string.
  const nlohmann::json j = toJson(b.reg.state());
  EXPECT_EQ(j["document"]["items"][0]["name"], "Молоко");
  EXPECT_EQ(j["settings"]["30040"], "ОФД Такском");
  const RegisterState back = fromJson(j);
  // The round trip must be exact: the JSON made from the restored state equals the one it was read
  // from, and the restored text is OEM again.
  EXPECT_EQ(toJson(back), j);
  EXPECT_EQ(back.doc.items.at(0).name, toOem(ru("Молоко")));
  EXPECT_EQ(back.settings.at(30006), std::string("\x59\x1B", 2));
}

TEST(FaemuRegister, JournalDecodesNestedTlvs) {
  const nlohmann::json j = Journal::commandJson(0, "tcp", cmd::kAddItem,
                                                driver::itemData(Bench::item(ru("Хлеб"), 2.5, 3)));
  // The journal writes the command code as hex text.
  EXPECT_EQ(j["code"], "0x2B");
  // The item container 1059 is decoded into a nested tlv array of its inner tags.
  const auto& inner = j["tlv"][0]["tlv"];
  EXPECT_EQ(j["tlv"][0]["tag"], 1059);
  EXPECT_EQ(inner[0]["tag"], 1030);
  EXPECT_EQ(inner[0]["value"], "Хлеб");
  // The price 2.5 is journaled as 250, in hundredths, and the quantity as the real number 3.0.
  EXPECT_EQ(inner[1]["value"], 250);
  EXPECT_EQ(inner[2]["value"], 3.0);
}

// A rule has the form command:kind, optionally =value, optionally :count. The command may be hex,
// decimal or "any", which parses to -1, and a missing count parses as 1.
TEST(FaemuFaults, RulesParseAndCountDown) {
  struct Case {
    const char* rule;
    int command;
    FaultKind kind;
    int arg;
    int count;
  } good[] = {
      {"0x23:error=2:3", 0x23, FaultKind::error, 2, 3},
      {"0x24:noanswer", 0x24, FaultKind::noAnswer, 0, 1},
      {"any:delay=1500:0", -1, FaultKind::delay, 1500, 0},
      {"8:badcrc", 8, FaultKind::badCrc, 0, 1},
      {"0x08:badheader", 8, FaultKind::badHeader, 0, 1},
      {"0x30:drop:2", 0x30, FaultKind::drop, 0, 2},
  };
  for (const auto& c : good) {
    SCOPED_TRACE(c.rule);
    const Fault f = parseFaultRule(c.rule);
    EXPECT_EQ(f.command, c.command);
    EXPECT_EQ(f.kind, c.kind);
    // The rule's number is read into delayMs for delay faults and into code for the others.
    EXPECT_EQ(f.kind == FaultKind::delay ? f.delayMs : f.code, c.arg);
    EXPECT_EQ(f.count, c.count);
  }
  // Each of these rules is refused: one with no kind, error with no code, an unknown kind, a
  // command above one byte, drop given a value, and a command that is not a number.
  for (const char* bad : {"0x23", "0x23:error", "0x23:fire", "0x123:drop", "0x23:drop=4", "x:drop"})
    EXPECT_THROW(parseFaultRule(bad), Error) << bad;

  FaultPlan plan;
  plan.add(parseFaultRule("0x23:error=2:2"));
  plan.add(parseFaultRule("any:badcrc:0"));
  // The error rule is taken first on each 0x23, and after its two uses it is removed.
  EXPECT_EQ(plan.take(0x23)->kind, FaultKind::error);
  EXPECT_EQ(plan.take(0x08)->kind, FaultKind::badCrc);
  EXPECT_EQ(plan.take(0x23)->kind, FaultKind::error);
  // From then on 0x23 falls to the any rule. That rule has count 0 and has not run out after two
  // uses, so it is the only rule left in the plan.
  EXPECT_EQ(plan.take(0x23)->kind, FaultKind::badCrc);  // the error fault is used up
  EXPECT_EQ(plan.faults().size(), 1u);

  // Numbers of a control line that are not whole or do not fit are refused.
  for (const char* bad :
       {R"({"command":3.3e28,"kind":"drop"})", R"({"command":36,"kind":"delay","ms":1e30})",
        R"({"command":36,"kind":"error","code":256})",
        R"({"command":36,"kind":"drop","count":2.5})"})
    EXPECT_THROW(faultFromJson(nlohmann::json::parse(bad)), Error) << bad;
}

TEST(FaemuOptions, CommandLine) {
  const Options o =
      parseOptions({"--count", "200", "--base-port", "7000", "--ffd", "1.2", "--state", "/tmp/s",
                    "--fault", "0x24:noanswer", "--control", "0"});
  // --base-port fills port, and --ffd 1.2 is stored as 120.
  EXPECT_EQ(o.count, 200);
  EXPECT_EQ(o.port, 7000);
  EXPECT_EQ(o.ffd, 120);
  EXPECT_EQ(o.controlPort, 0);
  EXPECT_EQ(o.faults.size(), 1u);
  // With no listen address given, the options use 127.0.0.1.
  EXPECT_EQ(o.listen, "127.0.0.1");
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"--ffd", "1.1"},
                                              {"--count", "0"},
                                              {"--pty", "x", "--count", "2"},
                                              {"--no-tcp"},
                                              {"--bogus"},
                                              {"--port"}})
    EXPECT_THROW(parseOptions(bad), Error);
}

}  // namespace
}  // namespace zq::faemu
