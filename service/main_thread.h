#pragma once
// The main thread: the service's own connection to the application server,
// its periodic duties (self-update check after each login, the cash-server
// record, the connection list, check confirmations, history clean-up) and the
// pool of register workers, one per register of the connection list.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/thread.h"
#include "common/xml_document.h"
#include "protocol/client.h"
#include "protocol/jtable.h"
#include "service/connection_list.h"
#include "service/timing.h"

namespace zq::service {

class TGlobalThread;
struct THistoryCheckInfo;

// Makes the worker of one register, suspended, with its connection record
// and the supervisor handed over; the pool resumes it, and later terminates
// and waits for it.
using WorkerMaker =
    std::function<std::unique_ptr<Thread>(const TConnectionRec& connection, TGlobalThread&)>;

// Starts the installer's command line; false with the system's text.
using InstallerStarter = std::function<bool(const std::string& commandLine, std::string& error)>;

struct MainThreadOptions {
  // Empty: the pool keeps track of the registers but runs no worker for them.
  WorkerMaker makeWorker;
  // The running executable: its name decides whether updates are looked
  // for, its directory receives the package, its version goes to the record.
  std::string executablePath;       // empty: the real one
  InstallerStarter startInstaller;  // empty: the real one
  protocol::TransportTiming transportTiming;
};

// The system's texts of the main thread.
namespace messages {
extern const std::string kConnected;  // "Соединение с сервером установлено."
extern const std::string kInstallFailed;  // "Не удалось установить обновление ("
extern const std::string kSendingConfirmation;  // "Отправка подтверждения создания чека № "
extern const std::string kPackageNotVerified;  // the package was not checked: no key
extern const std::string kPackageRejected;     // the package failed the check
}  // namespace messages

inline constexpr char kUpdateExecutableName[] = "orvex.exe";
inline constexpr char kUpdatePackageName[] = "zqCashServer.msi";
inline constexpr char kUpdateSignatureName[] = "zqCashServer.msi.sig";
inline constexpr char kInstallerLogName[] = "setup.log";
inline constexpr std::uint16_t kCheckConfirmationRequest = 1070;

// "msiexec /i "<package>" /quiet /norestart /l "<dir>setup.log"", dir with
// its trailing separator.
std::string installerCommandLine(const std::string& packagePath, const std::string& dir);

class TMainThread : public Thread {
 public:
  TMainThread(TGlobalThread& supervisor, MainThreadOptions options = {});
  ~TMainThread() override;

  // Set by other threads; only this thread resets them.
  std::atomic<bool> reloadRequested{false};
  std::atomic<bool> confirmRequested{true};  // leftovers of an earlier run go at once

  // The duties, each one pass; called by the loop (and by tests on a thread
  // that was never resumed).
  void CheckForUpdate();
  void RefreshCashServerRecord();
  void ReloadConnectionList();
  void SendCheckConfirmations();
  void CleanUpHistory();

  // Connection strings of the pool, in order (this thread's view).
  std::vector<std::string> workerKeys() const;
  protocol::TJClient& client() { return *client_; }
  protocol::TJTable& cashServerTable() { return *cashServerTable_; }

 protected:
  void execute() override;

 private:
  using Clock = std::chrono::steady_clock;
  // A stored moment of a periodic duty; "never" before the first run.
  struct Moment {
    std::optional<Clock::time_point> at;
    bool olderThan(std::chrono::milliseconds period) const {
      return !at || Clock::now() - *at > period;
    }
    void setNow() { at = Clock::now(); }
  };

  void afterAuthentication();
  // Checks a downloaded package; false (package gone, logged) when it must
  // not be installed.
  bool packageMayBeInstalled(const std::string& packagePath);
  void sendConfirmation(std::int32_t number, const THistoryCheckInfo& info);
  void stopWorkers();
  void log(const std::string& text);
  const ServiceTiming& timing() const;
  std::string exeDir() const;

  TGlobalThread& supervisor_;
  MainThreadOptions options_;
  std::unique_ptr<protocol::TJClient> client_;
  std::unique_ptr<protocol::TJTable> cashServerTable_;  // uses client_, so goes first
  Moment lastRecordRefresh_;
  Moment lastListReload_;
  Moment lastHistoryCleanup_;
  XmlDocument connectionDoc_{XmlDocument::Options{.createMissingChildren = true}};
  std::vector<std::pair<std::string, std::unique_ptr<Thread>>> workers_;
  bool updateCheckDone_ = false;
};

// The supervisor's main thread as the main thread it is (null when none).
TMainThread* mainThreadOf(TGlobalThread& supervisor);

}  // namespace zq::service
