// Loading a result set of 100,000 rows x 8 columns into an in-memory table,
// beside reading and dropping the same bytes in the same run. The memory
// counters compare what the table's records hold with the result set's size
// on the wire.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "dataset/mem_table.h"
#include "protocol/byte_io.h"
#include "protocol/dataset_loader.h"
#include "protocol/result_set.h"

using namespace zq::protocol;

namespace {

constexpr int kRows = 100000;

// Deterministic rows computed from row_ alone, so every pass over the source yields the same
// bytes; fieldValue's case order must match fields().
class Rows final : public ResultSetSource {
 public:
  std::vector<FieldDef> fields() const override {
    return {{"id", FieldType::Integer, 0, 0},   {"customer", FieldType::String, 60, 0},
            {"amount", FieldType::Float, 0, 2}, {"created", FieldType::DateTime, 0, 0},
            {"paid", FieldType::Boolean, 0, 0}, {"fn", FieldType::Largeint, 0, 0},
            {"qty", FieldType::Smallint, 0, 0}, {"note", FieldType::String, 20, 0}};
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
        // Each row adds 1/1440 to the date value, so 1440 rows advance it by exactly 1.0.
        return Value::date(46000.0 + row_ / 1440.0);
      case 4:
        return Value(row_ % 2 == 0);
      case 5:
        return Value(std::int64_t{9960440300000000} + row_);
      case 6:
        return Value::smallInt(static_cast<std::int16_t>(row_ % 100));
      default:
        // The note column is null on every third row, starting with row 0, and "ok" otherwise.
        return row_ % 3 == 0 ? Value::null() : Value("ok");
    }
  }
  void next() override { ++row_; }
  void close() override {}

 private:
  int row_ = 0;
};

const std::string& resultSetBytes() {
  // Encoded once, on first use, and shared by both benchmarks, so writing the result set is never
  // part of the timing.
  static const std::string bytes = [] {
    StringSink out;
    Rows rows;
    writeResultSet(out, rows);
    return out.data;
  }();
  return bytes;
}

void BM_ResultSet100k_ReadDrop(benchmark::State& state) {
  const std::string& bytes = resultSetBytes();
  DropSink drop;
  for (auto _ : state) {
    BufferSource in(bytes);
    readResultSet(in, drop, 30, 30);
    benchmark::DoNotOptimize(in.position());
  }
  // Both benchmarks count the same wire bytes per iteration, so their throughput figures compare
  // directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_ResultSet100k_LoadIntoTable(benchmark::State& state) {
  const std::string& bytes = resultSetBytes();
  // The table and loader are built once outside the loop, and every iteration loads into the same
  // table.
  zq::dataset::MemTable table;
  DatasetLoader loader(table);
  for (auto _ : state) {
    BufferSource in(bytes);
    loadResultSet(in, loader, 30, 30);
    benchmark::DoNotOptimize(table.recordCount());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.counters["rows"] = static_cast<double>(table.recordCount());
  state.counters["wire_bytes"] = static_cast<double>(bytes.size());
  state.counters["table_bytes"] = static_cast<double>(table.recordBytes());
  // Table bytes per wire byte: a table holding 6 MB of records for a 3 MB result set gives 2.0.
  state.counters["memory_ratio"] =
      static_cast<double>(table.recordBytes()) / static_cast<double>(bytes.size());
}

}  // namespace

BENCHMARK(BM_ResultSet100k_ReadDrop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResultSet100k_LoadIntoTable)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
