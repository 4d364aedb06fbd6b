// The emulator's database layer against a real in-memory SQLite: column
// typing, selects, describe, change sets, confirmations and users.

#include "tools/zq-appserver/database.h"

#include <gtest/gtest.h>

#include "common/datetime.h"
#include "common/error.h"
#include "tools/zq-appserver/change_set.h"
#include "tools/zq-appserver/password_hash.h"
#include "tools/zq-appserver/sql_types.h"

namespace zq::appserver {
namespace {

using protocol::FieldType;
using protocol::Value;
using protocol::VarType;

// Known type names map case-insensitively to field types. A size in brackets becomes the field
// size, and a bare CHAR or an unknown name becomes String 255. nvarchar(9000) comes out as Memo
// with size 0, and only the empty declaration gives no type.
TEST(AppServerSqlTypes, DeclaredTypesMapToFieldTypes) {
  struct Case {
    const char* decl;
    FieldType type;
    std::int32_t size;
  };
  const Case cases[] = {
      {"INTEGER", FieldType::Integer, 0},     {"int", FieldType::Integer, 0},
      {"BIGINT", FieldType::Largeint, 0},     {"smallint", FieldType::Smallint, 0},
      {"TINYINT", FieldType::Smallint, 0},    {"BOOLEAN", FieldType::Boolean, 0},
      {"VARCHAR(40)", FieldType::String, 40}, {"nvarchar(9000)", FieldType::Memo, 0},
      {"CHAR", FieldType::String, 255},       {"TEXT", FieldType::Memo, 0},
      {"TIMESTAMP", FieldType::DateTime, 0},  {"DATETIME", FieldType::DateTime, 0},
      {"DATE", FieldType::Date, 0},           {"TIME", FieldType::Time, 0},
      {"DOUBLE", FieldType::Float, 15},       {"NUMERIC(12, 2)", FieldType::Float, 12},
      {"BLOB", FieldType::Blob, 0},           {"VARBINARY(16)", FieldType::Bytes, 16},
      {"WHATEVER", FieldType::String, 255},
  };
  for (const Case& c : cases) {
    auto t = columnTypeForDeclared(c.decl);
    ASSERT_TRUE(t) << c.decl;
    EXPECT_EQ(t->type, c.type) << c.decl;
    EXPECT_EQ(t->size, c.size) << c.decl;
  }
  EXPECT_FALSE(columnTypeForDeclared(""));
}

// Milliseconds are written only when they are nonzero, which is why midnight prints without a
// fraction.
TEST(AppServerSqlTypes, DateTextRoundTripAndRejects) {
  const TDateTime d = encodeDateTime({2024, 2, 29, 13, 5, 7, 250});
  EXPECT_EQ(dateTimeToSqlText(d), "2024-02-29 13:05:07.250");
  EXPECT_EQ(dateTimeToSqlText(encodeDate(2024, 1, 2)), "2024-01-02 00:00:00");
  ASSERT_TRUE(dateTimeFromSqlText("2024-02-29 13:05:07.250"));
  EXPECT_NEAR(*dateTimeFromSqlText("2024-02-29 13:05:07.250"), d, 1e-9);
  // Parsing accepts a T separator, a two-digit fraction and a date with no time. It rejects
  // impossible dates and times, trailing text and unpadded fields.
  EXPECT_NEAR(*dateTimeFromSqlText("2024-02-29T13:05:07.25"), d, 1e-9);
  EXPECT_NEAR(*dateTimeFromSqlText("2024-01-02"), encodeDate(2024, 1, 2), 1e-9);
  for (const char* bad : {"", "2024-13-01", "2024-02-30", "yesterday", "2024-01-02 25:00",
                          "2024-01-02 10:00:00junk", "2024-1-2"})
    EXPECT_FALSE(dateTimeFromSqlText(bad)) << bad;
}

class AppServerDatabase : public ::testing::Test {
 protected:
  // Each test gets a new in-memory database.
  Database db{":memory:"};
};

TEST_F(AppServerDatabase, SelectMapsColumnsAndValues) {
  db.execute(
      "CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(20), big BIGINT, price NUMERIC(10,2), "
      "ok BOOLEAN, at TIMESTAMP, note TEXT);"
      "INSERT INTO t VALUES (1, 'one', 5000000000, 12.5, 1, '2024-03-01 10:00:00', 'n');"
      "INSERT INTO t VALUES (2, NULL, 7, 0.25, 0, NULL, NULL);");
  // Parameters are passed as pairs of a type number and a value. Here one value of 1 selects both
  // rows.
  const QueryResult r = db.select(
      "select id, name, big, price, ok, at, note, id * 2 as twice, 'x' || name as expr from t "
      "where id >= ? order by id",
      {{4, Value(1)}});
  ASSERT_EQ(r.fields.size(), 9u);
  const FieldType types[] = {FieldType::Integer, FieldType::String,  FieldType::Largeint,
                             FieldType::Float,   FieldType::Boolean, FieldType::DateTime,
                             FieldType::Memo,    FieldType::Integer, FieldType::String};
  // Named table columns take their types from the declarations. The expression columns are typed
  // from their values: id * 2 is Integer, and the concatenation is String.
  for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(r.fields[i].type, types[i]) << i;
  EXPECT_EQ(r.fields[1].size, 20);
  // Of 'xone' and NULL, the longest value of the expression is 'xone', with 4 characters.
  EXPECT_EQ(r.fields[8].size, 4);  // longest value of the expression
  ASSERT_EQ(r.rows.size(), 2u);
  const auto& a = r.rows[0];
  EXPECT_EQ(a[0], Value(1));
  EXPECT_EQ(a[1], Value("one"));
  // 5000000000 does not fit in 32 bits, so it comes back as an Int64 value.
  EXPECT_EQ(a[2].type(), VarType::Int64);
  EXPECT_EQ(a[2].rawInt(), 5000000000);
  EXPECT_DOUBLE_EQ(a[3].toDouble(), 12.5);
  EXPECT_EQ(a[4], Value(true));
  // The TIMESTAMP text is read back as a Date value that holds the encoded date and time.
  EXPECT_EQ(a[5].type(), VarType::Date);
  EXPECT_NEAR(a[5].rawReal(), encodeDateTime({2024, 3, 1, 10, 0, 0, 0}), 1e-9);
  EXPECT_EQ(a[7], Value(2));
  const auto& b = r.rows[1];
  EXPECT_TRUE(b[1].isNull());
  EXPECT_TRUE(b[5].isNull());
  EXPECT_EQ(b[4], Value(false));
}

TEST_F(AppServerDatabase, SelectBindsEveryKindAndChecksParameterCount) {
  db.execute("CREATE TABLE p (s VARCHAR(10), i INTEGER, d DOUBLE, at TIMESTAMP, b BOOLEAN)");
  // select also runs statements that return no rows, and each parameter is bound by its own type
  // number.
  db.select("insert into p values (?, ?, ?, ?, ?)",
            {{12, Value("abc")},
             {-5, Value(std::int64_t{9000000000})},
             {8, Value(1.5)},
             {93, Value::date(encodeDateTime({2023, 12, 31, 23, 59, 59, 0}))},
             {16, Value(true)}});
  const QueryResult r =
      db.select("select s, i, d, at, b from p where at = ?", {{93, Value("2023-12-31 23:59:59")}});
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0][0], Value("abc"));
  EXPECT_EQ(r.rows[0][1].rawInt(), 9000000000);
  EXPECT_EQ(r.rows[0][4], Value(true));
  // Binding too few parameters throws, a second statement in a select throws, and SQLite's own
  // message is kept in the Error.
  EXPECT_THROW(db.select("select * from p where s = ?", {}), Error);
  EXPECT_THROW(db.select("select 1; select 2", {}), Error);
  try {
    db.select("select * from missing_table", {});
    FAIL();
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("no such table"), std::string::npos);
  }
}

TEST_F(AppServerDatabase, ScriptsEndAtANulByte) {
  using namespace std::string_view_literals;
  // The NUL byte ends the script, so table n is created and table m is not. A NUL at the very end
  // is accepted.
  db.execute("CREATE TABLE n (a INTEGER);\0CREATE TABLE m (b INTEGER)"sv);
  db.execute("CREATE TABLE o (a INTEGER)\0"sv);
  EXPECT_NO_THROW(db.select("select * from n", {}));
  EXPECT_NO_THROW(db.select("select * from o", {}));
  EXPECT_THROW(db.select("select * from m", {}), Error);
}

TEST_F(AppServerDatabase, DescribeGivesColumnsAndParameters) {
  // tbCashServer exists in a new database without this test creating it, so describe gives its
  // declared column types and sizes.
  const QueryDescription d = db.describe(
      "select id, version, cashRegister_xml, last_activity_dt from tbCashServer "
      "where id = ? and pc = ?");
  ASSERT_EQ(d.columns.size(), 4u);
  EXPECT_EQ(d.columns[0].name, "id");
  EXPECT_EQ(d.columns[0].type, FieldType::Integer);
  EXPECT_EQ(d.columns[1].type, FieldType::String);
  EXPECT_EQ(d.columns[1].size, 64);
  EXPECT_EQ(d.columns[2].type, FieldType::Memo);
  EXPECT_EQ(d.columns[3].type, FieldType::DateTime);
  // Each ? parameter is reported as type 12 here.
  EXPECT_EQ(d.paramSqlTypes, (std::vector<std::int32_t>{12, 12}));
  EXPECT_THROW(db.describe("select nonsense from"), Error);
}

// Builds the values of a change set the way the client lays them out.
struct ChangeSetBuilder {
  std::vector<Value> v;
  ChangeSetBuilder& table(std::int32_t index, const std::string& name, const std::string& master,
                          const std::string& link, std::int32_t records) {
    v.push_back(Value::byte(1));
    v.push_back(index == 0 ? Value::byte(0) : Value(index));
    for (const std::string& s : {name, master, link, std::string(), std::string(), std::string()})
      v.push_back(Value(s));
    v.push_back(index == 0 ? Value::byte(static_cast<std::uint8_t>(records)) : Value(records));
    return *this;
  }
  ChangeSetBuilder& record(std::int64_t key,
                           const std::vector<std::tuple<std::string, int, Value>>& fields) {
    v.push_back(Value(static_cast<std::int32_t>(fields.size() + 1)));
    for (const Value& x : {Value("id"), Value(4), Value(key), Value(key)}) v.push_back(x);
    for (const auto& [name, type, value] : fields)
      for (const Value& x : {Value(name), Value(type), value, Value::null()}) v.push_back(x);
    return *this;
  }
  ChangeSetBuilder& deleted(const std::string& name, const std::vector<std::int32_t>& keys) {
    for (const Value& x : {Value::byte(2), Value(name), Value("id"), Value(4),
                           Value(static_cast<std::int32_t>(keys.size()))})
      v.push_back(x);
    for (auto k : keys) v.push_back(Value(k));
    return *this;
  }
};

std::vector<Value> apply(Database& db, const ChangeSetBuilder& b) {
  return db.applyChangeSet(parseChangeSet(b.v));
}

TEST_F(AppServerDatabase, ChangeSetInsertsThenUpdatesTheCashServerRow) {
  const auto fields = [](const char* version) {
    return std::vector<std::tuple<std::string, int, Value>>{
        {"version", 12, Value(version)},
        {"pc", 12, Value("SHOP-1")},
        {"cashRegister_xml", 2005, Value("<root/>")}};
  };
  // A negative key marks a new row, and the result holds the id the database gave it.
  const auto inserted =
      apply(db, ChangeSetBuilder().table(0, "tbCashServer", "", "", 1).record(-1, fields("1.0")));
  ASSERT_EQ(inserted.size(), 1u);
  const std::int32_t id = inserted[0].toInt32();
  EXPECT_GT(id, 0);

  // The same id again updates the row in place, with no second row made.
  const auto updated =
      apply(db, ChangeSetBuilder().table(0, "tbCashServer", "", "", 1).record(id, fields("1.1")));
  ASSERT_EQ(updated.size(), 1u);
  EXPECT_EQ(updated[0].toInt32(), id);
  const QueryResult r = db.select("select id, version, pc from tbCashServer", {});
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0][1], Value("1.1"));
  EXPECT_EQ(r.rows[0][2], Value("SHOP-1"));

  // A key this database does not know is inserted under that key.
  const auto known =
      apply(db, ChangeSetBuilder().table(0, "tbCashServer", "", "", 1).record(77, fields("2.0")));
  EXPECT_EQ(known[0].toInt32(), 77);
  EXPECT_EQ(db.select("select count(*) from tbCashServer", {}).rows[0][0], Value(2));
}

TEST_F(AppServerDatabase, ChangeSetDetailsGetTriplesAndMasterKeys) {
  db.execute(
      "CREATE TABLE doc (id INTEGER PRIMARY KEY, title VARCHAR(20));"
      "CREATE TABLE line (id INTEGER PRIMARY KEY, doc_id INTEGER, name VARCHAR(20));"
      "INSERT INTO line VALUES (7, 0, 'old');");
  ChangeSetBuilder b;
  b.deleted("line", {7})
      .table(0, "doc", "", "", 1)
      .record(-1, {{"title", 12, Value("new doc")}})
      .table(1, "line", "doc", "doc_id", 2)
      .record(-1, {{"doc_id", 4, Value(-1)}, {"name", 12, Value("a")}})
      .record(-2, {{"doc_id", 4, Value(-1)}, {"name", 12, Value("b")}});
  const auto r = apply(db, b);
  // One new key comes back for the master record and three values for each detail record: 1 + 2 ×
  // 3 = 7. For each detail the three values are the detail table's index (1), the record's
  // temporary key (-1 or -2) and the new id.
  ASSERT_EQ(r.size(), 7u);
  const std::int32_t docId = r[0].toInt32();
  EXPECT_EQ(r[1], Value(1));
  EXPECT_EQ(r[2], Value(-1));
  EXPECT_EQ(r[4], Value(1));
  EXPECT_EQ(r[5], Value(-2));
  const QueryResult lines = db.select("select id, doc_id, name from line order by id", {});
  ASSERT_EQ(lines.rows.size(), 2u);  // 7 deleted
  EXPECT_EQ(lines.rows[0][0], r[3]);
  EXPECT_EQ(lines.rows[1][0], r[6]);
  // Both details now hold the master's real id in doc_id in place of -1.
  for (const auto& row : lines.rows) EXPECT_EQ(row[1], Value(docId));
}

TEST_F(AppServerDatabase, FailingChangeSetLeavesNothingBehind) {
  ChangeSetBuilder b;
  b.table(0, "tbCashServer", "", "", 1)
      .record(-1, {{"version", 12, Value("x")}})
      .table(1, "no_such_table", "tbCashServer", "", 1)
      .record(-1, {{"a", 12, Value("y")}});
  // The second table does not exist, so the whole set fails, and the tbCashServer row inserted
  // before it is gone too.
  EXPECT_THROW(apply(db, b), Error);
  EXPECT_EQ(db.select("select count(*) from tbCashServer", {}).rows[0][0], Value(0));
}

TEST(AppServerChangeSet, MalformedLayoutsAreRejected) {
  const std::vector<std::vector<Value>> bad = {
      {Value::byte(3)},
      {Value::byte(1), Value::byte(0), Value("t")},
      {Value::byte(1), Value::byte(0), Value("t"), Value(""), Value(""), Value(""), Value(""),
       Value(""), Value::byte(1), Value(0)},
      {Value::byte(1), Value::byte(0), Value("t"), Value(""), Value(""), Value(""), Value(""),
       Value(""), Value(1000000)},
      {Value::byte(2), Value("t"), Value("id"), Value(4), Value(5), Value(1)},
      {Value("not a kind")},
      // 32-bit fields given wider numbers: refused, not cut to their low bits.
      {Value::byte(2), Value("t"), Value("id"), Value(std::int64_t{0x100000004}), Value::byte(0)},
      {Value::byte(1), Value(std::int64_t{0x100000000}), Value("t"), Value(""), Value(""),
       Value(""), Value(""), Value(""), Value::byte(0)},
      {Value::byte(1), Value::byte(0), Value("t"), Value(""), Value(""), Value(""), Value(""),
       Value(""), Value::byte(1), Value::byte(1), Value("id"), Value(std::int64_t{-0x100000000}),
       Value(1), Value::null()},
  };
  // Each layout is refused with Error. An empty value list is not an error and yields an empty
  // change set.
  for (std::size_t i = 0; i < bad.size(); ++i)
    EXPECT_THROW(parseChangeSet(bad[i]), Error) << "case " << i;
  EXPECT_TRUE(parseChangeSet({}).empty());
}

TEST_F(AppServerDatabase, ConfirmationsAreStoredOncePerFiscalDocument) {
  const std::vector<Value> c = {Value(12),
                                Value::longWord(345),
                                Value::longWord(4000000000u),
                                Value(45000.5),
                                Value::word(3),
                                Value::word(17),
                                Value("9999078900001234"),
                                Value("0000000001012345"),
                                Value("0012345678")};
  // Storing the same confirmation twice keeps one row and counts the receipts in times_received,
  // which ends at 2.
  db.storeConfirmation(c, "cashier");
  db.storeConfirmation(c, "cashier");
  const QueryResult r = db.select(
      "select check_number, fd, fp, dt, shift, check_number_in_shift, fn, cash_register, "
      "times_received from tbCheckConfirmation",
      {});
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0][0], Value(12));
  // The fp value 4000000000 is above the 32-bit signed range and comes back as a raw integer with
  // no loss.
  EXPECT_EQ(r.rows[0][2].rawInt(), 4000000000);
  EXPECT_NEAR(r.rows[0][3].rawReal(), 45000.5, 1e-9);
  EXPECT_EQ(r.rows[0][8], Value(2));
  // A value list shorter than a full confirmation throws.
  EXPECT_THROW(db.storeConfirmation({Value(1)}, "x"), Error);
}

TEST_F(AppServerDatabase, UsersArePasswordHashes) {
  EXPECT_EQ(db.userCount(), 0);
  EXPECT_FALSE(db.checkUser("cashier", "secret"));
  // The last argument, 10, appears in the stored form as the iteration count, "pbkdf2-sha256$10$".
  db.setUser("cashier", "secret", 10);
  EXPECT_TRUE(db.checkUser("cashier", "secret"));
  EXPECT_FALSE(db.checkUser("cashier", "Secret"));
  EXPECT_FALSE(db.checkUser("other", "secret"));
  const QueryResult r = db.select("select password_hash from tbUser", {});
  const std::string stored = r.rows[0][0].str();
  EXPECT_EQ(stored.find("secret"), std::string::npos);
  EXPECT_EQ(stored.rfind("pbkdf2-sha256$10$", 0), 0u);
  // Stored values that are empty or broken, or that name another scheme, make verifyPassword
  // return false rather than throw.
  for (const char* broken : {"", "plain", "pbkdf2-sha256$x$00$00", "md5$10$00$00"})
    EXPECT_FALSE(verifyPassword("secret", broken)) << broken;
}

}  // namespace
}  // namespace zq::appserver
