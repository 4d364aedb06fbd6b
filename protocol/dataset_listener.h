#pragma once
// TDatasetListener: the change tracker of a server-backed table. It watches
// edits, inserts and deletes between two exchanges with the server, hands
// out temporary keys (-1, -2, ...) to new records, writes the change set of
// a master table and its details into one request 8 (getPostArray), and puts
// the server's keys in place of the temporary ones (updateNegativeID).

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "dataset/mem_table.h"
#include "protocol/batch.h"

namespace zq::protocol {

class TJTable;

// The values of one record, one per field in field order.
class TDLRecord {
 public:
  std::vector<dataset::Variant> values;
  bool empty() const { return values.empty(); }
};

class TDatasetListener {
 public:
  explicit TDatasetListener(TJTable& table) : table_(table) {}

  TJTable& table() const { return table_; }
  bool enabled() const { return enabled_; }
  void setEnabled(bool on) { enabled_ = on; }
  bool modified() const { return modified_; }
  std::int32_t insertCounter() const { return insertCounter_; }
  // Key texts in recorded order.
  std::vector<std::string> editedKeys() const;
  std::vector<std::string> deletedKeys() const;
  const TDLRecord* deletedRecord(const std::string& keyText) const;

  // Hooks called by the table's events.
  void afterEdit(dataset::MemTable& table);
  void beforePost(dataset::MemTable& table);
  void afterInsert(dataset::MemTable& table);
  void beforeInsert(dataset::MemTable& table);
  void beforeDelete(dataset::MemTable& table);
  void afterDelete(dataset::MemTable& table);
  void beforeCancel(dataset::MemTable& table);

  void getPostArray(TRequest& request);
  void updateNegativeID(TRequest& request, std::int32_t tableIndex);
  void clearChanges();
  TDatasetListener* masterListener() const;

 private:
  using Entries = std::vector<std::pair<std::string, TDLRecord>>;

  void checkTable(const dataset::MemTable& table) const;
  bool isDetail() const { return masterListener() != nullptr; }
  std::int64_t currentKey() const;
  TDLRecord captureRecord() const;
  void emptyDetails();
  void postDeletedRecords(TRequest& request);
  void postEditedRecords(TRequest& request, std::int32_t index);
  void postInsertedRecords(TRequest& request, std::int32_t index);
  // The block head up to the record count; then each record.
  void writeBlockHead(TRequest& request, const Value& index, const Value& count,
                      const std::string& masterName);
  std::string masterTableName() const;
  void writeRecord(TRequest& request, const TDLRecord* old);
  static Entries::iterator find(Entries& list, const std::string& key);

  TJTable& table_;
  std::int32_t insertCounter_ = 0;
  TDLRecord fTempEditedRecord;
  std::int64_t tempEditedKey_ = 0;
  TDLRecord deletedBuffer_;
  Entries deleted_;
  Entries edited_;
  bool modified_ = false;
  bool enabled_ = true;
  std::string extra1_;
  std::string extra2_;
};

}  // namespace zq::protocol
