#pragma once
// Requests, batches and the two messages that carry them: the batch 'Q'
// (client to server, or server to service on a reverse channel) and the
// reply 'R'. The message functions are pure; the transport feeds them.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/byte_io.h"
#include "protocol/result_set.h"
#include "protocol/value.h"

namespace zq::protocol {

inline constexpr std::size_t kMaxRequests = 65535;
inline constexpr std::size_t kMaxParams = 16777215;
inline constexpr std::size_t kMaxErrorText = 65535;
inline constexpr char kBatchMark = 'Q';
inline constexpr char kReplyMark = 'R';
inline constexpr char kAbortByte = 'f';

class TRequest {
 public:
  explicit TRequest(std::uint16_t requestType) : requestType_(requestType) {}

  std::uint16_t requestType() const { return requestType_; }

  // Raises the parameter-count message past 16777215 parameters.
  void addParam(Value value);
  // Room for count more parameters (a hint; the limit above still holds).
  void reserveParams(std::size_t count);
  std::uint32_t paramCount() const { return static_cast<std::uint32_t>(params_.size()); }
  const Value& inputParam(std::int64_t index) const;
  const Value& nextInputParam();

  // A dataset that receives the next result set of the reply (not owned).
  void addTable(ResultSetSink* table) { tables_.push_back(table); }
  const std::vector<ResultSetSink*>& tables() const { return tables_; }
  // A dataset written as a result set of the reply to a pushed request; it
  // is closed and freed once written.
  void addTable(std::unique_ptr<ResultSetSource> table) {
    replyTables_.push_back(std::move(table));
  }
  std::vector<std::unique_ptr<ResultSetSource>>& replyTables() { return replyTables_; }

  void addResult(Value value) { results_.push_back(std::move(value)); }
  std::uint32_t resultCount() const { return static_cast<std::uint32_t>(results_.size()); }
  const Value& resultParam(std::int64_t index) const;
  const Value& nextResultParam();
  std::vector<Value>& results() { return results_; }

 private:
  std::uint16_t requestType_;
  std::vector<Value> params_;
  std::vector<ResultSetSink*> tables_;
  std::vector<std::unique_ptr<ResultSetSource>> replyTables_;
  std::vector<Value> results_;
  std::int64_t nextResult_ = 0;
  std::int64_t nextInput_ = 0;
};

class TRequestBatch {
 public:
  std::int16_t errorCode = 0;
  std::string errorText;
  std::int16_t errorRequestNo = 0;  // 1-based, 0 = none
  std::vector<std::unique_ptr<TRequest>> requests;

  // Raises the request-count message past 65535 requests.
  TRequest& add(std::uint16_t requestType);
};

// 'Q', number, request count as one piece; then per request its type and
// parameter count (FF FF + 3 bytes from 65535 parameters on) and its values.
void writeBatch(ByteSink& out, std::uint8_t number, const TRequestBatch& batch);

// Reads a batch message. A first byte other than 'Q' raises FormatError with
// no detail. With longCounts false (the reverse channel) a parameter count
// is always the 2-byte form.
std::unique_ptr<TRequestBatch> readBatch(ByteSource& in, int timeout, std::uint8_t& number,
                                         bool longCounts);

class WireReader;

// readBatch for bytes that arrive piecemeal (an event loop). Each read() gets
// the message's plain bytes received so far, from its first byte on: what
// the last call got and maybe more. It returns null while the message goes
// on past them, the whole batch once it is in, and raises what readBatch
// raises for the same bytes. Only whole pieces (a head, a value) are taken
// in, so a call that returns null leaves nothing half-read and the next one
// goes on from there; the bytes need not stay put in between. One decoder
// per message.
class BatchDecoder {
 public:
  explicit BatchDecoder(bool longCounts) : longCounts_(longCounts) {}

  std::unique_ptr<TRequestBatch> read(std::string_view message);
  // After a null: the length the message has at least (what the piece being
  // waited for ends at), so a caller can wait for that much.
  std::size_t needed() const { return needed_; }
  // After the batch: its length, and its number (from the head on).
  std::size_t consumed() const { return consumed_; }
  std::uint8_t number() const { return number_; }

 private:
  friend std::unique_ptr<TRequestBatch> readBatch(ByteSource&, int, std::uint8_t&, bool);

  // The layout, one piece per call: the head, a request's head, one value.
  // Nothing changes until the piece is read whole.
  void step(WireReader& in, int timeout);
  bool done() const { return batch_ && requestsLeft_ == 0 && paramsLeft_ == 0; }

  bool longCounts_;
  std::unique_ptr<TRequestBatch> batch_;
  std::uint8_t number_ = 0;
  std::size_t requestsLeft_ = 0;
  TRequest* current_ = nullptr;
  std::uint32_t paramsLeft_ = 0;
  std::size_t consumed_ = 0;
  std::size_t needed_ = 0;
};

// Head and error text as one piece, then 00 00 for a failed batch, else the
// results and result sets of every request. The error text is cut to 65535
// bytes. Reply tables are written, closed and freed.
void writeReply(ByteSink& out, std::uint8_t number, TRequestBatch& batch);

// Reads a reply into the batch. The head and each first row are awaited with
// headTimeout, the rest with timeout. A head that is not 'R' and the expected
// number raises FormatError with the detail of the bad-reply message;
// resultSetStarted is set once a result set has begun.
void readReply(ByteSource& in, TRequestBatch& batch, std::uint8_t expectedNumber, int headTimeout,
               int timeout, bool& resultSetStarted);

}  // namespace zq::protocol
