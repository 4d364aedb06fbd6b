/*
 * Encodes and decodes the batch ('Q') and reply ('R') messages over ByteSink and ByteSource.
 * TRequest keeps a request's parameters and results with bounds-checked access and read cursors,
 * and TRequestBatch owns the requests. writeBatch and writeReply emit pieces in stream order.
 * readBatch drives BatchDecoder::step to the end over a waiting source, while BatchDecoder::read
 * reruns the same steps over a growing buffer, resuming at consumed_ and returning null until the
 * whole batch is in. readReply fills the results of a batch already built and sends each result
 * set to a request's table sink or discards it.
 */
#include "protocol/batch.h"

#include <algorithm>
#include <new>

#include "common/hex.h"
#include "protocol/messages.h"
#include "protocol/value_codec.h"
#include "protocol/wire_reader.h"

namespace zq::protocol {

namespace {

// Control bytes would cut the message short (NUL) or break log lines.
std::string printable(std::string text) {
  // Bytes below 0x20 and DEL become '.', so "R\x01" reads as "R.".
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '.';
  return text;
}

}  // namespace

void TRequest::addParam(Value value) {
  // 16777215 is the largest count the 3-byte form written by writeBatch holds.
  if (params_.size() >= kMaxParams)
    throw Error("Number of params in the requests exceeds maximal value (" +
                std::to_string(kMaxParams) + ").");
  try {
    params_.push_back(std::move(value));
  } catch (const std::bad_alloc& e) {
    // An allocation failure is rethrown as Error with the count the request would have reached.
    throw Error("!" + std::string(e.what()) +
                " fParamCount = " + std::to_string(params_.size() + 1));
  }
}

void TRequest::reserveParams(std::size_t count) {
  try {
    // Capped at the room left below kMaxParams: with 10 parameters, a hint of 1000000000 reserves
    // 16777215 in total. An allocation failure is ignored.
    params_.reserve(params_.size() + std::min(count, kMaxParams - params_.size()));
  } catch (const std::bad_alloc&) {
    // only a hint: the parameters still grow one by one
  }
}

const Value& TRequest::inputParam(std::int64_t index) const {
  if (index < 0 || index >= static_cast<std::int64_t>(params_.size()))
    throw Error(std::string(msg::kInputParamBounds));
  return params_[static_cast<std::size_t>(index)];
}

const Value& TRequest::nextInputParam() { return inputParam(nextInput_++); }

const Value& TRequest::resultParam(std::int64_t index) const {
  if (index < 0 || index >= static_cast<std::int64_t>(results_.size()))
    throw Error(std::string(msg::kResultParamBounds));
  return results_[static_cast<std::size_t>(index)];
}

const Value& TRequest::nextResultParam() {
  const std::int64_t index = nextResult_;
  if (index < 0 || index >= static_cast<std::int64_t>(results_.size()))
    throw Error("Index is out of bounds (" + std::to_string(index) +
                ", TRequest.nextResultParam).");
  // The cursor advances only after the index passed the check.
  ++nextResult_;
  return results_[static_cast<std::size_t>(index)];
}

TRequest& TRequestBatch::add(std::uint16_t requestType) {
  if (requests.size() >= kMaxRequests)
    throw Error("Number of requests in the batch exceeds maximal value (" +
                std::to_string(kMaxRequests) + ").");
  requests.push_back(std::make_unique<TRequest>(requestType));
  return *requests.back();
}

void writeBatch(ByteSink& out, std::uint8_t number, const TRequestBatch& batch) {
  std::string piece;
  piece.push_back(kBatchMark);
  piece.push_back(static_cast<char>(number));
  // add() caps the requests at 65535, so the count fits two bytes.
  putU16(piece, static_cast<std::uint16_t>(batch.requests.size()));
  out.write(piece);
  for (const auto& r : batch.requests) {
    piece.clear();
    putU16(piece, r->requestType());
    const std::uint32_t count = r->paramCount();
    // Counts below 65535 take two bytes, and 65535 and up take FF FF plus three bytes, so 65535
    // itself goes long. 70000 is written FF FF 01 11 70.
    if (count < 0xFFFF) {
      putU16(piece, static_cast<std::uint16_t>(count));
    } else {
      putU16(piece, 0xFFFF);
      putU24(piece, count);
    }
    out.write(piece);
    // Each value goes out as its own piece.
    for (std::uint32_t i = 0; i < count; ++i) out.writeValue(r->inputParam(i));
  }
}

void BatchDecoder::step(WireReader& in, int timeout) {
  // Each call reads one piece and returns. Members change only after the piece's takes succeed, so
  // a TruncatedError leaves the decoder as it was.
  if (!batch_) {
    const std::string_view head = in.take(4, timeout);
    // A wrong mark raises FormatError with an empty detail.
    if (head[0] != kBatchMark) throw FormatError(std::string());
    number_ = static_cast<std::uint8_t>(head[1]);
    requestsLeft_ = static_cast<std::size_t>(getBE(head, 2, 2));
    batch_ = std::make_unique<TRequestBatch>();
    return;
  }
  if (paramsLeft_ == 0) {
    const std::string_view rh = in.take(4, timeout);
    const auto type = static_cast<std::uint16_t>(getBE(rh, 0, 2));
    auto params = static_cast<std::uint32_t>(getBE(rh, 2, 2));
    // Without longCounts_, FF FF means 65535 parameters and no 3-byte count follows.
    if (longCounts_ && params == 0xFFFF)
      params = static_cast<std::uint32_t>(getBE(in.take(3, timeout), 0, 3));
    current_ = &batch_->add(type);
    // Every value takes a byte at least, so the bytes at hand bound the room
    // worth making; a hostile count makes no big allocation ahead.
    const std::size_t ahead = in.atHand() > 0 ? in.atHand() : 256;
    // With 100 bytes at hand and a count of 1000000, room for 100 is reserved; with nothing at
    // hand, 256; never more than 4096.
    current_->reserveParams(std::min<std::size_t>({params, ahead, 4096}));
    paramsLeft_ = params;
    // A request with no parameters is finished by this call alone.
    --requestsLeft_;
    return;
  }
  current_->addParam(readValue(in, timeout));
  --paramsLeft_;
}

namespace {

// The bytes handed to BatchDecoder::read(), from where the last call stopped;
// running out of them is noted, not waited on.
class ReceivedBytes final : public ByteSource {
 public:
  ReceivedBytes(std::string_view message, std::size_t from) : message_(message), pos_(from) {}

  std::string_view take(std::size_t n, int) override {
    // pos_ never exceeds the size, so the subtraction cannot wrap. The end the piece needs is
    // recorded: at position 10, taking 4 from 12 bytes notes 14.
    if (n > message_.size() - pos_) {
      needed_ = pos_ + n;
      throw TruncatedError();
    }
    pos_ += n;
    return message_.substr(pos_ - n, n);
  }
  // Shows the untaken rest, so a value can be read in place and then passed with advance().
  std::string_view inPlace() const override { return message_.substr(pos_); }
  void advance(std::size_t n) override { pos_ += n; }
  std::size_t needed() const { return needed_; }

 private:
  std::string_view message_;
  std::size_t pos_;
  std::size_t needed_ = 0;
};

}  // namespace

std::unique_ptr<TRequestBatch> BatchDecoder::read(std::string_view message) {
  // consumed_ only grows, so a buffer shorter than it is an error.
  if (consumed_ > message.size()) throw Error("BatchDecoder: fewer bytes than before.");
  // A fresh source for each call resumes at consumed_, which is why the bytes may move between
  // calls.
  ReceivedBytes source(message, consumed_);
  try {
    WireReader in(source);
    do {
      step(in, 0);
      // A piece read whole leaves the reader in place (running short throws).
      consumed_ = static_cast<std::size_t>(in.peek() - message.data());
    } while (!done());
  } catch (const TruncatedError&) {
    // Keeps the length the caller should wait for before calling again.
    needed_ = source.needed();
    return nullptr;
  }
  needed_ = 0;
  // The batch is moved out, so the decoder has nothing left to give.
  return std::move(batch_);
}

std::unique_ptr<TRequestBatch> readBatch(ByteSource& source, int timeout, std::uint8_t& number,
                                         bool longCounts) {
  WireReader in(source);
  BatchDecoder layout(longCounts);
  // The first step reads the head, so the number is known before the requests are read. A source
  // that runs short throws out of here.
  layout.step(in, timeout);
  number = layout.number_;
  while (!layout.done()) layout.step(in, timeout);
  return std::move(layout.batch_);
}

void writeReply(ByteSink& out, std::uint8_t number, TRequestBatch& batch) {
  // The text is cut to 65535 bytes so its length fits the two-byte field.
  const std::size_t textLength = std::min(batch.errorText.size(), kMaxErrorText);
  std::string piece;
  piece.reserve(8 + textLength);
  piece.push_back(kReplyMark);
  piece.push_back(static_cast<char>(number));
  putU16(piece, static_cast<std::uint16_t>(batch.errorCode));
  putU16(piece, static_cast<std::uint16_t>(batch.errorRequestNo));
  putU16(piece, static_cast<std::uint16_t>(textLength));
  piece.append(batch.errorText, 0, textLength);
  out.write(piece);
  piece.clear();
  // A failed batch sends a reply count of 00 00 and no results.
  if (batch.errorCode != 0) {
    putU16(piece, 0);
    out.write(piece);
    return;
  }
  putU16(piece, static_cast<std::uint16_t>(batch.requests.size()));
  out.write(piece);
  for (const auto& r : batch.requests) {
    piece.clear();
    // Each request writes its result count, its values, its table count and then its tables.
    putU16(piece, static_cast<std::uint16_t>(r->resultCount()));
    out.write(piece);
    for (const Value& v : r->results()) out.writeValue(v);
    auto& tables = r->replyTables();
    piece.clear();
    putU16(piece, static_cast<std::uint16_t>(tables.size()));
    out.write(piece);
    for (auto& t : tables) {
      writeResultSet(out, *t);
      // Each table is freed right after it is written, and a throwing close is swallowed so the
      // remaining tables still go out.
      try {
        t->close();
      } catch (...) {
        // the dataset is the reply's to dispose of; a failing close changes nothing on the wire
      }
      t.reset();
    }
    tables.clear();
  }
}

namespace {

// A reply head in failure texts: every byte as two digits and a blank.
std::string headDump(std::string_view head) { return hexText(head, " ") + " "; }

}  // namespace

void readReply(ByteSource& source, TRequestBatch& batch, std::uint8_t expectedNumber,
               int headTimeout, int timeout, bool& resultSetStarted) {
  WireReader in(source);
  // Copied into a string because a taken view lasts only until the next take.
  const std::string head(in.take(8, headTimeout));
  if (head[0] != kReplyMark) throw FormatError(headDump(head) + " (" + printable(head) + ").");
  if (static_cast<std::uint8_t>(head[1]) != expectedNumber)
    throw FormatError(headDump(head) + "(fRequestNo = " + std::to_string(expectedNumber) + ")");
  batch.errorCode = static_cast<std::int16_t>(getBE(head, 2, 2));
  batch.errorRequestNo = static_cast<std::int16_t>(getBE(head, 4, 2));
  batch.errorText = std::string(in.take(static_cast<std::size_t>(getBE(head, 6, 2)), timeout));

  const auto replies = static_cast<std::size_t>(getBE(in.take(2, timeout), 0, 2));
  // Fewer replies than requests is accepted; more is a format error.
  if (replies > batch.requests.size())
    throw FormatError(std::to_string(replies) + " replies to " +
                      std::to_string(batch.requests.size()) + " requests");
  // Result sets with no sink are read into this sink so the stream stays in step.
  DropSink drop;
  for (std::size_t k = 0; k < replies; ++k) {
    TRequest& r = *batch.requests[k];
    const auto resultCount = static_cast<std::size_t>(getBE(in.take(2, timeout), 0, 2));
    std::vector<Value>& results = r.results();
    results.clear();
    // As for a batch's parameters: the bytes at hand bound the room worth
    // making, so a hostile count allocates nothing ahead of its values.
    const std::size_t ahead = in.atHand() > 0 ? in.atHand() : 256;
    results.reserve(std::min<std::size_t>({resultCount, ahead, 4096}));
    for (std::size_t i = 0; i < resultCount; ++i) results.push_back(readValue(in, timeout));
    const auto sets = static_cast<std::size_t>(getBE(in.take(2, timeout), 0, 2));
    for (std::size_t j = 0; j < sets; ++j) {
      // Set before the set is read, so the caller knows one began even if reading it throws.
      resultSetStarted = true;
      // The sink is chosen by the set's index; a missing or null table sends the set to drop.
      ResultSetSink* sink = j < r.tables().size() && r.tables()[j] ? r.tables()[j] : &drop;
      // takesCells() decides which reader decodes the set.
      if (sink->takesCells()) {
        readCellResultSet(in, *sink, headTimeout, timeout);
      } else {
        readResultSet(in, *sink, headTimeout, timeout);
      }
    }
  }
}

}  // namespace zq::protocol
