// The protocol codec against memcpy of the same bytes: a create-check batch
// of 50 items (encode and decode), a 10,000-row result set read and dropped,
// and the stream scrambling.

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/text.h"
#include "protocol/batch.h"
#include "protocol/result_set.h"
#include "protocol/scrambler.h"
#include "protocol/value_codec.h"

using namespace zq::protocol;

namespace {

constexpr int kItems = 50;
constexpr int kRows = 10000;

// A create-check request as the server pushes it: check fields, then eight
// values per item, then the payments.
TRequestBatch checkBatch() {
  TRequestBatch b;
  // A single request of type 9. Its parameters must follow a fixed order: seven check fields,
  // kItems groups of eight, then two payment values, 409 in all.
  TRequest& r = b.add(9);
  r.addParam(Value(std::int64_t{9000123456}));
  r.addParam(Value(1));
  r.addParam(Value(zq::ru("Иванова Мария Петровна")));
  r.addParam(Value("7701234567"));
  r.addParam(Value("buyer@example.org"));
  r.addParam(Value::date(46000.5));
  // The item count that precedes the groups of eight values.
  r.addParam(Value(kItems));
  for (int i = 0; i < kItems; ++i) {
    r.addParam(Value(zq::ru("Товар номер ") + std::to_string(i) + zq::ru(", упаковка 500 г")));
    r.addParam(Value(129.9 + i));
    r.addParam(Value(1.0 + i % 3));
    // Price times quantity: for i = 4 that is 133.9 × 2 = 267.8.
    r.addParam(Value((129.9 + i) * (1.0 + i % 3)));
    r.addParam(Value(i % 6 + 1));
    r.addParam(Value(4));
    r.addParam(Value(1));
    // Every fifth item, i = 0, 5, 10 and so on, carries an 88-character string, 10 of the 50; the
    // others carry an empty one.
    r.addParam(Value(i % 5 == 0 ? std::string(88, 'M') : std::string()));
  }
  r.addParam(Value(15000.0));
  r.addParam(Value(0.0));
  return b;
}

std::string checkBatchBytes() {
  StringSink out;
  // Encoded as batch number 1. Each call rebuilds and re-encodes the batch, so the memcpy and
  // decode benchmarks call it only before their loops.
  writeBatch(out, 1, checkBatch());
  return out.data;
}

class Rows final : public ResultSetSource {
 public:
  std::vector<FieldDef> fields() const override {
    return {{"id", FieldType::Integer, 0, 0},   {"name", FieldType::String, 60, 0},
            {"amount", FieldType::Float, 0, 2}, {"created", FieldType::DateTime, 0, 0},
            {"paid", FieldType::Boolean, 0, 0}, {"fn", FieldType::Largeint, 0, 0}};
  }
  void first() override { row_ = 0; }
  bool eof() const override { return row_ >= kRows; }
  Value fieldValue(std::size_t f) const override {
    switch (f) {
      case 0:
        return Value(row_ + 1);
      case 1:
        return Value("Customer " + std::to_string(row_));
      case 2:
        return Value(row_ * 1.25);
      case 3:
        return Value::date(46000.0 + row_ / 1440.0);
      case 4:
        return Value(row_ % 2 == 0);
      default:
        return Value(std::int64_t{9960440300000000} + row_);
    }
  }
  void next() override { ++row_; }
  void close() override {}

 private:
  int row_ = 0;
};

std::string resultSetBytes() {
  StringSink out;
  Rows rows;
  writeResultSet(out, rows);
  return out.data;
}

// Baseline for the codec benchmarks: copies the same byte count, and ClobberMemory keeps the copy
// from being dropped as unused.
void memcpyOf(benchmark::State& state, const std::string& bytes) {
  std::string target(bytes.size(), '\0');
  for (auto _ : state) {
    std::memcpy(target.data(), bytes.data(), bytes.size());
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_CheckBatch_Memcpy(benchmark::State& state) { memcpyOf(state, checkBatchBytes()); }

void BM_CheckBatch_Encode(benchmark::State& state) {
  const TRequestBatch batch = checkBatch();
  StringSink out;
  for (auto _ : state) {
    // One sink is reused, and clearing it before each write makes every iteration encode the whole
    // batch from an empty buffer.
    out.data.clear();
    writeBatch(out, 1, batch);
    benchmark::DoNotOptimize(out.data.data());
  }
  // After the loop out.data holds one encoding, so this is iterations times one batch's size.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.data.size()));
}

void BM_CheckBatch_Decode(benchmark::State& state) {
  const std::string bytes = checkBatchBytes();
  for (auto _ : state) {
    BufferSource in(bytes);
    std::uint8_t number = 0;
    // number receives the batch number written by writeBatch, which is 1 here.
    auto batch = readBatch(in, 30, number, false);
    benchmark::DoNotOptimize(batch.get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// Same memcpy baseline, sized to the 10,000-row result set.
void BM_ResultSet_Memcpy(benchmark::State& state) { memcpyOf(state, resultSetBytes()); }

void BM_ResultSet_ReadDrop(benchmark::State& state) {
  const std::string bytes = resultSetBytes();
  DropSink drop;
  for (auto _ : state) {
    BufferSource in(bytes);
    readResultSet(in, drop, 30, 30);
    benchmark::DoNotOptimize(in.position());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_ResultSet_Unscramble(benchmark::State& state) {
  // A mutable copy, because scrambleIn rewrites the buffer in place; each iteration scrambles the
  // previous iteration's output again.
  std::string bytes = resultSetBytes();
  // Any fixed key will do here; only the cost of the pass is measured.
  const std::string key =
      "seed"
      "\x11\x22\x33\x44\x55\x66";
  for (auto _ : state) {
    // A fresh state in each iteration starts every pass from the beginning of the stream.
    ScrambleState s;
    scrambleIn(key, s, bytes.data(), bytes.size());
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

}  // namespace

BENCHMARK(BM_CheckBatch_Memcpy);
BENCHMARK(BM_CheckBatch_Encode);
BENCHMARK(BM_CheckBatch_Decode);
BENCHMARK(BM_ResultSet_Memcpy);
BENCHMARK(BM_ResultSet_ReadDrop);
BENCHMARK(BM_ResultSet_Unscramble);

BENCHMARK_MAIN();
