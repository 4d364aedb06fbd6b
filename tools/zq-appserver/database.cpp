/*
 * Keeps the app server's data in an SQLite file: it creates the tables on open, runs client SQL
 * through select, execute and describe, applies change sets, and stores check confirmations,
 * register announcements and users. Statement owns one prepared statement and binds protocol
 * values, using the client's SQL type as a hint. select reads every cell first, then fixes each
 * column's type from its declared type or else from its values, and then converts the cells.
 * applyChangeSet runs in one savepoint and maps non-positive keys to the keys its inserts get, so
 * later links in the same set point to the new rows.
 */
#include "tools/zq-appserver/database.h"

#include <sqlite3.h>

#include <limits>
#include <map>
#include <optional>
#include <utility>

#include "common/datetime.h"
#include "common/error.h"
#include "common/text.h"
#include "tools/zq-appserver/password_hash.h"
#include "tools/zq-appserver/sql_types.h"

namespace zq::appserver {

using protocol::FieldDef;
using protocol::FieldType;
using protocol::Value;
using protocol::VarType;

namespace {

// Run at each open; IF NOT EXISTS keeps an existing file's data. UNIQUE (fn, fd) is the conflict
// target of storeConfirmation, and the NOCASE primary key lets storeAnnouncement replace a row
// whatever the case of its connection string.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS tbCashServer (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  version VARCHAR(64),
  pc VARCHAR(255),
  cashRegister_xml TEXT,
  last_activity_dt TIMESTAMP
);
CREATE TABLE IF NOT EXISTS tbCheckConfirmation (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  check_number INTEGER NOT NULL,
  fd BIGINT,
  fp BIGINT,
  dt TIMESTAMP,
  shift INTEGER,
  check_number_in_shift INTEGER,
  fn VARCHAR(32),
  rn VARCHAR(32),
  cash_register VARCHAR(32),
  login VARCHAR(64),
  received_dt TIMESTAMP,
  times_received INTEGER NOT NULL DEFAULT 1,
  UNIQUE (fn, fd)
);
CREATE TABLE IF NOT EXISTS tbCashRegister (
  connection VARCHAR(255) PRIMARY KEY COLLATE NOCASE,
  server_id INTEGER,
  serial_number VARCHAR(64),
  model VARCHAR(255),
  rnm VARCHAR(32),
  inn VARCHAR(16),
  fn_number VARCHAR(32),
  ffd VARCHAR(8),
  service_version VARCHAR(64),
  announced_dt TIMESTAMP,
  announcement TEXT
);
CREATE TABLE IF NOT EXISTS tbUser (
  login VARCHAR(64) PRIMARY KEY,
  password_hash VARCHAR(200) NOT NULL
);
)sql";

// Owns one prepared statement, finalized on destruction and never copied; prepare, step and bind
// failures throw Error carrying SQLite's message.
class Statement {
 public:
  // Only the first statement of sql is prepared, and tail points where it stopped; text holding
  // only blanks or comments leaves stmt_ null, so empty() is true.
  Statement(sqlite3* db, std::string_view sql, const char** tail = nullptr) : db_(db) {
    const char* t = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, &t) != SQLITE_OK)
      throw Error(sqlite3_errmsg(db));
    if (tail) *tail = t;
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  sqlite3_stmt* get() const { return stmt_; }
  bool empty() const { return stmt_ == nullptr; }
  // True while a row is there.
  bool step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // Any other result, such as busy after the timeout or a constraint failure, throws.
    throw Error(sqlite3_errmsg(db_));
  }
  void run() {
    while (step()) {
    }
  }
  void bindText(int i, std::string_view s) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so s need not outlive the call.
    check(sqlite3_bind_text(stmt_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT));
  }
  void bindInt(int i, std::int64_t v) { check(sqlite3_bind_int64(stmt_, i, v)); }
  void bindNull(int i) { check(sqlite3_bind_null(stmt_, i)); }
  void bindDouble(int i, double v) { check(sqlite3_bind_double(stmt_, i, v)); }
  void bindBlob(int i, std::string_view s) {
    check(sqlite3_bind_blob(stmt_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT));
  }
  // A value of the protocol, with the client's SQL type as a hint for dates
  // sent as numbers and for binary strings.
  void bind(int i, const Value& v, std::int32_t sqlType) {
    // The date hint changes only numeric values, and the binary hint changes only strings.
    const bool dateColumn = sqlType == 91 || sqlType == 92 || sqlType == 93;
    const bool binary = sqlType == -2 || sqlType == -3 || sqlType == -4 || sqlType == 2004;
    switch (v.type()) {
      case VarType::Empty:
      case VarType::Null:
        bindNull(i);
        return;
      case VarType::String:
        binary ? bindBlob(i, v.str()) : bindText(i, v.str());
        return;
      case VarType::Date:
        bindText(i, dateTimeToSqlText(v.rawReal()));
        return;
      case VarType::Boolean:
        bindInt(i, v.rawInt() ? 1 : 0);
        return;
      case VarType::Single:
      case VarType::Double:
      case VarType::Currency:
        // The same number goes in as date text for a date column but as REAL anywhere else.
        if (dateColumn)
          bindText(i, dateTimeToSqlText(v.toDouble()));
        else
          bindDouble(i, v.toDouble());
        return;
      default:
        // The remaining (integral) types are bound as 64-bit integers.
        bindInt(i, v.toInt64());
        return;
    }
  }
  // Reads through column_blob, so both TEXT and BLOB keep embedded NULs; a null pointer (a NULL
  // cell or zero length) gives an empty string.
  std::string text(int col) const {
    const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, col));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)))
             : std::string();
  }

 private:
  void check(int rc) {
    if (rc != SQLITE_OK) throw Error(sqlite3_errmsg(db_));
  }
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// One statement, nothing after it but blanks and semicolons.
void requireSingleStatement(const char* tail) {
  // Only ';', spaces, tabs and line breaks may follow; a trailing comment counts as another
  // statement and is refused.
  for (; tail && *tail; ++tail)
    if (*tail != ';' && *tail != ' ' && *tail != '\t' && *tail != '\r' && *tail != '\n')
      throw Error("Only one statement can be run here.");
}

// A cell as SQLite gave it, kept until the column's type is settled.
struct Cell {
  // Holds an SQLITE_* storage class; only the member that matches it is set.
  int kind = SQLITE_NULL;
  std::int64_t i = 0;
  double d = 0;
  std::string s;
};

Cell readCell(const Statement& st, int col) {
  Cell c;
  c.kind = sqlite3_column_type(st.get(), col);
  switch (c.kind) {
    case SQLITE_INTEGER:
      c.i = sqlite3_column_int64(st.get(), col);
      break;
    case SQLITE_FLOAT:
      c.d = sqlite3_column_double(st.get(), col);
      break;
    case SQLITE_TEXT:
    case SQLITE_BLOB:
      c.s = st.text(col);
      break;
    default:
      break;
  }
  return c;
}

bool fitsInt32(std::int64_t v) {
  return v >= std::numeric_limits<std::int32_t>::min() &&
         v <= std::numeric_limits<std::int32_t>::max();
}

// The type of an expression column, judged from its values.
ColumnType inferColumnType(const std::vector<std::vector<Cell>>& rows, std::size_t col) {
  // The first non-null cell decides the kind; allInt32 looks only at integer cells and longest
  // only at text cells. E.g. values 5 and 3000000000 give Largeint, texts of lengths 3 and 10 give
  // String of size 10, and an all-null column gives the default string.
  int kind = SQLITE_NULL;
  bool allInt32 = true;
  std::size_t longest = 0;
  for (const auto& row : rows) {
    const Cell& c = row[col];
    if (c.kind == SQLITE_NULL) continue;
    if (kind == SQLITE_NULL) kind = c.kind;
    if (c.kind == SQLITE_INTEGER && !fitsInt32(c.i)) allInt32 = false;
    if (c.kind == SQLITE_TEXT) longest = std::max(longest, c.s.size());
  }
  switch (kind) {
    case SQLITE_INTEGER:
      return {allInt32 ? FieldType::Integer : FieldType::Largeint, 0, 0};
    case SQLITE_FLOAT:
      return {FieldType::Float, 15, 0};
    case SQLITE_BLOB:
      return {FieldType::Blob, 0, 0};
    case SQLITE_TEXT:
      if (longest > static_cast<std::size_t>(kMaxStringSize)) return {FieldType::Memo, 0, 0};
      // Text over kMaxStringSize becomes Memo; empty texts still get size 1.
      return {FieldType::String, static_cast<std::int32_t>(std::max<std::size_t>(longest, 1)), 0};
    default:
      return {FieldType::String, kDefaultStringSize, 0};
  }
}

std::string cellText(const Cell& c) {
  switch (c.kind) {
    case SQLITE_INTEGER:
      return std::to_string(c.i);
    case SQLITE_FLOAT:
      return Value(c.d).toString();
    default:
      return c.s;
  }
}

// A cell is turned into a Value by its column's settled type. An Integer column turns 5 into a
// 32-bit value and 3000000000 into a 64-bit one; Boolean takes non-zero numbers as true and knows
// only the texts true/TRUE/false/FALSE.
Value cellValue(const Cell& c, FieldType type) {
  if (c.kind == SQLITE_NULL) return Value::null();
  const bool number = c.kind == SQLITE_INTEGER || c.kind == SQLITE_FLOAT;
  const double real = c.kind == SQLITE_INTEGER ? static_cast<double>(c.i) : c.d;
  switch (type) {
    case FieldType::Integer:
      if (c.kind == SQLITE_INTEGER)
        return fitsInt32(c.i) ? Value(static_cast<std::int32_t>(c.i)) : Value(c.i);
      break;
    case FieldType::Largeint:
      if (c.kind == SQLITE_INTEGER) return Value(c.i);
      break;
    case FieldType::Smallint:
      if (c.kind == SQLITE_INTEGER && c.i >= -32768 && c.i <= 32767)
        return Value::smallInt(static_cast<std::int16_t>(c.i));
      if (c.kind == SQLITE_INTEGER) return Value(c.i);
      break;
    case FieldType::Boolean:
      if (number) return Value(real != 0);
      if (c.s == "true" || c.s == "TRUE") return Value(true);
      if (c.s == "false" || c.s == "FALSE") return Value(false);
      break;
    case FieldType::Float:
      if (number) return Value(real);
      break;
    case FieldType::Date:
    case FieldType::DateTime:
    case FieldType::Time:
      if (number) return Value::date(real);
      // Numbers are taken as date reals and text is parsed; text that does not parse falls through
      // and goes out raw.
      if (auto d = dateTimeFromSqlText(c.s)) return Value::date(*d);
      break;
    default:
      // Any other field type goes out as text, with numbers written out through cellText.
      return Value(cellText(c));
  }
  // A value that does not fit its column's type goes out as what it is.
  if (c.kind == SQLITE_INTEGER) return Value(c.i);
  if (c.kind == SQLITE_FLOAT) return Value(c.d);
  return Value(c.s);
}

// Used by describe, which has no rows to infer from; an unknown declared type becomes the default
// string.
ColumnType declaredColumnType(const Statement& st, int col) {
  const char* decl = sqlite3_column_decltype(st.get(), col);
  if (auto t = columnTypeForDeclared(decl ? decl : "")) return *t;
  return {FieldType::String, kDefaultStringSize, 0};
}

FieldDef fieldDef(const char* name, const ColumnType& t) {
  FieldDef f;
  f.name = name ? name : "";
  f.type = t.type;
  f.size = t.size;
  f.precision = t.precision;
  return f;
}

// Runs a statement that must be one; used for the schema's own requests.
void exec(sqlite3* db, const char* sql) {
  // sqlite3_exec runs each statement of sql in turn; the message it allocates is copied before
  // being freed.
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string m = err ? err : "SQLite error";
    sqlite3_free(err);
    throw Error(m);
  }
}

// Rolls back unless committed: a change set is applied whole or not at all.
class Transaction {
 public:
  // A savepoint named change_set; if commit is never reached, the destructor rolls back to it and
  // releases it, ignoring errors because a destructor must not throw.
  explicit Transaction(sqlite3* db) : db_(db) { exec(db_, "SAVEPOINT change_set"); }
  ~Transaction() {
    if (!done_) {
      sqlite3_exec(db_, "ROLLBACK TO change_set", nullptr, nullptr, nullptr);
      sqlite3_exec(db_, "RELEASE change_set", nullptr, nullptr, nullptr);
    }
  }
  void commit() {
    exec(db_, "RELEASE change_set");
    done_ = true;
  }

 private:
  sqlite3* db_;
  bool done_ = false;
};

// Keys go out as 32-bit values when they fit: 42 as 32-bit, 5000000000 as 64-bit.
Value keyValue(std::int64_t key) {
  return fitsInt32(key) ? Value(static_cast<std::int32_t>(key)) : Value(key);
}

}  // namespace

// Every table and column name from a change set passes through here, so none is spliced in raw;
// quotes are doubled, so a"b becomes "a""b".
std::string quoteIdentifier(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos)
    throw Error("Bad name in a change set.");
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

Database::Database(const std::string& path) {
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    // sqlite3_open_v2 can hand back a handle even when it fails, so the message is taken from it
    // and it is closed.
    std::string m = db_ ? sqlite3_errmsg(db_) : "cannot open";
    sqlite3_close(db_);
    throw Error("Cannot open database " + path + ": " + m);
  }
  // Waits up to 5000 ms on locks held by other connections before a statement fails as busy.
  sqlite3_busy_timeout(db_, 5000);
  try {
    exec(db_, kSchema);
  } catch (...) {
    sqlite3_close(db_);
    throw;
  }
}

Database::~Database() { sqlite3_close(db_); }

// Exactly one statement is allowed, with exactly as many parameters as placeholders; all rows are
// read before any type is fixed, since inference needs every value.
QueryResult Database::select(std::string_view sql, const std::vector<SqlParam>& params) {
  const char* tail = nullptr;
  Statement st(db_, sql, &tail);
  requireSingleStatement(tail);
  // Text with no statement in it gives no fields and no rows.
  if (st.empty()) return {};
  const int expected = sqlite3_bind_parameter_count(st.get());
  if (expected != static_cast<int>(params.size()))
    throw Error("The statement has " + std::to_string(expected) + " parameter(s), " +
                std::to_string(params.size()) + " given.");
  for (std::size_t i = 0; i < params.size(); ++i)
    st.bind(static_cast<int>(i + 1), params[i].value, params[i].sqlType);

  const int columns = sqlite3_column_count(st.get());
  std::vector<std::vector<Cell>> cells;
  while (st.step()) {
    auto& row = cells.emplace_back();
    row.reserve(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) row.push_back(readCell(st, c));
  }

  QueryResult r;
  for (int c = 0; c < columns; ++c) {
    const char* decl = sqlite3_column_decltype(st.get(), c);
    // When columnTypeForDeclared finds no type for the declared one (expressions have none), the
    // column's values decide.
    auto declared = columnTypeForDeclared(decl ? decl : "");
    r.fields.push_back(fieldDef(sqlite3_column_name(st.get(), c),
                                declared ? *declared : inferColumnType(cells, c)));
  }
  r.rows.reserve(cells.size());
  for (const auto& row : cells) {
    auto& out = r.rows.emplace_back();
    out.reserve(row.size());
    for (std::size_t c = 0; c < row.size(); ++c) out.push_back(cellValue(row[c], r.fields[c].type));
  }
  return r;
}

// Runs each statement of the text in turn and discards their rows; the loop stops when the text is
// used up or tail fails to advance.
void Database::execute(std::string_view sql) {
  while (!sql.empty()) {
    const char* tail = nullptr;
    Statement st(db_, sql, &tail);
    if (!st.empty()) st.run();
    // SQLite reads no further than a NUL byte: what follows one is not run.
    if (!tail || tail == sql.data()) break;
    sql.remove_prefix(static_cast<std::size_t>(tail - sql.data()));
  }
}

// Prepares without running, so the column types come only from declarations.
QueryDescription Database::describe(std::string_view sql) {
  const char* tail = nullptr;
  Statement st(db_, sql, &tail);
  requireSingleStatement(tail);
  QueryDescription d;
  if (st.empty()) return d;
  const int columns = sqlite3_column_count(st.get());
  for (int c = 0; c < columns; ++c)
    d.columns.push_back(fieldDef(sqlite3_column_name(st.get(), c), declaredColumnType(st, c)));
  // SQLite knows no parameter types; VARCHAR is what every client can bind.
  d.paramSqlTypes.assign(static_cast<std::size_t>(sqlite3_bind_parameter_count(st.get())), 12);
  return d;
}

// Returns the key of the first record of an index 0 block, then an (index, old key, new key)
// triple for each record inserted under a non-positive key in a block of index > 0. E.g. a top
// record -1 inserted as 17 and a detail of index 1 with key -5 inserted as 40 give [17, 1, -5,
// 40].
std::vector<Value> Database::applyChangeSet(const std::vector<ChangeBlock>& blocks) {
  Transaction tx(db_);
  // (table index, temporary key) -> key given here
  std::map<std::pair<std::int32_t, std::int64_t>, std::int64_t> assigned;
  std::optional<std::int64_t> topKey;
  std::vector<Value> triples;

  // Only integral or Double values are looked up, through toInt64; a value with no entry is left
  // as sent.
  auto mapped = [&](std::int32_t index, const Value& v) -> std::optional<std::int64_t> {
    if (!v.isIntegral() && v.type() != VarType::Double) return std::nullopt;
    const auto it = assigned.find({index, v.toInt64()});
    if (it == assigned.end()) return std::nullopt;
    return it->second;
  };

  for (const ChangeBlock& block : blocks) {
    if (const auto* del = std::get_if<DeletedBlock>(&block)) {
      // Blocks with no table name are skipped, here and for table blocks.
      if (del->table.empty()) continue;
      // One DELETE is prepared and reset between keys; a key that matches no row is no error.
      Statement st(db_, "DELETE FROM " + quoteIdentifier(del->table) + " WHERE " +
                            quoteIdentifier(del->keyField) + " = ?");
      for (const Value& key : del->keys) {
        st.bind(1, key, del->keySqlType);
        st.run();
        sqlite3_reset(st.get());
      }
      continue;
    }
    const auto& tb = std::get<TableBlock>(block);
    if (tb.table.empty()) continue;
    const std::string table = quoteIdentifier(tb.table);
    // Only the first name in the ';'-separated list is used as the link field.
    const std::string linkField = tb.linkFields.substr(0, tb.linkFields.find(';'));
    for (const ChangeRecord& rec : tb.records) {
      // The first column is the key, and the rest are the values to write.
      const ChangeColumn& keyCol = rec.columns[0];
      const std::int64_t key = rec.key();
      // Values to write: a link to a master inserted in this same change set,
      // or to a parent row of the same table inserted before, gets its new key.
      std::vector<ChangeColumn> cols(rec.columns.begin() + 1, rec.columns.end());
      for (ChangeColumn& c : cols) {
        std::optional<std::int64_t> k;
        // Lookups find only keys inserted by earlier records, so a master's block must come before
        // its details for their links to be mapped.
        if (tb.index > 0 && !linkField.empty() && sameText(c.name, linkField))
          k = mapped(masterIndexOf(tb.index), c.value);
        else if (!tb.selfReferencedField.empty() && sameText(c.name, tb.selfReferencedField))
          k = mapped(tb.index, c.value);
        if (k) c.value = keyValue(*k);
      }

      std::int64_t newKey = key;
      bool updated = false;
      // A positive key is tried as an UPDATE, and zero changed rows mean the row is missing; with
      // no value columns, a SELECT checks that the row exists.
      if (key > 0 && !cols.empty()) {
        std::string sql = "UPDATE " + table + " SET ";
        for (std::size_t i = 0; i < cols.size(); ++i)
          sql += (i ? ", " : "") + quoteIdentifier(cols[i].name) + " = ?";
        sql += " WHERE " + quoteIdentifier(keyCol.name) + " = ?";
        Statement st(db_, sql);
        for (std::size_t i = 0; i < cols.size(); ++i)
          st.bind(static_cast<int>(i + 1), cols[i].value, cols[i].sqlType);
        st.bind(static_cast<int>(cols.size() + 1), keyCol.value, keyCol.sqlType);
        st.run();
        updated = sqlite3_changes(db_) > 0;
      } else if (key > 0) {
        Statement st(db_,
                     "SELECT 1 FROM " + table + " WHERE " + quoteIdentifier(keyCol.name) + " = ?");
        st.bind(1, keyCol.value, keyCol.sqlType);
        updated = st.step();
      }
      if (!updated) {
        // A new record, or one the client knows by a key this database lacks:
        // inserted, with that key when it has a real one.
        std::vector<const ChangeColumn*> ins;
        // A positive key is inserted as given; a non-positive one is left out so the table assigns
        // a key.
        if (key > 0) ins.push_back(&keyCol);
        for (const ChangeColumn& c : cols) ins.push_back(&c);
        std::string sql = "INSERT INTO " + table;
        if (ins.empty()) {
          // Reached for a record with a non-positive key and no value columns.
          sql += " DEFAULT VALUES";
        } else {
          std::string names, marks;
          for (std::size_t i = 0; i < ins.size(); ++i) {
            names += (i ? ", " : "") + quoteIdentifier(ins[i]->name);
            marks += i ? ", ?" : "?";
          }
          sql += " (" + names + ") VALUES (" + marks + ")";
        }
        Statement st(db_, sql);
        for (std::size_t i = 0; i < ins.size(); ++i)
          st.bind(static_cast<int>(i + 1), ins[i]->value, ins[i]->sqlType);
        st.run();
        // The new key is the rowid, unless the key column of that row holds a different integer,
        // as when the key column is not the rowid.
        if (key <= 0) {
          const std::int64_t rowid = sqlite3_last_insert_rowid(db_);
          newKey = rowid;
          try {
            Statement q(db_, "SELECT " + quoteIdentifier(keyCol.name) + " FROM " + table +
                                 " WHERE rowid = ?");
            q.bindInt(1, rowid);
            if (q.step() && sqlite3_column_type(q.get(), 0) == SQLITE_INTEGER)
              newKey = sqlite3_column_int64(q.get(), 0);
          } catch (const Error&) {
            // WITHOUT ROWID tables: the rowid is all there is.
          }
          // Keyed by (index, temporary key), so the same temporary number in two tables does not
          // clash.
          assigned[{tb.index, key}] = newKey;
          if (tb.index > 0) {
            triples.push_back(keyValue(tb.index));
            triples.push_back(keyValue(key));
            triples.push_back(keyValue(newKey));
          }
        }
      }
      // The first record of any index 0 block sets topKey, whether updated or inserted; with none,
      // the result starts with 0.
      if (tb.index == 0 && !topKey) topKey = newKey;
    }
  }
  tx.commit();
  std::vector<Value> results;
  results.push_back(keyValue(topKey.value_or(0)));
  results.insert(results.end(), triples.begin(), triples.end());
  return results;
}

// Takes nine values in order: check number, fd, fp, date, shift, number in the shift, fn, rn, cash
// register. A repeat of the same (fn, fd) only raises times_received and refreshes received_dt.
void Database::storeConfirmation(const std::vector<Value>& p, const std::string& login) {
  if (p.size() != 9)
    throw Error("A check confirmation carries 9 values, not " + std::to_string(p.size()) + ".");
  Statement st(db_,
               "INSERT INTO tbCheckConfirmation (check_number, fd, fp, dt, shift, "
               "check_number_in_shift, fn, rn, cash_register, login, received_dt) "
               "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (fn, fd) DO UPDATE SET "
               "times_received = times_received + 1, received_dt = excluded.received_dt");
  st.bindInt(1, p[0].toInt64());
  st.bindInt(2, p[1].toInt64());
  st.bindInt(3, p[2].toInt64());
  st.bindText(4, dateTimeToSqlText(p[3].toDouble()));
  st.bindInt(5, p[4].toInt64());
  st.bindInt(6, p[5].toInt64());
  st.bindText(7, p[6].toString());
  st.bindText(8, p[7].toString());
  st.bindText(9, p[8].toString());
  st.bindText(10, login);
  st.bindText(11, dateTimeToSqlText(now()));
  st.run();
}

// INSERT OR REPLACE replaces the whole row on a repeated connection string, so columns are never
// merged.
void Database::storeAnnouncement(const RegisterAnnouncement& a) {
  Statement st(db_,
               "INSERT OR REPLACE INTO tbCashRegister (connection, server_id, serial_number, "
               "model, rnm, inn, fn_number, ffd, service_version, announced_dt, announcement) "
               "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  st.bindText(1, a.connection);
  st.bindInt(2, a.serverId);
  st.bindText(3, a.serialNumber);
  st.bindText(4, a.model);
  st.bindText(5, a.rnm);
  st.bindText(6, a.inn);
  st.bindText(7, a.fnNumber);
  st.bindText(8, a.ffd);
  st.bindText(9, a.serviceVersion);
  st.bindText(10, dateTimeToSqlText(now()));
  st.bindText(11, a.allValues);
  st.run();
}

// A login that already exists gets its password hash replaced, computed with the given iteration
// count.
void Database::setUser(const std::string& login, const std::string& password, int iterations) {
  Statement st(db_, "INSERT OR REPLACE INTO tbUser (login, password_hash) VALUES (?, ?)");
  st.bindText(1, login);
  st.bindText(2, hashPassword(password, iterations));
  st.run();
}

// An unknown login gives false without any hash being checked.
bool Database::checkUser(const std::string& login, const std::string& password) {
  Statement st(db_, "SELECT password_hash FROM tbUser WHERE login = ?");
  st.bindText(1, login);
  if (!st.step()) return false;
  return verifyPassword(password, st.text(0));
}

// count(*) yields exactly one row, so the single step always lands on a row.
std::int64_t Database::userCount() {
  Statement st(db_, "SELECT count(*) FROM tbUser");
  st.step();
  return sqlite3_column_int64(st.get(), 0);
}

}  // namespace zq::appserver
