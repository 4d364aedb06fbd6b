/*
 * Specialises the driver for FFD 1.2. It overrides the virtual steps to use the 1.2 commands and
 * data builders, and adds commands for OISM settings and marking codes. An item with a code goes
 * through a fixed sequence before the item itself is sent: start check, code check, OISM request,
 * result read. beginRegistration remembers the report type for completeRegistration. The 1.2
 * totals step also sets correctionTotal_, which closeCorrectionCheck sends.
 */
#include "driver/terminal_fa_1_2.h"

#include "common/text.h"
#include "driver/error_codes.h"
#include "driver/error_texts.h"
#include "driver/frame.h"
#include "driver/messages.h"

namespace zq::driver {

// readAnswerMs calls this virtual, so refusals from this driver carry the 1.2 error texts.
std::string TTerminalFA_1_2::errorText(std::uint8_t code) const { return ffd12ErrorText(code); }

void TTerminalFA_1_2::addItem(const std::string& name, std::uint8_t vatRate, Extended price,
                              Extended quantity, std::uint8_t method, std::uint8_t subject,
                              std::uint8_t agentFlags, const std::string& supplierName,
                              const std::string& supplierPhone, const std::string& supplierInn,
                              const std::string& code) {
  // Checked before any command is sent. size() counts bytes, so multibyte text reaches the limit
  // with fewer characters.
  if (name.size() > 128) throw Error(ru(msg::kName128));
  TItemArgs item{name,       vatRate,      price,         quantity,    method, subject,
                 agentFlags, supplierName, supplierPhone, supplierInn, code};
  std::uint8_t command = cmd::kAddItem12;
  // A non-empty code makes the item a marked one. The converted code is used both for the check
  // and in the item data. If any step throws, the item is not sent and receiptTotal_ is unchanged.
  if (!code.empty()) {
    command = cmd::kAddMarkedItem12;
    item.code = markingCode14(code);
    startMarkingCheck();
    checkMarkingCode(item.code);
    requestOismStatus();
    readMarkingResult();
    // A marked item's subject is replaced by markedSubject's value.
    item.subject = markedSubject(subject);
  }
  transact(command, itemData12(item));
  receiptTotal_ += price * quantity;
}

void TTerminalFA_1_2::sendCheckTotals(std::uint8_t taxation, const std::string& cashier,
                                      Extended cash, Extended electronic, Extended prepayment,
                                      Extended postpayment, Extended counterProvision,
                                      const std::string& cashierInn,
                                      const std::string& buyerContact) {
  // Unlike the base sendCheckTotals, this also sets correctionTotal_ from the payment sums. A
  // later closeCorrectionCheck therefore sends whichever total was set last.
  correctionTotal_ = correctionSum(cash, electronic, prepayment, postpayment, counterProvision);
  transact(cmd::kCheckTotals,
           checkTotalsData12({taxation, cashier, cash, electronic, prepayment, postpayment,
                              counterProvision, cashierInn, buyerContact}));
}

void TTerminalFA_1_2::setSettlementPlace(const std::string& address, const std::string& place,
                                         const std::string& deviceNumber) {
  transact(cmd::kSettlementPlace12,
           placeData(address, place.empty() ? address : place, deviceNumber));
}

TDocResult TTerminalFA_1_2::closeCorrectionCheck(std::uint8_t closeType) {
  return parseDocResult(
      transact(cmd::kCloseCorrectionCheck, closeCorrectionData12(closeType, correctionTotal_)));
}

void TTerminalFA_1_2::beginRegistration(std::uint8_t reportType) {
  // Stored before the command is sent, so it is kept even if the register refuses;
  // completeRegistration passes whether it is nonzero.
  registrationType_ = reportType;
  transact(cmd::kBeginRegistration12, std::string(1, static_cast<char>(reportType)));
}

void TTerminalFA_1_2::sendRegistrationData(const std::string& user, const std::string& address,
                                           const std::string& place, const std::string& cashier,
                                           const std::string& ofdInn, const std::string& ofdName,
                                           const std::string& email,
                                           const std::string& deviceNumber, std::uint8_t agentFlags,
                                           std::uint8_t tag9999) {
  transact(cmd::kRegistrationData12,
           registrationData12({user, address, place, cashier, ofdInn, ofdName, email, deviceNumber,
                               agentFlags, tag9999}));
}

TRegResult TTerminalFA_1_2::completeRegistration(const std::string& inn, const std::string& rnm,
                                                 std::uint8_t settings, std::int64_t reason) {
  return parseRegResult(
      transact(cmd::kCompleteRegistration12,
               completeRegistrationData12(inn, rnm, settings, reason, registrationType_ != 0)));
}

std::uint8_t TTerminalFA_1_2::probeFfd12() {
  const std::string answer = transact(cmd::kProbeFfd12);
  // The first data byte, or 0 for an answer without data.
  return answer.empty() ? 0 : static_cast<std::uint8_t>(answer[0]);
}

TOismSettings TTerminalFA_1_2::getOismSettings() {
  return parseOismSettings(transact(cmd::kGetOismSettings));
}

void TTerminalFA_1_2::setOismSettings(const TOismSettings& s) {
  transact(cmd::kSetOismSettings, oismSettingsData(s));
}

void TTerminalFA_1_2::startMarkingCheck() {
  // Only sent: lastError_ is not touched, and no answer status is checked.
  sendCommand(cmd::kStartMarkingCheck, {});
  // Over TCP an answer goes with the connection. On a serial line it would
  // be taken for the answer of the next command, so it is read off here;
  // a register that stays silent costs the short grace period.
  if (!onSerialLine()) return;
  try {
    // The header gets the short grace budget and the rest gets normalMs. If frameLength rejects
    // the header, those four bytes are simply dropped.
    std::string head = readBytes(4, timing_.answers.markingStartGraceMs);
    std::size_t length = 0;
    if (frameLength(head, length))
      readBytes(static_cast<int>(length) + 2, timing_.answers.normalMs);
  } catch (const Error&) {
    // No answer, or a broken one: the next command reports the line's state.
  }
}

void TTerminalFA_1_2::checkMarkingCode(const std::string& code) {
  const std::string message =
      markingCheckMessage(transact(cmd::kCheckMarkingCode, markingCodeData(code)));
  // Any non-empty message from markingCheckMessage is raised as an Error, which stops addItem
  // before the item is sent.
  if (!message.empty()) throw Error(message);
}

void TTerminalFA_1_2::requestOismStatus() {
  try {
    transact(cmd::kOismStatus, oismRequestData());
  } catch (const TDeviceError& e) {
    // Only the kOismHost refusal is absorbed; other refusals and all link errors propagate.
    if (e.code() != err::kOismHost) throw;
  }
}

void TTerminalFA_1_2::readMarkingResult() { transact(cmd::kMarkingResult, "\x01"); }

void TTerminalFA_1_2::setCorrectionBasis(const std::string& deviceNumber,
                                         const std::string& address, const std::string& place,
                                         TDateTime basisDate, const std::string& basisNumber) {
  // Sends the same command as setSettlementPlace, but with correction basis data added.
  transact(cmd::kSettlementPlace12,
           correctionBasisData(deviceNumber, address, place, basisDate, basisNumber));
}

}  // namespace zq::driver
