/*
 * Moves bytes between the socket and the protocol layers. Reads pass through a receive buffer that
 * polls the socket, are held to first-byte and gap time-outs, and are unscrambled once the whole
 * piece has arrived. Writes are scrambled into a send buffer that is flushed once per message.
 * Values and result sets go through the Source and Sink adapters. A batch exchange numbers and
 * sends the current batch, refreshing the connection first, then reads the reply into that same
 * batch and hands it over.
 */
#include "protocol/transport.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

#include "common/clock.h"
#include "protocol/messages.h"
#include "protocol/value_codec.h"

namespace zq::protocol {

namespace {

// A lying length must not cost memory up front: the read buffer grows as
// bytes actually arrive.
constexpr std::size_t kInitialReadChunk = 64 * 1024;
// Request types used by executeStatement and downloadFile; at most kDownloadAttempts consecutive
// failed rounds are allowed.
constexpr std::uint16_t kStatementRequest = 2;
constexpr std::uint16_t kResumeDownloadRequest = 78;
constexpr std::uint16_t kDownloadRequest = 80;
constexpr std::size_t kDownloadChunk = 4096;
constexpr int kDownloadAttempts = 4;

}  // namespace

std::int64_t TransportTiming::steadyMs() { return monotonicMs(); }

void TransportTiming::realSleep(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// --- receive buffer

std::size_t TSocketBuffer::copyOut(char* destination, std::size_t count) {
  // After a receive that returned zero or a negative count, dataEnd_ is not above readPos_, so
  // nothing is copied; n is capped at the unread bytes.
  if (!hasData()) return 0;
  const std::size_t n = std::min(count, static_cast<std::size_t>(dataEnd_) - readPos_);
  std::memcpy(destination, data_.data() + readPos_, n);
  readPos_ += n;
  return n;
}

// Buffered bytes are served first. Only a short copy touches the socket, and a short copy means
// every buffered byte was taken, so refilling from offset 0 loses nothing. A call may return fewer
// bytes than asked, even zero; without readable data it sleeps one poll period, so callers can
// loop without spinning.
std::size_t TSocketBuffer::read(char* destination, std::size_t count) {
  if (count == 0) return 0;
  std::size_t copied = copyOut(destination, count);
  if (copied == count) return copied;
  TcpSocket* s = owner_.socket_;
  const int poll = owner_.timing_.pollMs;
  if (s && s->waitReadable(poll)) {
    dataEnd_ = s->receive(data_.data(), kSize);
    readPos_ = 0;
  } else {
    owner_.timing_.sleepMs(poll);
  }
  return copied + copyOut(destination + copied, count - copied);
}

// --- transport

TJTransport::TJTransport(TransportTiming timing)
    : timing_(std::move(timing)), buffer_(*this), lastReceiveMs_(timing_.clockMs()) {
  requestStartMs_ = lastReceiveMs_;
}

TJTransport::~TJTransport() {
  // The list is moved out first, so a forget callback that calls removeFreeNotification does not
  // change the list being walked.
  const auto holders = std::move(holders_);
  for (const auto& h : holders) h.second();
}

void TJTransport::addFreeNotification(const void* holder, std::function<void()> forget) {
  // Registering the same holder again replaces its earlier callback.
  removeFreeNotification(holder);
  holders_.emplace_back(holder, std::move(forget));
}

void TJTransport::removeFreeNotification(const void* holder) {
  std::erase_if(holders_, [holder](const auto& h) { return h.first == holder; });
}

std::string TJTransport::port() const { return socket_ ? socket_->port() : std::string(); }

void TJTransport::setPort(const std::string& port) {
  if (!socket_ || socket_->port() == port) return;
  closeSocket();
  socket_->setPort(port);
}

void TJTransport::closeSocket() {
  if (socket_) socket_->close();
}

void TJTransport::startExchange() {
  requestStartMs_ = nowMs();
  exchangeBytes_ = 0;
}

// progressShown_ is set only after readInto has asked the observer, so exchangeEnded is sent once
// per shown wait.
void TJTransport::endProgress() {
  if (!progressShown_) return;
  progressShown_ = false;
  if (observer_) observer_->exchangeEnded();
}

void TJTransport::raiseTransportError(int code, const std::string& detail) {
  lastError_ = code;
  // Code 0 only clears lastError_; any other code throws through fail.
  if (code == 0) return;
  fail(code, detail);
}

void TJTransport::fail(int code, const std::string& detail) {
  lastError_ = code;
  endProgress();
  // After a time-out, a bad reply or a failed send, the peer's stream position is lost, so the
  // socket is closed; other codes leave it open.
  if (code == msg::kTimeout || code == msg::kBadReply || code == msg::kSendFailed) closeSocket();
  throw Error(transportErrorText(code, detail));
}

bool TJTransport::isConnected() { return socket_ && socket_->active(); }

bool TJTransport::hasPendingData() {
  // Buffered bytes count at once; otherwise the socket is polled for up to one poll period.
  return isConnected() && (buffer_.hasData() || socket_->waitReadable(timing_.pollMs));
}

SocketWait TJTransport::waitForData(int timeoutMs, WakeSignal& wake) {
  if (!isConnected()) return SocketWait::Closed;
  if (buffer_.hasData()) return SocketWait::Data;
  return socket_->waitReadable(timeoutMs, wake);
}

std::int64_t TJTransport::idleMs() const { return nowMs() - lastReceiveMs_; }

std::int64_t TJTransport::idleSeconds() const {
  // Rounds to the nearest second: 1499 ms gives 1 and 1500 ms gives 2.
  return std::llround(static_cast<double>(nowMs() - lastReceiveMs_) / 1000.0);
}

// Fills out with exactly count bytes or throws. The buffer starts at no more than 64 KiB and
// doubles only when full, capped at count, so a claimed 1,000,000 bytes grows 65536, 131072,
// 262144, 524288, 1000000, and only as data arrives.
void TJTransport::readInto(std::string& out, std::size_t count, int timeoutSeconds) {
  out.clear();
  if (count == 0) return;
  out.resize(std::min(count, kInitialReadChunk));
  const std::int64_t start = nowMs();
  const std::int64_t firstByteLimitMs = static_cast<std::int64_t>(timeoutSeconds) * 1000;
  const std::int64_t gapLimitMs = static_cast<std::int64_t>(timing_.gapSeconds) * 1000;
  std::size_t received = 0;
  for (;;) {
    if (received == out.size()) out.resize(std::min(count, out.size() * 2));
    const std::size_t n = buffer_.read(out.data() + received, out.size() - received);
    const std::int64_t t = nowMs();
    if (n > 0) {
      exchangeBytes_ += n;
      lastReceiveMs_ = t;
      received += n;
    }
    if (received == count) break;
    // The first-byte limit applies only while nothing has arrived, and a timeoutSeconds of 0 or
    // less removes it. Once data has begun, a silence longer than gapSeconds fails instead.
    if (timeoutSeconds > 0 && received == 0 && t - start > firstByteLimitMs) fail(msg::kTimeout);
    if (n == 0 && received > 0 && t - lastReceiveMs_ > gapLimitMs) fail(msg::kTimeout);
    // Once the delay has passed, the observer is asked on every pass of the loop, not just once.
    if (execFormDelay_ > 0 && observer_ &&
        t - requestStartMs_ > static_cast<std::int64_t>(execFormDelay_) * 1000) {
      progressShown_ = true;
      const int code =
          observer_->waiting(static_cast<double>(t - requestStartMs_) / 1000.0, timeoutSeconds);
      if (code == msg::kCancelled) {
        endProgress();
        throw CancelledError(std::string());
      }
      if (code != 0) fail(code);
    }
  }
  // The whole piece is unscrambled in one call after it is complete, so the receive chain advances
  // in stream order.
  scrambleIn(scrambleKey_, receiveState_, out.data(), out.size());
}

std::string TJTransport::readExact(std::int64_t count, int timeoutSeconds) {
  std::string out;
  // A count of zero or less returns an empty string without touching the socket.
  if (count > 0) readInto(out, static_cast<std::size_t>(count), timeoutSeconds);
  return out;
}

std::string_view TJTransport::Source::take(std::size_t n, int timeoutSeconds) {
  t_.readInto(scratch_, n, timeoutSeconds);
  // The view points into scratch_ and stays valid only until the next take.
  return scratch_;
}

void TJTransport::sendRaw(const char* data, std::size_t n) {
  // Loops over partial sends. A missing socket or a send of zero bytes or fewer empties the queue
  // before failing, so no bytes scrambled for a broken stream remain queued.
  while (n > 0) {
    const long sent = socket_ ? socket_->send(data, n) : -1;
    if (sent <= 0) {
      queued_ = 0;
      fail(msg::kSendFailed);
    }
    data += sent;
    n -= static_cast<std::size_t>(sent);
  }
}

// Bytes are scrambled as they enter the queue, so the chain follows write order. The queue is
// flushed first when the new bytes would overflow it: with 4000 queued and 200 new, the 4000 go
// out and the 200 start a fresh queue. Pieces larger than the whole buffer bypass it through
// sendScratch_ after that flush, which keeps the order.
void TJTransport::writeBytes(std::string_view bytes) {
  const std::size_t n = bytes.size();
  if (n == 0) return;
  if (queued_ + n > kSendBufferSize) flushSendBuffer();
  if (n > kSendBufferSize) {
    sendScratch_.assign(bytes);
    scrambleOut(scrambleKey_, sendState_, sendScratch_.data(), n);
    sendRaw(sendScratch_.data(), n);
    return;
  }
  std::memcpy(sendBuffer_.data() + queued_, bytes.data(), n);
  scrambleOut(scrambleKey_, sendState_, sendBuffer_.data() + queued_, n);
  queued_ += n;
}

void TJTransport::flushSendBuffer() {
  const std::size_t n = queued_;
  sendRaw(sendBuffer_.data(), n);
  queued_ = 0;
}

void TJTransport::writeMessage(const std::function<void(ByteSink&)>& write) {
  try {
    write(sink_);
    flushSendBuffer();
  } catch (...) {
    queued_ = 0;
    closeSocket();
    throw;
  }
}

void TJTransport::sendVariant(const Value& value) { sink_.writeValue(value); }

Value TJTransport::recvVariant(int timeoutSeconds) { return readValue(source_, timeoutSeconds); }

void TJTransport::recvDataset(ResultSetSink* dataset, int firstRowTimeout) {
  // Marks that sinks may have been opened in this reply, so a failed reply closes them; a null
  // dataset reads into a local DropSink.
  resultSetLoaded_ = true;
  DropSink drop;
  loadResultSet(source_, dataset ? *dataset : drop, firstRowTimeout, timing_.valueTimeoutSeconds);
}

void TJTransport::sendDataset(std::unique_ptr<ResultSetSource> dataset) {
  // A throw from writeResultSet still frees the source through the unique_ptr, but skips close.
  writeResultSet(sink_, *dataset);
  try {
    dataset->close();
  } catch (...) {
    // freed below either way
  }
}

// --- batches

TRequest& TJTransport::newRequest(std::uint16_t requestType) {
  // The batch is created by the first request added to it.
  if (!batch_) batch_ = std::make_unique<TRequestBatch>();
  return batch_->add(requestType);
}

void TJTransport::refreshConnection() {
  // An open connection is kept when it was heard from within idleRefreshSeconds and has nothing
  // unread; stray unread bytes or a long silence force a new one. Replacing it clears the key and
  // both chains and empties the receive buffer before afterConnect runs.
  if (isConnected() && idleSeconds() < timing_.idleRefreshSeconds && !hasPendingData()) return;
  closeSocket();
  scrambleKey_.clear();
  sendState_ = ScrambleState{};
  receiveState_ = ScrambleState{};
  // Bytes queued for the old connection were scrambled for it.
  queued_ = 0;
  if (!socket_) throw Error("The transport has no socket.");
  socket_->open(timing_.connectTimeoutMs);
  buffer_.reset();
  try {
    afterConnect();
  } catch (...) {
    closeSocket();
    throw;
  }
}

void TJTransport::transmit(bool mayReconnect) {
  lastError_ = 0;
  if (!batch_) throw Error(std::string(msg::kNoRequests));
  if (mayReconnect) refreshConnection();
  // The number wraps from 255 to 0 and advances on every transmit, including the retry in
  // sendBatch.
  requestNo_ = static_cast<std::uint8_t>(requestNo_ + 1);
  writeMessage([&](ByteSink& out) { writeBatch(out, requestNo_, *batch_); });
}

void TJTransport::sendBatch() {
  try {
    transmit(true);
  } catch (const CancelledError&) {
    throw;
  } catch (const Error&) {
    // Only a failed send earns a retry. fail has already closed the socket, so refreshConnection
    // opens a new one.
    if (lastError_ != msg::kSendFailed) throw;
    transmit(true);
  }
  startExchange();
}

// On success, every open table of every request gets afterOpen. On any failure, an abort byte goes
// out if the socket is still up, the socket is closed, tables are closed when a result set may
// have loaded, and the batch is dropped.
void TJTransport::receiveReply(int timeoutSeconds) {
  resultSetLoaded_ = false;
  startExchange();
  try {
    try {
      readReply(source_, *batch_, requestNo_, timeoutSeconds, timing_.valueTimeoutSeconds,
                resultSetLoaded_);
    } catch (const FormatError& e) {
      // Format errors become the bad-reply transport error and keep their detail.
      fail(msg::kBadReply, e.detail());
    }
    for (const auto& r : batch_->requests)
      for (ResultSetSink* t : r->tables())
        if (t && t->isOpen()) t->afterOpen();
  } catch (...) {
    if (socket_ && socket_->active()) {
      const char abort = kAbortByte;
      socket_->send(&abort, 1);
    }
    closeSocket();
    if (resultSetLoaded_ && batch_) {
      for (const auto& r : batch_->requests)
        for (ResultSetSink* t : r->tables())
          if (t) t->close();
    }
    batch_.reset();
    endProgress();
    throw;
  }
  endProgress();
}

std::unique_ptr<TRequestBatch> TJTransport::executeBatch(int timeoutSeconds) {
  // A nested call is rejected; executing_ is cleared on both paths, and on success the batch moves
  // out, leaving no current batch.
  if (executing_) throw Error(std::string(msg::kBatchAlreadyExecuted));
  executing_ = true;
  try {
    sendBatch();
    receiveReply(timeoutSeconds);
  } catch (...) {
    executing_ = false;
    throw;
  }
  executing_ = false;
  return std::move(batch_);
}

void TJTransport::executeStatement(const std::string& sql, int timeoutSeconds) {
  clearBatch();
  newRequest(kStatementRequest).addParam(Value(sql));
  std::unique_ptr<TRequestBatch> reply;
  try {
    reply = executeBatch(timeoutSeconds);
  } catch (...) {
    clearBatch();
    throw;
  }
  // A failed exchange drops the batch; a server error in the reply is raised as its text.
  if (reply->errorCode != 0) throw Error(reply->errorText);
}

std::unique_ptr<TRequestBatch> TJTransport::connect(int timeoutSeconds) {
  // Closing first makes refreshConnection open a new socket and run afterConnect, whatever the
  // idle state.
  closeSocket();
  executing_ = false;
  batch_ = std::make_unique<TRequestBatch>();
  return executeBatch(timeoutSeconds);
}

bool TJTransport::downloadFile(const std::string& localPath, const std::string& serverName,
                               int timeoutSeconds,
                               const std::function<void(double percent)>& progress) {
  clearBatch();
  newRequest(kDownloadRequest).addParam(Value(serverName));
  sendBatch();
  bool written = false;
  try {
    std::int64_t size = recvVariant(timeoutSeconds).toInt64();
    // The server first sends the size. Zero or less creates no file, and only the reply follows.
    if (size > 0) {
      std::ofstream file(localPath, std::ios::binary | std::ios::trunc);
      if (!file) throw Error("Cannot create file " + localPath + " (TJTransport.downloadFile).");
      written = true;
      std::int64_t received = 0;
      int failures = 0;
      for (;;) {
        try {
          if (failures > 0) {
            // The pause grows by one step after each failure beyond the first: 0, 1000 and then
            // 2000 ms with the default step. The resume request names the file and the bytes
            // already written, and the value read back replaces size.
            timing_.pauseMs(failures * timing_.downloadRetryStepMs - timing_.downloadRetryStepMs);
            clearBatch();
            TRequest& resume = newRequest(kResumeDownloadRequest);
            resume.addParam(Value(serverName));
            resume.addParam(Value(received));
            sendBatch();
            size = recvVariant(timeoutSeconds).toInt64();
          }
          const std::int64_t chunk =
              std::min<std::int64_t>(size - received, static_cast<std::int64_t>(kDownloadChunk));
          // The loop ends when received reaches size, and also when a resumed size is smaller than
          // received.
          if (chunk <= 0) break;
          const std::string data = readExact(chunk, timeoutSeconds);
          file.write(data.data(), static_cast<std::streamsize>(data.size()));
          if (!file) throw Error("Cannot write file " + localPath + " (TJTransport.downloadFile).");
          received += chunk;
          failures = 0;
        } catch (const CancelledError&) {
          throw;
        } catch (const Error&) {
          // Three consecutive failures are retried and the fourth is raised; a chunk that arrives
          // resets the count.
          if (failures == kDownloadAttempts - 1) throw;
          ++failures;
          closeSocket();
        }
        // Reported after every pass, failed ones too: 8192 of 16384 bytes gives 50.
        if (progress && size > 0) progress(static_cast<double>(received) * 100.0 / size);
      }
    }
  } catch (...) {
    closeSocket();
    throw;
  }
  try {
    // The trailing reply ends the exchange; its errorCode is raised only after the file has been
    // written.
    receiveReply(timeoutSeconds);
  } catch (...) {
    clearBatch();
    throw;
  }
  std::unique_ptr<TRequestBatch> reply = std::move(batch_);
  if (reply->errorCode != 0) throw Error(reply->errorText);
  return written;
}

}  // namespace zq::protocol
