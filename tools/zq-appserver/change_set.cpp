/*
 * Turns the flat parameter list of a change set into typed blocks, using a cursor that checks the
 * type and range of each value as it consumes it. parseChangeSet reads a kind number and hands off
 * to the matching block reader, which pulls its fields in a fixed order. This repeats until the
 * list is used up. Every error goes through Reader::fail, so the message names the position where
 * the layout broke.
 */
#include "tools/zq-appserver/change_set.h"

#include <limits>

#include "common/error.h"

namespace zq::appserver {

using protocol::Value;

// Gives 0 both for a record with no columns and for a null key value.
std::int64_t ChangeRecord::key() const {
  return columns.empty() || columns[0].value.isNull() ? 0 : columns[0].value.toInt64();
}

namespace {

constexpr std::int64_t kRecordsBlock = 1;
constexpr std::int64_t kDeletedBlock = 2;
// Nothing the client builds comes near these; they only stop a hostile count
// from reserving memory.
constexpr std::int64_t kMaxCount = 16777215;

// Holds a reference to the parameter list, which must outlive it. pos_ has already moved past a
// value by the time its check fails, so the number in the message counts parameters from 1 up to
// the offending one.
class Reader {
 public:
  explicit Reader(const std::vector<Value>& p) : p_(p) {}
  bool atEnd() const { return pos_ >= p_.size(); }
  const Value& next(const char* what) {
    if (atEnd()) fail(std::string("missing ") + what);
    return p_[pos_++];
  }
  // A null value becomes an empty string; any other value goes through toString whatever its type.
  std::string text(const char* what) {
    const Value& v = next(what);
    return v.isNull() ? std::string() : v.toString();
  }
  std::int64_t integer(const char* what) {
    const Value& v = next(what);
    if (!v.isIntegral()) fail(std::string(what) + " is not an integer");
    return v.toInt64();
  }
  // Indexes and SQL types are 32-bit; a wider number is refused, not cut.
  std::int32_t int32(const char* what) {
    const std::int64_t n = integer(what);
    if (n < std::numeric_limits<std::int32_t>::min() ||
        n > std::numeric_limits<std::int32_t>::max())
      fail(std::string(what) + " " + std::to_string(n) + " out of range");
    return static_cast<std::int32_t>(n);
  }
  // Each counted item takes at least one parameter, so a count larger than the parameters left
  // cannot be valid. With 10 parameters left, a count of 11 fails before anything is reserved.
  // pos_ never exceeds the size, so the subtraction cannot wrap.
  std::int64_t count(const char* what) {
    const std::int64_t n = integer(what);
    if (n < 0 || n > kMaxCount || static_cast<std::size_t>(n) > p_.size() - pos_)
      fail(std::string("bad ") + what + " " + std::to_string(n));
    return n;
  }
  [[noreturn]] void fail(const std::string& why) const {
    throw Error("Malformed change set (parameter " + std::to_string(pos_) + ": " + why + ").");
  }

 private:
  const std::vector<Value>& p_;
  std::size_t pos_ = 0;
};

// The order is index, six strings, record count, then for each record a column count followed by
// four parameters per column: name, type, value and old value.
TableBlock readTableBlock(Reader& r) {
  TableBlock b;
  b.index = r.int32("table index");
  if (b.index < 0) r.fail("negative table index");
  b.table = r.text("table name");
  b.masterTable = r.text("master table name");
  b.linkFields = r.text("detail-link fields");
  b.extra1 = r.text("block string");
  b.extra2 = r.text("block string");
  b.selfReferencedField = r.text("self-referenced field");
  const std::int64_t records = r.count("record count");
  b.records.reserve(static_cast<std::size_t>(records));
  for (std::int64_t i = 0; i < records; ++i) {
    ChangeRecord rec;
    const std::int64_t columns = r.count("column count");
    // At least one column is required because column 0 serves as the record key.
    if (columns < 1) r.fail("record without a key column");
    rec.columns.reserve(static_cast<std::size_t>(columns));
    for (std::int64_t c = 0; c < columns; ++c) {
      ChangeColumn col;
      col.name = r.text("column name");
      if (col.name.empty()) r.fail("empty column name");
      col.sqlType = r.int32("column type");
      col.value = r.next("column value");
      col.oldValue = r.next("old column value");
      rec.columns.push_back(std::move(col));
    }
    b.records.push_back(std::move(rec));
  }
  return b;
}

// The order is table, key field, key type, count, then the keys as raw values whose types are not
// checked against keySqlType.
DeletedBlock readDeletedBlock(Reader& r) {
  DeletedBlock b;
  b.table = r.text("table name");
  b.keyField = r.text("key field");
  if (b.keyField.empty()) r.fail("empty key field");
  b.keySqlType = r.int32("key type");
  const std::int64_t n = r.count("deleted count");
  for (std::int64_t i = 0; i < n; ++i) b.keys.push_back(r.next("deleted key"));
  return b;
}

}  // namespace

// An empty list gives no blocks. A block cut short at the end fails with a "missing ..." message
// from Reader::next.
std::vector<ChangeBlock> parseChangeSet(const std::vector<Value>& params) {
  std::vector<ChangeBlock> blocks;
  Reader r(params);
  while (!r.atEnd()) {
    const std::int64_t kind = r.integer("block kind");
    if (kind == kRecordsBlock)
      blocks.emplace_back(readTableBlock(r));
    else if (kind == kDeletedBlock)
      blocks.emplace_back(readDeletedBlock(r));
    else
      r.fail("unknown block kind " + std::to_string(kind));
  }
  return blocks;
}

}  // namespace zq::appserver
