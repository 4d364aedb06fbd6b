/*
 * Main thread of the service. Each pass first makes sure the update check has succeeded since the
 * last authentication. It then refreshes the cash-server record and its last activity, reloads the
 * connection list so there is one worker per connection string, sends check confirmations when
 * asked, and removes old confirmed history files, then sleeps mainLoop. Other threads set the
 * atomic reloadRequested and confirmRequested flags. In the history, "<n>.2" files wait for
 * confirmation and become "<n>.3" once sent.
 */
#include "service/main_thread.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/error.h"
#include "common/ini_file.h"
#include "common/password.h"
#include "common/platform.h"
#include "common/text.h"
#include "service/check_history.h"
#include "service/global_thread.h"
#include "service/installer.h"
#include "service/server_client.h"
#include "service/update_signature.h"

namespace zq::service {

namespace fs = std::filesystem;

namespace messages {
const std::string kConnected = ru("Соединение с сервером установлено.");
const std::string kInstallFailed = ru("Не удалось установить обновление (");
const std::string kSendingConfirmation = ru("Отправка подтверждения создания чека № ");
const std::string kPackageNotVerified =
    ru("Пакет обновления не проверен: в config.ini не задан ключ UPDATE_PUBLIC_KEY.");
const std::string kPackageRejected = ru("Пакет обновления отклонён: ");
}  // namespace messages

namespace {

const std::string kNoSignature = ru("сервер не предложил подпись.");
const std::string kBadSignature = ru("подпись не совпадает.");
const std::string kCashServerQuery =
    "select id, version, pc, cashRegister_xml from tbCashServer where id = ";
const std::string kLastActivityUpdate =
    "update tbCashServer set last_activity_dt = current_timestamp where id = ";
const std::string kBadKey = ru("ключ UPDATE_PUBLIC_KEY не является ключом Ed25519.");

std::string readWholeFile(const std::string& path) {
  std::ifstream in(fs::path(path), std::ios::binary);
  // Open and read failures both raise Error naming the path.
  if (!in) throw Error("Cannot open file " + fromNative(path) + ".");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw Error("Cannot read file " + fromNative(path) + ".");
  return text;
}

void removeQuietly(const std::string& path) {
  std::error_code ec;
  // A failure to remove is ignored.
  fs::remove(fs::path(path), ec);
}

// The name before ".2" as a decimal 32-bit number, as the history writes it.
std::int32_t checkNumberOf(const std::string& text) {
  std::int32_t value = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // Same rule as the connection-list parser: one leading plus allowed, whole text consumed; "+12"
  // gives 12, while "12a" raises.
  if (first != last && *first == '+') ++first;
  const auto [end, ec] = std::from_chars(first, last, value);
  if (first == last || *first == '+' || ec != std::errc() || end != last)
    throw Error("'" + text + "' is not a valid integer value");
  return value;
}

bool endsWith(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The history files ending in suffix, in the order the file system gives
// them. A missing directory simply has none.
std::vector<fs::path> historyFiles(const std::string& dir, std::string_view suffix) {
  std::vector<fs::path> out;
  std::error_code ec;
  // An error from the directory ends the listing and keeps what was found so far.
  for (fs::directory_iterator it(fs::path(dir), ec), end; !ec && it != end; it.increment(ec))
    if (endsWith(it->path().filename().string(), suffix)) out.push_back(it->path());
  return out;
}

}  // namespace

// With package "/opt/x/pkg.msi" and dir "/opt/x/" this gives msiexec /i "/opt/x/pkg.msi" /quiet
// /norestart /l followed by the quoted log path in that directory.
std::string installerCommandLine(const std::string& packagePath, const std::string& dir) {
  return "msiexec /i \"" + packagePath + "\" /quiet /norestart /l \"" + dir + kInstallerLogName +
         "\"";
}

TMainThread::TMainThread(TGlobalThread& supervisor, MainThreadOptions options)
    : supervisor_(supervisor), options_(std::move(options)) {
  if (options_.executablePath.empty()) options_.executablePath = executablePath();
  if (!options_.startInstaller) options_.startInstaller = startInstallerProcess;
  const ServiceConfig& config = supervisor_.config();
  client_ = makeServerClient(config, options_.transportTiming);
  // Each successful authentication clears updateCheckDone_, so the next pass checks for an update
  // again.
  client_->AfterAuthentication = [this](protocol::TJClient&) { afterAuthentication(); };
  // The number is that of the start; after an insert the table stays on the
  // new row, so it never needs the query again.
  cashServerTable_ = std::make_unique<protocol::TJTable>(client_.get());
  // The query holds the server number of this moment.
  cashServerTable_->setSQL(kCashServerQuery + std::to_string(supervisor_.GetServerID()));
  cashServerTable_->setTableName("tbCashServer");
  cashServerTable_->setPostedFields({"*"});
}

TMainThread::~TMainThread() {
  terminate();
  waitFor();
  // A thread that never ran still owns the workers a test's reload started.
  stopWorkers();
}

const ServiceTiming& TMainThread::timing() const { return supervisor_.timing(); }

void TMainThread::log(const std::string& text) { supervisor_.WriteToLog(text); }

std::string TMainThread::exeDir() const {
  const std::string& path = options_.executablePath;
  const auto cut = path.find_last_of("/\\");
  // Directory with its trailing separator; empty when the path has none.
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

void TMainThread::afterAuthentication() {
  updateCheckDone_ = false;
  log(messages::kConnected);
}

void TMainThread::execute() {
  while (!terminated()) {
    // Until the update check succeeds no other step runs; a failure retries after updateRetry.
    if (!updateCheckDone_) {
      try {
        CheckForUpdate();
        updateCheckDone_ = true;
      } catch (const std::exception& e) {
        log(e.what());
        sleepFor(timing().updateRetry);
        continue;
      }
    }
    // RefreshCashServerRecord stamps its time at the start, so a failed refresh also waits a full
    // period.
    if (lastRecordRefresh_.olderThan(timing().recordRefresh)) {
      try {
        RefreshCashServerRecord();
      } catch (const std::exception& e) {
        log(e.what());
      }
    }
    if (lastListReload_.olderThan(timing().listReload) || reloadRequested.load()) {
      // The flag is cleared before the reload, so a request arriving during it brings another
      // reload.
      reloadRequested = false;
      try {
        ReloadConnectionList();
      } catch (const std::exception& e) {
        log(e.what());
      }
    }
    if (confirmRequested.load()) SendCheckConfirmations();
    if (lastHistoryCleanup_.olderThan(timing().historyCleanup)) {
      try {
        CleanUpHistory();
        // Stamped only on success, so a failed clean-up is tried again on the next pass.
        lastHistoryCleanup_.setNow();
      } catch (const std::exception& e) {
        log(e.what());
      }
    }
    sleepFor(timing().mainLoop);
  }
  // Workers end with the thread.
  stopWorkers();
}

// --- self-update

void TMainThread::CheckForUpdate() {
  const auto cut = options_.executablePath.find_last_of("/\\");
  const std::string name =
      cut == std::string::npos ? options_.executablePath : options_.executablePath.substr(cut + 1);
  // Only an executable with the update name updates itself.
  if (name != kUpdateExecutableName) return;
  const std::string dir = exeDir();
  const std::string package = dir + kUpdatePackageName;
  // False means the server offered no package.
  if (!client_->downloadFile(package, kUpdatePackageName, timing().serverTimeoutSeconds)) return;
  if (!packageMayBeInstalled(package)) return;
  std::string error;
  if (!options_.startInstaller(installerCommandLine(package, dir), error))
    log(messages::kInstallFailed + error + ").");
}

bool TMainThread::packageMayBeInstalled(const std::string& packagePath) {
  const std::string& keyText = supervisor_.config().updatePublicKey;
  if (keyText.empty()) {
    log(messages::kPackageNotVerified);
    // With no key configured the package is installed unchecked, and that is logged.
    return true;
  }
  const std::string signaturePath = exeDir() + kUpdateSignatureName;
  // A rejected package and its signature are deleted, so the installer never sees them.
  auto reject = [&](const std::string& why) {
    removeQuietly(packagePath);
    removeQuietly(signaturePath);
    log(messages::kPackageRejected + why);
    return false;
  };
  std::string key;
  try {
    key = HexToBytes(keyText);
  } catch (const Error&) {
    return reject(kBadKey);
  }
  // Hex text that decodes but is not a usable Ed25519 key is rejected the same way.
  if (!usableEd25519Key(key)) return reject(kBadKey);
  bool offered = false;
  try {
    offered =
        client_->downloadFile(signaturePath, kUpdateSignatureName, timing().serverTimeoutSeconds);
  } catch (...) {
    // The check fails and is tried again; an unchecked package stays nowhere.
    removeQuietly(packagePath);
    removeQuietly(signaturePath);
    throw;
  }
  // The server offered no signature, so the package is rejected.
  if (!offered) return reject(kNoSignature);
  const bool good = verifyPackageSignature(key, packagePath, readWholeFile(signaturePath));
  if (!good) return reject(kBadSignature);
  // Only the signature goes; the package stays for the installer.
  removeQuietly(signaturePath);
  return true;
}

// --- cash-server record

void TMainThread::RefreshCashServerRecord() {
  lastRecordRefresh_.setNow();
  protocol::TJTable& table = *cashServerTable_;
  const int timeout = timing().serverTimeoutSeconds;
  // The select runs once; later refreshes reuse the current row.
  if (!table.active()) table.selectFromDB(timeout);
  // An empty result means no record yet, so a row is appended and inserted; otherwise the existing
  // row is edited.
  if (table.isEmpty()) {
    table.append();
  } else {
    table.edit();
  }
  bool changed = false;
  auto set = [&](const char* column, const std::string& value) {
    dataset::Field& field = table.fieldByName(column);
    // Equal values are not rewritten, so changed is true only if some column differs.
    if (field.asString() == value) return;
    field.setAsString(value);
    changed = true;
  };
  std::string listText;
  try {
    listText = fromNative(readWholeFile(supervisor_.connectionListPath()));
  } catch (const std::exception&) {
    // A missing or unreadable list is uploaded as no text.
  }
  try {
    set("version", GetFileVersionText(options_.executablePath));
    set("pc", computerName());
    set("cashRegister_xml", listText);
    if (changed) {
      table.applyToDB();
      table.post();
    } else {
      // Nothing differs, so the edit is dropped without a write.
      table.cancel();
    }
  } catch (...) {
    // No half-edited row stays behind for the next refresh.
    if (table.state() == dataset::DatasetState::Edit ||
        table.state() == dataset::DatasetState::Insert)
      table.cancel();
    throw;
  }
  if (changed) {
    const int id = table.fieldByName("id").asInteger();
    // After an insert the row carries the new id; it is published and saved to config.ini as
    // SERVER_ID for the next start.
    if (id != supervisor_.GetServerID()) {
      supervisor_.SetServerID(id);
      IniFile(supervisor_.configPath()).writeInteger(kConfigSection, "SERVER_ID", id);
    }
  }
  // Last activity is updated on every refresh, changed or not, using the current number.
  client_->executeStatement(kLastActivityUpdate + std::to_string(supervisor_.GetServerID()),
                            timeout);
}

// --- connection list and pool

void TMainThread::ReloadConnectionList() {
  lastListReload_.setNow();
  const std::string& path = supervisor_.connectionListPath();
  std::string fileText;
  std::error_code ec;
  // A missing file reads as empty text.
  if (fs::exists(fs::path(path), ec)) fileText = readWholeFile(path);
  // The root check makes the first call always load; afterwards identical text leaves the workers
  // alone.
  if (connectionDoc_.root() && connectionDoc_.text() == fileText) return;
  try {
    connectionDoc_.loadText(fileText);
  } catch (const Error&) {
    // Text that does not parse counts as an empty list, which stops every worker below.
    connectionDoc_.loadText(kEmptyConnectionList);
  }
  std::vector<std::string> present;
  for (const XmlNode& element : connectionDoc_.root().children()) {
    std::string key;
    try {
      key = ElementConnectionString(element);
    } catch (const Error&) {
      // An element that gives no connection string is skipped and left out of present, so a worker
      // under that key is stopped.
      continue;
    }
    present.push_back(key);
    bool running = false;
    // Keys match without regard to case; a running worker is kept.
    for (const auto& entry : workers_) running = running || sameText(entry.first, key);
    if (running) continue;
    std::unique_ptr<Thread> worker;
    if (options_.makeWorker) {
      worker = options_.makeWorker(ReadConnectionElement(element), supervisor_);
      worker->resume();
    }
    // Without makeWorker the key is still recorded, with no thread.
    workers_.emplace_back(key, std::move(worker));
  }
  // Walking backwards keeps the indexes not yet visited valid when an entry is erased.
  for (std::size_t i = workers_.size(); i-- > 0;) {
    bool listed = false;
    for (const auto& key : present) listed = listed || sameText(key, workers_[i].first);
    if (listed) continue;
    if (Thread* worker = workers_[i].second.get()) {
      worker->terminate();
      worker->waitFor();
    }
    workers_.erase(workers_.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

std::vector<std::string> TMainThread::workerKeys() const {
  std::vector<std::string> keys;
  for (const auto& entry : workers_) keys.push_back(entry.first);
  return keys;
}

void TMainThread::stopWorkers() {
  // Every worker is told first, so they close their shifts side by side.
  for (auto& entry : workers_)
    if (entry.second) entry.second->terminate();
  for (auto& entry : workers_)
    if (entry.second) entry.second->waitFor();
  workers_.clear();
}

// --- confirmations and clean-up

void TMainThread::SendCheckConfirmations() {
  // Cleared first and set again on failure, so a request arriving meanwhile is not lost.
  confirmRequested = false;
  try {
    const std::string& dir = supervisor_.historyDir();
    for (const fs::path& found : historyFiles(dir, ".2")) {
      const std::string name = found.filename().string();
      // "17.2" gives 17.
      const std::int32_t number = checkNumberOf(name.substr(0, name.size() - 2));
      const auto info = supervisor_.history().GetCheckInfo(number);
      // With no history info the file stays as ".2" for a later pass.
      if (!info) continue;
      sendConfirmation(number, *info);
      const fs::path confirmed = fs::path(dir) / (std::to_string(number) + ".3");
      std::error_code ec;
      // An existing ".3" of the same number is replaced.
      if (fs::exists(confirmed, ec)) fs::remove(confirmed);
      fs::rename(found, confirmed);
    }
  } catch (const std::exception&) {
    // Tried again on the next pass; the sending line already says what is
    // going on, so nothing more is logged.
    confirmRequested = true;
  }
}

void TMainThread::sendConfirmation(std::int32_t number, const THistoryCheckInfo& info) {
  using protocol::Value;
  log(messages::kSendingConfirmation + std::to_string(number) + ".");
  // The batch is emptied so the request goes alone.
  client_->clearBatch();
  protocol::TRequest& request = client_->newRequest(kCheckConfirmationRequest);
  request.addParam(Value(number));
  request.addParam(Value::longWord(info.fd));
  request.addParam(Value::longWord(info.fp));
  request.addParam(Value(static_cast<double>(info.dt)));
  request.addParam(Value::word(info.shift));
  request.addParam(Value::word(info.checkNumberInShift));
  request.addParam(Value(info.fn));
  request.addParam(Value(info.rn));
  request.addParam(Value(info.cashRegister));
  const auto reply = client_->executeBatch(timing().serverTimeoutSeconds);
  // A non-zero error code raises with the server's text, which stops this pass of confirmations.
  if (reply->errorCode != 0) throw Error(reply->errorText);
}

void TMainThread::CleanUpHistory() {
  const auto now = fs::file_time_type::clock::now();
  for (const fs::path& file : historyFiles(supervisor_.historyDir(), ".3")) {
    std::error_code ec;
    const auto written = fs::last_write_time(file, ec);
    // Files whose time can't be read stay; others go once older than confirmedAge.
    if (!ec && now - written > timing().confirmedAge) fs::remove(file, ec);
  }
}

TMainThread* mainThreadOf(TGlobalThread& supervisor) {
  // Null when there is no main thread or it is not a TMainThread.
  return dynamic_cast<TMainThread*>(supervisor.mainThread());
}

}  // namespace zq::service
