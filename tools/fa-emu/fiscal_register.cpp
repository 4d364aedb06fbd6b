/*
 * Emulates a fiscal register over one RegisterState: execute passes a command code and its data
 * through dispatch to a handler, which answers with a Reply made of a status and data bytes.
 * Handlers check mode, drive phase and the open document by calling refuse, whose Refusal is
 * caught in execute and becomes an error reply. Documents are built in steps: an opening command
 * sets state_.doc.kind, data commands check and append their payloads to doc.sent, and a closing
 * command calls makeDocument. makeDocument numbers, dates, signs and archives the document, queues
 * it for the OFD and resets the open document. The clock is the host clock plus a stored offset,
 * so setting the time never touches the host.
 */
#include "tools/fa-emu/fiscal_register.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "common/text.h"
#include "driver/commands.h"
#include "driver/error_codes.h"
#include "driver/error_texts.h"
#include "driver/frame.h"
#include "driver/tlv.h"
#include "tools/fa-emu/tlv_catalogue.h"

namespace zq::faemu {

namespace cmd = driver::cmd;
using namespace driver::err;
using driver::appendLE;
using driver::parseTLVs;
using driver::readLE;
using driver::TTLVArray;

namespace {

// A refused command; thrown by the checks and turned into the error answer,
// always before the state is touched.
struct Refusal {
  // The error status placed in the reply that execute builds from the Refusal.
  std::uint8_t code;
};

[[noreturn]] void refuse(std::uint8_t code) { throw Refusal{code}; }

// Items per open document, checked in addItem before the new item is added.
constexpr std::size_t kMaxItems = 100;
// Longest item name in bytes; a longer name is refused with a code that depends on the FFD mode.
constexpr std::size_t kMaxName = 128;
// Archive size; past it the oldest document is dropped, and document() no longer finds it.
constexpr std::size_t kArchiveLimit = 5000;

// On a register not in FFD 1.2 mode these codes are refused as kUnknownCommand, as if they did not
// exist.
bool isFfd12Command(std::uint8_t code) {
  switch (code) {
    case cmd::kProbeFfd12:
    case cmd::kSetOismSettings:
    case cmd::kGetOismSettings:
    case cmd::kCheckMarkingCode:
    case cmd::kOismStatus:
    case cmd::kMarkingResult:
    case cmd::kStartMarkingCheck:
    case cmd::kAddItem12:
    case cmd::kAddMarkedItem12:
    case cmd::kSettlementPlace12:
    case cmd::kBeginRegistration12:
    case cmd::kRegistrationData12:
    case cmd::kCompleteRegistration12:
      return true;
    default:
      return false;
  }
}

// FFD 1.05 data layouts an FFD 1.2 drive no longer takes.
bool isFfd105Only(std::uint8_t code) {
  switch (code) {
    case cmd::kAddItem:
    case cmd::kCorrectionData:
    case cmd::kSettlementPlace:
    case cmd::kCorrectionPlace:
    case cmd::kBeginRegistration:
    case cmd::kRegistrationData:
    case cmd::kCompleteRegistration:
      return true;
    default:
      return false;
  }
}

// Commands that need the fiscal drive to be there.
bool needsFn(std::uint8_t code) {
  // The listed commands work without a fiscal drive; every other code, unknown ones included, is
  // refused with kNoFn when fnPresent is false.
  switch (code) {
    case cmd::kSerialNumber:
    case cmd::kText03:
    case cmd::kText04:
    case cmd::kText0B:
    case cmd::kProbeFfd12:
    case cmd::kServiceCommand:
    case cmd::kSetDateTime:
    case cmd::kSetTcpIpParams:
    case cmd::kGetTcpIpParams:
    case cmd::kSetOfdSettings:
    case cmd::kGetOfdSettings:
    case cmd::kSetDeviceOption:
    case cmd::kGetDeviceOption:
    case cmd::kSetOismSettings:
    case cmd::kGetOismSettings:
    case cmd::kStartMarkingCheck:
      return false;
    default:
      return true;
  }
}

// Success of a listed code leaves dirty_ unset; success of any other code sets it,
// StartMarkingCheck included.
bool isQuery(std::uint8_t code) {
  switch (code) {
    case cmd::kSerialNumber:
    case cmd::kText03:
    case cmd::kText04:
    case cmd::kFnText06:
    case cmd::kFnDateInfo:
    case cmd::kFnStatus:
    case cmd::kRegParams:
    case cmd::kText0B:
    case cmd::kProbeFfd12:
    case cmd::kDocument:
    case cmd::kOfdExchangeStatus:
    case cmd::kGetTcpIpParams:
    case cmd::kGetOfdSettings:
    case cmd::kGetDeviceOption:
    case cmd::kGetOismSettings:
    case cmd::kMarkingResult:
      return true;
    default:
      return false;
  }
}

// One byte each for year minus 2000, month, day, hour and minute; bytes = 3 keeps only the date,
// and a time of zero or less writes all zero bytes.
void appendDateTime(std::string& out, TDateTime t, int bytes = 5) {
  DateTimeParts p;
  if (t > 0) p = decodeDateTime(t);
  const int fields[5] = {t > 0 ? p.year - 2000 : 0, t > 0 ? p.month : 0, t > 0 ? p.day : 0, p.hour,
                         p.minute};
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(t > 0 ? fields[i] : 0);
}

// Pads with spaces to exactly n bytes, or truncates a longer string.
std::string padTo(std::string s, std::size_t n) {
  s.resize(n, ' ');
  return s;
}

// Layout: an optional 2-byte number, then 4-byte fd, 4-byte fp and 5-byte date and time, all
// little-endian; the number is the shift number or the receipt count in the shift.
std::string docAnswer(const ArchivedDocument& d, bool withNumber) {
  std::string out;
  if (withNumber) appendLE(out, d.number, 2);
  appendLE(out, d.fd, 4);
  appendLE(out, d.fp, 4);
  appendDateTime(out, d.dt);
  return out;
}

// 32-bit FNV-1a over the document's facts: the same document always gets the
// same sign, different documents practically never share one.
std::uint32_t fiscalSign(std::uint32_t seed, const ArchivedDocument& d) {
  // Each value is mixed as 8 little-endian bytes; the date goes in as whole minutes, so documents
  // differing only in seconds sign alike, and a hash of 0 becomes 1.
  std::uint32_t h = 2166136261u;
  auto mix = [&h](std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
      h ^= static_cast<std::uint8_t>(v >> (8 * i));
      h *= 16777619u;
    }
  };
  mix(seed);
  mix(d.fd);
  mix(d.type);
  mix(static_cast<std::uint64_t>(std::llround(d.dt * 1440)));
  mix(d.total);
  return h == 0 ? 1 : h;
}

// An empty payload is refused with kMissingData before parseTLVs sees it.
TTLVArray parseOrRefuse(std::string_view data) {
  if (data.empty()) refuse(kMissingData);
  return parseTLVs(data);
}

std::string trimmed(std::string_view s) { return trim(s); }

}  // namespace

std::string Reply::frame() const { return driver::encodeAnswerFrame(status, data); }

// A code holding both GS "91" and GS "92" gives {3, 0}; a digits-only code of at most 14
// characters gives {0, 1}, e.g. "04601234567890"; anything else, the empty code included, gives
// {0, 3}.
std::pair<std::uint8_t, std::uint8_t> markingCheck(std::string_view code) {
  if (code.find("\x1D"
                "91") != std::string_view::npos &&
      code.find("\x1D"
                "92") != std::string_view::npos)
    return {3, 0};
  const bool digits = !code.empty() && std::all_of(code.begin(), code.end(),
                                                   [](char c) { return c >= '0' && c <= '9'; });
  if (digits && code.size() <= 14) return {0, 1};
  return {0, 3};
}

FiscalRegister::FiscalRegister(RegisterState state, HostClock hostClock)
    : state_(std::move(state)), hostClock_(std::move(hostClock)) {}

// The offset is in seconds and TDateTime in days, so 3600 s adds 1/24.
TDateTime FiscalRegister::now() const { return hostClock_() + state_.clockOffsetSeconds / 86400.0; }

// The text table follows the FFD mode; the texts are converted from CP1251 to UTF-8.
std::string FiscalRegister::errorTextUtf8(std::uint8_t code) const {
  return cp1251ToUtf8(ffd12() ? driver::ffd12ErrorText(code) : driver::baseErrorText(code));
}

// Refusals and error replies never set dirty_; only a successful non-query does.
Reply FiscalRegister::execute(std::uint8_t code, std::string_view data) {
  try {
    Reply r = dispatch(code, data);
    if (r.status == 0 && !isQuery(code)) dirty_ = true;
    return r;
  } catch (const Refusal& r) {
    return Reply::error(r.code);
  }
}

Reply FiscalRegister::dispatch(std::uint8_t code, std::string_view data) {
  // The mode checks come before the drive check, so an FFD 1.2 command on an FFD 1.05 register
  // answers kUnknownCommand even without a drive.
  if (isFfd12Command(code) && !ffd12()) refuse(kUnknownCommand);
  if (isFfd105Only(code) && ffd12()) refuse(kFfdModeRefused);
  if (needsFn(code) && !state_.fnPresent) refuse(kNoFn);
  switch (code) {
    case cmd::kSerialNumber:
    case cmd::kText03:
    case cmd::kText04:
    case cmd::kText0B:
    case cmd::kFnText06:
    case cmd::kFnDateInfo:
    case cmd::kProbeFfd12:
      return queryAnswer(code);
    case cmd::kFnStatus:
      return fnStatus();
    case cmd::kRegParams:
      return regParams();
    case cmd::kOfdExchangeStatus:
      return ofdExchange();
    case cmd::kDocument:
      return document(data);
    case cmd::kCancelDocument:
      return cancelDocument();
    case cmd::kBeginRegistration:
    case cmd::kBeginRegistration12:
      return beginRegistration(data);
    case cmd::kRegistrationData:
    case cmd::kRegistrationData12:
      return registrationData(code, data);
    case cmd::kCompleteRegistration:
    case cmd::kCompleteRegistration12:
      return completeRegistration(data);
    case cmd::kBeginCashierDocument:
    case cmd::kCashierData:
    case cmd::kCompleteCashierDocument:
      return cashierDocument(code, data);
    case cmd::kStartShiftOpening:
    case cmd::kOpenShift:
    case cmd::kStartShiftClosing:
    case cmd::kCloseShift:
      return shiftCommand(code);
    case cmd::kOpenCheck:
      return openDocument(DocKind::receipt);
    case cmd::kOpenCorrectionCheck:
      return openDocument(DocKind::correction);
    case cmd::kAddItem:
    case cmd::kAddItem12:
    case cmd::kAddMarkedItem12:
      return addItem(code, data);
    case cmd::kResetAgentFlag:
      return resetAgentFlag(data);
    case cmd::kCheckTotals:
      return totals(data);
    case cmd::kCorrectionData:
      return correctionData(data);
    case cmd::kSettlementPlace:
    case cmd::kSettlementPlace12:
    case cmd::kCorrectionPlace:
      return place(code, data);
    case cmd::kCloseCheck:
      return closeReceipt(data);
    case cmd::kCloseCorrectionCheck:
      return closeCorrection(data);
    case cmd::kServiceCommand:
      return serviceCommand(data);
    case cmd::kSetDateTime:
      return setClock(data);
    case cmd::kSetTcpIpParams:
      // Each set and get pair uses one tag list, so only those tags can be stored, and reading
      // returns the same tags.
      return storeSettings(data, {30001, 30002, 30003, 30004});
    case cmd::kGetTcpIpParams:
      return settingsAnswer({30001, 30002, 30003, 30004});
    case cmd::kSetOfdSettings:
      return storeSettings(data, {30040, 30005, 30006, 30009});
    case cmd::kGetOfdSettings:
      return settingsAnswer({30040, 30005, 30006, 30009});
    case cmd::kSetDeviceOption:
      return storeSettings(data, {30030, 30032});
    case cmd::kGetDeviceOption:
      return settingsAnswer({30030, 30032});
    case cmd::kSetOismSettings:
      return storeSettings(data, {30050, 30051, 30052});
    case cmd::kGetOismSettings:
      return settingsAnswer({30050, 30051, 30052});
    case cmd::kStartMarkingCheck:
      // Starts a check session and answers nothing: the driver reads the
      // answer of the following 0x91 right away.
      state_.doc.lastCheckResult = 0;
      state_.doc.oismDone = false;
      return Reply{0, {}, true};
    case cmd::kCheckMarkingCode:
      return checkMarking(data);
    case cmd::kOismStatus:
      return oismRequest();
    case cmd::kMarkingResult:
      return markingResult();
    default:
      refuse(kUnknownCommand);
  }
}

// Only reached for the codes dispatch routes here; the default branch answers kFnDateInfo with a
// 3-byte validity date, then re-registrations left and registrations done, one byte each.
Reply FiscalRegister::queryAnswer(std::uint8_t code) {
  switch (code) {
    case cmd::kSerialNumber:
      return Reply::ok(state_.serial);
    case cmd::kText03:
      return Reply::ok(state_.text03);
    case cmd::kText04:
      return Reply::ok(state_.text04);
    case cmd::kText0B:
      return Reply::ok(state_.text0B);
    case cmd::kFnText06:
      return Reply::ok(state_.fnText06);
    case cmd::kProbeFfd12:
      return Reply::ok(std::string(1, '\x02'));
    default: {  // kFnDateInfo
      std::string out;
      appendDateTime(out, state_.fnValidity, 3);
      out += static_cast<char>(state_.reregistrationsLeft);
      out += static_cast<char>(state_.registrations);
      return Reply::ok(out);
    }
  }
}

// Layout: phase, open document kind, data flag, shift flag, warning flags, 5-byte last document
// time, 16-byte FN number, 4-byte last fd.
Reply FiscalRegister::fnStatus() const {
  std::string out;
  out += static_cast<char>(state_.phase);
  out += static_cast<char>(state_.doc.kind);
  out += static_cast<char>(state_.doc.hasData() ? 1 : 0);
  out += static_cast<char>(state_.shiftOpen ? 1 : 0);
  out += static_cast<char>(state_.warningFlags);
  appendDateTime(out, state_.lastDocTime);
  out += padTo(state_.fnNumber, 16);
  appendLE(out, state_.lastFd, 4);
  return Reply::ok(out);
}

Reply FiscalRegister::regParams() const {
  if (state_.phase == kPhaseReady) refuse(kNotActivated);
  // RNM padded to 20 bytes, INN to 12, then taxation codes, work modes and extended flags, one
  // byte each.
  std::string out = padTo(state_.reg.rnm, 20) + padTo(state_.reg.inn, 12);
  out += static_cast<char>(state_.reg.taxationCodes);
  out += static_cast<char>(state_.reg.workModes);
  out += static_cast<char>(state_.reg.extendedFlags);
  return Reply::ok(out);
}

Reply FiscalRegister::ofdExchange() const {
  std::string out;
  // Before registration the queue is reported as empty even if documents wait.
  const bool waiting = !state_.ofdQueue.empty() && state_.phase != kPhaseReady;
  out += static_cast<char>(state_.ofdStatus);
  out += static_cast<char>(state_.ofdReadingState);
  appendLE(out, waiting ? state_.ofdQueue.size() : 0, 2);
  appendLE(out, waiting ? state_.ofdQueue.front() : 0, 4);
  TDateTime first = 0;
  // The date of the first waiting document; if it has been trimmed from the archive, the date
  // stays zero.
  if (waiting)
    for (const auto& d : state_.archive)
      if (d.fd == state_.ofdQueue.front()) first = d.dt;
  appendDateTime(out, first);
  return Reply::ok(out);
}

Reply FiscalRegister::document(std::string_view data) const {
  // The request is exactly one 4-byte little-endian fd; the answer is type, date, fd, fp, close
  // type and a 5-byte total.
  if (data.size() != 4) refuse(kBadLength);
  if (state_.phase == kPhaseReady) refuse(kNotActivated);
  const auto fd = static_cast<std::uint32_t>(readLE(data, 0, 4));
  for (const auto& d : state_.archive) {
    if (d.fd != fd) continue;
    std::string out;
    appendLE(out, d.type, 2);
    appendDateTime(out, d.dt);
    appendLE(out, d.fd, 4);
    appendLE(out, d.fp, 4);
    out += static_cast<char>(d.closeType);
    appendLE(out, d.total, 5);
    return Reply::ok(out);
  }
  refuse(kNoArchiveData);
}

// Each tag goes out as 2-byte tag, 2-byte length and value; a tag never stored is sent with length
// 0.
Reply FiscalRegister::settingsAnswer(std::initializer_list<std::uint16_t> tags) const {
  std::string out;
  for (const auto tag : tags) {
    const auto it = state_.settings.find(tag);
    const std::string value = it == state_.settings.end() ? std::string() : it->second;
    appendLE(out, tag, 2);
    appendLE(out, value.size(), 2);
    out += value;
  }
  return Reply::ok(out);
}

// Every TLV is checked before any is stored, so one tag outside the list leaves the settings
// unchanged.
Reply FiscalRegister::storeSettings(std::string_view data,
                                    std::initializer_list<std::uint16_t> tags) {
  const TTLVArray tlvs = parseOrRefuse(data);
  for (const auto& t : tlvs)
    if (std::find(tags.begin(), tags.end(), t.tag) == tags.end()) refuse(kBadParameters);
  for (const auto& t : tlvs) state_.settings[t.tag] = t.value;
  return Reply::ok();
}

Reply FiscalRegister::setClock(std::string_view data) {
  const TTLVArray tlvs = parseOrRefuse(data);
  const std::string v = driver::findTLV(tlvs, 30000);
  // Tag 30000 holds five bytes: year minus 2000, month, day, hour, minute.
  if (v.size() != 5) refuse(kBadParameters);
  DateTimeParts p;
  p.year = 2000 + static_cast<std::uint8_t>(v[0]);
  p.month = static_cast<std::uint8_t>(v[1]);
  p.day = static_cast<std::uint8_t>(v[2]);
  p.hour = static_cast<std::uint8_t>(v[3]);
  p.minute = static_cast<std::uint8_t>(v[4]);
  TDateTime target = 0;
  if (!tryEncodeDateTime(p, target)) refuse(kBadTime);
  // The minute starts now: no seconds are carried over from the host.
  state_.clockOffsetSeconds = (target - hostClock_()) * 86400.0;
  return Reply::ok();
}

// Before registration kNotActivated; after it, any phase other than fiscal gives kFnClosed.
void FiscalRegister::needFiscalDrive() const {
  if (state_.phase == kPhaseReady) refuse(kNotActivated);
  if (state_.phase != kPhaseFiscal) refuse(kFnClosed);
}

void FiscalRegister::needNoDocument() const {
  if (state_.doc.kind != DocKind::none) refuse(kBadState);
}

// `b` is an optional second accepted kind; with nothing open and a receipt or correction expected
// the code is kNoOpenReceipt, otherwise kBadState.
void FiscalRegister::needDocument(DocKind a, DocKind b) const {
  const DocKind k = state_.doc.kind;
  if (k == a || (b != DocKind::none && k == b)) return;
  if (k == DocKind::none && (a == DocKind::receipt || a == DocKind::correction))
    refuse(kNoOpenReceipt);
  refuse(kBadState);
}

void FiscalRegister::checkTaxation(std::uint8_t taxation) const {
  // Exactly one bit must be set, and it must be among the registered codes: 0x04 passes if
  // registered, and 0x06 is always refused.
  const bool oneBit = taxation != 0 && (taxation & (taxation - 1)) == 0;
  if (!oneBit || (taxation & state_.reg.taxationCodes) == 0) refuse(kBadTaxation);
}

// The fd is lastFd + 1; the date is floored to the minute, with the 1e-6 keeping a value just
// under a minute boundary from dropping a minute.
ArchivedDocument FiscalRegister::makeDocument(ArchiveType type, std::uint64_t total,
                                              std::uint8_t closeType, std::uint16_t number) {
  ArchivedDocument d;
  d.fd = state_.lastFd + 1;
  d.type = static_cast<std::uint16_t>(type);
  // The drive stores minutes; answers carry no seconds either.
  d.dt = std::floor(now() * 1440.0 + 1e-6) / 1440.0;
  d.total = total;
  d.closeType = closeType;
  d.shift = state_.shiftNumber;
  d.number = number;
  d.fp = fiscalSign(state_.fpSeed, d);
  state_.lastFd = d.fd;
  state_.lastDocTime = d.dt;
  state_.archive.push_back(d);
  if (state_.archive.size() > kArchiveLimit) state_.archive.erase(state_.archive.begin());
  state_.ofdQueue.push_back(d.fd);
  // With auto delivery the queue is emptied at once, so ofdExchange reports nothing waiting.
  if (state_.ofdAutoDeliver) deliverToOfd();
  // The open document is reset here, so callers read its fields before calling.
  state_.doc = OpenDocument{};
  return d;
}

// Delivery is instant: the queue is simply emptied.
void FiscalRegister::deliverToOfd() { state_.ofdQueue.clear(); }

// Drops what was collected without archiving it; lastFd does not advance.
Reply FiscalRegister::cancelDocument() {
  if (state_.doc.kind == DocKind::none) refuse(kBadState);
  state_.doc = OpenDocument{};
  return Reply::ok();
}

// One byte: type 0 is a first registration and is allowed only in phase ready; any other type is a
// re-registration and needs the fiscal phase. Both need a closed shift.
Reply FiscalRegister::beginRegistration(std::string_view data) {
  if (data.size() != 1) refuse(kBadLength);
  needNoDocument();
  if (state_.shiftOpen) refuse(kBadState);
  const auto type = static_cast<std::uint8_t>(data[0]);
  if (type == 0 && state_.phase != kPhaseReady) refuse(kBadState);
  if (type != 0) needFiscalDrive();
  state_.doc = OpenDocument{};
  state_.doc.kind = type == 0 ? DocKind::registration : DocKind::reregistration;
  state_.doc.reportType = type;
  return Reply::ok();
}

Reply FiscalRegister::registrationData(std::uint8_t code, std::string_view data) {
  needDocument(DocKind::registration, DocKind::reregistration);
  const TTLVArray tlvs = parseOrRefuse(data);
  // Every registration data block must carry a non-empty tag 1048.
  if (tlvText(tlvs, 1048).empty()) refuse(kMissingData);
  state_.doc.sent.emplace_back(code, std::string(data));
  return Reply::ok();
}

Reply FiscalRegister::completeRegistration(std::string_view data) {
  needDocument(DocKind::registration, DocKind::reregistration);
  // 12 bytes INN, 20 bytes RNM, then the taxation byte at offset 32; up to four more bytes are
  // accepted and not read.
  if (data.size() < 33 || data.size() > 37) refuse(kBadLength);
  if (state_.doc.sent.empty()) refuse(kMissingData);
  const std::string inn = trimmed(data.substr(0, 12));
  const std::string rnm = trimmed(data.substr(12, 20));
  if (rnm.empty() ||
      !std::all_of(rnm.begin(), rnm.end(), [](char c) { return c >= '0' && c <= '9'; }))
    refuse(kBadRnm);
  if (inn.size() != 10 && inn.size() != 12) refuse(kBadParameters);
  const bool reregistration = state_.doc.kind == DocKind::reregistration;
  if (reregistration && state_.reregistrationsLeft == 0) refuse(kBadState);

  // Only the last data block is read; earlier blocks stay in doc.sent unused.
  const TTLVArray tlvs = parseTLVs(state_.doc.sent.back().second);
  Registration& r = state_.reg;
  r.inn = inn;
  r.rnm = rnm;
  r.taxationCodes = static_cast<std::uint8_t>(data[32]);
  r.user = tlvText(tlvs, 1048);
  r.address = tlvText(tlvs, 1009);
  r.place = tlvText(tlvs, 1187);
  r.cashier = tlvText(tlvs, 1021);
  r.ofdInn = trimmed(tlvText(tlvs, 1017));
  r.ofdName = tlvText(tlvs, 1046);
  r.email = tlvText(tlvs, 1117);
  r.deviceNumber = tlvText(tlvs, 1036);
  // The agent flags come from tag 9998 in FFD 1.2 mode and from tag 1057 otherwise.
  r.agentFlags = static_cast<std::uint8_t>(tlvNumber(tlvs, ffd12() ? 9998 : 1057));
  r.extendedFlags = static_cast<std::uint8_t>(tlvNumber(tlvs, 9999));
  state_.phase = kPhaseFiscal;
  ++state_.registrations;
  if (reregistration) --state_.reregistrationsLeft;
  const ArchivedDocument d =
      makeDocument(reregistration ? ArchiveType::reregistration : ArchiveType::registration);
  return Reply::ok(docAnswer(d, false));
}

Reply FiscalRegister::cashierDocument(std::uint8_t code, std::string_view data) {
  // A state report runs begin, any number of data blocks, then complete, which archives it with no
  // total.
  if (code == cmd::kBeginCashierDocument) {
    needFiscalDrive();
    needNoDocument();
    state_.doc.kind = DocKind::stateReport;
    return Reply::ok();
  }
  needDocument(DocKind::stateReport);
  if (code == cmd::kCashierData) {
    // Parsed only to refuse an empty payload; the bytes are kept as sent.
    parseOrRefuse(data);
    state_.doc.sent.emplace_back(code, std::string(data));
    return Reply::ok();
  }
  return Reply::ok(docAnswer(makeDocument(ArchiveType::stateReport), false));
}

Reply FiscalRegister::shiftCommand(std::uint8_t code) {
  needFiscalDrive();
  switch (code) {
    case cmd::kStartShiftOpening:
      needNoDocument();
      if (state_.shiftOpen) refuse(kBadState);
      state_.doc.kind = DocKind::shiftOpen;
      return Reply::ok();
    case cmd::kOpenShift: {
      needDocument(DocKind::shiftOpen);
      // The shift number is raised before makeDocument, so the opening document carries the new
      // number.
      ++state_.shiftNumber;
      state_.receiptsInShift = 0;
      const ArchivedDocument d = makeDocument(ArchiveType::shiftOpen, 0, 0, state_.shiftNumber);
      state_.shiftOpen = true;
      state_.shiftOpenedAt = d.dt;
      return Reply::ok(docAnswer(d, true));
    }
    case cmd::kStartShiftClosing:
      needNoDocument();
      if (!state_.shiftOpen) refuse(kBadState);
      state_.doc.kind = DocKind::shiftClose;
      return Reply::ok();
    default: {  // kCloseShift
      needDocument(DocKind::shiftClose);
      const ArchivedDocument d = makeDocument(ArchiveType::shiftClose, 0, 0, state_.shiftNumber);
      state_.shiftOpen = false;
      return Reply::ok(docAnswer(d, true));
    }
  }
}

Reply FiscalRegister::openDocument(DocKind kind) {
  needFiscalDrive();
  needNoDocument();
  if (!state_.shiftOpen) refuse(kBadState);
  // A shift older than one day (1.0 in TDateTime) takes no new receipts until it is closed.
  if (now() - state_.shiftOpenedAt > 1.0) refuse(kShiftOver24h);
  state_.doc = OpenDocument{};
  state_.doc.kind = kind;
  return Reply::ok();
}

Reply FiscalRegister::addItem(std::uint8_t code, std::string_view data) {
  // An FFD 1.05 correction check carries no items.
  if (code == cmd::kAddItem)
    needDocument(DocKind::receipt);
  else
    needDocument(DocKind::receipt, DocKind::correction);
  OpenDocument& doc = state_.doc;
  // Items are accepted only before totals or the settlement place have been sent.
  if (doc.totalsSent || doc.placeSent) refuse(kItemAfterPayment);
  TTLVArray tlvs = parseOrRefuse(data);
  // The FFD 1.05 form wraps the item's tags inside tag 1059, which is unpacked first.
  if (code == cmd::kAddItem) {
    if (!hasTag(tlvs, 1059)) refuse(kMissingData);
    tlvs = parseTLVs(driver::findTLV(tlvs, 1059));
  }
  if (doc.items.size() >= kMaxItems) refuse(kTooManyItems);
  for (const std::uint16_t tag : {1030, 1079, 1023, 1199, 1214, 1212})
    if (!hasTag(tlvs, tag)) refuse(kMissingData);
  ItemRecord item;
  item.name = tlvText(tlvs, 1030);
  if (item.name.empty()) refuse(kMissingData);
  if (item.name.size() > kMaxName) refuse(ffd12() ? kBadAttribute : kTlvTooLong);
  item.price = tlvNumber(tlvs, 1079);
  const std::string qty = driver::findTLV(tlvs, 1023);
  // Quantity is an FVLN of 2 to 9 bytes.
  if (qty.size() < 2 || qty.size() > 9) refuse(kBadParameters);
  item.quantity = static_cast<double>(driver::decodeFVLN(qty));
  item.vat = static_cast<std::uint8_t>(tlvNumber(tlvs, 1199));
  // VAT rate 1..6 in FFD 1.05, 1..10 in FFD 1.2.
  if (item.vat < 1 || item.vat > (ffd12() ? 10 : 6)) refuse(kBadVat);
  item.method = static_cast<std::uint8_t>(tlvNumber(tlvs, 1214));
  item.subject = static_cast<std::uint8_t>(tlvNumber(tlvs, 1212));
  item.agentFlags = static_cast<std::uint8_t>(tlvNumber(tlvs, 1222));
  if (item.agentFlags != 0 && (!hasTag(tlvs, 1225) || !hasTag(tlvs, 1171)))
    refuse(kMissingAgentData);
  if (code == cmd::kAddMarkedItem12) {
    item.markingCode = tlvText(tlvs, 2000);
    if (item.markingCode.empty()) refuse(kNoMarkingCode);
    // A marked item's code must have been checked in this document, must not repeat an item
    // already added, and the quantity must be exactly 1.
    if (std::find(doc.checkedCodes.begin(), doc.checkedCodes.end(), item.markingCode) ==
        doc.checkedCodes.end())
      refuse(kUncheckedCode);
    for (const auto& other : doc.items)
      if (other.markingCode == item.markingCode) refuse(kDuplicateCode);
    if (item.quantity != 1.0) refuse(kMarkedQuantity);
  }
  // Example: price 1999 times quantity 1.5 is 2998.5, which llround makes 2999.
  item.sum = static_cast<std::uint64_t>(
      std::llround(static_cast<long double>(item.price) * item.quantity));
  doc.itemsTotal += item.sum;
  doc.items.push_back(std::move(item));
  doc.sent.emplace_back(code, std::string(data));
  return Reply::ok();
}

Reply FiscalRegister::resetAgentFlag(std::string_view data) {
  needDocument(DocKind::receipt, DocKind::correction);
  parseOrRefuse(data);
  state_.doc.sent.emplace_back(cmd::kResetAgentFlag, std::string(data));
  return Reply::ok();
}

Reply FiscalRegister::totals(std::string_view data) {
  // In FFD 1.05 a correction check takes its amounts with 0x2E instead.
  if (ffd12())
    needDocument(DocKind::receipt, DocKind::correction);
  else
    needDocument(DocKind::receipt);
  OpenDocument& doc = state_.doc;
  if (doc.totalsSent) refuse(kAlreadySent);
  const TTLVArray tlvs = parseOrRefuse(data);
  // A missing tag 1055 gives kBadTaxation.
  if (!hasTag(tlvs, 1055)) refuse(kBadTaxation);
  checkTaxation(static_cast<std::uint8_t>(tlvNumber(tlvs, 1055)));
  if (doc.items.empty()) refuse(kMissingData);
  const std::uint64_t cash = tlvNumber(tlvs, 1031);
  std::uint64_t nonCash = 0;
  // Example: items 10000 with cash 3000 and tag 1081 at 7000 pass; non-cash 10001 is refused
  // before the sum check.
  for (const std::uint16_t tag : {1081, 1215, 1216, 1217}) nonCash += tlvNumber(tlvs, tag);
  if (doc.kind == DocKind::correction) {
    if (cash + nonCash != doc.itemsTotal) refuse(kCorrectionTotalMismatch);
  } else {
    if (nonCash > doc.itemsTotal) refuse(kNonCashOverTotal);
    if (cash + nonCash != doc.itemsTotal) refuse(kPaymentsNotTotal);
  }
  doc.payments = cash + nonCash;
  doc.totalsSent = true;
  doc.sent.emplace_back(cmd::kCheckTotals, std::string(data));
  return Reply::ok();
}

Reply FiscalRegister::correctionData(std::string_view data) {
  needDocument(DocKind::correction);
  OpenDocument& doc = state_.doc;
  if (doc.correctionDataSent) refuse(kAlreadySent);
  const TTLVArray tlvs = parseOrRefuse(data);
  // Tag 1173 must hold 0 or 1.
  if (tlvNumber(tlvs, 1173, 99) > 1) refuse(kBadParameters);
  if (!hasTag(tlvs, 1055)) refuse(kBadTaxation);
  checkTaxation(static_cast<std::uint8_t>(tlvNumber(tlvs, 1055)));
  std::uint64_t payments = 0;
  for (const std::uint16_t tag : {1031, 1081, 1215, 1216, 1217}) payments += tlvNumber(tlvs, tag);
  // The full amount behind each VAT amount: 20 % (and 20/120) is a sixth of
  // the amount, 10 % (and 10/110) an eleventh; 0 % and no VAT are amounts.
  struct Rate {
    std::uint16_t tag;
    std::uint64_t factor;
  };
  // Example: tag 1102 = 1667 gives full 10002 and tolerance 3; payments of 10000 differ by 2 and
  // pass.
  std::uint64_t full = 0, tolerance = 0;
  bool any = false;
  for (const Rate r : {Rate{1102, 6}, Rate{1103, 11}, Rate{1104, 1}, Rate{1105, 1}, Rate{1106, 6},
                       Rate{1107, 11}}) {
    const std::uint64_t v = tlvNumber(tlvs, r.tag);
    if (v == 0) continue;
    any = true;
    full += v * r.factor;
    // A VAT amount is rounded to the kopeck, so the amount behind it is known
    // to half a kopeck times the factor.
    if (r.factor > 1) tolerance += (r.factor + 1) / 2;
  }
  // At least one VAT tag must be non-zero.
  if (!any) refuse(kCorrectionNoVat);
  const std::uint64_t diff = payments > full ? payments - full : full - payments;
  if (diff > tolerance) refuse(kCorrectionVatMismatch);
  doc.payments = payments;
  doc.correctionDataSent = true;
  // totalsSent is set too, so addItem refuses later items and closeCorrection finds the totals.
  doc.totalsSent = true;
  doc.sent.emplace_back(cmd::kCorrectionData, std::string(data));
  return Reply::ok();
}

Reply FiscalRegister::place(std::uint8_t code, std::string_view data) {
  if (code == cmd::kSettlementPlace)
    needDocument(DocKind::receipt);
  else if (code == cmd::kCorrectionPlace)
    needDocument(DocKind::correction);
  else
    needDocument(DocKind::receipt, DocKind::correction);
  const TTLVArray tlvs = parseOrRefuse(data);
  // Once the registration holds a device number, a non-empty tag 1036 here is refused.
  if (!state_.reg.deviceNumber.empty() && !tlvText(tlvs, 1036).empty()) refuse(kDeviceRegistered);
  state_.doc.placeSent = true;
  state_.doc.sent.emplace_back(code, std::string(data));
  return Reply::ok();
}

Reply FiscalRegister::closeReceipt(std::string_view data) {
  needDocument(DocKind::receipt);
  const OpenDocument& doc = state_.doc;
  if (data.size() < 6) refuse(kBadLength);
  if (doc.items.empty() || !doc.totalsSent) refuse(kMissingData);
  const auto closeType = static_cast<std::uint8_t>(data[0]);
  // Only close types 1 to 4 are accepted.
  if (closeType < 1 || closeType > 4) refuse(kBadSettlementSign);
  const std::uint64_t total = readLE(data, 1, 5);
  // Compared in whole rubles by integer division: total 10050 against items 10099 passes, 10100 is
  // refused.
  if (total / 100 != doc.itemsTotal / 100) refuse(kTotalNotItems);
  // Copied before makeDocument, which resets the open document.
  const std::uint64_t itemsTotal = doc.itemsTotal;
  ++state_.receiptsInShift;
  const ArchivedDocument d =
      makeDocument(ArchiveType::receipt, itemsTotal, closeType, state_.receiptsInShift);
  return Reply::ok(docAnswer(d, true));
}

Reply FiscalRegister::closeCorrection(std::string_view data) {
  needDocument(DocKind::correction);
  const OpenDocument& doc = state_.doc;
  if (data.size() < 2) refuse(kBadLength);
  if (!doc.totalsSent) refuse(kMissingData);
  const auto closeType = static_cast<std::uint8_t>(data[0]);
  if (closeType != 1 && closeType != 3) refuse(kBadCorrectionSign);
  // FFD 1.05 sends the total as a VLN, FFD 1.2 as five fixed bytes.
  const std::uint64_t total = ffd12() ? readLE(data, 1, 5) : driver::decodeVLN(data.substr(1));
  if (total != doc.payments) refuse(kCorrectionTotalMismatch);
  const std::uint64_t payments = doc.payments;
  ++state_.receiptsInShift;
  const ArchivedDocument d =
      makeDocument(ArchiveType::correction, payments, closeType, state_.receiptsInShift);
  return Reply::ok(docAnswer(d, true));
}

// The first two payload bytes are skipped; the rest is the marking code. An entry in
// markingOverrides takes precedence over markingCheck.
Reply FiscalRegister::checkMarking(std::string_view data) {
  if (data.size() < 3) refuse(kBadLength);
  needFiscalDrive();
  const std::string code(data.substr(2));
  const auto it = state_.markingOverrides.find(code);
  const auto [result, reason] =
      it != state_.markingOverrides.end() ? it->second : markingCheck(code);
  OpenDocument& doc = state_.doc;
  doc.lastCheckResult = result;
  // Codes are remembered, once each, only while a receipt or correction is open; outside one only
  // the result is kept.
  if ((doc.kind == DocKind::receipt || doc.kind == DocKind::correction) &&
      std::find(doc.checkedCodes.begin(), doc.checkedCodes.end(), code) == doc.checkedCodes.end())
    doc.checkedCodes.push_back(code);
  return Reply::ok(std::string{static_cast<char>(result), static_cast<char>(reason)});
}

Reply FiscalRegister::oismRequest() {
  needFiscalDrive();
  // Refused with kOismHost when oismReachable is off; on success markingResult reports bits 0x0C.
  if (!state_.oismReachable) refuse(kOismHost);
  state_.doc.oismDone = true;
  return Reply::ok(std::string(1, '\0'));
}

Reply FiscalRegister::markingResult() const {
  // Bits 0 and 1 copy the last check result, and 0x0C is added once oismRequest has succeeded
  // since the last start; result 3 with OISM done gives 0x0F.
  const std::uint8_t r = state_.doc.lastCheckResult;
  std::uint8_t flags = 0;
  if (r & 1) flags |= 0x01;
  if (r & 2) flags |= 0x02;
  if (state_.doc.oismDone) flags |= 0x0C;
  return Reply::ok(std::string(1, static_cast<char>(flags)));
}

Reply FiscalRegister::serviceCommand(std::string_view data) {
  // 0x16 asks the register to send its waiting documents to the OFD now.
  if (data.size() != 1 || static_cast<std::uint8_t>(data[0]) != 0x16) refuse(kBadParameters);
  deliverToOfd();
  return Reply::ok();
}

}  // namespace zq::faemu
