/*
 * Runs one cash register's worker loop: each pass of execute() builds a driver if none exists,
 * reads the register's facts once, settles receipts left half-finished, and re-announces the
 * register to the server whenever the server link is down or stale. It then applies the shift
 * rules and serves at most one batch pushed on the reverse channel. Errors go to handleFailure,
 * and renewalStep then either idles until the next duty falls due or drops the driver and the link
 * so the next pass starts over. The flags deviceKnown_, reconcilePending_ and resetRequested, with
 * the driver and transport_ pointers, carry state from pass to pass. The file also holds the free
 * helpers for text formatting and batch execution that the listener shares.
 */
#include "service/cash_register_thread.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>

#include "common/error.h"
#include "common/platform.h"
#include "common/text.h"
#include "common/translator.h"
#include "driver/messages.h"
#include "driver/terminal_fa_1_2.h"
#include "serialport/com_device.h"
#include "service/global_thread.h"
#include "service/main_thread.h"
#include "service/server_client.h"

namespace zq::service {

using driver::TTerminalFA;
using driver::TTerminalFA_1_2;
using protocol::TRequest;
using protocol::TRequestBatch;
using protocol::Value;

namespace messages {
// findRegister compares a driver failure with this text by exact equality to choose the older
// driver, so the text must match the driver's message character for character.
const std::string kUnknownCommand = ru("Неизвестная команда");
const std::string kNotFfd12 =
    ru("Фискальный накопитель не зарегистрирован в режиме поддержки ФФД 1.2.");
const std::string kStartedElsewhere = ru("не завершено; повторите запрос позже.");
}  // namespace messages

namespace {

// handleFailure compares the whole message with this text and does not log a match.
const std::string kComNotFound = serialport::kComPortNotFound;
// This text is matched anywhere in a message, so it also hits send errors that carry an error code
// after it. A match drops the driver, and the next pass rebuilds it.
const std::string kCannotSendCom = "Can not send data to COM port";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

std::string unknownRequestText(std::uint16_t type) {
  return "Unknown request " + std::to_string(type) + ".";
}

std::string regionalMoneyText(double value) {
  std::string out;
  // If the regional pattern fails, the result is std::to_string's fixed form with six decimals.
  if (!formatPattern("%.2n", {Extended{static_cast<long double>(value)}}, FormatSettings(), out))
    out = std::to_string(value);
  return out;
}

std::string regionalNumberText(double value) {
  // The shortest form that reads back as the same number.
  char buf[64];
  // to_chars gives the shortest round-trip form, for example 0.1 gives "0.1" and 1e20 gives
  // "1e+20". Any '.' is then replaced by the configured separator, giving "0,1" when that
  // separator is a comma.
  const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  std::string text(buf, end);
  for (char& c : text)
    if (c == '.') c = FormatSettings().decimalSeparator;
  return text;
}

std::string regionalShortDateText(TDateTime value) {
  const DateTimeParts p = decodeDateTime(value);
  char buf[32];
  // The order is always day, month, four-digit year, each zero-padded, whatever the regional
  // settings are.
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", p.day, p.month, p.year);
  return buf;
}

std::string executeBatchRequests(TRequestBatch& batch,
                                 const std::function<void(TRequest&)>& execute) {
  // Requests run in order. Those after the first failure are never executed, and their replies go
  // back as they stand.
  for (std::size_t i = 0; i < batch.requests.size(); ++i) {
    try {
      execute(*batch.requests[i]);
    } catch (const std::exception& e) {
      // The index is 1-based: a throw from the third request sets 3. A code or text that execute
      // already wrote into the batch is kept.
      batch.errorRequestNo = static_cast<std::int16_t>(i + 1);
      if (batch.errorCode == 0) batch.errorCode = 5;
      if (batch.errorText.empty()) batch.errorText = e.what();
      return e.what();
    }
  }
  return {};
}

TCashRegisterThread::TCashRegisterThread(TGlobalThread& supervisor, TConnectionRec connection,
                                         WorkerOptions options)
    : connectionRec(std::move(connection)), supervisor_(supervisor), options_(std::move(options)) {
  client_ = makeServerClient(supervisor_.config(), options_.transportTiming);
  try {
    // If the version cannot be read, the announcement carries an empty version instead of failing
    // construction.
    ownVersion_ = GetFileVersionText(options_.executablePath.empty() ? executablePath()
                                                                     : options_.executablePath);
  } catch (const std::exception&) {
    ownVersion_.clear();
  }
}

TCashRegisterThread::~TCashRegisterThread() {
  // The thread is stopped and joined before any member it uses is destroyed.
  terminate();
  waitFor();
}

const ServiceTiming& TCashRegisterThread::timing() const { return supervisor_.timing(); }

void TCashRegisterThread::log(const std::string& text) { supervisor_.WriteToLog(text); }

std::string TCashRegisterThread::serialText() const { return ru("ККТ ") + serialNumber; }

std::int64_t TCashRegisterThread::msSinceLastAnswer() const {
  // TDateTime counts days, so the difference is scaled by 86,400,000 ms per day. For example
  // 0.0001 day gives 8640 ms.
  return std::llround((timing().clock() - driver->lastAnswerTime()) * 86400000.0);
}

driver::DriverTiming TCashRegisterThread::driverTiming() const {
  // The driver stamps answers and shift openings with the clock the shift
  // rules and the silence checks compare them with.
  driver::DriverTiming t;
  t.now = timing().clock;
  t.answers = timing().answerTimeouts;
  return t;
}

bool TCashRegisterThread::waitAfterFailure() { return sleepFor(timing().failureWait); }

// --- the run

void TCashRegisterThread::execute() {
  while (!terminated()) {
    // There are no passes until the supervisor holds a positive server id.
    if (supervisor_.GetServerID() <= 0) {
      sleepFor(timing().noServerIdPoll);
      continue;
    }
    runPass();
  }
  finish();
}

void TCashRegisterThread::runPass() {
  try {
    // The steps run in a fixed order. Facts come before the announcement that reports them, and
    // reconciliation comes before any new document. A CancelledError ends the pass without the
    // renewal step.
    if (!driver && !findRegister()) {
      waitAfterFailure();
      return;
    }
    if (!deviceKnown_) readFacts();
    if (reconcilePending_) ReconcileStartedChecks();
    // The link is renewed when the client is disconnected, when no transport exists, or when the
    // channel has been idle longer than channelRenewal.
    if (!client_->isConnected() || !transport_ ||
        transport_->idleMs() > timing().channelRenewal.count())
      renewServerLink();
    applyShiftRules();
    serveRequests();
  } catch (const CancelledError&) {
    return;
  } catch (const std::exception& e) {
    handleFailure(e.what());
  }
  if (!terminated()) renewalStep();
}

bool TCashRegisterThread::findRegister() {
  auto made = std::make_unique<TTerminalFA_1_2>(connectionRec.comPort,
                                                static_cast<unsigned>(connectionRec.port),
                                                connectionRec.host, driverTiming());
  std::string failure;
  try {
    // A serial line may still carry the answer to a command of an earlier
    // run (a service killed mid-command); it must not pass for this one's.
    made->resetLink();
    // A probe result of 1 is treated the same as an unknown-command failure and falls back to the
    // base driver. Any other failure leaves no driver, and runPass waits and retries.
    if (made->probeFfd12() == 1) failure = messages::kUnknownCommand;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure.empty()) {
    driver = std::move(made);
    return true;
  }
  // The probing driver is destroyed before the base driver is built, so only one driver object
  // exists for the port at a time.
  made.reset();
  if (failure != messages::kUnknownCommand) return false;
  // A register of the older format: the base driver serves it.
  driver = std::make_unique<TTerminalFA>(connectionRec.comPort,
                                         static_cast<unsigned>(connectionRec.port),
                                         connectionRec.host, driverTiming());
  return true;
}

void TCashRegisterThread::refreshFnStatus() {
  fnStatus = driver->getFnStatus();
  // The fiscal sign comes from the last document's record. With no documents it is 0.
  if (fnStatus.lastFdNumber > 0) {
    driver::TCheckResult doc;
    driver->getDocument(fnStatus.lastFdNumber, doc);
    fnStatus.lastFiscalSign = doc.fp;
  } else {
    fnStatus.lastFiscalSign = 0;
  }
}

void TCashRegisterThread::readOfdExchangeStatus() {
  // There are two attempts, and cancellation always propagates. After two failures the status is
  // zeroed so that no stale values reach the announcement.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      ofdExchangeStatus = driver->getOfdExchangeStatus();
      return;
    } catch (const CancelledError&) {
      throw;
    } catch (const std::exception&) {
    }
  }
  ofdExchangeStatus = driver::TOfdExchangeStatus{};
}

void TCashRegisterThread::readFacts() {
  // Answers carry no command code: a late answer left on a serial line would
  // shift every answer by one. Two readings of the serial number, each on a
  // purged line, must agree before the facts are believed.
  driver->resetLink();
  serialNumber = driver->getSerialNumber();
  driver->resetLink();
  // If the two readings differ, the facts are not trusted. The throw reaches handleFailure, and
  // the next pass reads them again.
  if (driver->getSerialNumber() != serialNumber) {
    deviceKnown_ = false;
    throw Error(ru("ККТ отвечает не на свои команды (") + BuildConnectionString(connectionRec) +
                ").");
  }
  text04_ = driver->getText04();
  text03_ = driver->getText03();
  text0B_ = driver->getText0B();
  regParams = driver->getRegParams();
  refreshFnStatus();
  fnDateInfo_ = driver->getFnDateInfo();
  fnText06_ = driver->getFnText06();
  tcpIpParams_ = driver->getTcpIpParams();
  deviceOption_ = driver->getDeviceOption();
  ofdSettings_ = driver->getOfdSettings();
  readOfdExchangeStatus();
  // The base driver has no such settings, so the announcement carries defaults for it.
  oismSettings_ = driver::TOismSettings{};
  if (auto* d12 = dynamic_cast<TTerminalFA_1_2*>(driver.get()))
    oismSettings_ = d12->getOismSettings();
  // The register clock is set to the service clock plus timeZone hours as a fraction of a day. A
  // timeZone of 3 adds 0.125 day.
  driver->setDateTime(timing().clock() + supervisor_.config().timeZone / 24.0);
  // Receipts left half-way by an earlier run are settled before the shift
  // is closed below, while the drive's last documents are still theirs.
  reconcilePending_ = true;
  deviceKnown_ = true;
  try {
    log(ru("Обнаружена ККТ № ") + serialNumber + ru(", ФН № ") + fnStatus.fnNumber + " (" +
        BuildConnectionString(connectionRec) + ")");
  } catch (const std::exception&) {
  }
  try {
    ReconcileStartedChecks();
  } catch (const CancelledError&) {
    throw;
  } catch (const std::exception&) {
    // Tried again at the start of every pass until it goes through.
  }
  try {
    driver->startShiftClosing(false);
    driver->closeShift();
  } catch (const CancelledError&) {
    throw;
  } catch (const std::exception&) {
    // A failed shift close only delays the pass. The facts stay accepted because deviceKnown_ is
    // already set.
    sleepFor(timing().shiftCloseRetry);
  }
}

void TCashRegisterThread::fillAnnouncement(TRequest& r) {
  // The server reads these values by position, so the order of the addParam calls is part of the
  // protocol.
  r.addParam(Value(static_cast<std::int32_t>(supervisor_.GetServerID())));
  r.addParam(Value(BuildConnectionString(connectionRec)));
  r.addParam(Value(text04_));
  r.addParam(Value(serialNumber));
  r.addParam(Value(text03_));
  r.addParam(Value(text0B_));
  r.addParam(Value(regParams.rnm));
  r.addParam(Value(regParams.inn));
  r.addParam(Value::byte(regParams.taxationCodes));
  r.addParam(Value::byte(regParams.workModes));
  r.addParam(Value::byte(regParams.extendedFlags));
  r.addParam(Value::byte(fnStatus.phase));
  r.addParam(Value(fnStatus.fnNumber));
  r.addParam(Value::longWord(fnStatus.lastFdNumber));
  r.addParam(Value(static_cast<double>(fnStatus.lastDocDateTime)));
  r.addParam(Value::longWord(fnStatus.lastFiscalSign));
  r.addParam(Value(static_cast<double>(fnDateInfo_.date)));
  r.addParam(Value::byte(fnDateInfo_.count1));
  r.addParam(Value::byte(fnDateInfo_.count2));
  r.addParam(Value(fnText06_));
  r.addParam(Value(tcpIpParams_.tag30001));
  r.addParam(Value(tcpIpParams_.tag30002));
  r.addParam(Value(tcpIpParams_.tag30003));
  r.addParam(Value(tcpIpParams_.tag30004));
  r.addParam(Value::byte(deviceOption_.tag30030));
  r.addParam(Value::longWord(static_cast<std::uint32_t>(deviceOption_.tag30032)));
  r.addParam(Value(ofdSettings_.tag30040));
  r.addParam(Value(ofdSettings_.tag30005));
  r.addParam(Value(static_cast<std::int32_t>(ofdSettings_.tag30006)));
  r.addParam(Value(static_cast<std::int32_t>(ofdSettings_.tag30009)));
  r.addParam(Value::byte(ofdExchangeStatus.status));
  r.addParam(Value::byte(ofdExchangeStatus.readingState));
  r.addParam(Value(static_cast<std::int32_t>(ofdExchangeStatus.messageCount)));
  r.addParam(Value(static_cast<std::int32_t>(ofdExchangeStatus.firstDocNumber)));
  r.addParam(Value(static_cast<double>(ofdExchangeStatus.firstDocDateTime)));
  r.addParam(Value(ownVersion_));
  r.addParam(Value::byte(fnStatus.warningFlags));
  const bool ffd12 = dynamic_cast<TTerminalFA_1_2*>(driver.get()) != nullptr;
  // The format text depends only on which driver class findRegister built.
  r.addParam(Value(ffd12 ? "1.2" : "1.05"));
  r.addParam(Value(oismSettings_.tag30050));
  r.addParam(Value(static_cast<std::int32_t>(oismSettings_.tag30051)));
  r.addParam(Value(static_cast<std::int32_t>(oismSettings_.tag30052)));
}

void TCashRegisterThread::renewServerLink() {
  // The old connection is dropped so that the announcement always opens a fresh one.
  client_->disconnect();
  client_->clearBatch();
  fillAnnouncement(client_->newRequest(kRegisterAnnouncementRequest));
  try {
    client_->sendBatch();
  } catch (...) {
    // The unsent announcement is cleared so that a later batch does not carry it again.
    client_->clearBatch();
    throw;
  }
  // Once the announcement is sent, the same socket is handed to a new transport, which turns it
  // into the reverse channel.
  transport_.reset();
  transport_ = std::make_unique<protocol::TServerTransport>(options_.transportTiming);
  transport_->setSocket(client_->socket());
  transport_->setKey(options_.reverseChannelKey);
}

std::optional<TCashRegisterThread::ShiftMoments> TCashRegisterThread::shiftMoments() const {
  const TDateTime openedAt = driver ? driver->shiftOpenTime() : 0;
  // A nonpositive opening time means no shift is open.
  if (openedAt <= 0) return std::nullopt;
  const TDateTime moment = timing().clock();
  ShiftMoments m;
  m.registerTime = moment + supervisor_.config().timeZone / 24.0;
  // Example: timeZone 3 and clock 45000.5 give registerTime 45000.625. msOfDay is then 0.625 ×
  // 86,400,000 = 54,000,000, which is subtracted from dayEndTime.
  const double msOfDay = (m.registerTime - std::floor(m.registerTime)) * 86400000.0;
  m.msToDayEnd = static_cast<double>(timing().dayEndTime.count()) - msOfDay;
  // The shift's age uses the service clock on both sides, since the driver stamps openings with
  // that clock. A shift opened 0.5 day ago has used 43,200,000 ms of the limit.
  m.msToAgeLimit =
      static_cast<double>(timing().shiftAgeLimit.count()) - (moment - openedAt) * 86400000.0;
  return m;
}

std::optional<double> TCashRegisterThread::msUntilShiftRule() const {
  const auto m = shiftMoments();
  if (!m) return std::nullopt;
  // An overdue rule gives 0 rather than a negative wait.
  return std::max(0.0, std::min(m->msToDayEnd, m->msToAgeLimit));
}

void TCashRegisterThread::applyShiftRules() {
  const auto m = shiftMoments();
  // Nothing happens until one limit is reached. The shift state is then read fresh from the drive,
  // because the cached fnStatus may be stale.
  if (!m || (m->msToDayEnd > 0 && m->msToAgeLimit > 0)) return;
  const bool dayEnds = m->msToDayEnd <= 0;
  const double zone = supervisor_.config().timeZone / 24.0;
  const driver::TFnStatus status = driver->getFnStatus();
  if (!status.shiftIsOpen) return;
  try {
    driver->startShiftClosing(false);
    driver->closeShift();
  } catch (const std::exception&) {
  }
  if (!dayEnds) return;
  // The register's new day must begin before it takes the next receipt.
  const double day = std::floor(m->registerTime);
  // The loop polls until the register's local date changes from the one at the day's end. It ends
  // early only when termination is requested.
  while (std::floor(timing().clock() + zone) == day)
    if (!sleepFor(timing().dayChangePoll)) return;
}

void TCashRegisterThread::serveRequests() {
  // A zero timeout makes this a non-blocking check, and at most one batch is served per pass.
  if (!client_->isConnected() || !transport_ ||
      transport_->waitForData(0, wake_) != SocketWait::Data)
    return;
  std::unique_ptr<TRequestBatch> batch = transport_->receiveBatch();
  const std::string failure =
      executeBatchRequests(*batch, [this](TRequest& request) { ExecuteRequest(request); });
  // Replies go back even after a failure, carrying the batch's error marks.
  if (contains(failure, kCannotSendCom)) driver.reset();
  transport_->sendReplies(*batch);
}

void TCashRegisterThread::handleFailure(const std::string& message) {
  if (contains(message, kCannotSendCom)) {
    driver.reset();
  } else if (message != kComNotFound && message != ru(driver::msg::kCannotSend)) {
    if (driver && !driver->lastCommandText().empty())
      log(ru("ККТ: ") + serialNumber + ", " + driver->lastCommandText());
    log(message);
  }
  waitAfterFailure();
}

void TCashRegisterThread::renewalStep() {
  // A requested reset skips both checks and always renews.
  if (!resetRequested) {
    if (transport_ && transport_->idleMs() > timing().serverSilence.count()) {
      renew();
      return;
    }
    // If the register has not answered for longer than registerSilence, the pass falls through to
    // renew.
    if (!driver || msSinceLastAnswer() <= timing().registerSilence.count()) {
      idleWait();
      return;
    }
  }
  renew();
}

std::int64_t TCashRegisterThread::msUntilNextDuty() const {
  std::int64_t ms = timing().idleWaitLimit.count();
  // Started records not yet settled are tried again on every pass.
  if (reconcilePending_) return 0;
  if (transport_) {
    // The renewals fire once a silence is longer than its period.
    const std::int64_t idle = transport_->idleMs();
    // The +1 is needed because renewals fire only once idle time exceeds the period. Example:
    // channelRenewal 60,000 and idle 59,000 give 1001 ms.
    ms = std::min(ms, timing().channelRenewal.count() - idle + 1);
    ms = std::min(ms, timing().serverSilence.count() - idle + 1);
  }
  if (driver) {
    ms = std::min(ms, timing().registerSilence.count() - msSinceLastAnswer() + 1);
    if (const auto shift = msUntilShiftRule())
      ms = std::min(ms, static_cast<std::int64_t>(std::ceil(*shift)));
  }
  // Periods already overdue produce negative values, which end up as no wait at all.
  return std::max<std::int64_t>(ms, 0);
}

void TCashRegisterThread::idleWait() {
  // The wait watches the channel only while the client is connected. Otherwise it is a plain timed
  // sleep that termination can cut short.
  idleWaitOnChannel(client_->isConnected() ? transport_.get() : nullptr, wake_, msUntilNextDuty(),
                    timing(), [this](auto d) { return sleepFor(d); });
}

void TCashRegisterThread::renew() {
  resetRequested = false;
  // Clearing deviceKnown_ forces readFacts, with its double serial check, on the next pass.
  deviceKnown_ = false;
  client_->disconnect();
  driver.reset();
  sleepFor(timing().workerLoop);
}

void TCashRegisterThread::finish() {
  if (driver) {
    // On exit the driver tries to close an open shift, and any failure is ignored.
    try {
      driver->startShiftClosing(false);
      driver->closeShift();
    } catch (const std::exception&) {
    }
  }
  // The socket is closed before the client and the transport that share it are released.
  if (TcpSocket* socket = client_->socket()) socket->close();
  client_.reset();
  transport_.reset();
  driver.reset();
}

}  // namespace zq::service
