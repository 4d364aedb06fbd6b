#include "protocol/dataset_loader.h"

#include <limits>

#include "common/error.h"
#include "protocol/dataset_values.h"
#include "protocol/field_types.h"

namespace zq::protocol {

namespace {

using dataset::MemTable;

// The handlers set aside while loading, in one list.
std::vector<MemTable::Event MemTable::*> loadEvents() {
  return {&MemTable::BeforeOpen,    &MemTable::AfterOpen,    &MemTable::BeforeClose,
          &MemTable::BeforeInsert,  &MemTable::AfterInsert,  &MemTable::BeforePost,
          &MemTable::AfterPost,     &MemTable::BeforeScroll, &MemTable::AfterScroll,
          &MemTable::BeforeRefresh, &MemTable::AfterRefresh};
}

}  // namespace

dataset::Field& addDescribedField(MemTable& table, const std::string& name, std::int32_t sqlType,
                                  std::int32_t size) {
  using dataset::FieldType;
  const FieldType type = javaTypeToFieldType(sqlType);
  dataset::Field& f = table.addField(name, type);
  switch (type) {
    case FieldType::String:
    case FieldType::Bytes:
    case FieldType::VarBytes:
    case FieldType::Array:
      f.setSize(size);
      break;
    case FieldType::Float:
      f.setPrecision(size);
      break;
    default:
      break;
  }
  return f;
}

void DatasetLoader::beginLoad() {
  key_.clear();
  hadKey_ = false;
  try {
    if (table_.active() && !table_.isEmpty()) {
      dataset::Field* f = table_.findField(keyFieldName());
      if (f && !f->isNull()) {
        key_ = f->asString();
        hadKey_ = true;
      }
    }
  } catch (const Error&) {
    hadKey_ = false;
  }
  events_.clear();
  for (auto member : loadEvents()) {
    events_.push_back(std::move(table_.*member));
    table_.*member = nullptr;
  }
  table_.disableControls();
  master_ = table_.masterSource();
  setTracking(false);
  loading_ = true;
  table_.close();
  table_.clearFields();
  table_.setMasterSource(nullptr);
}

void DatasetLoader::addField(std::size_t, const FieldDescriptor& field) {
  dataset::Field& f = addDescribedField(table_, field.name, field.sqlType, field.size);
  if (dataset::isNumericField(f.type())) {
    f.setDisplayFormat("###,###,###,##0.######");
    f.setEditFormat("###########0.######");
  }
}

void DatasetLoader::openForRows() {
  table_.open();
  fieldHandlers_.clear();
  columns_.clear();
  for (std::size_t i = 0; i < table_.fieldCount(); ++i) {
    dataset::Field& f = table_.field(i);
    fieldHandlers_.push_back(std::move(f.OnChange));
    f.OnChange = nullptr;
    Column c{f.storage(), std::numeric_limits<std::int64_t>::min(),
             std::numeric_limits<std::int64_t>::max(), Fast::Int64};
    switch (f.storage()) {
      case dataset::Storage::Int:
        c.fast = f.type() == dataset::FieldType::Smallint   ? Fast::Int16
                 : f.type() == dataset::FieldType::Largeint ? Fast::Int64
                                                            : Fast::Int32;
        break;
      case dataset::Storage::Real:
        c.fast = Fast::Real;
        break;
      case dataset::Storage::Bool:
        c.fast = Fast::Bool;
        break;
      case dataset::Storage::Bytes:
        c.fast = Fast::Bytes;
        break;
    }
    switch (f.type()) {
      case dataset::FieldType::Smallint:
        c.lo = -32768;
        c.hi = 32767;
        break;
      case dataset::FieldType::Word:
        c.lo = 0;
        c.hi = 65535;
        break;
      case dataset::FieldType::Largeint:
        break;
      default:
        c.lo = std::numeric_limits<std::int32_t>::min();
        c.hi = std::numeric_limits<std::int32_t>::max();
        break;
    }
    columns_.push_back(c);
  }
}

void DatasetLoader::setValue(std::size_t index, Value&& v) {
  if (v.isNull() || v.isEmpty()) return;  // a new record's fields are Null
  const Column& c = columns_[index];
  // The kinds a server sends for each field type go straight in; anything
  // else takes the field's own conversion.
  switch (c.storage) {
    case dataset::Storage::Int:
      if (v.isIntegral() && v.type() != VarType::UInt64 && v.rawInt() >= c.lo &&
          v.rawInt() <= c.hi) {
        table_.loadInt(index, v.rawInt());
        return;
      }
      break;
    case dataset::Storage::Real:
      if (v.isReal() || v.isIntegral()) {
        table_.loadReal(index, v.isReal() ? v.rawReal() : v.toDouble());
        return;
      }
      break;
    case dataset::Storage::Bool:
      if (v.type() == VarType::Boolean) {
        table_.loadBool(index, v.rawInt() != 0);
        return;
      }
      break;
    case dataset::Storage::Bytes:
      if (v.type() == VarType::String) {
        table_.loadBytes(index, v.str());
      } else {
        table_.loadBytes(index, v.toString());
      }
      return;
  }
  const dataset::Variant converted = table_.field(index).convert(toVariant(v));
  switch (c.storage) {
    case dataset::Storage::Int:
      table_.loadInt(index, converted.intValue());
      break;
    case dataset::Storage::Real:
      table_.loadReal(index, converted.realValue());
      break;
    case dataset::Storage::Bool:
      table_.loadBool(index, converted.intValue() != 0);
      break;
    case dataset::Storage::Bytes:
      table_.loadBytes(index, converted.str());
      break;
  }
}

void DatasetLoader::setRow(const Cell* cells, std::size_t count) {
  table_.beginLoadRecord();
  for (std::size_t i = 0; i < count; ++i) {
    const Cell& cell = cells[i];
    const Column& c = columns_[i];
    // The usual pairs of field and cell go straight in.
    switch (c.fast) {
      case Fast::Int16:
        if (cell.kind == Cell::Kind::Int && cell.integer >= -32768 && cell.integer <= 32767) {
          table_.loadInt16(i, static_cast<std::int16_t>(cell.integer));
          continue;
        }
        break;
      case Fast::Int32:
        if (cell.kind == Cell::Kind::Int && cell.integer >= c.lo && cell.integer <= c.hi) {
          table_.loadInt32(i, static_cast<std::int32_t>(cell.integer));
          continue;
        }
        break;
      case Fast::Int64:
        if (cell.kind == Cell::Kind::Int) {
          table_.loadInt64(i, cell.integer);
          continue;
        }
        break;
      case Fast::Real:
        if (cell.kind == Cell::Kind::Real || cell.kind == Cell::Kind::Date) {
          table_.loadReal(i, cell.real);
          continue;
        }
        break;
      case Fast::Bool:
        if (cell.kind == Cell::Kind::Bool) {
          table_.loadBool(i, cell.integer != 0);
          continue;
        }
        break;
      case Fast::Bytes:
        if (cell.kind == Cell::Kind::Bytes) {
          table_.loadBytes(i, cell.bytes);
          continue;
        }
        break;
    }
    if (cell.kind != Cell::Kind::Null) setCell(i, cell);
  }
  table_.endLoadRecord();
}

void DatasetLoader::setCell(std::size_t index, const Cell& cell) {
  const Column& c = columns_[index];
  // What a server sends for each field type goes straight in; anything else
  // takes the way of a value and the field's own conversion.
  switch (cell.kind) {
    case Cell::Kind::Null:
      table_.loadNull(index);
      return;
    case Cell::Kind::Int:
      if (c.storage == dataset::Storage::Int && cell.integer >= c.lo && cell.integer <= c.hi) {
        table_.loadInt(index, cell.integer);
        return;
      }
      if (c.storage == dataset::Storage::Real) {
        table_.loadReal(index, static_cast<double>(cell.integer));
        return;
      }
      break;
    case Cell::Kind::Real:
    case Cell::Kind::Date:
      if (c.storage == dataset::Storage::Real) {
        table_.loadReal(index, cell.real);
        return;
      }
      break;
    case Cell::Kind::Bool:
      if (c.storage == dataset::Storage::Bool) {
        table_.loadBool(index, cell.integer != 0);
        return;
      }
      break;
    case Cell::Kind::Bytes:
      if (c.storage == dataset::Storage::Bytes) {
        table_.loadBytes(index, cell.bytes);
        return;
      }
      break;
  }
  switch (cell.kind) {
    case Cell::Kind::Int:
      return setValue(index, Value(cell.integer));
    case Cell::Kind::Real:
      return setValue(index, Value(cell.real));
    case Cell::Kind::Date:
      return setValue(index, Value::date(cell.real));
    case Cell::Kind::Bool:
      return setValue(index, Value(cell.integer != 0));
    default:
      return setValue(index, Value(std::string(cell.bytes)));
  }
}

void DatasetLoader::rowsEnded() {
  for (std::size_t i = 0; i < fieldHandlers_.size() && i < table_.fieldCount(); ++i)
    table_.field(i).OnChange = std::move(fieldHandlers_[i]);
  fieldHandlers_.clear();
}

void DatasetLoader::endLoad() {
  table_.shrinkToFit();
  table_.setMasterSource(master_);
  if (table_.active()) {
    table_.resync();
    bool found = false;
    if (hadKey_) {
      try {
        found = table_.findField(keyFieldName()) && table_.locate(keyFieldName(), key_);
      } catch (const Error&) {
        found = false;
      }
    }
    if (!found) table_.first();
  }
  restore();
}

void DatasetLoader::loadFailed() {
  if (!loading_) return;
  // The table is closed by the caller; its handlers and links come back.
  try {
    table_.setMasterSource(master_);
  } catch (const Error&) {
    // a master that would make a loop cannot have been there before
  }
  restore();
}

void DatasetLoader::restore() {
  const auto members = loadEvents();
  for (std::size_t i = 0; i < members.size() && i < events_.size(); ++i)
    table_.*members[i] = std::move(events_[i]);
  events_.clear();
  setTracking(true);
  table_.enableControls();
  loading_ = false;
}

void DatasetLoader::afterOpen() {
  if (table_.AfterOpen) table_.AfterOpen(table_);
}

}  // namespace zq::protocol
