#pragma once
// Result sets on the wire: the field count, four values per field, then rows
// behind markers (0 row, 1 end, 2 failure). The reader drives a sink once per
// field, row and value, so a dataset loader plugs in where the drop sink is;
// the writer reads rows from a source.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/byte_io.h"
#include "protocol/field_types.h"
#include "protocol/value.h"

namespace zq::protocol {

inline constexpr std::int32_t kMaxFieldSize = 8191;

// One column as the wire describes it (the name already defaulted).
struct FieldDescriptor {
  std::string name;
  std::int32_t sqlType = 0;
  std::int32_t size = 0;
  std::int32_t precision = 0;
};

// One cell as it lies in the message, for sinks that take cells without a
// Value being built for each (the view points into the message).
struct Cell {
  enum class Kind : unsigned char { Null, Int, Real, Date, WireDate, Bool, Bytes };
  Kind kind = Kind::Null;
  // Int; Bool as 0 or 1; WireDate as the wire's milliseconds since 1970
  // (wireMillisToDate makes them a Date's days)
  std::int64_t integer = 0;
  double real = 0;         // Real; Date as days since 1899-12-30
  std::string_view bytes;  // Bytes
};

// Receives one result set while it is read. Calls come in this order:
// beginLoad, addField per column, openForRows, then per row beginRow,
// setValue per column, endRow (a sink that takes cells gets setRows per run
// of rows instead); rowsEnded (also when reading the rows failed); endLoad only after
// a complete result set, loadFailed in its place when anything after
// beginLoad failed.
class ResultSetSink {
 public:
  virtual ~ResultSetSink() = default;
  virtual void beginLoad() = 0;
  virtual void addField(std::size_t index, const FieldDescriptor& field) = 0;
  virtual void openForRows() = 0;
  virtual void beginRow() = 0;
  virtual void setValue(std::size_t field, Value&& value) = 0;
  virtual void endRow() = 0;
  virtual void rowsEnded() = 0;
  virtual void endLoad() = 0;
  virtual void loadFailed() {}

  // Used by the batch layer around a whole reply.
  virtual bool isOpen() const = 0;
  virtual void afterOpen() = 0;
  virtual void close() = 0;
  // A sink that keeps nothing lets the reader skip cells without building them.
  virtual bool keepsValues() const { return true; }
  // A sink that takes cells gets setRows in place of beginRow, setValue and
  // endRow: one call per run of rows, the cells row by row, each row's in
  // field order (rows x count cells). The bytes of the cells are valid only
  // during the call.
  virtual bool takesCells() const { return false; }
  virtual void setRows(const Cell* cells, std::size_t rows, std::size_t count);
};

inline void ResultSetSink::setRows(const Cell*, std::size_t, std::size_t) {}

// Reads and forgets; what a reply's unclaimed result sets go to.
class DropSink final : public ResultSetSink {
 public:
  void beginLoad() override {}
  void addField(std::size_t, const FieldDescriptor&) override {}
  void openForRows() override {}
  void beginRow() override {}
  void setValue(std::size_t, Value&&) override {}
  void endRow() override {}
  void rowsEnded() override {}
  void endLoad() override {}
  bool isOpen() const override { return false; }
  void afterOpen() override {}
  void close() override {}
  bool keepsValues() const override { return false; }
};

// Reads one result set. The first row marker is awaited with firstRowTimeout,
// everything else with timeout. A failure reported by the server (count -1 or
// marker 2) is raised with the server's text unchanged; a field size above
// 8191 raises "Field size (N) is too big ...".
void readResultSet(ByteSource& in, ResultSetSink& sink, int firstRowTimeout, int timeout);
// readResultSet, or for a sink that takes cells the reader that hands them
// over in place (what recvDataset and replies use).
void loadResultSet(ByteSource& in, ResultSetSink& sink, int firstRowTimeout, int timeout);

// A column of a dataset to be written.
struct FieldDef {
  std::string name;
  FieldType type = FieldType::Unknown;
  std::int32_t size = 0;
  std::int32_t precision = 0;
};

class ResultSetSource {
 public:
  virtual ~ResultSetSource() = default;
  virtual std::vector<FieldDef> fields() const = 0;
  virtual void first() = 0;
  virtual bool eof() const = 0;
  virtual Value fieldValue(std::size_t field) const = 0;
  virtual void next() = 0;
  virtual void close() = 0;
};

// Writes the source as a result set (it is not closed here).
void writeResultSet(ByteSink& out, ResultSetSource& source);
// The server's form of a result set that could not be produced.
void writeFailedResultSet(ByteSink& out, const std::string& message);

// A small in-memory table: loads a result set as a sink, writes one as a
// source. Used by the tests and the server emulator.
class MemoryResultSet final : public ResultSetSink, public ResultSetSource {
 public:
  MemoryResultSet() = default;
  MemoryResultSet(std::vector<FieldDef> fields, std::vector<std::vector<Value>> rows)
      : fields_(std::move(fields)), rows_(std::move(rows)) {}

  const std::vector<FieldDef>& fieldDefs() const { return fields_; }
  const std::vector<std::vector<Value>>& rows() const { return rows_; }
  int afterOpenCalls() const { return afterOpenCalls_; }
  bool loaded() const { return loaded_; }

  void beginLoad() override;
  void addField(std::size_t index, const FieldDescriptor& field) override;
  void openForRows() override { open_ = true; }
  void beginRow() override { rows_.emplace_back(fields_.size()); }
  void setValue(std::size_t field, Value&& value) override {
    rows_.back()[field] = std::move(value);
  }
  void endRow() override {}
  void rowsEnded() override {}
  void endLoad() override { loaded_ = true; }
  bool isOpen() const override { return open_; }
  void afterOpen() override { ++afterOpenCalls_; }
  void close() override { open_ = false; }

  std::vector<FieldDef> fields() const override { return fields_; }
  void first() override { cursor_ = 0; }
  bool eof() const override { return cursor_ >= rows_.size(); }
  Value fieldValue(std::size_t field) const override { return rows_[cursor_][field]; }
  void next() override { ++cursor_; }

 private:
  std::vector<FieldDef> fields_;
  std::vector<std::vector<Value>> rows_;
  std::size_t cursor_ = 0;
  bool open_ = false;
  bool loaded_ = false;
  int afterOpenCalls_ = 0;
};

}  // namespace zq::protocol
