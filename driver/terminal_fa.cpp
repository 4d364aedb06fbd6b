/*
 * Implements the register driver. Each public operation builds its command data with a helper,
 * sends one frame over the link chosen at construction, and reads one answer frame; the answer's
 * status byte decides between returning its data and throwing TDeviceError. transact pairs
 * sendCommand with readAnswerMs, and tolerant turns chosen refusal codes into a default record for
 * the drive queries. State persists between calls: lastError_, lastAnswerTime_ and
 * lastCommandText_ change with each exchange, openShift and closeShift set shiftOpenTime_, and
 * receiptTotal_ and correctionTotal_ build up during a receipt until closeCheck or
 * closeCorrectionCheck sends them.
 */
#include "driver/terminal_fa.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/text.h"
#include "driver/error_codes.h"
#include "driver/error_texts.h"
#include "driver/frame.h"
#include "driver/messages.h"
#include "driver/register_link.h"

namespace zq::driver {

namespace {
// Largest millisecond budget that still fits the int the link takes; readAnswer clamps to it.
constexpr std::int64_t kMaxTimeoutMs = std::numeric_limits<int>::max();
}  // namespace

TTerminalFA::TTerminalFA(int comPort, unsigned tcpPort, const std::string& host,
                         DriverTiming timing)
    : timing_(std::move(timing)) {
  // Giving both a COM port and a TCP port is an error. A comPort of zero or below means the TCP
  // address is wanted.
  if (comPort > 0 && tcpPort != 0) throw Error(ru(msg::kComOrTcp));
  if (comPort > 0) {
    // The link is handed the member timing_, not the moved-from parameter, and keeps a reference
    // to it; later setAnswerTimeouts calls therefore reach TcpLink's connect time-out too.
    link_ = std::make_unique<ComLink>(comPort, timing_);
    return;
  }
  // Reached only with comPort <= 0; a TCP link needs both a non-empty host and a nonzero port.
  if (host.empty() || tcpPort == 0) throw Error(ru(msg::kNoConnection));
  link_ = std::make_unique<TcpLink>(host, tcpPort, timing_);
}

// Defined here, where RegisterLink is a complete type, because unique_ptr must see the full type
// to delete it.
TTerminalFA::~TTerminalFA() = default;

// --- link

void TTerminalFA::sendCommand(std::uint8_t code, std::string_view data) {
  writeRaw(encodeCommandFrame(code, data));
  // Set only after writeRaw returns, so a send that throws leaves the previous command's text in
  // place.
  lastCommandText_ = "cmd: " + std::to_string(code) + ", data: " + hexDump(data);
}

std::string TTerminalFA::readAnswer(int timeoutSeconds) {
  // Seconds come from callers such as a technician's command line; a large
  // count must mean "long", not wrap round to a negative budget.
  const std::int64_t ms = std::int64_t{timeoutSeconds} * 1000;
  // Example: 3000000 seconds makes 3000000000 ms, above the int maximum, so 2147483647 is passed;
  // a negative count becomes 0.
  return readAnswerMs(static_cast<int>(std::clamp<std::int64_t>(ms, 0, kMaxTimeoutMs)));
}

std::string TTerminalFA::readAnswerMs(int timeoutMs) {
  // The four header bytes come first, and frameLength takes L from them; then L + 2 more bytes
  // complete the frame. Each read gets the full timeoutMs, so one answer can take up to twice the
  // budget.
  std::string answer = readBytes(4, timeoutMs);
  std::size_t length = 0;
  if (!frameLength(answer, length)) throw Error(ru(msg::kBadHeader));
  answer += readBytes(static_cast<int>(length) + 2, timeoutMs);
  Frame frame;
  std::size_t used = 0;
  // decodeFrame checks the assembled bytes; the consumed count in used is not needed afterwards.
  const FrameStatus status = decodeFrame(answer, frame, used);
  if (status == FrameStatus::badCrc) throw Error(ru(msg::kBadCrc));
  // L = 0 leaves no status byte: as malformed as a short answer.
  if (status != FrameStatus::ok) throw Error(ru(msg::kBadLength));
  // Cleared only once a well-formed frame has arrived; a time-out, bad header or bad CRC leaves
  // the previous code.
  lastError_ = 0;
  // A nonzero head is the register's refusal; the code comes from the first data byte and its text
  // from the virtual errorText, so a derived driver supplies its own texts.
  if (frame.head != 0) {
    // A refusal without data has no code byte; offset 5 would be the CRC, and
    // a CRC byte read as a code could pass for 2 or 22 and send the worker
    // into closing shifts. Such an answer reports code 0.
    const auto code = static_cast<std::uint8_t>(frame.data.empty() ? 0 : frame.data[0]);
    lastError_ = code;
    throw TDeviceError(errorText(code), code);
  }
  return std::move(frame.data);
}

std::string TTerminalFA::readBytes(int count, int timeoutMs) {
  std::string bytes = link_->receive(count, timeoutMs);
  // Stamped after every successful receive, the header alone included; a receive that throws
  // leaves the old time.
  lastAnswerTime_ = timing_.now();
  return bytes;
}

void TTerminalFA::writeRaw(const std::string& bytes) { link_->send(bytes); }

void TTerminalFA::resetLink() { link_->reset(); }

bool TTerminalFA::onSerialLine() const { return link_->keepsUnreadBytes(); }

std::int64_t TTerminalFA::secondsSinceLastAnswer() const {
  // The TDateTime difference is multiplied by 86400 to give seconds, e.g. 0.5 gives 43200. Before
  // any answer lastAnswerTime_ is 0, so the count runs from the TDateTime origin.
  return std::llround((timing_.now() - lastAnswerTime_) * 86400.0);
}

std::string TTerminalFA::errorText(std::uint8_t code) const { return baseErrorText(code); }

std::string TTerminalFA::transact(std::uint8_t code, std::string_view data, int timeoutMs) {
  sendCommand(code, data);
  return readAnswerMs(timeoutMs);
}

// Returns true with answer filled. Returns false, leaving answer untouched, only when the refusal
// code is in tolerated. Other refusals and every link or framing error propagate.
bool TTerminalFA::tolerant(std::uint8_t code, std::string& answer,
                           std::initializer_list<std::uint8_t> tolerated) {
  try {
    answer = transact(code);
    return true;
  } catch (const TDeviceError& e) {
    for (const std::uint8_t c : tolerated)
      if (e.code() == c) return false;
    throw;
  }
}

// --- queries and settings

std::string TTerminalFA::getSerialNumber() { return transact(cmd::kSerialNumber); }
std::string TTerminalFA::getText03() { return transact(cmd::kText03); }
std::string TTerminalFA::getText04() { return transact(cmd::kText04); }
std::string TTerminalFA::getText0B() { return transact(cmd::kText0B); }

std::string TTerminalFA::getFnText06() {
  std::string answer;
  return tolerant(cmd::kFnText06, answer, {err::kNoFn}) ? answer : std::string();
}

TFnDateInfo TTerminalFA::getFnDateInfo() {
  std::string answer;
  // A register without a drive yields a zeroed record rather than an exception, as do the
  // neighbouring drive queries.
  return tolerant(cmd::kFnDateInfo, answer, {err::kNoFn}) ? parseFnDateInfo(answer) : TFnDateInfo{};
}

TFnStatus TTerminalFA::getFnStatus() {
  std::string answer;
  return tolerant(cmd::kFnStatus, answer, {err::kNoFn}) ? parseFnStatus(answer) : TFnStatus{};
}

TCurRegParams TTerminalFA::getRegParams() {
  std::string answer;
  // Registration parameters also tolerate kNotActivated, so a drive that is not yet activated
  // reads as empty values.
  return tolerant(cmd::kRegParams, answer, {err::kNoFn, err::kNotActivated})
             ? parseRegParams(answer)
             : TCurRegParams{};
}

TOfdExchangeStatus TTerminalFA::getOfdExchangeStatus() {
  std::string answer;
  return tolerant(cmd::kOfdExchangeStatus, answer, {err::kNoFn}) ? parseOfdExchangeStatus(answer)
                                                                 : TOfdExchangeStatus{};
}

void TTerminalFA::getDocument(std::uint32_t number, TCheckResult& result) {
  // Uses the longer documentMs budget. parseDocumentAnswer compares the number in the answer with
  // the one requested.
  parseDocumentAnswer(
      transact(cmd::kDocument, documentNumberData(number), timing_.answers.documentMs), number,
      result);
}

TTcpIpParams TTerminalFA::getTcpIpParams() {
  return parseTcpIpParams(transact(cmd::kGetTcpIpParams));
}
TOfdSettings TTerminalFA::getOfdSettings() {
  return parseOfdSettings(transact(cmd::kGetOfdSettings));
}
TDeviceOption TTerminalFA::getDeviceOption() {
  return parseDeviceOption(transact(cmd::kGetDeviceOption));
}

void TTerminalFA::setTcpIpParams(const TTcpIpParams& p) {
  transact(cmd::kSetTcpIpParams, tcpIpParamsData(p));
}
void TTerminalFA::setOfdSettings(const TOfdSettings& s) {
  transact(cmd::kSetOfdSettings, ofdSettingsData(s));
}
void TTerminalFA::setDeviceOption(const TDeviceOption& o) {
  transact(cmd::kSetDeviceOption, deviceOptionData(o));
}
void TTerminalFA::setDateTime(TDateTime value) { transact(cmd::kSetDateTime, dateTimeData(value)); }
void TTerminalFA::runServiceCommand() {
  // Takes the serviceMs budget rather than normalMs.
  transact(cmd::kServiceCommand, "\x16", timing_.answers.serviceMs);
}

// --- shifts and receipts

void TTerminalFA::cancelCurrentDocument() { transact(cmd::kCancelDocument); }

void TTerminalFA::startShiftOpening(bool flag) {
  // Opening a shift may take longer, so it gets its own shiftOpeningMs budget.
  transact(cmd::kStartShiftOpening, shiftFlagData(flag), timing_.answers.shiftOpeningMs);
}

TDocResult TTerminalFA::openShift() {
  const TDocResult r = parseDocResult(transact(cmd::kOpenShift));
  // Set only after the answer has parsed; a refusal or a short answer leaves the previous time.
  shiftOpenTime_ = timing_.now();
  return r;
}

void TTerminalFA::startShiftClosing(bool flag) {
  transact(cmd::kStartShiftClosing, shiftFlagData(flag));
}

TDocResult TTerminalFA::closeShift() {
  const TDocResult r = parseDocResult(transact(cmd::kCloseShift));
  // Zero marks that no shift is open since the last close.
  shiftOpenTime_ = 0;
  return r;
}

void TTerminalFA::openCheck() {
  transact(cmd::kOpenCheck, openCheckData());
  // Zeroed only after the register accepts the opening; if it refuses, the old total stays.
  // openCorrectionCheck zeroes before sending instead.
  receiptTotal_ = 0;
}

void TTerminalFA::addItem(const std::string& name, std::uint8_t vatRate, Extended price,
                          Extended quantity, std::uint8_t method, std::uint8_t subject,
                          std::uint8_t agentFlags, const std::string& supplierName,
                          const std::string& supplierPhone, const std::string& supplierInn,
                          const std::string& code) {
  transact(cmd::kAddItem, itemData({name, vatRate, price, quantity, method, subject, agentFlags,
                                    supplierName, supplierPhone, supplierInn, code}));
  // Running total that closeCheck sends; e.g. price 10.5 with quantity 2 adds 21. It is added only
  // if the register accepted the item.
  receiptTotal_ += price * quantity;
}

void TTerminalFA::resetAgentFlag() { transact(cmd::kResetAgentFlag, resetAgentFlagData()); }

void TTerminalFA::sendCheckTotals(std::uint8_t taxation, const std::string& cashier, Extended cash,
                                  Extended electronic, Extended prepayment, Extended postpayment,
                                  Extended counterProvision, const std::string& cashierInn,
                                  const std::string& buyerContact) {
  transact(cmd::kCheckTotals,
           checkTotalsData({taxation, cashier, cash, electronic, prepayment, postpayment,
                            counterProvision, cashierInn, buyerContact}));
}

void TTerminalFA::setSettlementPlace(const std::string& address, const std::string& place,
                                     const std::string& deviceNumber) {
  // An empty place falls back to the address.
  transact(cmd::kSettlementPlace,
           placeData(address, place.empty() ? address : place, deviceNumber));
}

TCheckResult TTerminalFA::closeCheck(std::uint8_t closeType, const std::string& text) {
  // receiptTotal_ is not reset here; the next openCheck resets it.
  return parseCloseCheckAnswer(
      transact(cmd::kCloseCheck, closeCheckData(closeType, receiptTotal_, text)));
}

// --- correction, registration, cashier document

void TTerminalFA::openCorrectionCheck() {
  receiptTotal_ = 0;
  transact(cmd::kOpenCorrectionCheck, openCheckData());
}

void TTerminalFA::sendCorrectionData(const TCorrectionData& data) {
  // Computed before sending, so it stays set even if the register refuses; closeCorrectionCheck
  // sends it.
  correctionTotal_ = correctionSum(data.cash, data.electronic, data.prepayment, data.postpayment,
                                   data.counterProvision);
  transact(cmd::kCorrectionData, correctionData(data));
}

void TTerminalFA::setCorrectionPlace(const std::string& deviceNumber, const std::string& address,
                                     const std::string& place) {
  // Unlike setSettlementPlace, place is passed unchanged with no fallback, and deviceNumber is the
  // first parameter here but the last argument to placeData.
  transact(cmd::kCorrectionPlace, placeData(address, place, deviceNumber));
}

TDocResult TTerminalFA::closeCorrectionCheck(std::uint8_t closeType) {
  return parseDocResult(
      transact(cmd::kCloseCorrectionCheck, closeCorrectionData(closeType, correctionTotal_)));
}

void TTerminalFA::beginRegistration(std::uint8_t reportType) {
  // The report type goes as the only data byte.
  transact(cmd::kBeginRegistration, std::string(1, static_cast<char>(reportType)));
}

void TTerminalFA::sendRegistrationData(const std::string& user, const std::string& address,
                                       const std::string& place, const std::string& cashier,
                                       const std::string& ofdInn, const std::string& ofdName,
                                       const std::string& email, const std::string& deviceNumber,
                                       std::uint8_t agentFlags, std::uint8_t tag9999) {
  transact(cmd::kRegistrationData, registrationData({user, address, place, cashier, ofdInn, ofdName,
                                                     email, deviceNumber, agentFlags, tag9999}));
}

TRegResult TTerminalFA::completeRegistration(const std::string& inn, const std::string& rnm,
                                             std::uint8_t settings, std::int64_t reason) {
  return parseRegResult(
      transact(cmd::kCompleteRegistration, completeRegistrationData(inn, rnm, settings, reason)));
}

TRegResult TTerminalFA::makeCashierDocument(const std::string& cashier,
                                            const std::string& cashierInn) {
  // Three commands in order, each with the documentMs budget; a refusal at any step throws and the
  // later steps are not sent.
  transact(cmd::kBeginCashierDocument, {}, timing_.answers.documentMs);
  transact(cmd::kCashierData, cashierData(cashier, cashierInn), timing_.answers.documentMs);
  return parseRegResult(transact(cmd::kCompleteCashierDocument, {}, timing_.answers.documentMs));
}

}  // namespace zq::driver
