// Request 9: a receipt on the register, made at most once per check number.
//
// Beyond the two look-ups in the history, two things keep a number from
// being fiscalised twice: inside the service one worker at a time holds a
// number (from the first look-up to the finished record), and a started
// record carries the fiscal drive's last document number, so that the worker
// of that register can later tell from the drive whether the receipt was
// made, also after the service was killed in the middle of a close.

#include <chrono>

#include "common/error.h"
#include "common/text.h"
#include "driver/error_codes.h"
#include "driver/terminal_fa_1_2.h"
#include "service/cash_register_thread.h"
#include "service/global_thread.h"
#include "service/main_thread.h"

namespace zq::service {

using protocol::TRequest;
using protocol::Value;

namespace {

constexpr std::uint16_t kReceiptDocumentType = 3;

std::string boolWord(bool b) { return b ? "True" : "False"; }

// The archive type of a fiscal document (0x30 answer, first two bytes).
std::uint16_t documentType(driver::TTerminalFA& d, std::uint32_t number) {
  std::string data(4, '\0');
  for (int i = 0; i < 4; ++i)
    data[static_cast<std::size_t>(i)] = static_cast<char>(number >> (8 * i));
  d.sendCommand(0x30, data);
  const std::string answer = d.readAnswerMs(d.answerTimeouts().documentMs);
  if (answer.size() < 2) throw Error(ru("Некорректная длина ответа."));
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(answer[0]) |
                                    (static_cast<std::uint8_t>(answer[1]) << 8));
}

// The drive's status, refusing the empty record the driver gives for a drive
// that does not answer: a decision about a receipt needs the real one.
driver::TFnStatus readDriveStatus(driver::TTerminalFA& d) {
  driver::TFnStatus status = d.getFnStatus();
  if (status.fnNumber.empty()) throw Error(ru("Фискальный накопитель не отвечает."));
  return status;
}

}  // namespace

bool TCashRegisterThread::answerFromHistory(TRequest& request, std::int64_t number) {
  const auto info = supervisor_.history().GetCheckInfo(number);
  if (!info) return false;
  request.addResult(Value::longWord(info->fd));
  request.addResult(Value::longWord(info->fp));
  request.addResult(Value(static_cast<double>(info->dt)));
  request.addResult(Value::word(info->shift));
  request.addResult(Value::word(info->checkNumberInShift));
  request.addResult(Value(info->fn));
  request.addResult(Value(info->rn));
  request.addResult(Value(info->cashRegister));
  log(ru("Чек № ") + std::to_string(number) + ru(" был создан ранее (ФД: ") +
      std::to_string(info->fd) + ru(", ККТ № ") + info->cashRegister + ").");
  return true;
}

void TCashRegisterThread::settleStartedRecord(std::int64_t number) {
  TCheckCreationHistory& history = supervisor_.history();
  if (!history.HasStartedCheck(number)) return;
  const auto started = history.GetStartedCheck(number);
  // Records without the drive's document number (older versions) cannot be
  // settled; the 4 s wait below is all they get.
  if (!started || !started->lastFd) return;
  if (started->cashRegister == serialNumber && started->fn == fnStatus.fnNumber) {
    reconcileOne(static_cast<std::int32_t>(static_cast<std::uint32_t>(number)));
    return;
  }
  throw Error(ru("Чек № ") + std::to_string(number) + ru(": создание на ККТ № ") +
              started->cashRegister + " " + messages::kStartedElsewhere);
}

bool TCashRegisterThread::reconcileOne(std::int32_t number) {
  TCheckCreationHistory& history = supervisor_.history();
  const auto started = history.GetStartedCheck(number);
  if (!started || !started->lastFd || started->cashRegister != serialNumber ||
      started->fn != fnStatus.fnNumber)
    return false;
  driver::TFnStatus status = readDriveStatus(*driver);
  if (status.fnNumber != started->fn) return false;
  if (status.curDocType != 0) {
    // A receipt still open was never closed; cancelling it makes that final.
    try {
      driver->cancelCurrentDocument();
    } catch (const CancelledError&) {
      throw;
    } catch (const std::exception&) {
    }
    status = readDriveStatus(*driver);
    if (status.curDocType != 0)
      throw Error(ru("Чек № ") + std::to_string(number) + ru(": документ на ККТ не закрыт."));
  }
  const std::uint32_t candidate = *started->lastFd + 1;
  if (status.lastFdNumber >= candidate &&
      documentType(*driver, candidate) == kReceiptDocumentType) {
    driver::TCheckResult result;
    driver->getDocument(candidate, result);
    history.FinishCheck(number, started->cashRegister, result, started->rn, started->fn);
    if (TMainThread* main = mainThreadOf(supervisor_)) main->confirmRequested = true;
    log(ru("Чек № ") + std::to_string(number) + ru(" найден в ФН (ФД: ") +
        std::to_string(result.fd) + ").");
    return true;
  }
  history.DropStartedCheck(number);
  log(ru("Чек № ") + std::to_string(number) + ru(" не был создан (ККТ № ") + serialNumber + ").");
  return false;
}

void TCashRegisterThread::ReconcileStartedChecks() {
  TCheckCreationHistory& history = supervisor_.history();
  for (const std::int32_t number : history.StartedChecks()) {
    const auto started = history.GetStartedCheck(number);
    if (!started || started->cashRegister != serialNumber) continue;
    auto lock = history.lockNumber(number, [this] { return terminated(); });
    reconcileOne(number);
  }
  reconcilePending_ = false;
}

std::string TCashRegisterThread::serverVersionText() {
  if (options_.serverVersion) return options_.serverVersion();
  return client_->appServerVersion();
}

void TCashRegisterThread::openReceipt() {
  const std::string prefix = serialText() + ": ";
  for (int attempt = 1;; ++attempt) {
    log(prefix + ru("попытка создания чека..."));
    std::string failure;
    try {
      driver->openCheck();
      return;
    } catch (const CancelledError&) {
      throw;
    } catch (const std::exception& e) {
      failure = e.what();
    }
    log(prefix + "openCheck, " + failure);
    if (attempt == 3) throw Error(failure);
    try {
      const int code = driver->lastError();
      log(prefix + "last_error_code = " + std::to_string(code) + ".");
      if (code == driver::err::kBadState) {
        log(prefix +
            ru("данная команда требует другого состояния ФН. Текущее состояние: "
               "curDocType = ") +
            std::to_string(fnStatus.curDocType) + " hasDocData = " + boolWord(fnStatus.hasDocData) +
            " shiftIsOpen = " + boolWord(fnStatus.shiftIsOpen));
        try {
          driver->cancelCurrentDocument();
          continue;
        } catch (const CancelledError&) {
          throw;
        } catch (const std::exception& e) {
          log(prefix + "cancelCurrentDocument, " + e.what());
        }
        log(prefix + "startShiftOpening...");
        driver->startShiftOpening(false);
        log(prefix + "openShift...");
        driver->openShift();
      } else if (code == driver::err::kShiftOver24h) {
        log(prefix + ru("продолжительность смены более 24 часов"));
        driver->startShiftClosing(false);
        driver->closeShift();
        driver->startShiftOpening(false);
        driver->openShift();
      } else {
        throw Error("last_error_code = " + std::to_string(code));
      }
    } catch (const CancelledError&) {
      throw;
    } catch (const std::exception& e) {
      log(prefix + e.what());
    }
  }
}

driver::TCheckResult TCashRegisterThread::closeReceipt(std::uint8_t closeType,
                                                       std::uint32_t lastFdBefore) {
  std::string closeFailure;
  try {
    return driver->closeCheck(closeType, std::string());
  } catch (const CancelledError&) {
    throw;
  } catch (const std::exception& e) {
    closeFailure = e.what();
  }
  // The close failed: the fiscal drive tells whether the receipt was made.
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (!sleepFor(timing().closeRecoveryStep)) throw CancelledError();
    try {
      driver->resetLink();
      // A drive that does not answer tells nothing about the receipt.
      fnStatus = readDriveStatus(*driver);
      break;
    } catch (const CancelledError&) {
      throw;
    } catch (const std::exception& e) {
      if (std::chrono::steady_clock::now() - start > timing().closeRecoveryLimit)
        throw Error(e.what());
    }
  }
  // Not made: the receipt is still open, or the drive holds no document
  // after the one it held before the close.
  if (fnStatus.curDocType != 0 || fnStatus.lastFdNumber == 0 ||
      fnStatus.lastFdNumber <= lastFdBefore)
    throw Error(closeFailure);
  driver::TCheckResult result;
  driver->getDocument(fnStatus.lastFdNumber, result);
  fnStatus.lastFiscalSign = result.fp;
  return result;
}

void TCashRegisterThread::CreateCheck(TRequest& r) {
  const std::int64_t number = r.nextInputParam().toInt64();
  const auto taxation = static_cast<std::uint8_t>(r.nextInputParam().toInt32() & 0xFF);
  r.nextInputParam();
  r.nextInputParam();
  const double electronic = r.nextInputParam().toDouble();
  const double prepayment = r.nextInputParam().toDouble();
  const double postpayment = r.nextInputParam().toDouble();
  const double counterProvision = r.nextInputParam().toDouble();
  const auto closeType = static_cast<std::uint8_t>(r.nextInputParam().toInt32() & 0xFF);
  const std::string cashier = r.nextInputParam().toString();
  const std::string cashierInn = r.nextInputParam().toString();
  const std::string buyerContact = r.nextInputParam().toString();
  const std::string address = r.nextInputParam().toString();
  const std::string place = r.nextInputParam().toString();
  const std::string deviceNumber = r.nextInputParam().toString();
  const std::int32_t itemCount = r.nextInputParam().toInt32();

  TCheckCreationHistory& history = supervisor_.history();
  // A second worker given this number waits here until the first is done.
  auto numberLock = history.lockNumber(number, [this] { return terminated(); });
  if (answerFromHistory(r, number)) return;
  settleStartedRecord(number);
  if (answerFromHistory(r, number)) return;

  openReceipt();
  for (std::int32_t i = 0; i < itemCount; ++i) {
    const std::string name = r.nextInputParam().toString();
    const double price = r.nextInputParam().toDouble();
    const std::int32_t quantity = r.nextInputParam().toInt32();
    const auto vat = static_cast<std::uint8_t>(r.nextInputParam().toInt32() & 0xFF);
    const auto method = static_cast<std::uint8_t>(r.nextInputParam().toInt32() & 0xFF);
    const auto subject = static_cast<std::uint8_t>(r.nextInputParam().toInt32() & 0xFF);
    const auto agent = static_cast<std::uint8_t>(r.nextInputParam().toInt32() & 0xFF);
    const std::string supplierName = r.nextInputParam().toString();
    const std::string supplierPhone = r.nextInputParam().toString();
    std::string productCode, supplierInn;
    if (protocol::versionToNumber(serverVersionText()) >= protocol::versionToNumber("2.114.0"))
      productCode = r.nextInputParam().toString();
    if (protocol::versionToNumber(serverVersionText()) >= protocol::versionToNumber("2.116.0"))
      supplierInn = r.nextInputParam().toString();
    driver->addItem(name, vat, price, quantity, method, subject, agent, supplierName, supplierPhone,
                    supplierInn, productCode);
  }
  if (regParams.extendedFlags != 0) driver->resetAgentFlag();
  const double total = static_cast<double>(driver->getReceiptTotal());
  const double cash = total - electronic - prepayment - postpayment - counterProvision;
  driver->sendCheckTotals(taxation, cashier, cash, electronic, prepayment, postpayment,
                          counterProvision, cashierInn, buyerContact);
  if (!address.empty() || !deviceNumber.empty())
    driver->setSettlementPlace(address, place, deviceNumber);
  if (history.HasStartedCheck(number)) sleepFor(timing().startedCheckWait);

  // The drive's last document now: the receipt, once made, is the next one.
  const std::uint32_t lastFdBefore = readDriveStatus(*driver).lastFdNumber;
  history.StartCheck(number, serialNumber, fnStatus.fnNumber, regParams.rnm, lastFdBefore);
  driver::TCheckResult result;
  try {
    log(ru("Создание чека № ") + std::to_string(number) + ru(" на ") + regionalMoneyText(total) +
        ru(" р. (ККТ № ") + serialNumber + ")...");
    if (answerFromHistory(r, number)) {
      try {
        driver->cancelCurrentDocument();
      } catch (const std::exception&) {
      }
      return;
    }
    // A failed close leaves the started record: the next request settles it
    // against the drive before anything else is done on the register.
    result = closeReceipt(closeType, lastFdBefore);
    history.FinishCheck(number, serialNumber, result, regParams.rnm, fnStatus.fnNumber);
  } catch (...) {
    if (history.HasStartedCheck(number)) reconcilePending_ = true;
    throw;
  }
  if (TMainThread* main = mainThreadOf(supervisor_)) main->confirmRequested = true;
  log(ru("Чек № ") + std::to_string(number) + ru(" создан (ФД: ") + std::to_string(result.fd) +
      ").");
  r.addResult(Value::longWord(result.fd));
  r.addResult(Value::longWord(result.fp));
  r.addResult(Value(static_cast<double>(result.dt)));
  r.addResult(Value::word(result.shift));
  r.addResult(Value::word(result.checkNumberInShift));
  r.addResult(Value(fnStatus.fnNumber));
  r.addResult(Value(regParams.rnm));
  r.addResult(Value(serialNumber));
}

}  // namespace zq::service
