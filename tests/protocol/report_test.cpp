// Report components: the script registry and its six functions, the
// database component, and the query's describe, parameters and open against
// a scripted server.

#include <gtest/gtest.h>

#include <map>

#include "common/tcp_socket.h"
#include "common/text.h"
#include "peer.h"
#include "protocol/report_components.h"
#include "support.h"

using namespace zq::protocol;
using peer::hex;
using peer::str;
using zq::dataset::FieldType;

namespace {

// One byte holding the low eight bits of n, used right after the 'R' in the peer's replies.
std::string num(int n) { return std::string(1, static_cast<char>(n & 0xFF)); }

// A report as the engine would supply it.
class FakeReport : public ReportContext {
 public:
  // Returned by firstDatabase(); a query built on this report picks it up.
  TfrxJDatabase* database = nullptr;
  std::map<std::string, Value> variables;
  std::map<std::string, Value> results;  // expression -> value
  bool evaluating = true;
  bool quiet = false;
  // Every expression passed to evaluate, in order, so a test can check that none were asked for.
  std::vector<std::string> evaluated;

  TfrxJDatabase* firstDatabase() override { return database; }
  // A missing name gives a default Value without inserting an entry.
  Value variable(const std::string& name) override {
    auto it = variables.find(name);
    return it == variables.end() ? Value() : it->second;
  }
  void setVariable(const std::string& name, const Value& value) override {
    variables[name] = value;
  }
  Value evaluate(const std::string& expression) override {
    evaluated.push_back(expression);
    // The match ignores case, so "<DT_1>" lands here; operator[] inserts and returns a default
    // Value when dt_1 was never set.
    if (zq::sameText(expression, "<dt_1>")) return variables["dt_1"];
    // at() throws for an expression the test did not prepare, so an unexpected evaluation fails
    // loudly.
    return results.at(expression);
  }
  bool mayEvaluate() override { return evaluating; }
  bool silentFailures() override { return quiet; }
};

}  // namespace

// Registering adds one query object entry, one module, two script classes with their parents and
// six functions in the listed order, all in category ZQ. Unregistering empties the object list
// again.
TEST(Report, ScriptRegistryHoldsTheComponentsAndSixFunctions) {
  ReportEngine engine;
  registerReportComponents(engine);
  EXPECT_EQ(engine.objects.objects(),
            (std::vector<std::pair<std::string, int>>{{"TfrxJQuery", 39}}));
  ASSERT_EQ(engine.modules.size(), 1u);
  EXPECT_EQ(engine.script.classes(),
            (std::vector<std::pair<std::string, std::string>>{{"TfrxJDatabase", "TfrxComponent"},
                                                              {"TfrxJQuery", "TfrxCustomQuery"}}));
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"function _(const value : string) : string;", "Function returns argument translation."},
      {"function _1(const value : string; param1: Variant) : string;",
       "Function returns argument translation."},
      {"function _2(const value : string; param1, param2: Variant) : string;",
       "Function returns argument translation."},
      {"function _3(const value : string; param1, param2, param3: Variant) : string;",
       "Function returns argument translation."},
      {"function intInWordsRu(const value : integer) : string;",
       "Function returns integer value in words in Russian."},
      {"function moneyInWordsRu(const value : extended) : string;",
       "Function returns sum of money in words in Russian."},
  };
  ASSERT_EQ(engine.script.functions().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(engine.script.functions()[i].declaration, expected[i].first);
    EXPECT_EQ(engine.script.functions()[i].description, expected[i].second);
    EXPECT_EQ(engine.script.functions()[i].category, "ZQ");
  }
  unregisterReportComponents(engine);
  EXPECT_TRUE(engine.objects.objects().empty());
}

TEST(Report, ScriptFunctionsByName) {
  ReportEngine engine;
  registerReportComponents(engine);
  const ScriptRegistry& s = engine.script;
  // Each % in the first argument is replaced, left to right, by the next argument, whether it is a
  // number or a string.
  EXPECT_EQ(s.call("_", {Value("text")}).toString(), "text");
  EXPECT_EQ(s.call("_1", {Value("% pcs"), Value(3)}).toString(), "3 pcs");
  EXPECT_EQ(s.call("_2", {Value("% of %"), Value(1), Value("2")}).toString(), "1 of 2");
  EXPECT_EQ(s.call("_3", {Value("%-%-%"), Value(1), Value(2), Value(3)}).toString(), "1-2-3");
  // Names match regardless of case, as the three spellings here show.
  EXPECT_EQ(s.call("INTINWORDSRU", {Value(21)}).toString(), zq::ru("Двадцать один"));
  EXPECT_EQ(s.call("intinwordsru", {Value(2000)}).toString(), zq::ru("Две тысячи"));
  EXPECT_EQ(s.call("MoneyInWordsRu", {Value(21.01)}).toString(),
            zq::ru("Двадцать один рубль 01 копейка"));
  // An unknown name throws with that name in the message.
  EXPECT_EQ(messageOf([&] { s.call("nothing", {}); }), "Unknown function nothing");
}

TEST(Report, DatabaseComponent) {
  TfrxJDatabase db;
  EXPECT_EQ(TfrxJDatabase::description(), "J Database");
  EXPECT_EQ(TfrxJQuery::description(), "J Query");
  // A fresh database aims its client at the loopback and port 7777, with no login.
  EXPECT_EQ(db.client().host(), "127.0.0.1");
  EXPECT_EQ(db.client().port(), "7777");
  EXPECT_EQ(db.client().login(), "");
  // setLogin writes only the Params text, joined with CRLF; the client's login stays empty.
  db.setLogin("anna", "pw");
  EXPECT_EQ(db.Params(), "user_name=anna\r\npassword=pw");
  EXPECT_EQ(db.client().login(), "");
  EXPECT_FALSE(db.Connected());
  // Nobody listens on a port that was just given up.
  std::string port;
  {
    zq::TcpListener l;
    // The listener closes at the end of this block, so the port is free but unserved when the
    // connect is tried.
    port = std::to_string(l.port());
  }
  db.client().setPort(port);
  // The failed connect raises and leaves the component disconnected.
  EXPECT_NE(messageOf([&] { db.setConnected(true); }), kNothingRaised);
  EXPECT_FALSE(db.Connected());
}

TEST(Report, QueryDescribesTransfersParametersAndOpens) {
  Loopback l;
  // The describe of a text with one, then two parameters; then the select.
  l.server.run([](peer::ScriptedPeer& p) {
    // The peer expects three requests in this order: a describe for each setSQL call, then the
    // select that open sends.
    peer::Connection c = p.accept();
    const std::string columns = hex("04 01") + str("id") + hex("04 04 04 00 04 00");
    // In the describe text, the parameter name after ? is blanked with as many spaces, and the
    // line ends with CRLF.
    c.expect(hex("51 01 00 01 00 0C 00 01") + str("select id from t where d = ?  \r\n"));
    c.send("R" + num(1) + hex("00 00 00 00 00 00 00 01 00 07") + columns +
           hex("04 01 04 5D 00 00"));
    c.expect(hex("51 02 00 01 00 0C 00 01") +
             str("select id from t where d = ?    and n = ? \r\n"));
    c.send("R" + num(2) + hex("00 00 00 00 00 00 00 01 00 08") + columns +
           hex("04 02 04 5D 04 04 00 00"));
    // The select keeps the parameter names and carries the two values after the text.
    c.expect(hex("51 03 00 01 00 01 00 06") +
             str("select id from t where d = ?dt1 and n = ?n\r\n") +
             hex("04 02 04 5D 03 00 00 01 A2 2E E6 B0 00 04 04 04 05"));
    c.send("R" + num(3) + hex("00 00 00 00 00 00 00 01 00 00 00 01") + columns +
           hex("04 00 04 09 04 01"));
    // Returns false after its default timeout without failing, so the closes at the end of the
    // test only shorten the wait.
    c.waitClosed();
  });
  FakeReport report;
  TfrxJDatabase db;
  db.client().setPort(l.server.portText());
  report.database = &db;
  // The query takes the report's first database and counts as connected through it.
  TfrxJQuery q(&report);
  EXPECT_EQ(q.database(), &db);
  EXPECT_TRUE(q.connected());
  q.setSQL({"select id from t where d = ?dt"});
  ASSERT_EQ(q.Params().size(), 1u);
  // Parameters are named by position, not by the name written after ?; the type comes from the
  // describe reply.
  EXPECT_EQ(q.Params()[0].name, "par1");
  EXPECT_EQ(q.Params()[0].dataType, FieldType::DateTime);
  q.Params()[0].expression = "<DT_1>";
  // Reparsing keeps the first parameter's expression and adds the second parameter.
  q.setSQL({"select id from t where d = ?dt1 and n = ?n"});
  ASSERT_EQ(q.Params().size(), 2u);
  EXPECT_EQ(q.Params()[0].expression, "<DT_1>");
  EXPECT_EQ(q.Params()[1].name, "par2");
  EXPECT_EQ(q.Params()[1].dataType, FieldType::Integer);
  EXPECT_EQ(q.fieldNames(), std::vector<std::string>{"id"});
  EXPECT_EQ(q.SQL(), std::vector<std::string>{"select id from t where d = ?dt1 and n = ?n"});
  q.Params()[1].expression = "[n]";
  // The date variable starts as text; open evaluates "<DT_1>" through the fake and must write it
  // back as a date value.
  report.variables["dt_1"] = Value("01.12.2026");
  report.results["[n]"] = Value(5);
  q.open();
  EXPECT_TRUE(report.variables["dt_1"] == Value::date(46357.0));
  ASSERT_EQ(q.table().recordCount(), 1u);
  EXPECT_EQ(q.table().fieldByName("id").asInteger(), 9);
  l.client.socket()->close();
  // Only the database's own client talked to the peer, so closing its socket lets waitClosed end
  // at once.
  db.client().socket()->close();
  // An empty string means every step of the script passed.
  EXPECT_EQ(l.server.finish(), "");
}

TEST(Report, QueryWithoutEvaluationAndQuietFailures) {
  FakeReport report;
  TfrxJQuery q(&report);
  EXPECT_FALSE(q.connected());
  q.Params().push_back({"par1", FieldType::Integer, "[n]"});
  // With evaluation off, open must not call evaluate, and the parameter keeps a null value.
  report.evaluating = false;
  // No transport: the select fails, loudly unless the report keeps quiet.
  EXPECT_EQ(messageOf([&] { q.open(); }),
            "Property JClient is not defined (TJTable.selectFromDB).");
  EXPECT_TRUE(report.evaluated.empty());
  ASSERT_EQ(q.table().paramCount(), 1);
  EXPECT_TRUE(q.table().getParam(0).value.isNull());
  // With silent failures, the same missing transport raises nothing.
  report.quiet = true;
  EXPECT_EQ(messageOf([&] { q.open(); }), kNothingRaised);
  // The database goes; the query forgets it.
  {
    TfrxJDatabase db;
    // connected() turns true on the assignment alone.
    q.setDatabase(&db);
    EXPECT_TRUE(q.connected());
  }
  EXPECT_EQ(q.database(), nullptr);
  EXPECT_FALSE(q.connected());
  // Master fields pass straight through to the table's index field names.
  q.setMasterFlds("id");
  EXPECT_EQ(q.MasterFlds(), "id");
  EXPECT_EQ(q.table().indexFieldNames(), "id");
}
