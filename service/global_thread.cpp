/*
 * Supervisor thread: it builds every path from baseDir and opens the log and the check history
 * when constructed. Its run reads config.ini, publishes the cash-server number, starts the main
 * and listener threads from the option factories, then polls until it is terminated and stops
 * them. The server number sits behind a shared mutex because the other threads read it while the
 * main thread may change it.
 */
#include "service/global_thread.h"

#include <filesystem>
#include <mutex>

#include "common/error.h"
#include "common/text.h"

namespace zq::service {

// Initialisation follows declaration order: the path members come before log_ and history_, so
// logPath_ and historyDir_ are ready when those two are built.
TGlobalThread::TGlobalThread(SupervisorOptions options)
    : options_(std::move(options)),
      connectionListPath_(options_.baseDir + "cashRegister.xml"),
      configPath_(options_.baseDir + "config.ini"),
      logPath_(options_.baseDir + "orvex.log"),
      historyDir_(options_.baseDir + "History"),
      log_(logPath_),
      history_(std::make_unique<TCheckCreationHistory>(historyDir_, log_)) {}

TGlobalThread::~TGlobalThread() {
  terminate();
  waitFor();
}

int TGlobalThread::GetServerID() const {
  // A shared lock lets many readers in at once; SetServerID takes the exclusive lock.
  std::shared_lock<std::shared_mutex> read(serverIDLock_);
  return cashServerID_;
}

void TGlobalThread::SetServerID(int id) {
  std::unique_lock<std::shared_mutex> write(serverIDLock_);
  cashServerID_ = id;
}

void TGlobalThread::execute() {
  log_.keepPrevious();
  bool started = false;
  try {
    started = startUp();
  } catch (const std::exception& e) {
    // A config that cannot be used (a PASSWORD that is not hexadecimal): say
    // why in the log rather than run on silently with nothing working.
    log_.write(e.what());
  }
  if (started) log_.write(ru("Служба запущена."));
  // The thread stays in this poll loop even after a failed start, so the service keeps running
  // with nothing started until it is terminated.
  while (sleepFor(options_.timing.supervisorPoll)) {
  }
  stopThreads();
}

bool TGlobalThread::startUp() {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::path(configPath_), ec)) {
    log_.write("File " + fromNative(configPath_) + " not found.");
    return false;
  }
  config_ = readServiceConfig(configPath_, options_.passwordKeyDefault);
  // The number is published before the config is checked, so even a rejected config sets it.
  SetServerID(config_.cashServerID);
  if (const auto problem = configProblem(config_)) {
    log_.write(*problem);
    return false;
  }
  if (options_.makeMainThread) {
    mainThread_ = options_.makeMainThread(*this);
    if (mainThread_) mainThread_->resume();
  }
  if (options_.makeListenerThread) {
    listenerThread_ = options_.makeListenerThread(*this);
    if (listenerThread_) listenerThread_->resume();
  }
  return true;
}

void TGlobalThread::stopThreads() {
  // Both threads are told to stop before either is waited for, so they wind down side by side.
  if (mainThread_) mainThread_->terminate();
  if (listenerThread_) listenerThread_->terminate();
  if (mainThread_) mainThread_->waitFor();
  if (listenerThread_) listenerThread_->waitFor();
}

}  // namespace zq::service
