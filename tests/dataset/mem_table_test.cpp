/*
 * Exercises MemTable, an in-memory dataset. Each test defines fields, opens the table, fills rows
 * either through the append, set and post edit path or through the bulk load calls, and then reads
 * them back by navigating. Field definitions are accepted only while the table is closed, editing
 * needs Insert or Edit state, and bulk-loaded rows are read back after resync. Failures surface as
 * zq::Error, and their texts are compared exactly, many against the msg constants. The tests also
 * check master/detail links, filters, bookmarks and the before/after event hooks for their order
 * and effects.
 */
#include "dataset/mem_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/error.h"
#include "dataset/messages.h"

using namespace zq::dataset;

namespace {

// Returns the text of the zq::Error that f throws. Other exception types propagate. A normal
// return yields a marker text that matches no expected message, so the caller's EXPECT fails and
// shows it.
std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const zq::Error& e) {
    return e.what();
  }
  return "(no failure)";
}

// id, name, amount; rows appended through the ordinary edit path.
void fillPeople(MemTable& t, const std::vector<std::tuple<int, std::string, double>>& rows) {
  // Fields must exist before open(). Only the String field is given a size (40); the other two
  // pass none.
  t.addField("id", FieldType::Integer);
  t.addField("name", FieldType::String, 40);
  t.addField("amount", FieldType::Float);
  t.open();
  for (const auto& [id, name, amount] : rows) {
    // Each row goes through append, field setters and post, the same path the edit tests use, so
    // rows built here meet the same state rules.
    t.append();
    t.fieldByName("id").setAsInteger(id);
    t.fieldByName("name").setAsString(name);
    t.fieldByName("amount").setAsFloat(amount);
    t.post();
  }
  // Leaves the cursor on the first row, so callers can start reading without moving it themselves.
  t.first();
}

// Walks from first() to eof() and collects the field as a 64-bit value. Only rows that navigation
// visits are counted, so a filter or master link narrows the result. The walk leaves the cursor at
// eof.
std::vector<std::int64_t> ids(MemTable& t, const char* field = "id") {
  std::vector<std::int64_t> out;
  for (t.first(); !t.eof(); t.next()) out.push_back(t.fieldByName(field).asLargeInt());
  return out;
}

}  // namespace

// Each case puts one Variant into a fresh single-field table and compares either asString after
// posting or the error text. Both setValue and post are inside the try, so the test does not fix
// which of the two raises a conversion error. The Smallint message names the field, which is why
// the field is called 'f'.
TEST(MemTable, ConversionsIntoFieldKinds) {
  struct Case {
    FieldType type;
    Variant in;
    std::string text;  // asString afterwards, or the failure
  };
  const Case cases[] = {
      {FieldType::Integer, Variant("42"), "42"},
      {FieldType::Integer, Variant(2.5), "2"},  // rounds half to even
      {FieldType::Integer, Variant(""), ""},    // empty text is Null
      {FieldType::Integer, Variant("4x"), "'4x' is not a valid integer value"},
      {FieldType::Smallint, Variant(40000),
       "40000 is not a valid value for field 'f'. The allowed range is -32768 to 32767"},
      {FieldType::Largeint, Variant("9000000000"), "9000000000"},
      {FieldType::Float, Variant("1,25"), "1.25"},
      {FieldType::Float, Variant("x"), "'x' is not a valid floating point value"},
      {FieldType::Boolean, Variant("true"), "True"},
      {FieldType::Boolean, Variant(0), "False"},
      {FieldType::Boolean, Variant("maybe"), "'maybe' is not a valid boolean value"},
      {FieldType::DateTime, Variant("2026-12-01 10:20:30"), "2026-12-01 10:20:30"},
      {FieldType::DateTime, Variant("01.12.2026"), "2026-12-01 00:00:00"},
      {FieldType::Date, Variant::dateTime(46000.75), "2025-12-09"},
      {FieldType::DateTime, Variant("soon"), "'soon' is not a valid date and time"},
      {FieldType::String, Variant(7), "7"},
      {FieldType::Memo, Variant(std::string("a\0b", 3)), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    // A new table per case keeps a failed case, left in Insert state, from affecting the next one.
    MemTable t;
    t.addField("f", c.type);
    t.open();
    t.append();
    std::string got;
    try {
      t.fieldByName("f").setValue(c.in);
      t.post();
      got = t.fieldByName("f").asString();
    } catch (const zq::Error& e) {
      got = e.what();
    }
    // The streamed type number and input text identify the failing case in the output.
    EXPECT_EQ(got, c.text) << static_cast<int>(c.type) << " " << c.in.toString();
  }
}

TEST(MemTable, MisuseIsRefusedWithClearTexts) {
  MemTable t;
  MemTable other;
  fillPeople(t, {{1, "a", 1}});
  fillPeople(other, {{1, "a", 1}});
  // The table is open but browsing after fillPeople, so both post and a field setter are refused
  // as not editing.
  EXPECT_EQ(messageOf([&] { t.post(); }), msg::kNotEditing);
  EXPECT_EQ(messageOf([&] { t.fieldByName("id").setAsInteger(5); }), msg::kNotEditing);
  EXPECT_EQ(messageOf([&] { t.fieldByName("missing"); }), "Field 'missing' not found");
  // other holds the same single row, so only the bookmark's owner differs from a valid one.
  EXPECT_EQ(messageOf([&] { t.gotoBookmark(other.getBookmark()); }), msg::kForeignBookmark);
  EXPECT_EQ(messageOf([&] { t.addField("x", FieldType::Integer); }), msg::kIsActive);
  // Removes the only row, so the second remove meets an empty table.
  t.remove();
  EXPECT_EQ(messageOf([&] { t.remove(); }), msg::kEmpty);
  t.close();
  EXPECT_EQ(messageOf([&] { t.first(); }), msg::kNotActive);
  MemTable bare;
  EXPECT_EQ(messageOf([&] { bare.open(); }), msg::kNoFields);
}

TEST(MemTable, StatesAndEventsInOrder) {
  MemTable t;
  std::vector<std::string> log;
  // The inner lambda copies the pointer to the string literal, which outlives the table, and
  // captures log by reference so every hook writes to the same vector.
  auto note = [&](const char* what) { return [&log, what](MemTable&) { log.push_back(what); }; };
  t.BeforeInsert = note("bi");
  t.AfterInsert = note("ai");
  t.BeforeEdit = note("be");
  t.AfterEdit = note("ae");
  t.BeforePost = note("bp");
  t.AfterPost = note("ap");
  t.BeforeCancel = note("bc");
  t.AfterCancel = note("ac");
  t.BeforeDelete = note("bd");
  t.AfterDelete = note("ad");
  t.BeforeScroll = note("bs");
  t.AfterScroll = note("as");
  fillPeople(t, {});
  // Drops whatever fillPeople's open and first produced, so only the sequence below is compared.
  log.clear();
  t.append();
  EXPECT_EQ(t.state(), DatasetState::Insert);
  t.fieldByName("id").setAsInteger(1);
  t.post();
  t.edit();
  EXPECT_EQ(t.state(), DatasetState::Edit);
  t.fieldByName("name").setAsString("changed");
  t.cancel();
  // name was never set on the inserted row, so once cancel drops the change it reads as empty.
  EXPECT_EQ(t.fieldByName("name").asString(), "");  // the edit was dropped
  t.remove();
  // append fires the insert hooks around a scroll, edit and cancel fire only their own pair, and
  // remove wraps a scroll in the delete hooks.
  EXPECT_EQ(log, (std::vector<std::string>{"bi", "bs", "ai", "as", "bp", "ap", "be", "ae", "bc",
                                           "ac", "bd", "bs", "ad", "as"}));
  EXPECT_TRUE(t.isEmpty());
}

TEST(MemTable, InsertGoesBeforeTheCurrentRecordAndNavigationPostsEdits) {
  MemTable t;
  fillPeople(t, {{1, "a", 1}, {3, "c", 3}});
  t.next();
  // After next() the cursor is on id 3, so the inserted row goes in front of it and ids read 1, 2,
  // 3.
  t.insert();
  t.fieldByName("id").setAsInteger(2);
  t.next();  // posts the new record first
  EXPECT_EQ(ids(t), (std::vector<std::int64_t>{1, 2, 3}));
  t.first();
  t.edit();
  t.fieldByName("amount").setAsFloat(9.5);
  // Moving to last posts the pending edit, so the value is still there after returning to first.
  t.last();
  t.first();
  EXPECT_DOUBLE_EQ(t.fieldByName("amount").asFloat(), 9.5);
  int changes = 0;
  // The handler runs once for the single setAsString call and already sees the new value.
  t.fieldByName("name").OnChange = [&](Field& f) {
    ++changes;
    EXPECT_EQ(f.asString(), "new");
  };
  t.edit();
  t.fieldByName("name").setAsString("new");
  t.post();
  EXPECT_EQ(changes, 1);
}

TEST(MemTable, BookmarksLocateAndFilter) {
  MemTable t;
  fillPeople(t, {{1, "a", 1}, {2, "b", 2}, {3, "c", 3}, {4, "d", 4}});
  ASSERT_TRUE(t.locate("name", Variant("c")));
  const Bookmark mark = t.getBookmark();
  // Several ';'-separated fields take one Variant each. Text "2" and number 2 both match row b, so
  // the comparison converts between kinds.
  EXPECT_TRUE(t.locate("id;amount", {Variant("2"), Variant(2)}));
  EXPECT_EQ(t.fieldByName("name").asString(), "b");
  EXPECT_FALSE(t.locate("id", Variant(99)));
  t.gotoBookmark(mark);
  EXPECT_EQ(t.fieldByName("id").asInteger(), 3);

  // The filter keeps even ids. The bookmark on id 3 then points at a hidden row, so it reads as
  // invalid and gotoBookmark refuses it.
  t.OnFilterRecord = [](MemTable& m) { return m.fieldByName("id").asInteger() % 2 == 0; };
  t.setFiltered(true);
  EXPECT_EQ(ids(t), (std::vector<std::int64_t>{2, 4}));
  EXPECT_FALSE(t.bookmarkValid(mark));
  EXPECT_EQ(messageOf([&] { t.gotoBookmark(mark); }), msg::kRecordNotFound);
  t.setFiltered(false);
  // recordCount returns to 4, so the filter only hid rows and never removed them.
  EXPECT_EQ(t.recordCount(), 4u);
  t.gotoBookmark(mark);
  t.remove();
  // Once its row is removed, the bookmark stays invalid even with no filter.
  EXPECT_FALSE(t.bookmarkValid(mark));
}

TEST(MemTable, DetailShowsAndFollowsTheMasterRow) {
  MemTable master;
  fillPeople(master, {{10, "m10", 0}, {20, "m20", 0}});
  MemTable detail;
  detail.addField("id", FieldType::Integer);
  detail.addField("master_id", FieldType::Integer);
  detail.open();
  for (auto [id, m] : {std::pair{1, 10}, {2, 20}, {3, 10}}) {
    detail.append();
    detail.fieldByName("id").setAsInteger(id);
    detail.fieldByName("master_id").setAsInteger(m);
    detail.post();
  }
  // The link is set after the detail rows exist; master 'id' is matched against detail
  // 'master_id'.
  detail.setMasterSource(&master);
  detail.setMasterFields("id");
  detail.setDetailFields("master_id");
  master.first();
  EXPECT_EQ(ids(detail), (std::vector<std::int64_t>{1, 3}));
  master.next();
  EXPECT_EQ(ids(detail), (std::vector<std::int64_t>{2}));

  // A new detail row takes the link from the master.
  detail.append();
  detail.fieldByName("id").setAsInteger(4);
  detail.post();
  // The current master row has id 20, and the posted detail row takes that value for master_id.
  EXPECT_EQ(detail.fieldByName("master_id").asInteger(), 20);

  // While controls are disabled the detail stays; enabling catches it up.
  master.disableControls();
  master.first();
  EXPECT_EQ(detail.recordCount(), 2u);
  EXPECT_EQ(detail.fieldByName("master_id").asInteger(), 20);
  master.enableControls();
  EXPECT_EQ(ids(detail), (std::vector<std::int64_t>{1, 3}));

  // A new master row shows no details until its key is set.
  master.append();
  // The new master row has a Null id, so no detail matches. Setting the id refreshes the detail
  // before any post.
  EXPECT_EQ(detail.recordCount(), 0u);
  master.fieldByName("id").setAsInteger(20);
  EXPECT_EQ(detail.recordCount(), 2u);
  master.cancel();

  // Without the master every row is there.
  detail.setMasterSource(nullptr);
  EXPECT_EQ(detail.recordCount(), 4u);
  // Linking each table as the other's master is refused on the second call.
  EXPECT_EQ(messageOf([&] {
              master.setMasterSource(&detail);
              detail.setMasterSource(&master);
            }),
            msg::kCircularLink);
}

TEST(MemTable, DetailsComeInCreationOrder) {
  MemTable master;
  fillPeople(master, {});
  MemTable a, b, c;
  c.setMasterSource(&master);
  a.setMasterSource(&master);
  b.setMasterSource(&master);
  // The list follows the order the detail tables were declared (a, b, c), not the order
  // setMasterSource was called.
  EXPECT_EQ(master.detailDatasets(), (std::vector<MemTable*>{&a, &b, &c}));
}

TEST(MemTable, BulkLoadedRecordsReadBack) {
  MemTable t;
  t.addField("i", FieldType::Integer);
  t.addField("s", FieldType::String, 10);
  t.addField("d", FieldType::DateTime);
  t.addField("b", FieldType::Boolean);
  t.open();
  for (int r = 0; r < 3; ++r) {
    // Rows are written by field index between beginLoadRecord and endLoadRecord. A column that is
    // not loaded stays Null, as column 1 of row 1 shows, and resync makes the rows readable by
    // navigation.
    t.beginLoadRecord();
    t.loadInt(0, r);
    if (r != 1) t.loadBytes(1, "row" + std::to_string(r));
    // The DateTime column gets the raw number and reads back as Variant::dateTime of the same
    // value.
    t.loadReal(2, 46000.5 + r);
    t.loadBool(3, r % 2 == 0);
    t.endLoadRecord();
  }
  t.resync();
  t.first();
  t.next();
  EXPECT_EQ(t.fieldByName("i").asInteger(), 1);
  EXPECT_TRUE(t.fieldByName("s").isNull());
  EXPECT_EQ(t.fieldByName("d").value(), Variant::dateTime(46001.5));
  EXPECT_FALSE(t.fieldByName("b").asBoolean());
  t.next();
  EXPECT_EQ(t.fieldByName("s").asString(), "row2");
  EXPECT_EQ(t.recordCount(), 3u);
}

TEST(MemTable, RunsOfRecordsLoadColumnByColumnAcrossChunks) {
  MemTable t;
  t.addField("i", FieldType::Integer);
  t.addField("s", FieldType::String, 200);
  t.open();
  // Runs of 1000 records cross the chunk boundaries at 4096 and 8192; texts
  // of 200 bytes take the long way into the pool. Every seventh record's
  // text is left Null, and record 5000's number goes in one value at a time.
  const auto text = [](std::uint32_t r) { return std::string(r % 3 == 0 ? 200 : r % 5, 'x'); };
  // Nine runs of 1000 give the 9000 rows checked below.
  for (int run = 0; run < 9; ++run) {
    // Returns the index of the first record the run added.
    const std::uint32_t first = t.appendLoadRecords(1000);
    for (std::uint32_t done = 0; done < 1000;) {
      // loadRun may cover fewer records than asked and stops at a chunk boundary, so the loop
      // advances by length() until all 1000 are done. For the run starting at 4000, the first call
      // covers 4000 to 4095 (96 records) and the second covers the remaining 904.
      MemTable::LoadRun numbers = t.loadRun(0, first + done, 1000 - done);
      for (std::uint32_t j = 0; j < numbers.length(); ++j)
        if (first + done + j != 5000)
          numbers.set<std::int32_t>(j, -static_cast<int>(first + done + j));
      done += numbers.length();
    }
    for (std::uint32_t done = 0; done < 1000;) {
      MemTable::LoadRun texts = t.loadRun(1, first + done, 1000 - done);
      for (std::uint32_t j = 0; j < texts.length(); ++j)
        if ((first + done + j) % 7 != 0) texts.setBytes(j, text(first + done + j));
      done += texts.length();
    }
  }
  // Positions the loader on record 5000, which the runs skipped, so loadInt writes just that one
  // value.
  t.loadInto(5000);
  t.loadInt(0, 123);
  t.resync();
  ASSERT_EQ(t.recordCount(), 9000u);
  std::uint32_t r = 0;
  for (t.first(); !t.eof(); t.next(), ++r) {
    // Checks every row, so values that crossed a chunk boundary are read back too.
    ASSERT_EQ(t.field(0).asInteger(), r == 5000 ? 123 : -static_cast<int>(r)) << r;
    if (r % 7 == 0) {
      ASSERT_TRUE(t.field(1).isNull()) << r;
    } else {
      ASSERT_EQ(t.field(1).asString(), text(r)) << r;
    }
  }
}
