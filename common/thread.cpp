/*
 * Runs a derived class's execute() on one std::thread that resume() starts, while terminate() sets
 * a flag and wakes any sleepFor() through a condition variable.
 */
#include "common/thread.h"

namespace zq {

Thread::~Thread() {
  terminate();
  if (thread_.joinable()) thread_.join();
}

void Thread::resume() {
  std::call_once(started_, [this] {
    thread_ = std::thread([this] {
      try {
        execute();
      } catch (...) {
        // A thread body owns its failures; one that escapes ends the thread.
      }
      finished_ = true;
    });
  });
}

void Thread::terminate() {
  {
    // Setting the flag under the sleepers' mutex means a thread between its predicate check and
    // its wait cannot miss the notification.
    std::lock_guard<std::mutex> lock(wakeMutex_);
    terminated_ = true;
  }
  wake_.notify_all();
  onTerminate();
}

void Thread::waitFor() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool Thread::sleepFor(std::chrono::milliseconds d) {
  std::unique_lock<std::mutex> lock(wakeMutex_);
  return !wake_.wait_for(lock, d, [this] { return terminated_.load(); });
}

}  // namespace zq
