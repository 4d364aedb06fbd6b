#pragma once
// TJTransport: one TCP connection to the application server at the byte
// level (buffered, exact reads under time-outs, optional scrambling), the
// value and batch operations built on it, and the batch exchange.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/tcp_socket.h"
#include "protocol/batch.h"
#include "protocol/byte_io.h"
#include "protocol/result_set.h"
#include "protocol/scrambler.h"
#include "protocol/value.h"

namespace zq::protocol {

// Every period the transport waits for. Tests shorten them or run a clock of
// their own; production uses the defaults.
struct TransportTiming {
  // Monotonic milliseconds: time-outs must not jump with the wall clock.
  std::function<std::int64_t()> clockMs = steadyMs;
  // The pause between two polls of a silent socket.
  std::function<void(int)> sleepMs = realSleep;
  // The pause before a download resumes.
  std::function<void(int)> pauseMs = realSleep;
  int pollMs = 10;
  int gapSeconds = 30;             // longest silence inside a message
  int valueTimeoutSeconds = 30;    // reads after a message's head, login reads
  int idleRefreshSeconds = 480;    // a connection this idle is replaced
  int connectTimeoutMs = 0;        // 0: the system's own limit
  int downloadRetryStepMs = 1000;  // pause growth per failed download round

  static std::int64_t steadyMs();
  static void realSleep(int ms);
};

// Told about long waits in place of a progress window. A non-zero answer ends
// the wait: kCancelled silently (CancelledError with no text), any other code
// as that transport error.
class ExchangeObserver {
 public:
  virtual ~ExchangeObserver() = default;
  virtual int waiting(double elapsedSeconds, int timeoutSeconds) = 0;
  // The exchange that was being waited for has ended (or failed).
  virtual void exchangeEnded() {}
};

class TJTransport;

// The receive buffer: one socket receive serves many small reads.
class TSocketBuffer {
 public:
  static constexpr std::size_t kSize = 10240;
  explicit TSocketBuffer(TJTransport& owner) : owner_(owner) {}
  void reset() {
    readPos_ = 0;
    dataEnd_ = 0;
  }
  bool hasData() const { return dataEnd_ > static_cast<long>(readPos_); }
  // Copies up to count bytes; waits at most one poll period for the socket.
  std::size_t read(char* destination, std::size_t count);

 private:
  std::size_t copyOut(char* destination, std::size_t count);

  std::array<char, kSize> data_{};
  std::size_t readPos_ = 0;  // next unread byte
  long dataEnd_ = 0;         // result of the last receive
  TJTransport& owner_;
};

class TJTransport {
 public:
  static constexpr std::size_t kSendBufferSize = 4096;

  explicit TJTransport(TransportTiming timing = {});
  virtual ~TJTransport();
  TJTransport(const TJTransport&) = delete;
  TJTransport& operator=(const TJTransport&) = delete;

  std::string version() const { return "0.10"; }
  std::string port() const;
  // A different port closes the socket first.
  void setPort(const std::string& port);
  int ExecFormDelay() const { return execFormDelay_; }
  void setExecFormDelay(int seconds) { execFormDelay_ = seconds; }
  void setObserver(ExchangeObserver* observer) { observer_ = observer; }
  const TransportTiming& timing() const { return timing_; }
  TcpSocket* socket() const { return socket_; }

  // Components that hold this transport without owning it are told when it
  // goes, and forget it.
  void addFreeNotification(const void* holder, std::function<void()> forget);
  void removeFreeNotification(const void* holder);

  // --- bytes
  std::string readExact(std::int64_t count, int timeoutSeconds);
  void writeBytes(std::string_view bytes);
  void flushSendBuffer();
  std::size_t queuedBytes() const { return queued_; }
  virtual bool isConnected();
  bool hasPendingData();
  // Waits up to timeoutMs for the first byte of the next message (at once
  // when one is buffered), a close, or the wake signal.
  SocketWait waitForData(int timeoutMs, WakeSignal& wake);
  std::int64_t idleSeconds() const;
  // The same silence in milliseconds, for periods shorter than a second.
  std::int64_t idleMs() const;
  // Records the code; any code but 0 closes the socket for 1, 2 and 7 and
  // raises the code's message.
  void raiseTransportError(int code, const std::string& detail = std::string());
  int lastError() const { return lastError_; }
  const std::string& scrambleKey() const { return scrambleKey_; }
  // Keeps the scrambling positions and previous bytes.
  void setScrambleKey(std::string key) { scrambleKey_ = std::move(key); }

  // --- values
  void sendVariant(const Value& value);
  Value recvVariant(int timeoutSeconds);
  // Reads one result set into the dataset, or drops it (nullptr).
  void recvDataset(ResultSetSink* dataset, int firstRowTimeout);
  // Writes the dataset as a result set, then closes and frees it.
  void sendDataset(std::unique_ptr<ResultSetSource> dataset);

  // --- batches
  TRequest& newRequest(std::uint16_t requestType);
  void clearBatch() { batch_.reset(); }
  TRequestBatch* currentBatch() const { return batch_.get(); }
  std::uint8_t requestNo() const { return requestNo_; }
  // Sends the current batch, reads its reply and hands the batch over.
  // A non-zero errorCode is not raised: the caller checks it.
  std::unique_ptr<TRequestBatch> executeBatch(int timeoutSeconds);
  // Sends the current batch only (it stays current); one retry on a fresh
  // connection after a failed send.
  void sendBatch();
  void executeStatement(const std::string& sql, int timeoutSeconds);
  // Forces a new connection (and login) with an empty batch.
  std::unique_ptr<TRequestBatch> connect(int timeoutSeconds);
  // Downloads a server file, resuming after up to three failures in a row.
  // Returns false when the server has no such file (nothing is written).
  bool downloadFile(const std::string& localPath, const std::string& serverName, int timeoutSeconds,
                    const std::function<void(double percent)>& progress = {});

 protected:
  friend class TSocketBuffer;

  void setSocketPointer(TcpSocket* socket) { socket_ = socket; }
  void closeSocket();
  // Runs on every new connection of the refresh, after the socket opened.
  virtual void afterConnect() {}
  // The exchange clock: start of the current exchange and its byte count.
  void startExchange();
  // Ends a shown progress (the observer is told once).
  void endProgress();
  std::int64_t nowMs() const { return timing_.clockMs(); }
  // Writes one whole message; a failure part-way empties the send buffer and
  // drops the connection, since the peer's stream position is lost.
  void writeMessage(const std::function<void(ByteSink&)>& write);
  ByteSource& source() { return source_; }
  // Numbers and writes the current batch; with mayReconnect the connection is
  // refreshed first (and logged in again when it is replaced).
  void transmit(bool mayReconnect);

  bool executing_ = false;
  bool authenticated_ = false;
  std::unique_ptr<TRequestBatch> batch_;

 private:
  class Source : public ByteSource {
   public:
    explicit Source(TJTransport& t) : t_(t) {}
    std::string_view take(std::size_t n, int timeoutSeconds) override;
    void malformed() override { t_.closeSocket(); }

   private:
    TJTransport& t_;
    std::string scratch_;
  };
  class Sink : public ByteSink {
   public:
    explicit Sink(TJTransport& t) : t_(t) {}
    void write(std::string_view bytes) override { t_.writeBytes(bytes); }

   private:
    TJTransport& t_;
  };

  [[noreturn]] void fail(int code, const std::string& detail = std::string());
  void readInto(std::string& out, std::size_t count, int timeoutSeconds);
  void sendRaw(const char* data, std::size_t n);
  void refreshConnection();
  void receiveReply(int timeoutSeconds);

  TransportTiming timing_;
  std::vector<std::pair<const void*, std::function<void()>>> holders_;
  TcpSocket* socket_ = nullptr;
  std::uint8_t requestNo_ = 0;
  TSocketBuffer buffer_;
  int lastError_ = 0;
  bool resultSetLoaded_ = false;
  std::int64_t lastReceiveMs_;
  std::string scrambleKey_;
  ScrambleState sendState_;
  ScrambleState receiveState_;
  int execFormDelay_ = 0;
  ExchangeObserver* observer_ = nullptr;
  bool progressShown_ = false;
  std::int64_t requestStartMs_ = 0;
  std::uint64_t exchangeBytes_ = 0;
  std::array<char, kSendBufferSize> sendBuffer_{};
  std::size_t queued_ = 0;
  std::string sendScratch_;
  Source source_{*this};
  Sink sink_{*this};
};

}  // namespace zq::protocol
