/*
 * Converts a register's whole state to and from a JSON file and builds the state of a new
 * register. toJson and fromJson map each RegisterState field into nested objects. Texts held in
 * the register's OEM encoding become UTF-8, byte strings become spaced hex, and times become
 * "YYYY-MM-DD hh:mm:ss" text, with an empty string for no time. fromJson fills most missing keys
 * with defaults, while a bad hex string, time, setting tag or ffd raises Error. saveStateFile
 * writes through a temporary file and a rename; defaultState builds a registered drive, and
 * makeFresh turns one back into a drive that is not yet activated.
 */
#include "tools/fa-emu/register_state.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/error.h"
#include "common/hex.h"
#include "common/numbers.h"
#include "driver/frame.h"
#include "driver/tlv.h"
#include "tools/fa-emu/tlv_catalogue.h"

namespace zq::faemu {

using nlohmann::json;

namespace {

// The state file keeps bytes as driver::hexDump writes them ("45 A0").
std::string bytesFromHex(const std::string& text) {
  // Spaces are removed, so "45 A0" reaches parseHex as "45A0".
  std::string digits;
  for (const char c : text)
    if (c != ' ') digits += c;
  const auto bytes = parseHex(digits);
  if (!bytes) throw Error("Bad hex text: " + text);
  return *bytes;
}

// %0*d pads the index to the given width; for example, numbered("17000000", 1, 8) gives
// "1700000000000001".
std::string numbered(const char* prefix, int index, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%0*d", prefix, digits, index);
  return text;
}

// Two bytes, little-endian: 7777 is 0x1E61 and is stored as 61 1E.
std::string settingWord(int v) {
  std::string s;
  driver::appendLE(s, static_cast<std::uint64_t>(v), 2);
  return s;
}

// Byte and word settings become plain numbers, strings become UTF-8, and any other kind is kept as
// {"hex": ...}, so it reloads byte for byte.
json settingToJson(std::uint16_t tag, const std::string& value) {
  switch (tagKind(tag)) {
    case TagKind::string:
      return oemToUtf8(value);
    case TagKind::byte:
    case TagKind::word:
      // At most four bytes are read, so a longer value stored under a byte or word tag keeps only
      // its low four bytes in the file.
      return driver::readLE(value, 0, static_cast<int>(value.size() > 4 ? 4 : value.size()));
    default:
      return json{{"hex", driver::hexDump(value)}};
  }
}

// An object is always read as hex, whatever the tag's kind, which matches settingToJson's fallback
// case. A plain number is stored as one byte for byte tags and as two bytes otherwise.
std::string settingFromJson(std::uint16_t tag, const json& v) {
  if (v.is_object()) return bytesFromHex(v.at("hex").get<std::string>());
  switch (tagKind(tag)) {
    case TagKind::string:
      return utf8ToOem(v.get<std::string>());
    case TagKind::byte:
      // Only the low eight bits of the number are kept; 300 becomes 44.
      return std::string(1, static_cast<char>(v.get<int>()));
    default:
      return settingWord(v.get<int>());
  }
}

json itemToJson(const ItemRecord& i) {
  json j{{"name", oemToUtf8(i.name)},
         {"price", i.price},
         {"quantity", i.quantity},
         {"sum", i.sum},
         {"vat", i.vat},
         {"method", i.method},
         {"subject", i.subject},
         {"agentFlags", i.agentFlags}};
  // The marking code is written only when set; itemFromJson reads a missing one back as empty.
  if (!i.markingCode.empty()) j["markingCode"] = i.markingCode;
  return j;
}

// Each missing key falls back to zero or empty, so a hand-written item needs only the fields it
// cares about.
ItemRecord itemFromJson(const json& j) {
  ItemRecord i;
  i.name = utf8ToOem(j.value("name", ""));
  i.price = j.value("price", 0ULL);
  i.quantity = j.value("quantity", 0.0);
  i.sum = j.value("sum", 0ULL);
  i.vat = j.value("vat", 0);
  i.method = j.value("method", 0);
  i.subject = j.value("subject", 0);
  i.agentFlags = j.value("agentFlags", 0);
  i.markingCode = j.value("markingCode", "");
  return i;
}

// The open document, including the commands already sent for it as code and hex pairs, so a
// receipt left open survives a restart.
json docToJson(const OpenDocument& d) {
  json sent = json::array();
  for (const auto& [code, data] : d.sent)
    sent.push_back({{"cmd", code}, {"data", driver::hexDump(data)}});
  json items = json::array();
  for (const auto& i : d.items) items.push_back(itemToJson(i));
  return json{{"kind", static_cast<int>(d.kind)},
              {"reportType", d.reportType},
              {"sent", sent},
              {"items", items},
              {"itemsTotal", d.itemsTotal},
              {"totalsSent", d.totalsSent},
              {"placeSent", d.placeSent},
              {"correctionDataSent", d.correctionDataSent},
              {"payments", d.payments},
              {"checkedCodes", d.checkedCodes},
              {"lastCheckResult", d.lastCheckResult},
              {"oismDone", d.oismDone}};
}

// Missing keys leave the fields of a default OpenDocument, so a file without "document" loads with
// no document open.
OpenDocument docFromJson(const json& j) {
  OpenDocument d;
  d.kind = static_cast<DocKind>(j.value("kind", 0));
  d.reportType = j.value("reportType", 0);
  for (const auto& s : j.value("sent", json::array()))
    d.sent.emplace_back(s.at("cmd").get<int>(), bytesFromHex(s.at("data").get<std::string>()));
  for (const auto& i : j.value("items", json::array())) d.items.push_back(itemFromJson(i));
  d.itemsTotal = j.value("itemsTotal", 0ULL);
  d.totalsSent = j.value("totalsSent", false);
  d.placeSent = j.value("placeSent", false);
  d.correctionDataSent = j.value("correctionDataSent", false);
  d.payments = j.value("payments", 0ULL);
  d.checkedCodes = j.value("checkedCodes", std::vector<std::string>{});
  d.lastCheckResult = j.value("lastCheckResult", 0);
  d.oismDone = j.value("oismDone", false);
  return d;
}

// The rnm and inn are written as they are; the other texts are converted from OEM to UTF-8, and
// regFromJson converts them back.
json regToJson(const Registration& r) {
  return json{{"rnm", r.rnm},
              {"inn", r.inn},
              {"taxationCodes", r.taxationCodes},
              {"workModes", r.workModes},
              {"extendedFlags", r.extendedFlags},
              {"agentFlags", r.agentFlags},
              {"user", oemToUtf8(r.user)},
              {"address", oemToUtf8(r.address)},
              {"place", oemToUtf8(r.place)},
              {"cashier", oemToUtf8(r.cashier)},
              {"ofdInn", oemToUtf8(r.ofdInn)},
              {"ofdName", oemToUtf8(r.ofdName)},
              {"email", oemToUtf8(r.email)},
              {"deviceNumber", oemToUtf8(r.deviceNumber)}};
}

Registration regFromJson(const json& j) {
  Registration r;
  r.rnm = j.value("rnm", "");
  r.inn = j.value("inn", "");
  r.taxationCodes = j.value("taxationCodes", 0);
  r.workModes = j.value("workModes", 0);
  r.extendedFlags = j.value("extendedFlags", 0);
  r.agentFlags = j.value("agentFlags", 0);
  r.user = utf8ToOem(j.value("user", ""));
  r.address = utf8ToOem(j.value("address", ""));
  r.place = utf8ToOem(j.value("place", ""));
  r.cashier = utf8ToOem(j.value("cashier", ""));
  r.ofdInn = utf8ToOem(j.value("ofdInn", ""));
  r.ofdName = utf8ToOem(j.value("ofdName", ""));
  r.email = utf8ToOem(j.value("email", ""));
  r.deviceNumber = utf8ToOem(j.value("deviceNumber", ""));
  return r;
}

}  // namespace

// A time of zero or less means none and is written as an empty string, which parseTimeText turns
// back into 0.
std::string timeText(TDateTime t) {
  if (t <= 0) return "";
  const DateTimeParts p = decodeDateTime(t);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour,
                p.minute, p.second);
  return text;
}

// At least the three date fields must parse; with only those, the time fields keep their values
// from the DateTimeParts start state.
TDateTime parseTimeText(const std::string& text) {
  if (text.empty()) return 0;
  DateTimeParts p;
  if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &p.year, &p.month, &p.day, &p.hour, &p.minute,
                  &p.second) < 3)
    throw Error("Bad time text: " + text);
  return encodeDateTime(p);
}

// Builds a registered, fiscal-phase drive for register index. Serial, drive number and rnm end in
// index+1, so register 0 has a serial ending in 00000001. The drive is valid for three years from
// now.
RegisterState defaultState(int index, int ffd, TDateTime now) {
  RegisterState s;
  s.serial = numbered("17000000", index + 1, 8);
  s.text03 = "3.1.24";
  s.text04 = "Terminal-FA";
  s.text0B = ffd == 120 ? "FFD 1.2" : "FFD 1.05";
  s.fnText06 = "fn-2 v.0020";
  s.ffd = ffd;
  s.fnNumber = numbered("99990789", index + 1, 8);
  DateTimeParts p = decodeDateTime(now);
  // 29 February is moved to the 28th, because the date three years on falls in a year without that
  // day.
  s.fnValidity = encodeDate(p.year + 3, p.month, p.day == 29 && p.month == 2 ? 28 : p.day);
  s.reg.rnm = numbered("00000000", index + 1, 8);
  s.reg.inn = "7700000000";
  s.reg.taxationCodes = 0x3F;
  s.reg.workModes = 0;
  s.reg.ofdInn = "7704211201";
  s.reg.ofdName = utf8ToOem("OFD");
  // Each register's seed is 7919 apart, so registers started together get different fp values.
  s.fpSeed = 0x5A17C0DEu + static_cast<std::uint32_t>(index) * 7919u;
  // The registration report is the drive's first document.
  s.lastFd = 1;
  s.lastDocTime = now;
  s.archive.push_back(
      {1, static_cast<std::uint16_t>(ArchiveType::registration), now, s.fpSeed % 4000000000u + 1});
  // Default settings keyed by tag: strings are stored as text, one-byte values as single chars and
  // two-byte values through settingWord.
  s.settings = {
      {30001, std::string(1, '\x01')}, {30002, "192.168.1.50"},  {30003, "255.255.255.0"},
      {30004, "192.168.1.1"},          {30040, "ofd.local"},     {30005, "127.0.0.1"},
      {30006, settingWord(7777)},      {30009, settingWord(60)}, {30030, std::string(1, '\0')},
      {30032, settingWord(0)},         {30050, "127.0.0.1"},     {30051, settingWord(7779)},
      {30052, settingWord(60)}};
  return s;
}

// Clears registration, counters, shift, archive, open document and the OFD queue, with 30
// reregistrations left. The serial, drive number, validity and settings are kept.
void makeFresh(RegisterState& s) {
  s.phase = kPhaseReady;
  s.reg = Registration{};
  s.registrations = 0;
  s.reregistrationsLeft = 30;
  s.lastFd = 0;
  s.lastDocTime = 0;
  s.archive.clear();
  s.shiftOpen = false;
  s.shiftNumber = 0;
  s.doc = OpenDocument{};
  s.ofdQueue.clear();
}

// Setting tags become decimal string keys, because JSON object keys must be strings.
json toJson(const RegisterState& s) {
  json archive = json::array();
  for (const auto& a : s.archive)
    archive.push_back({{"fd", a.fd},
                       {"type", a.type},
                       {"dt", timeText(a.dt)},
                       {"fp", a.fp},
                       {"total", a.total},
                       {"closeType", a.closeType},
                       {"shift", a.shift},
                       {"number", a.number}});
  json settings = json::object();
  for (const auto& [tag, value] : s.settings)
    settings[std::to_string(tag)] = settingToJson(tag, value);
  json overrides = json::object();
  // Keyed by the marking code itself, each with its stored result and reason.
  for (const auto& [code, rr] : s.markingOverrides)
    overrides[code] = {{"result", rr.first}, {"reason", rr.second}};
  return json{{"serial", s.serial},
              {"texts", {{"03", s.text03}, {"04", s.text04}, {"0B", s.text0B}, {"06", s.fnText06}}},
              {"ffd", s.ffd == 120 ? "1.2" : "1.05"},
              {"fn",
               {{"present", s.fnPresent},
                {"phase", s.phase},
                {"number", s.fnNumber},
                {"warningFlags", s.warningFlags},
                {"validity", timeText(s.fnValidity)},
                {"reregistrationsLeft", s.reregistrationsLeft},
                {"registrations", s.registrations}}},
              {"registration", regToJson(s.reg)},
              {"shift",
               {{"open", s.shiftOpen},
                {"number", s.shiftNumber},
                {"openedAt", timeText(s.shiftOpenedAt)},
                {"receipts", s.receiptsInShift}}},
              {"lastFd", s.lastFd},
              {"lastDocTime", timeText(s.lastDocTime)},
              {"fpSeed", s.fpSeed},
              {"document", docToJson(s.doc)},
              {"archive", archive},
              {"clockOffsetSeconds", s.clockOffsetSeconds},
              {"settings", settings},
              {"oismReachable", s.oismReachable},
              {"ofd",
               {{"autoDeliver", s.ofdAutoDeliver},
                {"status", s.ofdStatus},
                {"readingState", s.ofdReadingState},
                {"queue", s.ofdQueue}}},
              {"markingOverrides", overrides}};
}

// Only "serial", and each archive entry's "fd", are required; a missing one makes at() throw a
// json exception. Other missing keys describe a present, fiscal-phase drive with one registration.
RegisterState fromJson(const json& j) {
  RegisterState s;
  s.serial = j.at("serial").get<std::string>();
  const json texts = j.value("texts", json::object());
  s.text03 = texts.value("03", "");
  s.text04 = texts.value("04", "");
  s.text0B = texts.value("0B", "");
  s.fnText06 = texts.value("06", "");
  const std::string ffd = j.value("ffd", "1.05");
  if (ffd != "1.05" && ffd != "1.2") throw Error("ffd must be \"1.05\" or \"1.2\"");
  s.ffd = ffd == "1.2" ? 120 : 105;
  const json fn = j.value("fn", json::object());
  s.fnPresent = fn.value("present", true);
  s.phase = fn.value("phase", kPhaseFiscal);
  s.fnNumber = fn.value("number", "");
  s.warningFlags = fn.value("warningFlags", 0);
  // An empty or missing validity gives 0, which timeText writes back as an empty string.
  s.fnValidity = parseTimeText(fn.value("validity", ""));
  s.reregistrationsLeft = fn.value("reregistrationsLeft", 29);
  s.registrations = fn.value("registrations", 1);
  s.reg = regFromJson(j.value("registration", json::object()));
  const json shift = j.value("shift", json::object());
  s.shiftOpen = shift.value("open", false);
  s.shiftNumber = shift.value("number", 0);
  s.shiftOpenedAt = parseTimeText(shift.value("openedAt", ""));
  s.receiptsInShift = shift.value("receipts", 0);
  s.lastFd = j.value("lastFd", 0U);
  s.lastDocTime = parseTimeText(j.value("lastDocTime", ""));
  s.fpSeed = j.value("fpSeed", 0U);
  s.doc = docFromJson(j.value("document", json::object()));
  for (const auto& a : j.value("archive", json::array()))
    s.archive.push_back({a.at("fd").get<std::uint32_t>(), a.value("type", std::uint16_t{0}),
                         parseTimeText(a.value("dt", "")), a.value("fp", 0U),
                         a.value("total", 0ULL), a.value("closeType", std::uint8_t{0}),
                         a.value("shift", std::uint16_t{0}), a.value("number", std::uint16_t{0})});
  s.clockOffsetSeconds = j.value("clockOffsetSeconds", 0.0);
  const json settings = j.value("settings", json::object());
  // For example, the key "30001" is parsed back to tag 30001; a key that is not a number raises.
  for (const auto& [key, value] : settings.items()) {
    const auto tag = parseInteger<std::uint16_t>(key);
    if (!tag) throw Error("bad setting tag '" + key + "'");
    s.settings[*tag] = settingFromJson(*tag, value);
  }
  s.oismReachable = j.value("oismReachable", true);
  const json ofd = j.value("ofd", json::object());
  s.ofdAutoDeliver = ofd.value("autoDeliver", true);
  s.ofdStatus = ofd.value("status", 0);
  s.ofdReadingState = ofd.value("readingState", 0);
  // The queue is a list of unsigned numbers; a missing key leaves it empty.
  s.ofdQueue = ofd.value("queue", std::vector<std::uint32_t>{});
  const json overrides = j.value("markingOverrides", json::object());
  for (const auto& [code, rr] : overrides.items())
    s.markingOverrides[code] = {rr.value("result", 0), rr.value("reason", 0)};
  return s;
}

void saveStateFile(const std::string& path, const RegisterState& s) {
  // Written aside and renamed, so a crash never leaves half a file.
  const std::string temp = path + ".tmp";
  {
    // The stream is closed at the end of this block, before the rename, so all the text is on disk
    // first.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) throw Error("Cannot write state file " + temp);
    out << toJson(s).dump(2) << '\n';
    // Checking the flush catches a failed write before the rename can replace a good file.
    if (!out.flush()) throw Error("Cannot write state file " + temp);
  }
  std::error_code ec;
  // rename replaces an existing file at path, so readers see either the old file or the new one,
  // never a partial one.
  std::filesystem::rename(temp, path, ec);
  if (ec) throw Error("Cannot replace state file " + path + ": " + ec.message());
}

RegisterState loadStateFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error("Cannot read state file " + path);
  std::stringstream text;
  text << in.rdbuf();
  try {
    // Only json exceptions are wrapped with the path; an Error raised by fromJson passes through
    // with its own message.
    return fromJson(json::parse(text.str()));
  } catch (const json::exception& e) {
    throw Error("Bad state file " + path + ": " + e.what());
  }
}

}  // namespace zq::faemu
