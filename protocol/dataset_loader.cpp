/*
 * Fills a MemTable with a result set from the server and puts the table's surroundings back
 * afterwards. beginLoad saves the current key, the event handlers and the master link, then closes
 * the table and clears its fields. addField adds one field per column, and openForRows opens the
 * table and picks a fast path per column. setRows, setCell and setValue then write values straight
 * into storage. rowsEnded returns the change handlers, and endLoad, or loadFailed on failure,
 * returns link and handlers and goes back to the saved record where it can.
 */
#include "protocol/dataset_loader.h"

#include <limits>

#include "common/error.h"
#include "protocol/dataset_values.h"
#include "protocol/field_types.h"
#include "protocol/value_codec.h"

namespace zq::protocol {

namespace {

using dataset::MemTable;

// The handlers set aside while loading, in one list.
std::vector<MemTable::Event MemTable::*> loadEvents() {
  // Saving and restoring pair handlers by their position in this list, so both rely on the same
  // order.
  return {&MemTable::BeforeOpen,    &MemTable::AfterOpen,    &MemTable::BeforeClose,
          &MemTable::BeforeInsert,  &MemTable::AfterInsert,  &MemTable::BeforePost,
          &MemTable::AfterPost,     &MemTable::BeforeScroll, &MemTable::AfterScroll,
          &MemTable::BeforeRefresh, &MemTable::AfterRefresh};
}

}  // namespace

dataset::Field& addDescribedField(MemTable& table, const std::string& name, std::int32_t sqlType,
                                  std::int32_t size) {
  using dataset::FieldType;
  // What size means depends on the type: a length for strings, byte fields and arrays, a precision
  // for floats, and nothing otherwise.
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
    // The current key is kept as text so endLoad can return to the same record; any error here
    // just means no return.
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
  // The handlers are moved out and cleared, so closing, opening and filling the table below call
  // none of them.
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
  // The link stays off while loading; endLoad or loadFailed restores it from master_.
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
  // Must follow every addField call. It opens the table and records one Column per field in field
  // order, which is also the column order of the cells in setRows.
  fieldHandlers_.clear();
  columns_.clear();
  for (std::size_t i = 0; i < table_.fieldCount(); ++i) {
    dataset::Field& f = table_.field(i);
    // Change handlers are held until rowsEnded, so loaded values do not trigger them.
    fieldHandlers_.push_back(std::move(f.OnChange));
    f.OnChange = nullptr;
    Column c{f.storage(), std::numeric_limits<std::int64_t>::min(),
             std::numeric_limits<std::int64_t>::max(), Fast::Int64};
    switch (f.storage()) {
      case dataset::Storage::Int:
        // Int storage takes its width from the field type: Smallint 16 bits, Largeint 64, and
        // everything else, Word included, 32.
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
    // lo and hi bound what goes in directly. For example, 70000 is outside Smallint's
    // -32768..32767 and takes the field's conversion instead.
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
      // Integers inside the column's range go in directly; an unsigned 64-bit value always takes
      // the conversion below.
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
      // Bytes storage takes any value, a string's text directly and anything else as text, and
      // never reaches the conversion.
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

namespace {

// Fills one column's run: cells the column takes as they are go straight into
// place (accept says which, get gives the value), others to `other`.
template <class T, class Accept, class Get, class Other>
void fillRun(MemTable::LoadRun run, const Cell* cell, std::size_t stride, Accept accept, Get get,
             Other other) {
  // A row's cells are consecutive, so one column's cells lie stride apart.
  for (std::uint32_t j = 0; j < run.length(); ++j, cell += stride) {
    if (accept(*cell)) {
      run.set<T>(j, get(*cell));
    } else {
      other(j, *cell);
    }
  }
}

}  // namespace

void DatasetLoader::setRows(const Cell* cells, std::size_t rows, std::size_t count) {
  // All rows are appended at once; first is the record number of the first new row.
  const std::uint32_t first = table_.appendLoadRecords(static_cast<std::uint32_t>(rows));
  for (std::size_t i = 0; i < count; ++i) {
    const Column& c = columns_[i];
    // loadRun may cover fewer records than asked for, so each column is filled run by run until
    // all rows are done.
    for (std::uint32_t done = 0; done < rows;) {
      MemTable::LoadRun run = table_.loadRun(i, first + done, rows - done);
      // Cells are row-major, so row r of column i is at r * count + i. With 3 columns, row 2 of
      // column 1 is cell 7.
      const Cell* cell = cells + done * count + i;
      const std::uint32_t base = first + done;
      const auto other = [&](std::uint32_t j, const Cell& x) {
        // Null cells are skipped. Other cells the fast path refuses select their record and go
        // through setCell.
        if (x.kind == Cell::Kind::Null) return;
        table_.loadInto(base + j);
        setCell(i, x);
      };
      const auto isInt = [&](const Cell& x) {
        return x.kind == Cell::Kind::Int && x.integer >= c.lo && x.integer <= c.hi;
      };
      // The usual pairs of field and cell go straight in.
      switch (c.fast) {
        case Fast::Int16:
          fillRun<std::int16_t>(
              run, cell, count, isInt,
              [](const Cell& x) { return static_cast<std::int16_t>(x.integer); }, other);
          break;
        case Fast::Int32:
          fillRun<std::int32_t>(
              run, cell, count, isInt,
              [](const Cell& x) { return static_cast<std::int32_t>(x.integer); }, other);
          break;
        case Fast::Int64:
          fillRun<std::int64_t>(
              run, cell, count, [](const Cell& x) { return x.kind == Cell::Kind::Int; },
              [](const Cell& x) { return x.integer; }, other);
          break;
        case Fast::Real:
          fillRun<double>(
              run, cell, count,
              [](const Cell& x) {
                // Real storage also holds dates; a wire date's integer is converted by
                // wireMillisToDate on the way in.
                return x.kind == Cell::Kind::Real || x.kind == Cell::Kind::Date ||
                       x.kind == Cell::Kind::WireDate;
              },
              [](const Cell& x) {
                return x.kind == Cell::Kind::WireDate ? wireMillisToDate(x.integer) : x.real;
              },
              other);
          break;
        case Fast::Bool:
          fillRun<char>(
              run, cell, count, [](const Cell& x) { return x.kind == Cell::Kind::Bool; },
              [](const Cell& x) { return static_cast<char>(x.integer != 0 ? 1 : 0); }, other);
          break;
        case Fast::Bytes:
          for (std::uint32_t j = 0; j < run.length(); ++j, cell += count) {
            if (cell->kind == Cell::Kind::Bytes) {
              run.setBytes(j, cell->bytes);
            } else {
              other(j, *cell);
            }
          }
          break;
      }
      done += run.length();
    }
  }
}

void DatasetLoader::setCell(std::size_t index, const Cell& given) {
  Cell cell = given;
  // A wire date becomes a plain Date first, so the cases below meet only Date.
  if (cell.kind == Cell::Kind::WireDate) {
    cell.kind = Cell::Kind::Date;
    cell.real = wireMillisToDate(cell.integer);
  }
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
      // An integer cell in a real column is stored as its double.
      if (c.storage == dataset::Storage::Real) {
        table_.loadReal(index, static_cast<double>(cell.integer));
        return;
      }
      break;
    case Cell::Kind::Real:
    case Cell::Kind::Date:
    case Cell::Kind::WireDate:  // made a Date above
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
  // Whatever did not fit above goes through setValue as a Value of the cell's kind, and so through
  // the field's conversion. Bytes fall to the string case, and Null never gets here because it
  // returned above.
  switch (cell.kind) {
    case Cell::Kind::Int:
      return setValue(index, Value(cell.integer));
    case Cell::Kind::Real:
      return setValue(index, Value(cell.real));
    case Cell::Kind::Date:
    case Cell::Kind::WireDate:
      return setValue(index, Value::date(cell.real));
    case Cell::Kind::Bool:
      return setValue(index, Value(cell.integer != 0));
    default:
      return setValue(index, Value(std::string(cell.bytes)));
  }
}

void DatasetLoader::rowsEnded() {
  // Handlers come back by position, and only for fields that still exist.
  for (std::size_t i = 0; i < fieldHandlers_.size() && i < table_.fieldCount(); ++i)
    table_.field(i).OnChange = std::move(fieldHandlers_[i]);
  fieldHandlers_.clear();
}

void DatasetLoader::endLoad() {
  table_.shrinkToFit();
  table_.setMasterSource(master_);
  if (table_.active()) {
    // After resync the saved key is searched again; if it is gone or the search fails, the cursor
    // goes to the first record.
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
  // Nothing was set aside unless beginLoad ran, so a failure before that changes nothing.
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

// Runs the table's AfterOpen handler only when one is set. During a load it sits among the saved
// handlers, so nothing runs then.
void DatasetLoader::afterOpen() {
  if (table_.AfterOpen) table_.AfterOpen(table_);
}

}  // namespace zq::protocol
