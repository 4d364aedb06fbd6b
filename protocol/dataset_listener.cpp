/*
 * Keeps the change set of one server-backed table between exchanges with the server; positive keys
 * mean server records and negative keys mean new ones. The table's hooks feed it: an edit
 * snapshots the values before the change, an insert takes the next negative key, and a delete
 * lists the record's old values. getPostArray, called on the top master, walks master and details
 * recursively and writes deletions, the master's record, and then edited and inserted detail
 * records into one request, numbering blocks by their path. updateNegativeID reads the server's
 * real keys back in the same numbering.
 */
#include "protocol/dataset_listener.h"

#include <algorithm>

#include "common/error.h"
#include "protocol/dataset_values.h"
#include "protocol/jtable.h"
#include "protocol/messages.h"

namespace zq::protocol {

namespace {

using dataset::DatasetState;
using dataset::MemTable;
using dataset::Variant;

// Block numbers take two decimal digits per level (index * 100 + j + 1), so a table may have at
// most 99 details.
constexpr std::size_t kMaxDetails = 99;

bool editing(const MemTable& t) {
  return t.state() == DatasetState::Edit || t.state() == DatasetState::Insert;
}

// Every record of a table within reach: controls disabled, filter off,
// master link off, all put back when it ends.
class AllRecords {
 public:
  // Saves the filter flag and the master link before changing them. If switching them off fails,
  // the destructor will not run, so the constructor puts them back itself.
  explicit AllRecords(MemTable& t) : t_(t), filtered_(t.filtered()), master_(t.masterSource()) {
    t_.disableControls();
    try {
      t_.setFiltered(false);
      t_.setMasterSource(nullptr);
    } catch (...) {
      putBack();
      throw;
    }
  }
  ~AllRecords() { putBack(); }

 private:
  // Controls are enabled again even when restoring the link or the filter fails.
  void putBack() {
    try {
      t_.setMasterSource(master_);
      t_.setFiltered(filtered_);
    } catch (const Error&) {
      // the link and filter were valid before; nothing better to do here
    }
    t_.enableControls();
  }
  MemTable& t_;
  bool filtered_;
  MemTable* master_;
};

// Null when the table is closed or empty or has no key field, which makes returnTo do nothing.
Variant keyValue(const TJTable& t) {
  if (!t.active() || t.isEmpty()) return Variant();
  const dataset::Field* f = t.findField(t.KeyField());
  return f ? f->value() : Variant();
}

void returnTo(TJTable& t, const Variant& key) {
  if (key.isNull()) return;
  try {
    t.locate(t.KeyField(), key);
  } catch (const Error&) {
    // the record went; the cursor stays where the table put it
  }
}

// Runs body with every record within reach and comes back to the current
// record afterwards, also when body fails.
template <class Body>
void withAllRecords(TJTable& t, Body body) {
  // The key is read before the filter and link are switched off. AllRecords lives inside the try
  // block, so it has already restored them when returnTo searches, on either path.
  const Variant key = keyValue(t);
  try {
    AllRecords all(t);
    body();
  } catch (...) {
    returnTo(t, key);
    throw;
  }
  returnTo(t, key);
}

// Floats and dates are truncated and strings parsed, so 12.9 gives 12 and "abc" gives 0. Other
// kinds also give 0, which is never a positive server key.
std::int64_t keyOf(const Variant& v) {
  switch (v.kind()) {
    case Variant::Kind::Integer:
      return v.intValue();
    case Variant::Kind::Float:
    case Variant::Kind::DateTime:
      return static_cast<std::int64_t>(v.realValue());
    case Variant::Kind::String:
      try {
        return std::stoll(v.str());
      } catch (...) {
        return 0;
      }
    default:
      return 0;
  }
}

}  // namespace

TDatasetListener* TDatasetListener::masterListener() const {
  // Only a master that is itself a TJTable has a listener. Any other master makes this table count
  // as not a detail.
  auto* master = dynamic_cast<TJTable*>(table_.masterSource());
  return master ? &master->listener() : nullptr;
}

void TDatasetListener::checkTable(const MemTable& table) const {
  if (&table != &table_) throw Error(std::string(msg::kAnotherDataset));
}

std::int64_t TDatasetListener::currentKey() const {
  const dataset::Field* f = table_.findField(table_.KeyField());
  if (!f) return 0;
  try {
    return keyOf(f->value());
  } catch (const Error&) {
    return 0;
  }
}

TDLRecord TDatasetListener::captureRecord() const {
  TDLRecord r;
  // One value per field in field order, so snapshots are later indexed by Field::index().
  for (std::size_t i = 0; i < table_.fieldCount(); ++i) r.values.push_back(table_.field(i).value());
  return r;
}

TDatasetListener::Entries::iterator TDatasetListener::find(Entries& list, const std::string& key) {
  return std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.first == key; });
}

std::vector<std::string> TDatasetListener::editedKeys() const {
  std::vector<std::string> out;
  for (const auto& e : edited_) out.push_back(e.first);
  return out;
}

std::vector<std::string> TDatasetListener::deletedKeys() const {
  std::vector<std::string> out;
  for (const auto& e : deleted_) out.push_back(e.first);
  return out;
}

const TDLRecord* TDatasetListener::deletedRecord(const std::string& keyText) const {
  for (const auto& e : deleted_)
    if (e.first == keyText) return &e.second;
  return nullptr;
}

// --- hooks

void TDatasetListener::afterEdit(MemTable& table) {
  checkTable(table);
  if (!enabled_) return;
  const std::int64_t key = currentKey();
  // Records without a positive key, such as new ones, are not snapshot; postInsertedRecords sends
  // them whole.
  if (key <= 0) return;
  // A second edit of the same record keeps the first snapshot, so the old values stay those from
  // before the first change.
  if (!fTempEditedRecord.empty() && tempEditedKey_ == key) return;
  fTempEditedRecord = captureRecord();
  tempEditedKey_ = key;
  modified_ = true;
}

void TDatasetListener::beforePost(MemTable& table) {
  checkTable(table);
  // Only details move snapshots into the edited list. A master's snapshot stays in
  // fTempEditedRecord, and getPostArray sends it as the old values of block 0.
  if (!enabled_ || !isDetail()) return;
  const std::int64_t key = currentKey();
  const std::string keyText = std::to_string(key);
  // A key already in the edited list keeps its earlier entry and its older values.
  if (key <= 0 || find(edited_, keyText) != edited_.end()) return;
  if (fTempEditedRecord.empty())
    throw Error(std::string(msg::kTempEditedNotInitialized) + "\r" +
                "tb.fieldByName(fTb.fKeyField) = " + keyText);
  // The slot is emptied after the move, so the next edit of another record takes a fresh snapshot.
  edited_.emplace_back(keyText, std::move(fTempEditedRecord));
  fTempEditedRecord = TDLRecord{};
  modified_ = true;
}

void TDatasetListener::afterInsert(MemTable& table) {
  checkTable(table);
  if (!enabled_) return;
  // The first new record gets -1 and the second -2, until clearChanges resets the counter.
  ++insertCounter_;
  table_.fieldByName(table_.KeyField()).setAsInteger(-insertCounter_);
  modified_ = true;
  TDatasetListener* master = masterListener();
  if (master && !table_.detailFields().empty()) {
    TJTable& m = master->table();
    // The link field takes the master's current key, possibly a negative one that updateNegativeID
    // later replaces.
    table_.fieldByName(table_.detailFields()).setValue(m.fieldByName(m.KeyField()).value());
  }
}

void TDatasetListener::beforeInsert(MemTable& table) {
  checkTable(table);
  if (!enabled_) return;
  TDatasetListener* master = masterListener();
  if (!master || table_.detailFields().empty()) return;
  TJTable& m = master->table();
  // An empty master in browse state gets a record appended, so the new detail row has a master key
  // to copy in afterInsert.
  if (m.isEmpty() && m.state() == DatasetState::Browse) m.append();
}

void TDatasetListener::emptyDetails() {
  for (MemTable* d : table_.detailDatasets()) {
    if (!d->active()) continue;
    d->last();
    while (!d->isEmpty()) {
      d->last();
      d->remove();
    }
  }
}

void TDatasetListener::beforeDelete(MemTable& table) {
  checkTable(table);
  if (!enabled_) return;
  // The values are taken now because afterDelete no longer has the record; it reads the key from
  // this buffer by field index.
  deletedBuffer_ = captureRecord();
  if (isDetail()) emptyDetails();
}

void TDatasetListener::afterDelete(MemTable& table) {
  checkTable(table);
  if (!enabled_ || !isDetail() || deletedBuffer_.empty()) return;
  const dataset::Field* keyField = table_.findField(table_.KeyField());
  if (!keyField) return;
  const Variant keyValue = deletedBuffer_.values[keyField->index()];
  const std::int64_t key = keyOf(keyValue);
  // Only records with positive keys are listed as deleted; a deleted new record just vanishes.
  if (key > 0) {
    modified_ = true;
    const std::string keyText = std::to_string(key);
    auto edited = find(edited_, keyText);
    // A record edited before it was deleted is listed with its edit snapshot, the values from
    // before the edit, instead of the values at deletion.
    if (edited != edited_.end()) {
      deleted_.push_back(std::move(*edited));
      edited_.erase(edited);
    } else {
      deleted_.emplace_back(keyText, std::move(deletedBuffer_));
      deletedBuffer_ = TDLRecord{};
    }
  }
  if (table_.SelfReferencedField().empty() || keyValue.isNull()) return;
  // Children of the deleted record go too; each deletion comes back here,
  // so whole sub-trees go.
  const bool filtered = table_.filtered();
  // With filtering off, children hidden by the filter are found too. The filter and the controls
  // come back on both paths.
  table_.disableControls();
  try {
    table_.setFiltered(false);
    while (table_.locate(table_.SelfReferencedField(), keyValue)) table_.remove();
  } catch (...) {
    table_.setFiltered(filtered);
    table_.enableControls();
    throw;
  }
  table_.setFiltered(filtered);
  table_.enableControls();
}

void TDatasetListener::beforeCancel(MemTable& table) {
  checkTable(table);
  if (!enabled_) return;
  // Cancelling a record without a positive key, such as a new one, also removes the rows of the
  // detail tables.
  if (currentKey() <= 0) emptyDetails();
}

// --- change set

std::string TDatasetListener::masterTableName() const {
  auto* master = dynamic_cast<TJTable*>(table_.masterSource());
  return master ? master->TableName() : std::string();
}

void TDatasetListener::writeBlockHead(TRequest& r, const Value& index, const Value& count,
                                      const std::string& masterName) {
  // Tag 1 starts a record block; postDeletedRecords starts its block with 2.
  r.addParam(Value::byte(1));
  r.addParam(index);
  r.addParam(Value(table_.TableName()));
  r.addParam(Value(masterName));
  r.addParam(Value(table_.detailFields()));
  r.addParam(Value(extra1_));
  r.addParam(Value(extra2_));
  r.addParam(Value(table_.SelfReferencedField()));
  r.addParam(count);
}

void TDatasetListener::writeRecord(TRequest& r, const TDLRecord* old) {
  const std::vector<std::string>& posted = table_.PostedFields();
  const dataset::Field& key = table_.fieldByName(table_.KeyField());
  std::vector<const dataset::Field*> fields;
  for (const std::string& name : posted) fields.push_back(&table_.fieldByName(name));
  // The count includes the key field, which goes first and is written twice, in both the new-value
  // and the old-value place.
  r.addParam(Value(static_cast<std::int32_t>(posted.size() + 1)));
  r.addParam(Value(table_.KeyField()));
  r.addParam(Value(fieldTypeToJavaType(key.type())));
  r.addParam(fieldValue(key));
  r.addParam(fieldValue(key));
  for (std::size_t i = 0; i < posted.size(); ++i) {
    const dataset::Field& f = *fields[i];
    r.addParam(Value(posted[i]));
    r.addParam(Value(fieldTypeToJavaType(f.type())));
    r.addParam(fieldValue(f));
    // Old values come from the snapshot by field index. Inserted records, and fields beyond the
    // snapshot, send Null.
    if (old && f.index() < old->values.size()) {
      r.addParam(asFieldValue(old->values[f.index()], f.type()));
    } else {
      r.addParam(Value::null());
    }
  }
}

void TDatasetListener::getPostArray(TRequest& r) {
  // A table without a name sends nothing. One without a key field, or one that is a detail,
  // raises, so this must be called on the top master.
  if (table_.TableName().empty()) return;
  if (table_.KeyField().empty()) throw Error(std::string(msg::kNoKeyField));
  if (isDetail()) throw Error(std::string(msg::kAttachedListener));
  // Details being edited go in with what they show now.
  std::vector<MemTable*> pending = table_.detailDatasets();
  while (!pending.empty()) {
    MemTable* d = pending.back();
    pending.pop_back();
    if (editing(*d)) d->post();
    if (dynamic_cast<TJTable*>(d)) {
      const auto more = d->detailDatasets();
      pending.insert(pending.end(), more.begin(), more.end());
    }
  }
  // Deletions go first, and within them details come before their masters.
  postDeletedRecords(r);
  // A browsing master with records is put into edit state, so its current record is always written
  // as block 0 with count 1.
  if (table_.state() == DatasetState::Browse && !table_.isEmpty()) table_.edit();
  if (editing(table_)) {
    writeBlockHead(r, Value::byte(0), Value::byte(1), masterTableName());
    // Old values are sent only for a server record with a snapshot; otherwise they are Null.
    const bool known = currentKey() > 0 && !fTempEditedRecord.empty();
    writeRecord(r, known ? &fTempEditedRecord : nullptr);
  }
  const std::vector<MemTable*> details = table_.detailDatasets();
  // Edited records of all details are written before the inserted records of any detail. Top-level
  // details are numbered 1, 2 and so on by position.
  for (std::size_t j = 0; j < details.size(); ++j)
    if (auto* d = dynamic_cast<TJTable*>(details[j]))
      d->listener().postEditedRecords(r, static_cast<std::int32_t>(j + 1));
  for (std::size_t j = 0; j < details.size(); ++j)
    if (auto* d = dynamic_cast<TJTable*>(details[j]))
      d->listener().postInsertedRecords(r, static_cast<std::int32_t>(j + 1));
}

void TDatasetListener::postDeletedRecords(TRequest& r) {
  if (table_.TableName().empty()) return;
  const std::vector<MemTable*> details = table_.detailDatasets();
  // Details are visited in reverse order and before this table's own block, so a detail's
  // deletions precede those of its master.
  for (auto it = details.rbegin(); it != details.rend(); ++it)
    if (auto* d = dynamic_cast<TJTable*>(*it)) d->listener().postDeletedRecords(r);
  if (deleted_.empty()) return;
  const dataset::Field& key = table_.fieldByName(table_.KeyField());
  r.addParam(Value::byte(2));
  r.addParam(Value(table_.TableName()));
  r.addParam(Value(table_.KeyField()));
  r.addParam(Value(fieldTypeToJavaType(key.type())));
  r.addParam(Value(static_cast<std::int32_t>(deleted_.size())));
  for (const auto& [keyText, record] : deleted_)
    r.addParam(asFieldValue(record.values.at(key.index()), key.type()));
}

void TDatasetListener::postEditedRecords(TRequest& r, std::int32_t index) {
  if (table_.TableName().empty()) return;
  if (!edited_.empty()) {
    const std::string masterName = masterTableName();  // the link is off while writing
    withAllRecords(table_, [&] {
      writeBlockHead(r, Value(index), Value(static_cast<std::int32_t>(edited_.size())), masterName);
      for (const auto& [keyText, record] : edited_) {
        if (!table_.locate(table_.KeyField(), Variant(keyText)))
          throw Error(std::string(msg::kCannotLocateEdited));
        writeRecord(r, &record);
      }
    });
  }
  // Details are visited even when this table has no edits. The second detail of block 1 becomes 1
  // * 100 + 2 = 102.
  const std::vector<MemTable*> details = table_.detailDatasets();
  if (details.size() > kMaxDetails) throw Error(std::string(msg::kTooManyDetails));
  for (std::size_t j = 0; j < details.size(); ++j)
    if (auto* d = dynamic_cast<TJTable*>(details[j]))
      d->listener().postEditedRecords(r, index * 100 + static_cast<std::int32_t>(j + 1));
}

void TDatasetListener::postInsertedRecords(TRequest& r, std::int32_t index) {
  if (table_.TableName().empty()) return;
  const std::string masterName = masterTableName();  // the link is off while writing
  withAllRecords(table_, [&] {
    std::vector<std::int64_t> keys;
    for (table_.first(); !table_.eof(); table_.next()) {
      const std::int64_t key = currentKey();
      if (key < 0) keys.push_back(key);
    }
    // Leaves only the lambda, so the details are still visited below.
    if (keys.empty()) return;
    // Descending order puts -1, -2, -3 in that order, the order in which the records were
    // inserted.
    std::sort(keys.begin(), keys.end(), std::greater<>());
    writeBlockHead(r, Value(index), Value(static_cast<std::int32_t>(keys.size())), masterName);
    for (std::int64_t key : keys) {
      if (!table_.locate(table_.KeyField(), Variant(key)))
        throw Error(std::string(msg::kCannotLocateInserted));
      writeRecord(r, nullptr);
    }
  });
  const std::vector<MemTable*> details = table_.detailDatasets();
  if (details.size() > kMaxDetails) throw Error(std::string(msg::kTooManyDetails));
  for (std::size_t j = 0; j < details.size(); ++j)
    if (auto* d = dynamic_cast<TJTable*>(details[j]))
      d->listener().postInsertedRecords(r, index * 100 + static_cast<std::int32_t>(j + 1));
}

// --- the server's keys

void TDatasetListener::updateNegativeID(TRequest& r, std::int32_t index) {
  // Index 0, the top master, skips this part and only passes the call on to its details.
  if (index > 0) {
    Variant remembered = keyValue(table_);
    // Table and field handlers, tracking and this listener are switched off while keys are
    // rewritten. The edits and posts below then neither run handlers nor get recorded as changes.
    struct Saved {
      MemTable::Event beforePost, afterPost, beforeScroll, afterScroll;
      std::vector<std::function<void(dataset::Field&)>> fieldHandlers;
      bool tracking, enabled;
    } saved{std::move(table_.BeforePost),
            std::move(table_.AfterPost),
            std::move(table_.BeforeScroll),
            std::move(table_.AfterScroll),
            {},
            table_.tracking(),
            enabled_};
    table_.BeforePost = table_.AfterPost = table_.BeforeScroll = table_.AfterScroll = nullptr;
    for (std::size_t i = 0; i < table_.fieldCount(); ++i) {
      saved.fieldHandlers.push_back(std::move(table_.field(i).OnChange));
      table_.field(i).OnChange = nullptr;
    }
    table_.setTracking(false);
    enabled_ = false;
    auto putBack = [&] {
      table_.BeforePost = std::move(saved.beforePost);
      table_.AfterPost = std::move(saved.afterPost);
      table_.BeforeScroll = std::move(saved.beforeScroll);
      table_.AfterScroll = std::move(saved.afterScroll);
      for (std::size_t i = 0; i < table_.fieldCount() && i < saved.fieldHandlers.size(); ++i)
        table_.field(i).OnChange = std::move(saved.fieldHandlers[i]);
      table_.setTracking(saved.tracking);
      enabled_ = saved.enabled;
    };
    try {
      AllRecords all(table_);
      const std::int64_t n = r.resultCount();
      // One leading value is followed by triples of block number, temporary key and real key. For
      // example, 7 results hold 2 triples, at positions 1..3 and 4..6.
      const std::int64_t triples = n > 0 ? (n - 1) / 3 : 0;
      // A deeper detail's link holds its master row's key, which the
      // master's own triples replaced.
      const std::int32_t masterIndex = index >= 100 ? index / 100 : 0;
      // Finds the real key that the master's block got for a temporary master key; out stays
      // untouched when nothing matches.
      auto newMasterKey = [&](const Value& linked, Value& out) {
        for (std::int64_t i = 0; i < triples; ++i)
          if (r.resultParam(1 + 3 * i).toInt64() == masterIndex &&
              r.resultParam(2 + 3 * i).toInt64() == linked.toInt64()) {
            out = r.resultParam(3 + 3 * i);
            return true;
          }
        return false;
      };
      for (std::int64_t i = 0; i < triples; ++i) {
        if (r.resultParam(1 + 3 * i).toInt64() != index) continue;
        const Value& temp = r.resultParam(2 + 3 * i);
        const Value& fresh = r.resultParam(3 + 3 * i);
        if (!table_.locate(table_.KeyField(), toVariant(temp)))
          throw Error(std::string(msg::kRecordNotFound));
        table_.edit();
        table_.fieldByName(table_.KeyField()).setValue(toVariant(fresh));
        if (!table_.detailFields().empty()) {
          dataset::Field& link = table_.fieldByName(table_.detailFields());
          if (masterIndex == 0) {
            link.setValue(toVariant(r.resultParam(0)));
          } else {
            Value replaced;
            // A Null link, or one whose master key was not temporary, stays as it is.
            if (!link.isNull() && newMasterKey(fieldValue(link), replaced))
              link.setValue(toVariant(replaced));
          }
        }
        table_.post();
        // The remembered cursor key follows its record when that record's key changes.
        if (!remembered.isNull() && keyOf(remembered) == temp.toInt64())
          remembered = toVariant(fresh);
      }
      // Rows that point at a new row of the same table point at its real key
      // now, as they do in the server's database; a later change set would
      // otherwise write the temporary key back.
      if (!table_.SelfReferencedField().empty()) {
        for (std::int64_t i = 0; i < triples; ++i) {
          if (r.resultParam(1 + 3 * i).toInt64() != index) continue;
          const dataset::Variant temp = toVariant(r.resultParam(2 + 3 * i));
          // Each pass rewrites one row so it no longer matches, until no row points at the
          // temporary key.
          while (table_.locate(table_.SelfReferencedField(), temp)) {
            table_.edit();
            table_.fieldByName(table_.SelfReferencedField())
                .setValue(toVariant(r.resultParam(3 + 3 * i)));
            table_.post();
          }
        }
      }
    } catch (...) {
      putBack();
      returnTo(table_, remembered);
      throw;
    }
    putBack();
    returnTo(table_, remembered);
  }
  const std::vector<MemTable*> details = table_.detailDatasets();
  for (std::size_t j = 0; j < details.size(); ++j)
    if (auto* d = dynamic_cast<TJTable*>(details[j]))
      d->listener().updateNegativeID(r, index * 100 + static_cast<std::int32_t>(j + 1));
}

// Empties the change set of this table and of all its TJTable details, and starts temporary keys
// again at -1.
void TDatasetListener::clearChanges() {
  modified_ = false;
  insertCounter_ = 0;
  edited_.clear();
  deleted_.clear();
  fTempEditedRecord = TDLRecord{};
  tempEditedKey_ = 0;
  for (MemTable* d : table_.detailDatasets())
    if (auto* t = dynamic_cast<TJTable*>(d)) t->listener().clearChanges();
}

}  // namespace zq::protocol
