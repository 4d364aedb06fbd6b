#pragma once
// One register with its fiscal drive: takes a command (code and data), checks
// it against the drive's state the way the register does, changes the state
// and gives the answer. Pure: no I/O, time from an injected clock.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/datetime.h"
#include "tools/fa-emu/register_state.h"

namespace zq::faemu {

struct Reply {
  std::uint8_t status = 0;  // 0 executed, 1 refused
  std::string data;         // answer data; for a refusal the error code
  bool silent = false;      // the command gets no answer at all

  static Reply ok(std::string data = {}) { return Reply{0, std::move(data), false}; }
  static Reply error(std::uint8_t code) {
    return Reply{1, std::string(1, static_cast<char>(code)), false};
  }
  std::uint8_t errorCode() const {
    return status == 0 || data.empty() ? 0 : static_cast<std::uint8_t>(data[0]);
  }
  // The whole answer frame.
  std::string frame() const;
};

// The host's local time; tests pass their own.
using HostClock = std::function<TDateTime()>;

// 0x91 answer (result, reason) for a marking code by its form: a code with
// the GS1 verification parts 91 and 92 checks positive; a bare product code
// of up to 14 digits is of a kind the drive does not check; anything else
// lacks the parts needed for a check.
std::pair<std::uint8_t, std::uint8_t> markingCheck(std::string_view code);

class FiscalRegister {
 public:
  FiscalRegister(RegisterState state, HostClock hostClock);

  Reply execute(std::uint8_t code, std::string_view data);

  // The register's own clock: host time moved by the offset set with 0x72
  // (and by the control interface).
  TDateTime now() const;
  const RegisterState& state() const { return state_; }
  RegisterState& mutableState() {
    dirty_ = true;
    return state_;
  }
  void replaceState(RegisterState s) {
    state_ = std::move(s);
    dirty_ = true;
  }
  // True when commands changed the state since the last call.
  bool takeDirty() {
    const bool d = dirty_;
    dirty_ = false;
    return d;
  }
  bool ffd12() const { return state_.ffd == 120; }
  // The driver's text for an error code of this register's format version.
  std::string errorTextUtf8(std::uint8_t code) const;

 private:
  Reply dispatch(std::uint8_t code, std::string_view data);
  Reply queryAnswer(std::uint8_t code);
  Reply fnStatus() const;
  Reply regParams() const;
  Reply ofdExchange() const;
  Reply document(std::string_view data) const;
  Reply settingsAnswer(std::initializer_list<std::uint16_t> tags) const;
  Reply storeSettings(std::string_view data, std::initializer_list<std::uint16_t> tags);
  Reply setClock(std::string_view data);

  Reply beginRegistration(std::string_view data);
  Reply registrationData(std::uint8_t code, std::string_view data);
  Reply completeRegistration(std::string_view data);
  Reply cashierDocument(std::uint8_t code, std::string_view data);
  Reply shiftCommand(std::uint8_t code);
  Reply openDocument(DocKind kind);
  Reply cancelDocument();
  Reply addItem(std::uint8_t code, std::string_view data);
  Reply resetAgentFlag(std::string_view data);
  Reply totals(std::string_view data);
  Reply correctionData(std::string_view data);
  Reply place(std::uint8_t code, std::string_view data);
  Reply closeReceipt(std::string_view data);
  Reply closeCorrection(std::string_view data);
  Reply checkMarking(std::string_view data);
  Reply oismRequest();
  Reply markingResult() const;
  Reply serviceCommand(std::string_view data);

  void needFiscalDrive() const;
  void needNoDocument() const;
  void needDocument(DocKind a, DocKind b = DocKind::none) const;
  void checkTaxation(std::uint8_t taxation) const;
  ArchivedDocument makeDocument(ArchiveType type, std::uint64_t total = 0,
                                std::uint8_t closeType = 0, std::uint16_t number = 0);
  void deliverToOfd();

  RegisterState state_;
  HostClock hostClock_;
  bool dirty_ = false;
};

}  // namespace zq::faemu
