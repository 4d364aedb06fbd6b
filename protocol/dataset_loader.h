#pragma once
// Loads a result set into an in-memory table: the table's events and its
// master link are set aside while the rows go in, the fields are made anew
// from the column descriptions, and the cursor goes back to the record it
// was on (by key) or to the first one.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dataset/mem_table.h"
#include "protocol/result_set.h"

namespace zq::protocol {

class DatasetLoader : public ResultSetSink {
 public:
  explicit DatasetLoader(dataset::MemTable& table) : table_(table) {}

  void beginLoad() override;
  void addField(std::size_t index, const FieldDescriptor& field) override;
  void openForRows() override;
  void beginRow() override { table_.beginLoadRecord(); }
  void setValue(std::size_t field, Value&& value) override;
  bool takesCells() const override { return true; }
  void setRows(const Cell* cells, std::size_t rows, std::size_t count) override;
  void endRow() override { table_.endLoadRecord(); }
  void rowsEnded() override;
  void endLoad() override;
  void loadFailed() override;
  bool isOpen() const override { return table_.active(); }
  void afterOpen() override;
  void close() override { table_.close(); }

 protected:
  // The field that finds the current record again after the load.
  virtual std::string keyFieldName() const { return "id"; }
  virtual void setTracking(bool) {}

 private:
  using Event = dataset::MemTable::Event;
  void restore();

  dataset::MemTable& table_;
  bool loading_ = false;
  std::string key_;
  bool hadKey_ = false;
  std::vector<Event> events_;
  dataset::MemTable* master_ = nullptr;
  std::vector<std::function<void(dataset::Field&)>> fieldHandlers_;
  void setCell(std::size_t field, const Cell& cell);
  // How each field takes the cell a server sends for it.
  enum class Fast : unsigned char { Int16, Int32, Int64, Real, Bool, Bytes };
  struct Column {
    dataset::Storage storage;
    std::int64_t lo, hi;
    Fast fast;
  };
  std::vector<Column> columns_;
};

// Makes a field of the type that the SQL type maps to, as a result set or a
// query description gives it (name, SQL type, size).
dataset::Field& addDescribedField(dataset::MemTable& table, const std::string& name,
                                  std::int32_t sqlType, std::int32_t size);

}  // namespace zq::protocol
