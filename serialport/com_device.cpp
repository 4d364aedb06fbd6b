/*
 * Provides the port-independent parts of TComDevice: a process-wide base folder guarded by a
 * mutex, and reads layered over readPort. readExact gathers chunks until count bytes are there,
 * and the surplus is kept in pendingInput_ for readChunk to serve first.
 */
#include "serialport/com_device.h"

#include <mutex>

#include "common/error.h"

namespace zq::serialport {

namespace {
std::mutex baseMutex;
std::string& baseDir() {
  static std::string dir;
  return dir;
}
}  // namespace

void TComDevice::setBaseDirectory(const std::string& dir) {
  std::lock_guard lock(baseMutex);
  baseDir() = dir;
}

std::string TComDevice::baseDirectory() {
  std::lock_guard lock(baseMutex);
  return baseDir();
}

std::string TComDevice::readChunk() {
  if (!pendingInput_.empty()) {
    std::string out;
    out.swap(pendingInput_);
    return out;
  }
  return readPort(kReadRequest);
}

std::string TComDevice::readExact(int timeoutMs, int count) {
  const std::size_t want = count > 0 ? static_cast<std::size_t>(count) : 0;
  std::string result;
  const auto tick = [this]() -> std::int64_t { return clock_ ? clock_() : tickCount(); };
  const std::int64_t start = tick();
  for (;;) {
    result += readChunk();
    if (result.size() >= want) {
      pendingInput_ = result.substr(want);
      result.resize(want);
      return result;
    }
    // A timeout is checked only after a chunk falls short.
    checkTimeout(timeoutMs, start, tick());
  }
}

void TComDevice::purge() {
  pendingInput_.clear();
  while (!readChunk().empty()) {
  }
}

void TComDevice::checkTimeout(std::int64_t timeoutMs, std::int64_t startTick,
                              std::int64_t nowTick) {
  // Example: a start of 0xFFFFFF00 and a now of 0x100 make now 0x100 + 2^32.
  if (nowTick < startTick) nowTick += std::int64_t{1} << 32;
  if (startTick + timeoutMs < nowTick) throw Error(kTimeout);
}

}  // namespace zq::serialport
