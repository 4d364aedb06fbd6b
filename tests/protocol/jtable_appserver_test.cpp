// Server-backed tables against the real zq-appserver process: loading every
// column type, describing a query, and a master with two detail tables and a
// self-referencing detail changed in one applyToDB.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/datetime.h"
#include "protocol/jtable.h"
#include "tests/support/messages.h"
#include "tests/tools/zq-appserver/appserver_process.h"

using namespace zq::protocol;
using nlohmann::json;
using zq::appserver::testing::AppServerProcess;
using zq::dataset::DatasetState;
using zq::dataset::FieldType;
using zq::dataset::Variant;

namespace {

// Row 1 of tbAllTypes fills every column and row 2 sets only id, leaving its other columns null;
// tbLine, tbNote and tbNode point at tbDoc through doc_id, and tbNode rows 2 and 3 sit below row 1
// through parent_id.
const char* kSchema = R"(
create table tbAllTypes (id INTEGER PRIMARY KEY, big BIGINT, small SMALLINT, flag BOOLEAN,
  name VARCHAR(20), memo TEXT, amount REAL, day DATE, moment TIMESTAMP, clock TIME,
  data BLOB, code BINARY(4));
insert into tbAllTypes values (1, 9000000000, -5, 1, 'abc', 'long text', 12.5,
  '2026-12-01', '2026-12-01 10:20:30', '10:20:30', x'00FF', x'41424344');
insert into tbAllTypes (id) values (2);
create table tbDoc (id INTEGER PRIMARY KEY AUTOINCREMENT, name VARCHAR(40));
create table tbLine (id INTEGER PRIMARY KEY AUTOINCREMENT, doc_id INTEGER, qty REAL);
create table tbNote (id INTEGER PRIMARY KEY AUTOINCREMENT, doc_id INTEGER, note VARCHAR(40));
create table tbNode (id INTEGER PRIMARY KEY AUTOINCREMENT, doc_id INTEGER, parent_id INTEGER,
  name VARCHAR(20));
insert into tbDoc (id, name) values (1, 'first'), (2, 'second');
insert into tbLine (id, doc_id, qty) values (1, 1, 1.0), (2, 1, 2.0), (3, 2, 3.0);
insert into tbNote (id, doc_id, note) values (1, 1, 'n1');
insert into tbNode (id, doc_id, parent_id, name) values (1, 1, null, 'root'), (2, 1, 1, 'a'),
  (3, 1, 2, 'a1'), (4, 1, null, 'other'), (5, 2, null, 'elsewhere');
)";

class Server {
 public:
  // initSql runs first because its result is the argument that builds process_; each Server
  // therefore gets its own process seeded with kSchema, and every test starts from the same rows.
  Server() : process_(initSql()) {}
  AppServerProcess& process() { return process_; }

  // Each call builds a new client set to the local process's port and login; the caller owns it
  // and must keep it alive while any table that uses it is in use.
  std::unique_ptr<TJClient> client() {
    auto c = std::make_unique<TJClient>();
    c->setHost("127.0.0.1");
    c->setPort(process_.portText());
    c->setLogin("cashier");
    c->setPassword("secret-pw");
    c->setServerType("ZQ");
    return c;
  }

  // Rows of a query on the server's database, each cell as text.
  std::vector<std::vector<std::string>> rows(const std::string& sql) {
    // Goes through the process's control channel rather than through a TJClient, so the assertions
    // read what the database holds, not what a table believes.
    const json answer = process_.control({{"cmd", "query"}, {"sql", sql}});
    EXPECT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    std::vector<std::vector<std::string>> out;
    for (const json& row : answer["rows"]) {
      std::vector<std::string> cells;
      for (const json& cell : row) {
        const json& v = cell["value"];
        // Null cells become the text "null", strings are taken as they are and anything else uses
        // its JSON text, so a REAL of 20 reads "20.0" here although the table shows it as "20".
        cells.push_back(v.is_null() ? "null" : v.is_string() ? v.get<std::string>() : v.dump());
      }
      out.push_back(cells);
    }
    return out;
  }

 private:
  static std::vector<std::string> initSql() {
    // The file name carries the process id, so two test binaries running at the same time write
    // separate schema files.
    const std::string path =
        std::filesystem::temp_directory_path() / ("jtable-schema-" + std::to_string(getpid()));
    // The temporary ofstream is flushed and closed at the end of this statement, so the whole
    // schema is on disk before its path goes to the server's command line.
    std::ofstream(path) << kSchema;
    return {"--init-sql", path};
  }
  AppServerProcess process_;
};

using Rows = std::vector<std::vector<std::string>>;

// Parameters are cleared before the new ones are added, so values from an earlier select on the
// same table never carry over into this one.
void select(TJTable& t, const std::string& sql, std::vector<Value> params = {}) {
  t.setSQL(sql);
  t.clearParams();
  for (const Value& p : params) t.addParam(p);
  t.selectFromDB(10);
}

}  // namespace

// Each column's type, size and text is checked against the schema: DATE comes back as a DateTime
// at midnight, BOOLEAN 1 reads "True", and BINARY(4) becomes Bytes of size 4.
TEST(JTableAppServer, SelectLoadsEveryColumnType) {
  Server server;
  auto client = server.client();
  TJTable t(client.get());
  select(t, "select * from tbAllTypes order by id");
  ASSERT_EQ(t.recordCount(), 2u);
  struct Expect {
    const char* name;
    FieldType type;
    std::int32_t size;
    std::string text;
  };
  const Expect expected[] = {
      {"id", FieldType::Integer, 0, "1"},
      {"big", FieldType::Largeint, 0, "9000000000"},
      {"small", FieldType::Smallint, 0, "-5"},
      {"flag", FieldType::Boolean, 0, "True"},
      {"name", FieldType::String, 20, "abc"},
      {"memo", FieldType::Memo, 0, "long text"},
      {"amount", FieldType::Float, 0, "12.5"},
      {"day", FieldType::DateTime, 0, "2026-12-01 00:00:00"},
      {"moment", FieldType::DateTime, 0, "2026-12-01 10:20:30"},
      {"clock", FieldType::Time, 0, "10:20:30"},
      {"data", FieldType::Blob, 0, std::string("\x00\xFF", 2)},
      {"code", FieldType::Bytes, 4, "ABCD"},
  };
  // Asserted rather than expected, because the loop below indexes field(i) up to the size of the
  // expected list.
  ASSERT_EQ(t.fieldCount(), std::size(expected));
  t.first();
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const auto& f = t.field(i);
    EXPECT_EQ(f.name(), expected[i].name);
    EXPECT_EQ(f.type(), expected[i].type) << f.name();
    EXPECT_EQ(f.size(), expected[i].size) << f.name();
    EXPECT_EQ(f.asString(), expected[i].text) << f.name();
  }
  EXPECT_EQ(t.fieldByName("amount").displayFormat(), "###,###,###,##0.######");
  t.next();
  // Starts at 1 because id is the only column row 2 sets.
  for (std::size_t i = 1; i < t.fieldCount(); ++i) EXPECT_TRUE(t.field(i).isNull());

  // A reload puts the cursor back on the record it was on.
  EXPECT_EQ(t.fieldByName("id").asInteger(), 2);
  // Before this reload the cursor is on id 2, the last row; after it, the cursor is on id 2 again,
  // not on the first record.
  t.selectFromDB(10);
  EXPECT_EQ(t.fieldByName("id").asInteger(), 2);
  // A server error comes back as the table's failure.
  EXPECT_EQ(zq::test::messageOf([&] { select(t, "select * from tbNowhere"); }),
            "no such table: tbNowhere");
}

TEST(JTableAppServer, PrepareDescribesColumnsAndParameters) {
  Server server;
  auto client = server.client();
  TJTable t(client.get());
  // The ?id in the where clause is a parameter, but '?x' sits inside quotes and stays literal
  // text, which is why only one parameter is described.
  t.setSQL("select id, name from tbDoc\nwhere id = ?id and name <> '?x'");
  t.prepare(10);
  EXPECT_FALSE(t.active());
  ASSERT_EQ(t.fieldCount(), 2u);
  EXPECT_EQ(t.field(0).type(), FieldType::Integer);
  EXPECT_EQ(t.field(1).type(), FieldType::String);
  EXPECT_EQ(t.field(1).size(), 40);
  ASSERT_EQ(t.paramCount(), 1);
  EXPECT_TRUE(t.getParam(0).value.isNull());
  EXPECT_EQ(t.getParam(0).fieldType, FieldType::String);
  // The same number of parameters leaves their values.
  t.getParam(0).value = Value("2");
  // A second prepare that finds the same parameter count keeps the value set just before it, so
  // the select that follows matches id 2 and finds "second".
  t.prepare(10);
  EXPECT_EQ(t.getParam(0).value.toString(), "2");
  t.selectFromDB(10);
  ASSERT_EQ(t.recordCount(), 1u);
  EXPECT_EQ(t.fieldByName("name").asString(), "second");
}

// The service's own row: selected by id, "*" posted, the key from the server.
TEST(JTableAppServer, SingleRowOfTheService) {
  Server server;
  auto client = server.client();
  TJTable t(client.get());
  t.setTableName("tbCashServer");
  t.setPostedFields({"*"});
  // An id of 0 matches no row, so the table opens empty and the record below is a new one.
  select(t, "select id, version, pc from tbCashServer where id = ?", {Value(0)});
  EXPECT_TRUE(t.isEmpty());
  t.append();
  t.fieldByName("version").setAsString("1.0.0.0");
  t.fieldByName("pc").setAsString("TILL-1");
  // The record is still in Insert after the apply, with the server's key already written into id;
  // post ends the insert, and the posted list is still "*" afterwards.
  const std::int32_t key = t.applyToDB();
  EXPECT_GT(key, 0);
  EXPECT_EQ(t.state(), DatasetState::Insert);
  EXPECT_EQ(t.fieldByName("id").asInteger(), key);
  t.post();
  EXPECT_EQ(t.PostedFields(), std::vector<std::string>{"*"});

  // Reselected by the returned key, the same row is edited; an update gives back the same key as
  // the insert did.
  select(t, "select id, version, pc from tbCashServer where id = ?", {Value(key)});
  t.edit();
  t.fieldByName("pc").setAsString("TILL-2");
  EXPECT_EQ(t.applyToDB(), key);
  t.post();
  EXPECT_EQ(server.rows("select id, version, pc from tbCashServer"),
            (Rows{{std::to_string(key), "1.0.0.0", "TILL-2"}}));
}

namespace {

// tbDoc with lines, notes and a tree of nodes as details.
struct Document {
  // All four tables share one client; each posts only the listed columns, so id is left to the
  // server's AUTOINCREMENT.
  TJTable doc, lines, notes, nodes;
  explicit Document(TJClient* client) {
    for (TJTable* t : {&doc, &lines, &notes, &nodes}) t->setJClient(client);
    doc.setTableName("tbDoc");
    doc.setPostedFields({"name"});
    lines.setTableName("tbLine");
    lines.setPostedFields({"doc_id", "qty"});
    notes.setTableName("tbNote");
    notes.setPostedFields({"doc_id", "note"});
    nodes.setTableName("tbNode");
    nodes.setPostedFields({"doc_id", "parent_id", "name"});
    // parent_id links nodes to other nodes of the same table, so new parents and their children
    // can be sent in one apply.
    nodes.setSelfReferencedField("parent_id");
  }
  // The details load every row of their tables and are linked to doc afterwards, with doc.id
  // matched to doc_id; after load(1), lines shows 2 of the 3 tbLine rows and nodes 4 of 5.
  void load(int docId) {
    select(doc, "select * from tbDoc where id = ?", {Value(docId)});
    select(lines, "select * from tbLine order by id");
    select(notes, "select * from tbNote order by id");
    select(nodes, "select * from tbNode order by id");
    for (TJTable* d : {&lines, &notes, &nodes}) {
      d->setMasterSource(&doc);
      d->setMasterFields("id");
      d->setDetailFields("doc_id");
    }
  }
};

Rows tableRows(TJTable& t) {
  Rows out;
  // Walks from first to eof, which leaves the cursor past the last record; Floats appear as
  // asString gives them, so 20.0 reads "20".
  for (t.first(); !t.eof(); t.next()) {
    std::vector<std::string> cells;
    for (std::size_t i = 0; i < t.fieldCount(); ++i)
      cells.push_back(t.field(i).isNull() ? "null" : t.field(i).asString());
    out.push_back(cells);
  }
  return out;
}

}  // namespace

TEST(JTableAppServer, MasterWithDetailsInOneApply) {
  Server server;
  auto client = server.client();
  Document d(client.get());
  d.load(1);
  EXPECT_EQ(d.lines.recordCount(), 2u);
  EXPECT_EQ(d.nodes.recordCount(), 4u);

  d.doc.edit();
  d.doc.fieldByName("name").setAsString("first!");
  d.doc.post();
  // Lines: one edited, one deleted, two new.
  ASSERT_TRUE(d.lines.locate("id", 2));
  d.lines.edit();
  d.lines.fieldByName("qty").setAsFloat(20);
  d.lines.post();
  ASSERT_TRUE(d.lines.locate("id", 1));
  d.lines.remove();
  for (double qty : {5.0, 6.0}) {
    d.lines.append();
    d.lines.fieldByName("qty").setAsFloat(qty);
    d.lines.post();
  }
  // Notes: one new.
  d.notes.append();
  d.notes.fieldByName("note").setAsString("n2");
  d.notes.post();
  // Nodes: a sub-tree deleted, a new parent with a new child.
  ASSERT_TRUE(d.nodes.locate("id", 2));
  // Removing node 2 also takes node 3, its child: the server rows after the apply keep only nodes
  // 1, 4 and 5 of the old ones.
  d.nodes.remove();
  d.nodes.append();
  d.nodes.fieldByName("name").setAsString("new");
  d.nodes.post();
  // A new record has a temporary negative id before the apply, -1 for the first, and the child
  // points at that value.
  const std::int64_t parent = d.nodes.fieldByName("id").asLargeInt();
  d.nodes.append();
  d.nodes.fieldByName("name").setAsString("new child");
  d.nodes.fieldByName("parent_id").setAsInteger(parent);
  d.nodes.post();
  EXPECT_EQ(parent, -1);

  // One apply on the master sends its own edit and every detail's changes; it returns the master's
  // key, 1, and the apply replaces temporary ids and parent links with the server's keys.
  EXPECT_EQ(d.doc.applyToDB(), 1);
  d.doc.post();

  EXPECT_EQ(server.rows("select * from tbDoc order by id"),
            (Rows{{"1", "first!"}, {"2", "second"}}));
  const Rows lines = server.rows("select id, doc_id, qty from tbLine order by id");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], (std::vector<std::string>{"2", "1", "20.0"}));
  EXPECT_EQ(lines[1], (std::vector<std::string>{"3", "2", "3.0"}));
  EXPECT_EQ(lines[2][1], "1");
  EXPECT_EQ(lines[2][2], "5.0");
  EXPECT_EQ(lines[3][2], "6.0");
  const Rows nodes = server.rows("select id, doc_id, parent_id, name from tbNode order by id");
  ASSERT_EQ(nodes.size(), 5u);
  EXPECT_EQ(nodes[0], (std::vector<std::string>{"1", "1", "null", "root"}));
  EXPECT_EQ(nodes[1], (std::vector<std::string>{"4", "1", "null", "other"}));
  EXPECT_EQ(nodes[2], (std::vector<std::string>{"5", "2", "null", "elsewhere"}));
  EXPECT_EQ(nodes[3][3], "new");
  // The new child's parent_id equals the server id of the new parent, not the temporary -1.
  EXPECT_EQ(nodes[4], (std::vector<std::string>{nodes[4][0], "1", nodes[3][0], "new child"}));
  EXPECT_EQ(server.rows("select doc_id, note from tbNote order by id"),
            (Rows{{"1", "n1"}, {"1", "n2"}}));

  // The tables hold what the database holds: real keys, links and parents.
  d.doc.first();
  EXPECT_EQ(tableRows(d.lines),
            (Rows{{"2", "1", "20"}, {lines[2][0], "1", "5"}, {lines[3][0], "1", "6"}}));
  EXPECT_EQ(tableRows(d.nodes), (Rows{{"1", "1", "null", "root"},
                                      {"4", "1", "null", "other"},
                                      {nodes[3][0], "1", "null", "new"},
                                      {nodes[4][0], "1", nodes[3][0], "new child"}}));
  // Nothing is left to send.
  EXPECT_EQ(d.doc.applyToDB(), 1);
  // A second apply with nothing changed still returns 1, and the count of lines stays 4, so
  // changes already sent are not sent again.
  d.doc.post();
  EXPECT_EQ(server.rows("select count(*) from tbLine").at(0).at(0), "4");
}

TEST(JTableAppServer, NewMasterWithNewDetails) {
  Server server;
  auto client = server.client();
  Document d(client.get());
  // Id 0 matches no document, so the master is empty and the details show nothing.
  d.load(0);
  EXPECT_TRUE(d.doc.isEmpty());
  // Appending a detail while the master is empty puts the master into Insert, so the line has a
  // document to belong to.
  d.lines.append();  // creates the document record first
  EXPECT_EQ(d.doc.state(), DatasetState::Insert);
  d.lines.fieldByName("qty").setAsFloat(7);
  d.lines.post();
  d.doc.fieldByName("name").setAsString("third");
  // The apply inserts the document first; its new key then fills the line's doc_id.
  const std::int32_t key = d.doc.applyToDB();
  EXPECT_EQ(d.doc.fieldByName("id").asInteger(), key);
  d.doc.post();
  // The seeded lines have ids 1 to 3, so any id above 3 is the line inserted by this apply.
  EXPECT_EQ(server.rows("select name from tbDoc where id = " + std::to_string(key)),
            (Rows{{"third"}}));
  EXPECT_EQ(server.rows("select doc_id, qty from tbLine where id > 3"),
            (Rows{{std::to_string(key), "7.0"}}));
  ASSERT_EQ(d.lines.recordCount(), 1u);
  // The table's own record now carries the server's key and id, not temporary ones.
  EXPECT_EQ(d.lines.fieldByName("doc_id").asInteger(), key);
  EXPECT_GT(d.lines.fieldByName("id").asInteger(), 3);
}
