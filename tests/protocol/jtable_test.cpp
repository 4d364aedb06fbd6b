// The server-backed table against a scripted server: the select, describe
// and apply requests byte for byte, loading into the table, parameter
// conversions, the apply time-out rule and the table's own failures.

#include "protocol/jtable.h"

#include <gtest/gtest.h>

#include "peer.h"
#include "protocol/messages.h"
#include "support.h"

using namespace zq::protocol;
using peer::hex;
using peer::str;
using zq::dataset::DatasetState;
using zq::dataset::FieldType;
using zq::dataset::Variant;

namespace {

// Keeps only the low byte of n, so 256 becomes 0; it is the one-byte number written right after
// the leading letter of a reply.
std::string num(int n) { return std::string(1, static_cast<char>(n & 0xFF)); }

// A reply with one result set: id (INTEGER), name (VARCHAR 20).
std::string rowsReply(int number, const std::vector<std::pair<int, std::string>>& rows) {
  // The header and the two column descriptions are the same bytes in every reply built here; only
  // the number and the rows change.
  std::string r = "R" + num(number) + hex("00 00 00 00 00 00 00 01 00 00 00 01") + hex("04 02") +
                  str("id") + hex("04 04 04 00 04 00") + str("name") + hex("04 0C 04 14 04 00");
  // Each row is written as the same two bytes, then its id through peer::int8 and its name through
  // str.
  for (const auto& [id, name] : rows) r += hex("04 00") + peer::int8(id) + str(name);
  // The reply always ends with these two bytes, even when rows is empty.
  return r + hex("04 01");
}

// Leaves the cursor past the last record, so callers that read a field afterwards must move it
// first.
std::vector<std::string> names(TJTable& t) {
  std::vector<std::string> out;
  for (t.first(); !t.eof(); t.next()) out.push_back(t.fieldByName("name").asString());
  return out;
}

}  // namespace

TEST(JTable, SelectSendsTextAndParametersAndLoadsTheRows) {
  Loopback l;
  l.server.run([](peer::ScriptedPeer& p) {
    peer::Connection c = p.accept();
    // The first request is checked byte for byte: the table's newline becomes CRLF, a CRLF is
    // added at the end, and the two parameters follow the text.
    c.expect(hex("51 01 00 01 00 01 00 06") + str("select *\r\nfrom t\r\n") +
                 hex("04 02 04 04 04 05 04 5D 03 00 00 00 00 00 00 00 00"),
             "select");
    c.send(rowsReply(1, {{1, "a"}, {42, "b"}, {7, "c"}}));
    c.expect(hex("51 02 00 01 00 01 00 06"), "second select");
    // Later selects are checked only up to their fixed header; the rest, the text plus 17 bytes of
    // parameters, is read without comparing it.
    c.read(str("select *\r\nfrom t\r\n").size() + 17);
    c.send(rowsReply(2, {{1, "a"}, {42, "b2"}}));
    c.expect(hex("51 03 00 01 00 01 00 06"), "third select");
    c.read(str("select *\r\nfrom t\r\n").size() + 17);
    c.send(rowsReply(3, {{1, "a"}}));
    c.waitClosed();
  });
  TJTable t(&l.client);
  int afterOpens = 0;
  int beforePosts = 0;
  // AfterOpen fires once per load that opens the table, and BeforePost only on the user's own
  // post.
  t.AfterOpen = [&](zq::dataset::MemTable&) { ++afterOpens; };
  t.BeforePost = [&](zq::dataset::MemTable&) { ++beforePosts; };
  t.setSQL("select *\nfrom t");
  t.addParam(Value(5));
  t.addParam(Value::date(25569.0));
  t.selectFromDB(5);
  EXPECT_EQ(names(t), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(afterOpens, 1);
  EXPECT_EQ(t.fieldByName("name").size(), 20);
  // Reloading keeps the cursor on key 42 while it is there.
  t.locate("id", 42);
  // Key 42 is still in the second reply, so the cursor stays on it and shows the new name "b2".
  t.selectFromDB(5);
  EXPECT_EQ(t.fieldByName("name").asString(), "b2");
  t.selectFromDB(5);
  // The third reply has no id 42, and the cursor ends on id 1, the only row left.
  EXPECT_EQ(t.fieldByName("id").asInteger(), 1);
  // The user's handlers are back, and nothing was tracked by the loads.
  t.edit();
  // Neither handler fired during the loads; this edit and post are the only ones counted, and
  // insertCounter shows no loaded row was tracked as an insert.
  t.post();
  EXPECT_EQ(beforePosts, 1);
  EXPECT_EQ(t.listener().insertCounter(), 0);
  // Closing the client's socket is what lets the peer's waitClosed return, so finish can report.
  l.client.socket()->close();
  EXPECT_EQ(l.server.finish(), "");
}

TEST(JTable, FailedLoadClosesTheTableAndGivesItsHandlersBack) {
  Loopback l;
  l.server.run([](peer::ScriptedPeer& p) {
    peer::Connection c = p.accept();
    // Reads the whole request by length, header, text and CRLF, without checking its bytes; the
    // reply that follows carries the server's error text.
    c.read(8 + str("select 1\r\n").size() + 2);
    c.send("R" + num(1) + hex("00 00 00 00 00 00 00 01 00 00 00 01 04 01") + str("id") +
           hex("04 04 04 00 04 00 04 00 04 01 04 02") + str("disk full"));
    c.waitClosed();
  });
  TJTable master;
  master.addField("id", FieldType::Integer);
  master.open();
  TJTable t(&l.client);
  // A master source is set so the test can check that the failed load keeps it.
  t.setMasterSource(&master);
  int beforeScrolls = 0;
  t.BeforeScroll = [&](zq::dataset::MemTable&) { ++beforeScrolls; };
  t.setSQL("select 1");
  // The server's error text becomes the table's failure message, unchanged.
  EXPECT_EQ(messageOf([&] { t.selectFromDB(5); }), "disk full");
  EXPECT_FALSE(t.active());
  EXPECT_EQ(t.masterSource(), &master);
  EXPECT_FALSE(t.controlsDisabled());
  EXPECT_TRUE(t.tracking());
  EXPECT_TRUE(t.listener().enabled());
  // After the failure the table is closed with its master, controls, tracking, listener and
  // handlers as they were, so it can be opened again by hand.
  t.open();
  t.first();
  // BeforeScroll is back: first on an empty table moves nowhere, while append fires it once.
  EXPECT_EQ(beforeScrolls, 0);  // empty: nothing to scroll to
  t.append();
  EXPECT_EQ(beforeScrolls, 1);
  EXPECT_EQ(l.server.finish(), "");
}

TEST(JTable, PrepareRewritesNamedParametersAndDescribes) {
  Loopback l;
  // The named ?a is replaced by ? and a space, keeping the text's length, while the quoted '?b'
  // goes out unchanged.
  const std::string sent = "select * from t where a = ?  and b = '?b'\r\n";
  l.server.run([&](peer::ScriptedPeer& p) {
    peer::Connection c = p.accept();
    for (int i = 1; i <= 3; ++i) {
      c.expect("Q" + num(i) + hex("00 01 00 0C 00 01") + str(sent), "describe");
      // two columns (the first unnamed), then parameters
      std::string results = hex("04 02") + str("") + hex("04 04 04 00 04 00") + str("amount") +
                            hex("04 02 04 0C 04 02");
      // The first two answers describe one parameter and the third describes two, so both prepare
      // rules get tested.
      results += i < 3 ? hex("04 01 04 04") : hex("04 02 04 04 04 0C");
      const int count = i < 3 ? 11 : 12;
      c.send("R" + num(i) + hex("00 00 00 00 00 00 00 01 00") + num(count) + results +
             hex("00 00"));
    }
    c.waitClosed();
  });
  TJTable t(&l.client);
  t.setSQL("select * from t where a = ?a and b = '?b'");
  t.prepare(5);
  EXPECT_FALSE(t.active());
  ASSERT_EQ(t.fieldCount(), 2u);
  // A column the server returns without a name is called fld_ followed by its 1-based position.
  EXPECT_EQ(t.field(0).name(), "fld_1");
  EXPECT_EQ(t.field(1).type(), FieldType::Float);
  EXPECT_EQ(t.field(1).precision(), 12);
  ASSERT_EQ(t.paramCount(), 1);
  EXPECT_EQ(t.getParam(0).fieldType, FieldType::Integer);
  EXPECT_TRUE(t.getParam(0).value.isNull());
  // The same count keeps the values; another count gives Nulls.
  t.getParam(0).value = Value(9);
  t.prepare(5);
  EXPECT_TRUE(t.getParam(0).value == Value(9));
  // The third answer has two parameters, so the kept value is dropped and both come back Null.
  t.prepare(5);
  ASSERT_EQ(t.paramCount(), 2);
  EXPECT_TRUE(t.getParam(0).value.isNull());
  EXPECT_EQ(t.getParam(1).fieldType, FieldType::String);
  // Index 2 is past the two parameters, and getParam fails with the bounds message.
  EXPECT_EQ(messageOf([&] { t.getParam(2); }), msg::kGetParamBounds);
  l.client.socket()->close();
  EXPECT_EQ(l.server.finish(), "");
}

TEST(JTable, BlankPrepareClearsTheTableWithoutTheServer) {
  Loopback l;
  // The peer checks that no connection comes in during its wait, so the test fails if prepare
  // reaches the server at all.
  l.server.run([](peer::ScriptedPeer& p) { p.expectNoConnection(300); });
  TJTable t(&l.client);
  t.addField("x", FieldType::Integer);
  t.open();
  // Text made only of spaces and newlines counts as blank: prepare closes the table and drops its
  // fields.
  t.setSQL("  \n ");
  t.prepare(5);
  EXPECT_FALSE(t.active());
  EXPECT_EQ(t.fieldCount(), 0u);
  EXPECT_EQ(l.server.finish(), "");
}

// The wait for the answer: the larger of 30 s and a second per thousand
// parameters. The clock is the test's own: each idle poll is a second.
TEST(JTable, ApplyWaitsLongerForBigChangeSets) {
  // The peer accepts but never answers, so applyToDB can only end with the time-out; each case
  // gives the wait the test expects.
  struct Case {
    int newLines;
    int waitSeconds;
  };
  // With no lines the 30-second floor applies; 3440 new lines make the change set large enough to
  // raise the wait to 45 seconds.
  for (const Case k : {Case{0, 30}, Case{3440, 45}}) {
    SCOPED_TRACE(k.newLines);
    TestTime time(true);
    time.msPerIdlePoll = 1000;
    peer::ScriptedPeer server;
    TJClient client(time.timing());
    client.setHost("127.0.0.1");
    client.setPort(server.portText());
    TJTable doc(&client);
    doc.setTableName("tbDoc");
    doc.addField("id", FieldType::Integer);
    doc.addField("name", FieldType::String, 10);
    doc.setPostedFields({"name"});
    doc.open();
    TJTable lines(&client);
    lines.setTableName("tbLine");
    lines.addField("id", FieldType::Integer);
    lines.addField("a", FieldType::Integer);
    lines.addField("b", FieldType::Integer);
    lines.setPostedFields({"a", "b"});
    lines.open();
    lines.setMasterSource(&doc);
    // The lines are appended while the master is linked, so the apply on doc below carries them as
    // details.
    for (int i = 0; i < k.newLines; ++i) {
      lines.append();
      lines.post();
    }
    doc.append();
    // The peer starts waiting only now: building the lines takes a while
    // under the sanitizers, and its accept has a deadline of its own.
    server.run([](peer::ScriptedPeer& p) {
      peer::Connection c = p.accept();
      c.waitClosed(20000);
    });
    const std::int64_t before = time.nowMs();
    EXPECT_EQ(messageOf([&] { doc.applyToDB(); }), timeoutMessage());
    const std::int64_t waited = time.nowMs() - before;
    EXPECT_GE(waited, k.waitSeconds * 1000);
    // The upper bound leaves three seconds of slack, because every idle poll moves the test's
    // clock a whole second.
    EXPECT_LT(waited, (k.waitSeconds + 3) * 1000);
    EXPECT_EQ(server.finish(), "");
  }
}

TEST(JTable, OwnFailures) {
  TJTable t;
  t.addField("id", FieldType::Integer);
  t.addField("version", FieldType::String, 10);
  t.open();
  // With no client set, each server call fails with its own message before anything is sent.
  EXPECT_EQ(messageOf([&] { t.selectFromDB(5); }), msg::kNoJClientSelect);
  EXPECT_EQ(messageOf([&] { t.prepare(5); }), msg::kNoJClientPrepare);
  EXPECT_EQ(messageOf([&] { t.applyToDB(); }), msg::kNoJClientApply);
  // setSelected(true) goes through the same check as selectFromDB and gives its message, so
  // selected stays false.
  EXPECT_EQ(messageOf([&] { t.setSelected(true); }), msg::kNoJClientSelect);
  EXPECT_FALSE(t.selected());

  // "*" comes back when the change set fails.
  {
    TJClient client;
    t.setJClient(&client);
    t.setTableName("tb");
    t.setPostedFields({"*"});
    t.setKeyField("");
    // An empty key field stops the change set before it is built, with kNoKeyField as the failure.
    EXPECT_EQ(messageOf([&] { t.applyToDB(); }), msg::kNoKeyField);
    EXPECT_EQ(t.PostedFields(), std::vector<std::string>{"*"});
    // No batch is left open on the client after the failed apply.
    EXPECT_EQ(client.currentBatch(), nullptr);
  }
  // The client went; the table forgot it.
  EXPECT_EQ(t.JClient(), nullptr);
}

// With FieldType::Unknown a parameter takes its type from the value; with a given type the value
// is converted, so "7" becomes Integer 7 and "1970-01-02" becomes Date 25570.0.
TEST(JTable, ParameterConversions) {
  struct Case {
    Value in;
    FieldType type;
    FieldType storedType;
    Value stored;
  };
  // The currency 12500 comes out as BCD 1.25, a scale of 10000, and a Null keeps whatever type it
  // was given.
  const Case cases[] = {
      {Value(std::int64_t{5}), FieldType::Unknown, FieldType::Largeint, Value(5)},
      {Value::smallInt(3), FieldType::Unknown, FieldType::Smallint, Value(3)},
      {Value("7"), FieldType::Integer, FieldType::Integer, Value(7)},
      {Value(true), FieldType::Unknown, FieldType::Boolean, Value(true)},
      {Value::currency(12500), FieldType::Unknown, FieldType::BCD, Value(1.25)},
      {Value(2), FieldType::Float, FieldType::Float, Value(2.0)},
      {Value::date(46000.5), FieldType::Unknown, FieldType::DateTime, Value::date(46000.5)},
      {Value("1970-01-02"), FieldType::Date, FieldType::Date, Value::date(25570.0)},
      {Value("text"), FieldType::Unknown, FieldType::String, Value("text")},
      {Value::null(), FieldType::Integer, FieldType::Integer, Value::null()},
      {Value::null(), FieldType::Unknown, FieldType::Unknown, Value::null()},
  };
  TJTable t;
  for (const Case& c : cases) {
    t.clearParams();
    // clearParams runs first in every case, so getParam(0) always reads the parameter this case
    // added.
    t.addParam(c.in, c.type);
    EXPECT_EQ(t.getParam(0).fieldType, c.storedType) << c.in.toString();
    EXPECT_TRUE(t.getParam(0).value == c.stored) << c.in.toString();
  }
  // 5000000000 does not fit a 32-bit Integer, so the conversion fails with a message that names
  // both types.
  EXPECT_EQ(messageOf([&] { t.addParam(Value(std::int64_t{5000000000})); }),
            "Could not convert variant of type (Int64) into type (Integer)");
}
