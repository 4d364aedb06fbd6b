#pragma once
// The change set of request 8 as the client lays it out: a flat list of values
// made of table blocks (kind 1) and deleted blocks (kind 2). Parsing is pure;
// Database::applyChangeSet carries it out.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "protocol/value.h"

namespace zq::appserver {

struct ChangeColumn {
  std::string name;
  std::int32_t sqlType = 0;
  protocol::Value value;
  protocol::Value oldValue;
};

// One record; columns[0] is the key column.
struct ChangeRecord {
  std::vector<ChangeColumn> columns;
  std::int64_t key() const;
};

struct TableBlock {
  std::int32_t index = 0;  // 0 top table, j its j-th detail, k*100+j deeper
  std::string table;
  std::string masterTable;
  std::string linkFields;  // detail-link field names
  std::string extra1, extra2;
  std::string selfReferencedField;
  std::vector<ChangeRecord> records;
};

struct DeletedBlock {
  std::string table;
  std::string keyField;
  std::int32_t keySqlType = 0;
  std::vector<protocol::Value> keys;
};

using ChangeBlock = std::variant<TableBlock, DeletedBlock>;

// Raises zq::Error "Malformed change set (...)" naming the parameter where
// the layout broke.
std::vector<ChangeBlock> parseChangeSet(const std::vector<protocol::Value>& params);

// The table index of the master of a detail block (0 for first-level details).
inline std::int32_t masterIndexOf(std::int32_t index) { return index < 100 ? 0 : index / 100; }

}  // namespace zq::appserver
