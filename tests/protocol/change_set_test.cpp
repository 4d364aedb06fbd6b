// The change tracker of server-backed tables: change sets byte for byte as
// the server reads them, the keys the server hands back, and the failures
// with the table put back as it was.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "peer.h"
#include "protocol/byte_io.h"
#include "protocol/jtable.h"
#include "protocol/messages.h"
#include "tests/support/messages.h"

using namespace zq::protocol;
using peer::hex;
using peer::str;
using zq::dataset::DatasetState;
using zq::dataset::FieldType;
using zq::dataset::Variant;
using zq::test::messageOf;

namespace {

// Serialises each input parameter in order with the same writer used on the wire, so the tests can
// compare exact bytes.
std::string bytesOf(const TRequest& r) {
  StringSink out;
  for (std::uint32_t i = 0; i < r.paramCount(); ++i) out.writeValue(r.inputParam(i));
  return out.data;
}

// Rows put in as if loaded from the server: nothing tracked.
void loadRows(TJTable& t, const std::vector<std::vector<Variant>>& rows) {
  if (!t.active()) t.open();
  t.setTracking(false);
  for (const auto& row : rows) {
    t.append();
    for (std::size_t i = 0; i < row.size(); ++i) t.field(i).setValue(row[i]);
    t.post();
  }
  t.setTracking(true);
  t.listener().clearChanges();
  t.first();
}

// A document (tbDoc: id, name) with lines (tbLine: id, doc_id, qty).
struct DocAndLines {
  TJTable doc;
  TJTable lines;
  DocAndLines() {
    doc.setTableName("tbDoc");
    doc.addField("id", FieldType::Integer);
    doc.addField("name", FieldType::String, 40);
    doc.setPostedFields({"name"});
    lines.setTableName("tbLine");
    lines.addField("id", FieldType::Integer);
    lines.addField("doc_id", FieldType::Integer);
    lines.addField("qty", FieldType::Float);
    lines.setPostedFields({"doc_id", "qty"});
    loadRows(doc, {{10, "Doc"}});
    loadRows(lines, {{7, 10, 1.0}, {8, 10, 2.0}});
    lines.setMasterSource(&doc);
    lines.setMasterFields("id");
    lines.setDetailFields("doc_id");
  }
};

const std::string kDouble1 = hex("05 3F F0 00 00 00 00 00 00");
const std::string kDouble2 = hex("05 40 00 00 00 00 00 00 00");
const std::string kDouble3 = hex("05 40 08 00 00 00 00 00 00");
const std::string kDouble4 = hex("05 40 10 00 00 00 00 00 00");
const std::string kDouble5 = hex("05 40 14 00 00 00 00 00 00");

}  // namespace

TEST(ChangeSet, SingleTableOfTheService) {
  TJTable t;
  t.setTableName("tbCashServer");
  t.addField("id", FieldType::Integer);
  t.addField("version", FieldType::String, 64);
  t.addField("pc", FieldType::String, 255);
  // Only id, which is always sent, and the posted fields appear in the change set, each with its
  // new value followed by its old value.
  t.setPostedFields({"version", "pc"});
  loadRows(t, {{5, "1.0", "PC1"}});
  t.edit();
  // The record is still in edit when getPostArray runs, and the change set carries version "1.1"
  // then "1.0". pc is unchanged but is still sent as "PC1" twice.
  t.fieldByName("version").setAsString("1.1");
  TRequest r(8);
  t.listener().getPostArray(r);
  const std::string expected = hex("04 01 04 00") + str("tbCashServer") + str("") + str("") +
                               str("") + str("") + str("") + hex("04 01") +  // one record
                               hex("04 03") + str("id") + hex("04 04 04 05 04 05") +
                               str("version") + hex("04 0C") + str("1.1") + str("1.0") + str("pc") +
                               hex("04 0C") + str("PC1") + str("PC1");
  EXPECT_EQ(peer::toHex(bytesOf(r)), peer::toHex(expected));
}

TEST(ChangeSet, UnchangedRecordIsSentAndPutIntoEdit) {
  TJTable t;
  t.setTableName("t");
  t.addField("id", FieldType::Integer);
  t.addField("n", FieldType::Largeint);
  t.setPostedFields({"n"});
  loadRows(t, {{300, std::int64_t{5}}});
  TRequest r(8);
  t.listener().getPostArray(r);
  EXPECT_EQ(t.state(), DatasetState::Edit);
  // The key 300 goes as a 16-bit value, the Largeint field as 64-bit.
  const std::string expected = hex("04 01 04 00") + str("t") + str("") + str("") + str("") +
                               str("") + str("") + hex("04 01 04 02") + str("id") +
                               hex("04 04 09 01 2C 09 01 2C") + str("n") + hex("04 FB") +
                               hex("08 00 00 00 00 00 00 00 05 08 00 00 00 00 00 00 00 05");
  EXPECT_EQ(peer::toHex(bytesOf(r)), peer::toHex(expected));
}

// The expected change set lists the deleted keys first, then the master put into edit, then edited
// lines, then inserted lines in order of their temporary keys (-1 first).
TEST(ChangeSet, MasterWithEditedDeletedAndInsertedLines) {
  DocAndLines d;
  // Line 7 is edited, then deleted: its pre-edit values are kept.
  d.lines.locate("id", 7);
  d.lines.edit();
  d.lines.fieldByName("qty").setAsFloat(4.0);
  d.lines.post();
  d.lines.remove();
  // Line 8 is edited.
  d.lines.locate("id", 8);
  d.lines.edit();
  d.lines.fieldByName("qty").setAsFloat(5.0);
  d.lines.post();
  // Two new lines; the second is left in insert state (posted by the change set).
  d.lines.append();
  d.lines.fieldByName("qty").setAsFloat(1.0);
  d.lines.post();
  d.lines.append();
  d.lines.fieldByName("qty").setAsFloat(3.0);
  // New lines get temporary keys counting down from -1, and doc_id is copied from the master's id,
  // 10.
  EXPECT_EQ(d.lines.fieldByName("id").asInteger(), -2);
  EXPECT_EQ(d.lines.fieldByName("doc_id").asInteger(), 10);
  // A third new line deleted again sends nothing.
  d.lines.post();
  d.lines.append();
  EXPECT_EQ(d.lines.fieldByName("id").asInteger(), -3);
  d.lines.post();
  d.lines.remove();

  ASSERT_EQ(d.lines.listener().deletedKeys(), std::vector<std::string>{"7"});
  const TDLRecord* kept = d.lines.listener().deletedRecord("7");
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->values[2], Variant(1.0));

  TRequest r(8);
  d.doc.listener().getPostArray(r);
  const std::string lineHead =
      str("tbLine") + str("tbDoc") + str("doc_id") + str("") + str("") + str("");
  const std::string expected =
      // deleted lines
      hex("04 02") + str("tbLine") + str("id") + hex("04 04 04 01 04 07") +
      // the document, put into edit
      hex("04 01 04 00") + str("tbDoc") + str("") + str("") + str("") + str("") + str("") +
      hex("04 01 04 02") + str("id") + hex("04 04 04 0A 04 0A") + str("name") + hex("04 0C") +
      str("Doc") + str("Doc") +
      // edited line 8 with its old quantity
      hex("04 01 04 01") + lineHead + hex("04 01 04 03") + str("id") + hex("04 04 04 08 04 08") +
      str("doc_id") + hex("04 04 04 0A 04 0A") + str("qty") + hex("04 06") + kDouble5 + kDouble2 +
      // inserted lines, -1 first
      hex("04 01 04 01") + lineHead + hex("04 02") + hex("04 03") + str("id") +
      hex("04 04 04 FF 04 FF") + str("doc_id") + hex("04 04 04 0A 00") + str("qty") + hex("04 06") +
      kDouble1 + hex("00") + hex("04 03") + str("id") + hex("04 04 04 FE 04 FE") + str("doc_id") +
      hex("04 04 04 0A 00") + str("qty") + hex("04 06") + kDouble3 + hex("00");
  EXPECT_EQ(peer::toHex(bytesOf(r)), peer::toHex(expected));

  // The server's answer: the document's key, then (table, temporary, new).
  TRequest reply(8);
  for (Value v : {Value(10), Value(1), Value(-1), Value(501), Value(1), Value(-2), Value(502)})
    reply.addResult(v);
  d.doc.listener().updateNegativeID(reply, 0);
  std::vector<std::pair<int, int>> rows;
  for (d.lines.first(); !d.lines.eof(); d.lines.next())
    rows.emplace_back(d.lines.fieldByName("id").asInteger(),
                      d.lines.fieldByName("doc_id").asInteger());
  EXPECT_EQ(rows, (std::vector<std::pair<int, int>>{{8, 10}, {501, 10}, {502, 10}}));
}

// The reply maps the new line's temporary key to 501 and the mark's to 901. The mark's line_id
// must follow its own master, the line, to 501.
TEST(ChangeSet, ADetailOfADetailIsLinkedToItsOwnMastersNewKey) {
  // Marks (tbMark: id, line_id) under the lines: a new mark of a new line
  // gets the line's key from the server, not the document's.
  DocAndLines d;
  TJTable marks;
  marks.setTableName("tbMark");
  marks.addField("id", FieldType::Integer);
  marks.addField("line_id", FieldType::Integer);
  marks.setPostedFields({"line_id"});
  loadRows(marks, {});
  marks.setMasterSource(&d.lines);
  marks.setMasterFields("id");
  marks.setDetailFields("line_id");
  d.lines.append();
  d.lines.fieldByName("qty").setAsFloat(4.0);
  d.lines.post();
  const std::int64_t line = d.lines.fieldByName("id").asLargeInt();
  marks.append();
  EXPECT_EQ(marks.fieldByName("line_id").asLargeInt(), line);
  marks.post();
  const std::int64_t mark = marks.fieldByName("id").asLargeInt();
  ASSERT_LT(mark, 0);

  TRequest reply(8);
  for (Value v :
       {Value(10), Value(1), Value(line), Value(501), Value(101), Value(mark), Value(901)})
    reply.addResult(v);
  d.doc.listener().updateNegativeID(reply, 0);
  // Moving the lines to 501 makes the marks table show that line's marks, which proves the link
  // was rewritten.
  d.lines.locate("id", 501);
  ASSERT_EQ(marks.recordCount(), 1u);
  EXPECT_EQ(marks.fieldByName("id").asInteger(), 901);
  EXPECT_EQ(marks.fieldByName("line_id").asInteger(), 501);
}

TEST(ChangeSet, NewDetailOfAnEmptyMasterCreatesTheMasterRecord) {
  DocAndLines d;
  // The master link is cut while both tables are reloaded empty, and put back before the append.
  d.lines.setMasterSource(nullptr);
  d.doc.close();
  loadRows(d.doc, {});
  d.lines.close();
  loadRows(d.lines, {});
  d.lines.setMasterSource(&d.doc);
  // Appending a line under an empty master inserts a master record with key -1, and the line's
  // doc_id takes that -1.
  d.lines.append();
  EXPECT_EQ(d.doc.state(), DatasetState::Insert);
  EXPECT_EQ(d.doc.fieldByName("id").asInteger(), -1);
  EXPECT_EQ(d.lines.fieldByName("doc_id").asInteger(), -1);
  // Cancelling the new document empties its lines.
  d.lines.post();
  // Cancelling the master's insert takes the line posted under it away. The link is cut first so
  // that recordCount counts every line, not a filtered view.
  d.doc.cancel();
  d.lines.setMasterSource(nullptr);
  EXPECT_EQ(d.lines.recordCount(), 0u);
}

TEST(ChangeSet, SelfReferencedRowsGoWithTheirParent) {
  TJTable master;
  master.setTableName("tbDoc");
  master.addField("id", FieldType::Integer);
  loadRows(master, {{1}});
  TJTable tree;
  tree.setTableName("tbNode");
  tree.setSelfReferencedField("parent_id");
  tree.addField("id", FieldType::Integer);
  tree.addField("doc_id", FieldType::Integer);
  tree.addField("parent_id", FieldType::Integer);
  loadRows(tree, {{1, 1, Variant()}, {2, 1, 1}, {3, 1, 2}, {4, 1, Variant()}, {5, 1, 3}});
  tree.setMasterSource(&master);
  tree.setMasterFields("id");
  tree.setDetailFields("doc_id");
  tree.locate("id", 2);
  // Removing node 2 also removes its descendants: 3, whose parent is 2, and 5, whose parent is 3.
  // Deleted keys come out as 2, 3, 5, leaving nodes 1 and 4.
  tree.remove();
  EXPECT_EQ(tree.listener().deletedKeys(), (std::vector<std::string>{"2", "3", "5"}));
  EXPECT_EQ(tree.recordCount(), 2u);
  TRequest r(8);
  master.listener().getPostArray(r);
  const std::string deleted =
      hex("04 02") + str("tbNode") + str("id") + hex("04 04 04 03 04 02 04 03 04 05");
  // Only the leading block of deleted keys is compared; the rest of the change set is not checked
  // here.
  EXPECT_EQ(peer::toHex(bytesOf(r).substr(0, deleted.size())), peer::toHex(deleted));
}

TEST(ChangeSet, QuotedFailures) {
  {
    DocAndLines d;
    TJTable other;
    // Each failure is raised with its message constant. The failed calls leave r without
    // parameters, as the paramCount check shows after the third.
    EXPECT_EQ(messageOf([&] { d.doc.listener().afterEdit(other); }), msg::kAnotherDataset);
    TRequest r(8);
    EXPECT_EQ(messageOf([&] { d.lines.listener().getPostArray(r); }), msg::kAttachedListener);
    d.doc.setKeyField("");
    EXPECT_EQ(messageOf([&] { d.doc.listener().getPostArray(r); }), msg::kNoKeyField);
    EXPECT_EQ(r.paramCount(), 0u);
  }
  {
    // The edit began while the tracker was off: nothing was captured.
    DocAndLines d;
    d.lines.locate("id", 8);
    d.lines.listener().setEnabled(false);
    d.lines.edit();
    d.lines.listener().setEnabled(true);
    // The post fails with the key of the record, 8, appended after a carriage return.
    EXPECT_EQ(messageOf([&] { d.lines.post(); }),
              std::string(msg::kTempEditedNotInitialized) + "\rtb.fieldByName(fTb.fKeyField) = 8");
  }
  {
    // A table with 100 details under a detail.
    DocAndLines d;
    std::vector<std::unique_ptr<TJTable>> many;
    // 100 detail tables under lines are refused and 99 are accepted, so the limit lies between the
    // two.
    for (int i = 0; i < 100; ++i) {
      many.push_back(std::make_unique<TJTable>());
      many.back()->setMasterSource(&d.lines);
    }
    d.lines.locate("id", 8);
    d.lines.edit();
    d.lines.fieldByName("qty").setAsFloat(9);
    d.lines.post();
    TRequest r(8);
    EXPECT_EQ(messageOf([&] { d.doc.listener().getPostArray(r); }), msg::kTooManyDetails);
    many.pop_back();
    TRequest ok(8);
    EXPECT_EQ(messageOf([&] { d.doc.listener().getPostArray(ok); }), zq::test::kNothingRaised);
  }
  {
    // A new record whose key is not a whole number cannot be found again.
    TJTable doc;
    doc.setTableName("tbDoc");
    doc.addField("id", FieldType::Integer);
    loadRows(doc, {{1}});
    TJTable odd;
    odd.setTableName("tbOdd");
    odd.addField("id", FieldType::Float);
    // A negative key marks the row as new, but -1.5 is not a whole number, so it cannot be located
    // again.
    loadRows(odd, {{-1.5}});
    odd.setMasterSource(&doc);
    TRequest r(8);
    EXPECT_EQ(messageOf([&] { doc.listener().getPostArray(r); }), msg::kCannotLocateInserted);
  }
}

// A failure half-way leaves the table's handlers, filter and master link as
// they were.
TEST(ChangeSet, FailuresPutTheTableBack) {
  DocAndLines d;
  int beforePosts = 0;
  int fieldChanges = 0;
  d.lines.BeforePost = [&](zq::dataset::MemTable&) { ++beforePosts; };
  // Every line has qty below 100, so the filter is on but hides nothing, and the only check is
  // that it is still set afterwards.
  d.lines.OnFilterRecord = [](zq::dataset::MemTable& t) {
    return t.fieldByName("qty").asFloat() < 100;
  };
  d.lines.setFiltered(true);
  d.lines.locate("id", 8);
  d.lines.edit();
  d.lines.fieldByName("qty").setAsFloat(5);
  d.lines.post();
  d.lines.fieldByName("qty").OnChange = [&](zq::dataset::Field&) { ++fieldChanges; };
  // The edited record's key changes behind the tracker's back.
  d.lines.setTracking(false);
  d.lines.edit();
  d.lines.fieldByName("id").setAsInteger(80);
  d.lines.post();
  d.lines.setTracking(true);
  // The counters are reset because the setup edits above already fired the handlers.
  beforePosts = 0;
  fieldChanges = 0;

  // After a failure, the master link, filter, controls and tracking must be back, and one edit and
  // post must fire BeforePost and OnChange exactly once each.
  auto expectRestored = [&] {
    EXPECT_EQ(d.lines.masterSource(), &d.doc);
    EXPECT_TRUE(d.lines.filtered());
    EXPECT_FALSE(d.lines.controlsDisabled());
    EXPECT_TRUE(d.lines.tracking());
    EXPECT_TRUE(d.lines.listener().enabled());
    d.lines.first();
    d.lines.edit();
    d.lines.fieldByName("qty").setAsFloat(6);
    d.lines.post();
    EXPECT_EQ(beforePosts, 1);
    EXPECT_EQ(fieldChanges, 1);
    beforePosts = fieldChanges = 0;
  };

  TRequest r(8);
  EXPECT_EQ(messageOf([&] { d.doc.listener().getPostArray(r); }), msg::kCannotLocateEdited);
  expectRestored();

  TRequest reply(8);
  // The reply names temporary key -5, which no line has, so the update fails with kRecordNotFound
  // and must still restore the table.
  for (Value v : {Value(10), Value(1), Value(-5), Value(600)}) reply.addResult(v);
  EXPECT_EQ(messageOf([&] { d.doc.listener().updateNegativeID(reply, 0); }), msg::kRecordNotFound);
  expectRestored();
}
