// The requests the server pushes to a worker, except the receipt (type 9,
// check_creation.cpp).

#include "common/error.h"
#include "common/text.h"
#include "driver/error_codes.h"
#include "driver/messages.h"
#include "driver/terminal_fa_1_2.h"
#include "service/cash_register_thread.h"
#include "service/global_thread.h"

namespace zq::service {

using driver::TTerminalFA_1_2;
using protocol::TRequest;
using protocol::Value;

namespace {

// Each reader takes the request's next input parameter, so the order of the calls must match the
// order in which the fields were put into the request.
std::string asText(TRequest& r) { return r.nextInputParam().toString(); }
std::int32_t asInteger(TRequest& r) { return r.nextInputParam().toInt32(); }
// Keeps only the low eight bits of the integer: 300 becomes 44, and -1 becomes 255.
std::uint8_t asByte(TRequest& r) { return static_cast<std::uint8_t>(asInteger(r) & 0xFF); }
std::int64_t asInt64(TRequest& r) { return r.nextInputParam().toInt64(); }
double asNumber(TRequest& r) { return r.nextInputParam().toDouble(); }

// Runs f and drops any std::exception it throws, so a step whose failure does not matter cannot
// end the request; CancelledError is rethrown first, so a stop still ends the work.
template <typename F>
void ignoringFailures(F&& f) {
  try {
    f();
  } catch (const CancelledError&) {
    throw;
  } catch (const std::exception&) {
  }
}

// Fields 1 to 18 of a correction check, in the record's order.
driver::TCorrectionData readCorrectionData(TRequest& r) {
  // Reads eighteen inputs in a fixed order; basisDate is taken as a number and later shown as a
  // short date by correctionText.
  driver::TCorrectionData d;
  d.cashier = asText(r);
  d.cashierInn = asText(r);
  d.correctionType = asByte(r);
  d.taxation = asByte(r);
  d.cash = asNumber(r);
  d.electronic = asNumber(r);
  d.prepayment = asNumber(r);
  d.postpayment = asNumber(r);
  d.counterProvision = asNumber(r);
  d.vat20 = asNumber(r);
  d.vat10 = asNumber(r);
  d.vat0 = asNumber(r);
  d.noVat = asNumber(r);
  d.vat120 = asNumber(r);
  d.vat110 = asNumber(r);
  d.description = asText(r);
  d.basisDate = asNumber(r);
  d.basisNumber = asText(r);
  return d;
}

std::string correctionText(double total, const driver::TCorrectionData& d) {
  return ru("чека коррекции на сумму ") + regionalNumberText(total) + ru(" по документу № ") +
         d.basisNumber + ru(" от ") + regionalShortDateText(d.basisDate) + " (" + d.description +
         ")";
}

}  // namespace

void TCashRegisterThread::ExecuteRequest(TRequest& request) {
  const std::uint16_t type = request.requestType();
  // This switch only checks that the type is one this worker handles, so an unknown type fails
  // before the driver is checked or pending receipts are reconciled.
  switch (type) {
    case 1:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 14:
    case 15:
      break;
    default:
      throw Error(unknownRequestText(type));
  }
  if (!driver) throw Error(ru(driver::msg::kCannotSend));
  // A receipt whose close is not known to have happened comes first: until
  // it is settled, a new document could be taken for it.
  if (reconcilePending_) ReconcileStartedChecks();
  // No default is needed: the first switch has let only these types through.
  switch (type) {
    case 1:
      registerStatus(request);
      return;
    case 5: {
      driver::TOfdSettings s;
      s.tag30040 = asText(request);
      s.tag30005 = asText(request);
      s.tag30006 = asInteger(request);
      s.tag30009 = asInteger(request);
      driver->setOfdSettings(s);
      return;
    }
    case 6: {
      driver::TTcpIpParams p;
      // Only the value 1 turns tag30001 on; any other integer turns it off.
      p.tag30001 = asInteger(request) == 1;
      p.tag30002 = asText(request);
      p.tag30003 = asText(request);
      p.tag30004 = asText(request);
      driver->setTcpIpParams(p);
      return;
    }
    case 7: {
      driver::TDeviceOption o;
      o.tag30030 = asByte(request);
      // The 64-bit input keeps its low 32 bits, reinterpreted as signed: 4294967295 becomes -1.
      o.tag30032 = static_cast<std::int32_t>(static_cast<std::uint32_t>(asInt64(request)));
      driver->setDeviceOption(o);
      return;
    }
    case 8:
      registration(request);
      return;
    case 9:
      CreateCheck(request);
      return;
    case 10:
      driver->runServiceCommand();
      // As after registration and the cashier document, resetRequested is raised only once the
      // driver call has returned without throwing.
      resetRequested = true;
      return;
    case 11:
      correctionCheck105(request);
      return;
    case 12:
      cashierDocument(request);
      return;
    case 14:
      correctionCheck12(request);
      return;
    case 15: {
      driver::TOismSettings s;
      s.tag30050 = asText(request);
      s.tag30051 = asInteger(request);
      s.tag30052 = asInteger(request);
      // The inputs are always consumed, but only a TTerminalFA_1_2 driver gets them; with any
      // other driver the request succeeds and does nothing.
      if (auto* d12 = dynamic_cast<TTerminalFA_1_2*>(driver.get())) d12->setOismSettings(s);
      return;
    }
  }
}

void TCashRegisterThread::registerStatus(TRequest& request) {
  // The status is refreshed before the exchange state is read; the order of the addResult calls is
  // the order of the answer's nine values.
  refreshFnStatus();
  readOfdExchangeStatus();
  request.addResult(Value::longWord(fnStatus.lastFdNumber));
  request.addResult(Value(static_cast<double>(fnStatus.lastDocDateTime)));
  request.addResult(Value::longWord(fnStatus.lastFiscalSign));
  request.addResult(Value::byte(ofdExchangeStatus.status));
  request.addResult(Value::byte(ofdExchangeStatus.readingState));
  request.addResult(Value(static_cast<std::int32_t>(ofdExchangeStatus.messageCount)));
  request.addResult(Value(static_cast<std::int32_t>(ofdExchangeStatus.firstDocNumber)));
  request.addResult(Value(static_cast<double>(ofdExchangeStatus.firstDocDateTime)));
  request.addResult(Value::byte(fnStatus.phase));
}

void TCashRegisterThread::registration(TRequest& r) {
  // All fifteen inputs are read before the device is touched.
  const std::int32_t reportType = asInteger(r);
  const std::string rnm = asText(r);
  const std::string user = asText(r);
  const std::string inn = asText(r);
  const std::string address = asText(r);
  const std::string place = asText(r);
  const std::string cashier = asText(r);
  const std::string email = asText(r);
  const std::string deviceNumber = asText(r);
  const std::string ofdName = asText(r);
  const std::string ofdInn = asText(r);
  const std::int64_t settings = asInt64(r);
  const std::int64_t tag9999 = asInt64(r);
  const std::int64_t agentFlags = asInt64(r);
  const std::int64_t reason = asInt64(r);
  // Any open document is cancelled and the shift closed first; either may fail, for instance when
  // nothing is open, and that does not stop the registration.
  ignoringFailures([&] { driver->cancelCurrentDocument(); });
  ignoringFailures([&] {
    driver->startShiftClosing(false);
    driver->closeShift();
  });
  // Registration runs in three steps that stay in this order: begin, send the data, complete.
  driver->beginRegistration(static_cast<std::uint8_t>(reportType));
  driver->sendRegistrationData(user, address, place, cashier, ofdInn, ofdName, email, deviceNumber,
                               static_cast<std::uint8_t>(agentFlags),
                               static_cast<std::uint8_t>(tag9999));
  // The reason is passed only for a non-zero report type; with report type 0 it is 0 whatever the
  // request held.
  const driver::TRegResult result = driver->completeRegistration(
      inn, rnm, static_cast<std::uint8_t>(settings), reportType == 0 ? 0 : reason);
  r.addResult(Value::longWord(result.fd));
  r.addResult(Value::longWord(result.fp));
  r.addResult(Value::date(timing().clock()));
  resetRequested = true;
}

void TCashRegisterThread::cashierDocument(TRequest& r) {
  const std::string cashier = asText(r);
  const std::string cashierInn = asText(r);
  // As in registration, an open document and shift are closed first, their failures ignored.
  ignoringFailures([&] { driver->cancelCurrentDocument(); });
  ignoringFailures([&] {
    driver->startShiftClosing(false);
    driver->closeShift();
  });
  const driver::TRegResult result = driver->makeCashierDocument(cashier, cashierInn);
  r.addResult(Value::longWord(result.fd));
  r.addResult(Value::longWord(result.fp));
  resetRequested = true;
}

void TCashRegisterThread::openCorrectionCheck() {
  // Tries up to three times; after each of the first two failures the driver's last error chooses
  // a recovery step before the retry, and the third failure is rethrown.
  for (int attempt = 1;; ++attempt) {
    try {
      driver->openCorrectionCheck();
      return;
    } catch (const CancelledError&) {
      throw;
    } catch (const std::exception&) {
      if (attempt == 3) throw;
    }
    // Recovery failures are ignored; the next attempt shows whether the step helped.
    ignoringFailures([&] {
      switch (driver->lastError()) {
        // A bad state: whatever document is open is cancelled and a shift is opened.
        case driver::err::kBadState:
          ignoringFailures([&] { driver->cancelCurrentDocument(); });
          driver->startShiftOpening(false);
          driver->openShift();
          break;
        // A shift older than 24 hours is closed and a new one opened.
        case driver::err::kShiftOver24h:
          driver->startShiftClosing(false);
          driver->closeShift();
          driver->startShiftOpening(false);
          driver->openShift();
          break;
        default:
          break;
      }
    });
  }
}

// Both format versions end a correction check alike: closed, logged and answered.
void TCashRegisterThread::closeCorrectionCheck(TRequest& r, const driver::TCorrectionData& data,
                                               std::uint8_t closeType) {
  // The total is taken before closing so that both log lines can name it.
  const double total = static_cast<double>(driver->getCorrectionTotal());
  log(ru("Создание ") + correctionText(total, data) + "...");
  const driver::TDocResult result = driver->closeCorrectionCheck(closeType);
  // The second line reuses the phrase without its lower-case opening words, so it can start with
  // the capitalized form.
  log(ru("Чек коррекции на сумму ") +
      correctionText(total, data).substr(ru("чека коррекции на сумму ").size()) +
      ru(" создан (ФД: ") + std::to_string(result.fd) + ").");
  // Five results: number, fiscal document, fiscal sign, then fnStatus.fnNumber and regParams.rnm
  // from the worker's cached state.
  r.addResult(Value::word(result.number));
  r.addResult(Value::longWord(result.fd));
  r.addResult(Value::longWord(result.fp));
  r.addResult(Value(fnStatus.fnNumber));
  r.addResult(Value(regParams.rnm));
}

void TCashRegisterThread::correctionCheck105(TRequest& r) {
  const driver::TCorrectionData data = readCorrectionData(r);
  const std::uint8_t closeType = asByte(r);
  const std::string deviceNumber = asText(r);
  const std::string address = asText(r);
  const std::string place = asText(r);
  openCorrectionCheck();
  driver->sendCorrectionData(data);
  // The place is sent only when at least one of its three parts is non-empty.
  if (!deviceNumber.empty() || !address.empty() || !place.empty())
    driver->setCorrectionPlace(deviceNumber, address, place);
  closeCorrectionCheck(r, data, closeType);
}

void TCashRegisterThread::correctionCheck12(TRequest& r) {
  // Without a TTerminalFA_1_2 driver the request fails before any input is read.
  auto* d12 = dynamic_cast<TTerminalFA_1_2*>(driver.get());
  if (!d12) throw Error(messages::kNotFfd12);
  // Fields 3 and 10 to 15 are read and not used; 16 to 18 only name the
  // check in the log.
  const driver::TCorrectionData data = readCorrectionData(r);
  const std::uint8_t closeType = asByte(r);
  const std::string deviceNumber = asText(r);
  const std::string address = asText(r);
  const std::string place = asText(r);
  // The basis date and number sent to the device come from these inputs, not from the record's
  // basis fields.
  const TDateTime basisDate = asNumber(r);
  const std::string basisNumber = asText(r);
  const std::int32_t itemCount = asInteger(r);
  openCorrectionCheck();
  // Each item takes eleven inputs; a count of zero or less adds none.
  for (std::int32_t i = 0; i < itemCount; ++i) {
    const std::string name = asText(r);
    const double price = asNumber(r);
    const std::int32_t quantity = asInteger(r);
    const std::uint8_t vat = asByte(r);
    const std::uint8_t method = asByte(r);
    const std::uint8_t subject = asByte(r);
    const std::uint8_t agent = asByte(r);
    const std::string supplierName = asText(r);
    const std::string supplierPhone = asText(r);
    const std::string supplierInn = asText(r);
    const std::string marking = asText(r);
    d12->addItem(name, vat, price, quantity, method, subject, agent, supplierName, supplierPhone,
                 supplierInn, marking);
  }
  // After the items come the basis, then the totals, whose payment amounts are taken from the
  // record.
  d12->setCorrectionBasis(deviceNumber, address, place, basisDate, basisNumber);
  d12->sendCheckTotals(data.taxation, data.cashier, data.cash, data.electronic, data.prepayment,
                       data.postpayment, data.counterProvision, data.cashierInn, std::string());
  closeCorrectionCheck(r, data, closeType);
}

}  // namespace zq::service
