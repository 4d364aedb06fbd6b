#pragma once
// Byte-level access to one serial port and the list of the computer's ports.
// Knows nothing of frames: open with fixed time-outs, write, read with a
// time-out budget, keep surplus bytes for the next read.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zq::serialport {

// Texts the callers compare; they must stay exactly as they are.
inline constexpr const char* kComPortNotFound = "COM port not found.";
inline constexpr const char* kCannotReadState = "Can not read COM-port state.";
inline constexpr const char* kCannotSend = "Can not send data to COM port.";
inline constexpr const char* kCannotSendPrefix = "Can not send data to COM port (error + ";
inline constexpr const char* kCannotReadPrefix = "Can not read data from COM port (error + ";
inline constexpr const char* kTimeout = "Timeout during operation.";

// Port time-outs in the shape of the Windows COMMTIMEOUTS. A read returns once
// readIntervalMs pass without a new byte after the first one, or after
// readTotalPerByteMs * requested + readTotalConstantMs in all.
struct ComTimeouts {
  int readIntervalMs = 10;
  int readTotalPerByteMs = 10;
  int readTotalConstantMs = 50;
  int writeTotalPerByteMs = 10;
  int writeTotalConstantMs = 10;
};

class TComDevice {
 public:
  // Bytes asked for by one low-level read.
  static constexpr int kReadRequest = 100;

  TComDevice();
  ~TComDevice();
  TComDevice(const TComDevice&) = delete;
  TComDevice& operator=(const TComDevice&) = delete;

  // The service's base folder. On POSIX "COMn" opens <base>/ports/COMn when
  // that entry exists, otherwise /dev/ttyS(n-1); Windows ignores it.
  static void setBaseDirectory(const std::string& dir);
  static std::string baseDirectory();

  // Appends the names ("COM3") of the computer's serial ports.
  static void getComPorts(std::vector<std::string>& list);

  // parity: 0 none, 1 odd, 2 even, 3 mark, 4 space; stopBits: 0 one,
  // 1 one and a half, 2 two.
  void open(const std::string& name, int baudRate, std::uint8_t byteSize, std::uint8_t parity,
            std::uint8_t stopBits, bool rtsCts, bool xonXoff);
  void close();
  bool isOpen() const;

  void write(const std::string& data);
  // Held-back bytes if any, otherwise one read of up to kReadRequest bytes
  // (may be empty).
  std::string readChunk();
  // Exactly count bytes; the surplus of the last read is kept for later.
  std::string readExact(int timeoutMs, int count);
  // Discards input until the line is quiet.
  void purge();

  // Ticks are 32-bit millisecond counts widened to 64 bits; a wrapped counter
  // is unwrapped once. Raises kTimeout when start + timeout < now.
  static void checkTimeout(std::int64_t timeoutMs, std::int64_t startTick, std::int64_t nowTick);
  // The system's 32-bit millisecond tick.
  static std::uint32_t tickCount();

  // Where readExact takes its milliseconds: the system's tick unless set. The
  // driver passes its own clock, so that its tests can move it.
  void setClock(std::function<std::int64_t()> clockMs) { clock_ = std::move(clockMs); }

  // Applies from the next open().
  void setTimeouts(const ComTimeouts& timeouts) { timeouts_ = timeouts; }
  const ComTimeouts& timeouts() const { return timeouts_; }
  const std::string& pendingInput() const { return pendingInput_; }

 private:
  struct Native;
  // One read of up to max bytes within the port time-outs.
  std::string readPort(int max);

  std::unique_ptr<Native> handle_;
  std::string pendingInput_;
  ComTimeouts timeouts_;
  std::function<std::int64_t()> clock_;
};

}  // namespace zq::serialport
