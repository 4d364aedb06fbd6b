#pragma once
// Everything one emulated register remembers, and its JSON form for the state
// file. Texts are kept as the register holds them (CP866 bytes, as received);
// the JSON form carries them as UTF-8 so people can read and edit the file.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "common/datetime.h"

namespace zq::faemu {

// Documents the fiscal drive can have open; the numbers are the fiscal
// drive's own codes, reported as curDocType by 0x08.
enum class DocKind : std::uint8_t {
  none = 0x00,
  registration = 0x01,
  shiftOpen = 0x02,
  receipt = 0x04,
  shiftClose = 0x08,
  reregistration = 0x12,
  correction = 0x13,
  stateReport = 0x17,
};

// Document types of the fiscal data formats, as kept in the archive (0x30).
enum class ArchiveType : std::uint16_t {
  registration = 1,
  shiftOpen = 2,
  receipt = 3,
  shiftClose = 5,
  reregistration = 11,
  stateReport = 21,
  correction = 31,
};

// Fiscal drive phases (0x08 byte 0).
inline constexpr std::uint8_t kPhaseReady = 0x01;   // not activated yet
inline constexpr std::uint8_t kPhaseFiscal = 0x03;  // registered, fiscal mode
inline constexpr std::uint8_t kPhaseClosed = 0x07;  // fiscal mode closed

struct ArchivedDocument {
  std::uint32_t fd = 0;
  std::uint16_t type = 0;
  TDateTime dt = 0;
  std::uint32_t fp = 0;
  std::uint64_t total = 0;  // kopecks, receipts and corrections
  std::uint8_t closeType = 0;
  std::uint16_t shift = 0;
  std::uint16_t number = 0;  // number in shift
};

struct ItemRecord {
  std::string name;  // CP866
  std::uint64_t price = 0;
  double quantity = 0;
  std::uint64_t sum = 0;
  std::uint8_t vat = 0, method = 0, subject = 0, agentFlags = 0;
  std::string markingCode;
};

struct OpenDocument {
  DocKind kind = DocKind::none;
  std::uint8_t reportType = 0;  // registration
  // What the driver sent into the document: command code and data.
  std::vector<std::pair<std::uint8_t, std::string>> sent;
  std::vector<ItemRecord> items;
  std::uint64_t itemsTotal = 0;
  bool totalsSent = false;
  bool placeSent = false;
  bool correctionDataSent = false;
  std::uint64_t payments = 0;  // kopecks
  std::vector<std::string> checkedCodes;
  std::uint8_t lastCheckResult = 0;
  bool oismDone = false;

  bool hasData() const { return !sent.empty(); }
};

struct Registration {
  std::string rnm, inn;
  std::uint8_t taxationCodes = 0, workModes = 0, extendedFlags = 0, agentFlags = 0;
  std::string user, address, place, cashier, ofdInn, ofdName, email, deviceNumber;  // CP866
};

struct RegisterState {
  std::string serial;
  std::string text03, text04, text0B, fnText06;
  int ffd = 105;  // 105 or 120

  bool fnPresent = true;
  std::uint8_t phase = kPhaseFiscal;
  std::string fnNumber;
  std::uint8_t warningFlags = 0;
  TDateTime fnValidity = 0;
  std::uint8_t reregistrationsLeft = 29, registrations = 1;

  Registration reg;

  bool shiftOpen = false;
  std::uint16_t shiftNumber = 0;
  TDateTime shiftOpenedAt = 0;
  std::uint16_t receiptsInShift = 0;

  std::uint32_t lastFd = 0;
  TDateTime lastDocTime = 0;
  std::uint32_t fpSeed = 0;
  OpenDocument doc;
  std::vector<ArchivedDocument> archive;

  double clockOffsetSeconds = 0;

  // The register's own tags 30001..30052: value bytes as on the wire.
  std::map<std::uint16_t, std::string> settings;
  bool oismReachable = true;

  bool ofdAutoDeliver = true;
  std::uint8_t ofdStatus = 0, ofdReadingState = 0;
  std::vector<std::uint32_t> ofdQueue;  // documents not yet delivered

  // Marking codes with a fixed 0x91 answer (result, reason).
  std::map<std::string, std::pair<std::uint8_t, std::uint8_t>> markingOverrides;
};

// A registered register with an activated drive, shift closed; index makes
// the serial and drive numbers of a fleet distinct.
RegisterState defaultState(int index, int ffd, TDateTime now);
// A drive not activated yet: no registration, no documents.
void makeFresh(RegisterState& s);

nlohmann::json toJson(const RegisterState& s);
// Raises zq::Error (or the JSON library's errors) for a malformed file.
RegisterState fromJson(const nlohmann::json& j);

// "YYYY-MM-DD HH:MM:SS" local, and back ("" and 0 both mean no time).
std::string timeText(TDateTime t);
TDateTime parseTimeText(const std::string& text);

void saveStateFile(const std::string& path, const RegisterState& s);
RegisterState loadStateFile(const std::string& path);

}  // namespace zq::faemu
