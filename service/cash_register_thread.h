#pragma once
// The worker of one cash register: finds the register, reads its facts,
// announces it to the application server (request 1050), turns that
// connection into a reverse channel and executes the batches the server
// pushes on it. Between batches it keeps the shift rules of the fiscal drive
// and renews the register link and the server link when either goes quiet.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/thread.h"
#include "driver/records.h"
#include "driver/terminal_fa.h"
#include "protocol/batch.h"
#include "protocol/client.h"
#include "protocol/server_transport.h"
#include "service/connection_list.h"
#include "service/timing.h"

namespace zq::service {

class TGlobalThread;

inline constexpr std::uint16_t kRegisterAnnouncementRequest = 1050;
inline constexpr std::uint16_t kListenerAnnouncementRequest = 1051;

struct WorkerOptions {
  protocol::TransportTiming transportTiming;
  std::string reverseChannelKey = std::string(protocol::kDefaultReverseChannelKey);
  // The running executable, whose version goes into request 1050; empty:
  // the real one.
  std::string executablePath;
  // The application server's version as items are read; empty: the one the
  // client's login reported.
  std::function<std::string()> serverVersion;
};

// The system's texts of the workers and the listener.
namespace messages {
extern const std::string kUnknownCommand;    // "Неизвестная команда"
extern const std::string kNotFfd12;          // type 14 with the base driver
extern const std::string kStartedElsewhere;  // repeated check, unreconciled elsewhere
}  // namespace messages

// "Unknown request " + type + "."
std::string unknownRequestText(std::uint16_t type);
// The regional number texts of the log lines: two decimals with thousands
// separators, and the shortest decimal form.
std::string regionalMoneyText(double value);
std::string regionalNumberText(double value);
// The regional short date.
std::string regionalShortDateText(TDateTime value);

// Steps 7b and 7c of a pass, shared by the worker and the listener: executes
// the requests in order, and on the first failure stops and marks the batch.
// Returns the failure's message (empty when all went through).
std::string executeBatchRequests(protocol::TRequestBatch& batch,
                                 const std::function<void(protocol::TRequest&)>& execute);

class TCashRegisterThread : public Thread {
 public:
  TCashRegisterThread(TGlobalThread& supervisor, TConnectionRec connection,
                      WorkerOptions options = {});
  ~TCashRegisterThread() override;

  // The register's state as the worker keeps it (its own thread only; tests
  // drive these on a thread that was never resumed).
  std::unique_ptr<driver::TTerminalFA> driver;
  bool resetRequested = false;
  std::string serialNumber;
  driver::TFnStatus fnStatus;
  driver::TCurRegParams regParams;
  driver::TOfdExchangeStatus ofdExchangeStatus;
  TConnectionRec connectionRec;

  protocol::TJClient& client() { return *client_; }
  bool deviceKnown() const { return deviceKnown_; }

  // The pieces of one pass.
  // Step 3: makes the driver; false (no driver) when the register did not
  // answer the probe.
  bool findRegister();
  // Step 4: the facts, the clock, started records left behind, the shift.
  void readFacts();
  // The 41 values of request 1050 into a request.
  void fillAnnouncement(protocol::TRequest& request);
  // Step 6.
  void applyShiftRules();
  // Milliseconds until a shift rule applies (0: it applies now); nothing
  // when no shift is open.
  std::optional<double> msUntilShiftRule() const;
  // How long an idle pass may wait for the server before one of the
  // worker's periods is due (never longer than the idle limit).
  std::int64_t msUntilNextDuty() const;
  // One pushed request (the types of the table, 9 included).
  void ExecuteRequest(protocol::TRequest& request);
  // Request 9.
  void CreateCheck(protocol::TRequest& request);
  // Settles the started records this register left behind (a crash or an
  // unknown close): finished when the fiscal drive holds the receipt, else
  // removed. Raises when the drive cannot be read.
  void ReconcileStartedChecks();

 protected:
  void execute() override;
  void onTerminate() override { wake_.raise(); }

 private:
  void runPass();
  // Where the shift stands against both shift rules, read once from the
  // clock; nothing when no shift is open.
  struct ShiftMoments {
    TDateTime registerTime;  // the register's local time now
    double msToDayEnd;       // until the register's day ends (<= 0: it has)
    double msToAgeLimit;     // until the shift is too old (<= 0: it is)
  };
  std::optional<ShiftMoments> shiftMoments() const;
  void renewServerLink();
  void serveRequests();
  void handleFailure(const std::string& message);
  // Step 8; false when the pass ends with a plain loop pause.
  void renewalStep();
  // The pause at the end of an idle pass: until the server sends, a period
  // falls due or termination is requested.
  void idleWait();
  void renew();
  void finish();
  // Wait up to 5 seconds; false when termination was requested.
  bool waitAfterFailure();
  void log(const std::string& text);
  std::string serialText() const;
  const ServiceTiming& timing() const;
  std::int64_t msSinceLastAnswer() const;
  driver::DriverTiming driverTiming() const;
  std::string serverVersionText();

  // Request types.
  void registerStatus(protocol::TRequest& request);
  void registration(protocol::TRequest& request);
  void cashierDocument(protocol::TRequest& request);
  void correctionCheck105(protocol::TRequest& request);
  void correctionCheck12(protocol::TRequest& request);
  void openCorrectionCheck();
  void closeCorrectionCheck(protocol::TRequest& request, const driver::TCorrectionData& data,
                            std::uint8_t closeType);
  void readOfdExchangeStatus();
  void refreshFnStatus();
  // Check creation pieces.
  bool answerFromHistory(protocol::TRequest& request, std::int64_t number);
  void openReceipt();
  driver::TCheckResult closeReceipt(std::uint8_t closeType, std::uint32_t lastFdBefore);
  // Started record of another register, or one that cannot be settled:
  // raises the clear message. Own records are settled first.
  void settleStartedRecord(std::int64_t number);
  bool reconcileOne(std::int32_t number);

  TGlobalThread& supervisor_;
  WorkerOptions options_;
  std::unique_ptr<protocol::TJClient> client_;
  std::unique_ptr<protocol::TServerTransport> transport_;
  bool deviceKnown_ = false;
  // A started record of this register whose receipt is not known to be made
  // or not: nothing else may make a document on the register before it is
  // settled, or the next document could be taken for it.
  bool reconcilePending_ = false;
  std::string text04_, text03_, text0B_, fnText06_;
  driver::TFnDateInfo fnDateInfo_;
  driver::TTcpIpParams tcpIpParams_;
  driver::TDeviceOption deviceOption_;
  driver::TOfdSettings ofdSettings_;
  driver::TOismSettings oismSettings_;
  std::string ownVersion_;
  // Raised by terminate(): ends a wait on the server's socket.
  WakeSignal wake_;
};

}  // namespace zq::service
