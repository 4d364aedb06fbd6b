#pragma once
// The thread base of every long-lived thread: created suspended, resumed once,
// asked to terminate, waited for. sleepFor() ends early on termination.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace zq {

class Thread {
 public:
  Thread() = default;
  // The owner must terminate() and waitFor() before the derived object goes;
  // the base destructor only joins as a last resort.
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts execute() on a new thread; later calls do nothing.
  void resume();
  // Asks execute() to end: sets the flag and wakes any sleepFor().
  void terminate();
  bool terminated() const { return terminated_.load(); }
  // Blocks until execute() has returned (at once when never started).
  void waitFor();
  bool finished() const { return finished_.load(); }

 protected:
  virtual void execute() = 0;
  // Called by terminate() after the flag is set, on the terminating thread:
  // a thread that waits on more than sleepFor() (a socket) wakes itself here.
  virtual void onTerminate() {}
  // Sleeps up to d; returns false when termination was requested (at once or
  // during the sleep).
  bool sleepFor(std::chrono::milliseconds d);

 private:
  std::thread thread_;
  std::once_flag started_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::mutex wakeMutex_;
  std::condition_variable wake_;
};

}  // namespace zq
