// The pure codecs: values, scrambling, batch and reply messages, result sets,
// over plain buffers.

#include <gtest/gtest.h>

#include <random>

#include "common/text.h"
#include "peer.h"
#include "protocol/batch.h"
#include "protocol/client.h"
#include "protocol/dataset_loader.h"
#include "protocol/field_types.h"
#include "protocol/result_set.h"
#include "protocol/scrambler.h"
#include "protocol/value_codec.h"
#include "tests/support/messages.h"
#include "value_cases.h"

using namespace zq::protocol;
using peer::hex;
using peer::toHex;
using zq::test::kNothingRaised;
using zq::test::messageOf;

namespace {

// Encodes a single value into a fresh buffer.
std::string encode(const Value& v) {
  std::string out;
  encodeValue(out, v);
  return out;
}

// Decodes one value from the start of wire. When used is given, it receives how many bytes the
// read consumed, so tests can check that a value reads to its last byte.
Value decode(const std::string& wire, std::size_t* used = nullptr) {
  BufferSource in(wire);
  Value v = readValue(in, 30);
  if (used) *used = in.position();
  return v;
}

// The "bad reply format" text: a bare period for an empty detail, otherwise the detail in
// parentheses. It equals transportErrorText(2, detail).
std::string badReply(const std::string& detail) {
  return zq::ru("Неверный формат ответа") + (detail.empty() ? "." : " (" + detail + ").");
}

// Each shared case must encode to exactly its wire bytes and decode back from them, consuming
// every byte. The decoded kind is checked against received, which can differ from sent. Read-only
// cases hold wire forms that are only ever decoded.
TEST(ValueCodec, EveryKindEncodesToItsExactBytesAndReadsBack) {
  for (const auto& c : cases::valueCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(toHex(encode(c.sent)), toHex(c.wire));
    std::size_t used = 0;
    const Value back = decode(c.wire, &used);
    EXPECT_EQ(used, c.wire.size());
    EXPECT_EQ(back.type(), c.received.type());
    EXPECT_TRUE(back == c.received) << back.toString() << " vs " << c.received.toString();
  }
  for (const auto& c : cases::readOnlyCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(decode(c.wire) == c.received) << decode(c.wire).toString();
  }
}

// A 64-bit unsigned value has no wire form. The error must be raised before any byte is appended,
// so out keeps its earlier content.
TEST(ValueCodec, KindWithoutWireFormFailsBeforeWritingAnything) {
  std::string out = "keep";
  EXPECT_EQ(messageOf([&] { encodeValue(out, Value::uint64(1)); }),
            "Unknown varType 21(TJTransport.sendVariant).");
  EXPECT_EQ(out, "keep");
}

// Tag 07 needs four more bytes. Tag 02 carries a four-byte length and tag 01 a one-byte length.
// Each truncation, including a length larger than the input, must end in the same end-of-data
// error rather than an over-read.
TEST(ValueCodec, MalformedInputGivesAClearError) {
  struct Case {
    const char* name;
    std::string wire;
    std::string error;
  };
  const Case table[] = {
      {"tag 13", hex("0D"), "Unknown variant type 13(TJTransport.recvVariant)."},
      {"tag 255", hex("FF 00"), "Unknown variant type 255(TJTransport.recvVariant)."},
      {"no tag", "", "Unexpected end of data."},
      {"truncated int32", hex("07 00 00"), "Unexpected end of data."},
      {"truncated length", hex("02 00 00"), "Unexpected end of data."},
      {"length beyond input", hex("02 FF FF FF FF 41"), "Unexpected end of data."},
      {"short string cut", hex("01 05 41 42"), "Unexpected end of data."},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(messageOf([&] { decode(c.wire); }), c.error);
  }
}

// Day number 25569.0 maps to wire millisecond 0, and each whole day adds 86400000. The fraction
// rounds to the nearest millisecond: 0.4 ms gives 0 and 1.6 ms gives 2.
TEST(ValueCodec, DateMillisecondsRoundToNearest) {
  EXPECT_EQ(dateToWireMillis(25569.0), 0);
  EXPECT_EQ(dateToWireMillis(25570.0), 86400000);
  EXPECT_EQ(dateToWireMillis(25569.0 + 0.0004 / 86400.0), 0);
  EXPECT_EQ(dateToWireMillis(25569.0 + 0.0016 / 86400.0), 2);
  EXPECT_EQ(dateToWireMillis(0.0), -2209161600000);  // 1899-12-30
}

// Second byte worked through: mask = 5 x 0x20 + 7 x 0x50 = 0xA0 + 0x230, which keeps 0x30 mod 256,
// so mask = 0xD0. After five bytes with a three-byte key, the position is 5 mod 3 = 2.
TEST(Scrambler, ChainsOnTheWireBytesAndCyclesTheKey) {
  const std::string key = hex("10 20 30");
  // First mask is 5 x first key byte; then previous wire byte x 7 joins in;
  // the fourth byte uses the first key byte again.
  std::string data = hex("00 00 00 00 41");
  ScrambleState out;
  scrambleOut(key, out, data.data(), data.size());
  EXPECT_EQ(toHex(data), "50 D0 A0 B0 31");
  EXPECT_EQ(out.position, 2u);
  EXPECT_EQ(out.previous, 0x31);

  ScrambleState in;
  // Unscrambling in two calls must give the same plain bytes as one call, because position and
  // previous live in the ScrambleState, not in the call.
  scrambleIn(key, in, data.data(), 2);  // in pieces: the chain carries over
  scrambleIn(key, in, data.data() + 2, 3);
  EXPECT_EQ(toHex(data), "00 00 00 00 41");
  EXPECT_EQ(in.previous, 0x31);  // the wire byte, not the plain one
}

// "seed-phase" is exactly ten bytes, so the key switches right at the '|'. The peer's Chain
// switches after the same ten bytes and must recover the plain text.
TEST(Scrambler, KeyChangeKeepsPositionAndChain) {
  // Both sides switch key after the same byte count; the peer's own chain
  // must agree with the library's.
  std::string plain = "seed-phase|session-phase";
  std::string wire = plain;
  ScrambleState s;
  scrambleOut("ab", s, wire.data(), 10);
  scrambleOut("abXYZ", s, wire.data() + 10, wire.size() - 10);

  peer::Chain chain;
  chain.setKey("ab");
  std::string back = chain.apply(std::string_view(wire).substr(0, 10), false);
  chain.setKey("abXYZ");
  back += chain.apply(std::string_view(wire).substr(10), false);
  EXPECT_EQ(back, plain);

  // An empty key leaves the data untouched and the position at zero.
  std::string untouched = "abc";
  ScrambleState none;
  scrambleOut("", none, untouched.data(), untouched.size());
  EXPECT_EQ(untouched, "abc");
  EXPECT_EQ(none.position, 0u);
}

// Layout: mark 0x51, batch number, two-byte request count, then for each request its two-byte
// type, two-byte parameter count and encoded parameters. Request type 0 with no parameters adds 00
// 00 00 00. An empty batch is just the four head bytes.
TEST(BatchMessage, LayoutOfHeadRequestsAndParameters) {
  TRequestBatch b;
  TRequest& r = b.add(1050);
  r.addParam(Value(5));
  r.addParam(Value("ab"));
  b.add(0);
  StringSink out;
  writeBatch(out, 7, b);
  EXPECT_EQ(toHex(out.data),
            toHex(hex("51 07 00 02  04 1A 00 02  04 05  01 02 61 62  00 00 00 00")));

  StringSink empty;
  writeBatch(empty, 1, TRequestBatch{});
  EXPECT_EQ(toHex(empty.data), "51 01 00 00");
}

// Up to 65534, the parameter count takes two bytes. From 65535 up it is FF FF followed by a
// three-byte count: 65535 is 00 FF FF and 70000 is 01 11 70. head.size() / 3 + 1 turns hex text
// into a byte count, and offset 6 skips mark, number, request count and type.
TEST(BatchMessage, ParameterCountFormsAt65534And65535) {
  for (std::uint32_t count : {65534u, 65535u, 70000u}) {
    SCOPED_TRACE(count);
    TRequestBatch b;
    TRequest& r = b.add(3);
    for (std::uint32_t i = 0; i < count; ++i) r.addParam(Value::null());
    StringSink out;
    writeBatch(out, 1, b);
    const std::string head = count == 65534   ? "FF FE"
                             : count == 65535 ? "FF FF 00 FF FF"
                                              : "FF FF 01 11 70";
    EXPECT_EQ(toHex(out.data.substr(6, head.size() / 3 + 1)), head);
    // Each null parameter adds one byte, so the total is the six head bytes, the count bytes and
    // count.
    EXPECT_EQ(out.data.size(), 6 + head.size() / 3 + 1 + count);

    BufferSource in(out.data);
    std::uint8_t number = 0;
    // The last argument turns on the long count form. With it, all three counts read back and the
    // buffer ends exactly.
    auto back = readBatch(in, 30, number, true);
    EXPECT_EQ(back->requests[0]->paramCount(), count);
    EXPECT_TRUE(in.atEnd());
  }
}

// Without the long form, the reader takes the batch number 0xFE as is. The request of type 9 has
// one short string "A" (01 01 41) and type 11 has none.
TEST(BatchMessage, ReadBackAndBadHead) {
  const std::string wire = hex("51 FE 00 02  00 09 00 01 01 01 41  00 0B 00 00");
  BufferSource in(wire);
  std::uint8_t number = 0;
  auto b = readBatch(in, 30, number, false);
  EXPECT_EQ(number, 0xFE);
  ASSERT_EQ(b->requests.size(), 2u);
  EXPECT_EQ(b->requests[0]->requestType(), 9);
  EXPECT_TRUE(b->requests[0]->inputParam(0) == Value("A"));
  EXPECT_EQ(b->requests[1]->requestType(), 11);
  EXPECT_EQ(b->requests[1]->paramCount(), 0u);

  // A reply mark where a batch mark belongs fails with the bare bad-format text.
  const std::string notABatch = hex("52 01 00 00");
  BufferSource bad(notABatch);
  EXPECT_EQ(messageOf([&] { readBatch(bad, 30, number, false); }), badReply(""));
  // Without the long form, FF FF means 65535 parameters: here it runs out.
  const std::string longForm = hex("51 01 00 01 00 01 FF FF 00 00");
  BufferSource shortForm(longForm);
  EXPECT_EQ(messageOf([&] { readBatch(shortForm, 30, number, false); }), "Unexpected end of data.");
}

// kMaxRequests requests fit; one more throws, and the text gives the limit as 65535.
TEST(Requests, LimitsAndCursors) {
  TRequestBatch b;
  for (std::size_t i = 0; i < kMaxRequests; ++i) b.add(1);
  EXPECT_EQ(messageOf([&] { b.add(1); }),
            "Number of requests in the batch exceeds maximal value (65535).");

  // Both cursors advance by one per call and throw once past the end. The result cursor's message
  // carries the index it stopped at. Negative and too-large indexes throw too.
  TRequest r(1);
  r.addParam(Value(1));
  EXPECT_TRUE(r.nextInputParam() == Value(1));
  EXPECT_EQ(messageOf([&] { r.nextInputParam(); }),
            "Index is out of bounds (TRequest.inputParam).");
  EXPECT_EQ(messageOf([&] { r.inputParam(-1); }), "Index is out of bounds (TRequest.inputParam).");
  r.addResult(Value(2));
  EXPECT_TRUE(r.nextResultParam() == Value(2));
  EXPECT_EQ(messageOf([&] { r.nextResultParam(); }),
            "Index is out of bounds (1, TRequest.nextResultParam).");
  EXPECT_EQ(messageOf([&] { r.resultParam(5); }), "Index is out of bounds (TRequest.resultParam).");
}

// A nonzero error code sends the code, the failing request number and the text, then a reply count
// of zero. Results already added to requests are left out. The reply for an empty batch is ten
// bytes.
TEST(ReplyMessage, FailedBatchCarriesNoReplies) {
  TRequestBatch b;
  b.add(9).addResult(Value(1));  // results of a failed batch are not sent
  b.add(9);
  b.errorCode = 5;
  b.errorRequestNo = 2;
  b.errorText = "E";
  StringSink out;
  writeReply(out, 0x21, b);
  EXPECT_EQ(toHex(out.data), "52 21 00 05 00 02 00 01 45 00 00");

  TRequestBatch empty;
  StringSink none;
  writeReply(none, 3, empty);
  EXPECT_EQ(toHex(none.data), "52 03 00 00 00 00 00 00 00 00");
}

// Error text longer than 65535 bytes is cut to 65535, and the two-byte length reads FF FF. Eight
// head bytes, the text and the two-byte reply count make the total.
TEST(ReplyMessage, ErrorTextIsCutAt65535Bytes) {
  TRequestBatch b;
  b.errorCode = 5;
  b.errorRequestNo = 1;
  b.errorText = std::string(70000, 'z');
  StringSink out;
  writeReply(out, 1, b);
  ASSERT_EQ(out.data.size(), 8u + 65535u + 2u);
  EXPECT_EQ(toHex(out.data.substr(0, 8)), "52 01 00 05 00 01 FF FF");
  EXPECT_EQ(out.data.substr(8, 65535), std::string(65535, 'z'));
}

// After the head come the reply count, then for each request its result count, results and table
// count. A table sends its field count and, per field, name, type, size and precision. Rows follow
// as 04 00 plus cells, and 04 01 ends the rows.
TEST(ReplyMessage, ResultsAndResultSetsRoundTrip) {
  TRequestBatch served;
  TRequest& r = served.add(1);
  r.addResult(Value(42));
  r.addResult(Value("ok"));
  auto table = std::make_unique<MemoryResultSet>(
      std::vector<FieldDef>{{"id", FieldType::Integer, 0, 0}, {"sum", FieldType::Float, 0, 2}},
      std::vector<std::vector<Value>>{{Value(1), Value(2.5)}});
  r.addTable(std::move(table));
  StringSink out;
  writeReply(out, 9, served);
  // Writing the reply hands the owned tables off, so the served request holds none afterwards.
  EXPECT_TRUE(r.replyTables().empty());
  const std::string expected =
      hex("52 09 00 00 00 00 00 00  00 01  00 02 04 2A 01 02 6F 6B  00 01") +
      // field count 2; id: INTEGER(4), size 0, precision Byte 0; sum: FLOAT(6), size 0, prec 2
      hex("04 02  01 02 69 64 04 04 04 00 04 00  01 03 73 75 6D 04 06 04 00 04 02") +
      hex("04 00  04 01  05 40 04 00 00 00 00 00 00  04 01");
  EXPECT_EQ(toHex(out.data), toHex(expected));

  // A table registered with addTable before reading receives that request's result set. readReply
  // sets started once the reply has begun to arrive.
  TRequestBatch asked;
  asked.add(1);
  MemoryResultSet loaded;
  asked.requests[0]->addTable(&loaded);
  BufferSource in(out.data);
  bool started = false;
  readReply(in, asked, 9, 30, 30, started);
  EXPECT_TRUE(started);
  EXPECT_TRUE(in.atEnd());
  EXPECT_EQ(asked.requests[0]->resultCount(), 2u);
  EXPECT_TRUE(asked.requests[0]->resultParam(1) == Value("ok"));
  ASSERT_EQ(loaded.rows().size(), 1u);
  EXPECT_EQ(loaded.fieldDefs()[1].type, FieldType::Float);
  EXPECT_TRUE(loaded.rows()[0][1] == Value(2.5));
}

// Wrong mark: the detail is a hex dump of the eight head bytes with their printable form. Wrong
// number: the detail names the expected number. More replies than requests is an error. Fewer is
// not.
TEST(ReplyMessage, BadHeadsAndCounts) {
  TRequestBatch b;
  b.add(1);
  bool started = false;
  const std::string wrongMark = hex("58 01 00 00 00 00 00 00");
  BufferSource in1(wrongMark);
  EXPECT_EQ(messageOf([&] { readReply(in1, b, 1, 30, 30, started); }),
            badReply("58 01 00 00 00 00 00 00  (X.......)."));
  const std::string wrongNumber = hex("52 02 00 00 00 00 00 00 00 00");
  BufferSource in2(wrongNumber);
  EXPECT_EQ(messageOf([&] { readReply(in2, b, 1, 30, 30, started); }),
            badReply("52 02 00 00 00 00 00 00 (fRequestNo = 1)"));
  const std::string tooMany = hex("52 01 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 00");
  BufferSource in3(tooMany);
  EXPECT_EQ(messageOf([&] { readReply(in3, b, 1, 30, 30, started); }),
            badReply("2 replies to 1 requests"));
  // Fewer replies than requests leave the rest without results.
  TRequestBatch two;
  two.add(1);
  two.add(2);
  // Reply count 1 for two requests. The first gets short int 7, and the second keeps an empty
  // result list.
  const std::string fewer = hex("52 01 00 00 00 00 00 00 00 01 00 01 04 07 00 00");
  BufferSource in4(fewer);
  readReply(in4, two, 1, 30, 30, started);
  EXPECT_TRUE(two.requests[0]->nextResultParam() == Value::shortInt(7));
  EXPECT_EQ(messageOf([&] { two.requests[1]->nextResultParam(); }),
            "Index is out of bounds (0, TRequest.nextResultParam).");
}

// Notes how a load ended; takes values or whole rows of cells.
class EndingSink final : public ResultSetSink {
 public:
  // cells selects takesCells, so one sink covers both load paths of loadResultSet.
  explicit EndingSink(bool cells) : cells_(cells) {}
  void beginLoad() override { ending += "begin "; }
  void addField(std::size_t, const FieldDescriptor&) override {}
  void openForRows() override {}
  void beginRow() override {}
  void setValue(std::size_t, Value&&) override {}
  void endRow() override {}
  void rowsEnded() override { ending += "rowsEnded "; }
  void endLoad() override { ending += "endLoad"; }
  void loadFailed() override { ending += "loadFailed"; }
  bool isOpen() const override { return false; }
  void afterOpen() override {}
  void close() override {}
  bool takesCells() const override { return cells_; }
  // Grows as the load calls back: "begin ", then "rowsEnded " if rows were reached, then "endLoad"
  // or "loadFailed".
  std::string ending;

 private:
  bool cells_;
};

TEST(ResultSet, ReaderCasesWithAndWithoutDataset) {
  // Three fields: "a" VARCHAR with size 0x1F40 = 8000, "b" INTEGER, and an unnamed field with SQL
  // type 0x5C = 92, which maps to Time.
  const std::string threeFields =
      hex("04 03") + peer::str("a") + hex("04 0C 09 1F 40 04 00") +  // VARCHAR 8000
      peer::str("b") + hex("04 04 04 00 04 00") + peer::str("") + hex("04 5C 04 00 04 00");
  struct Case {
    const char* name;
    std::string wire;
    std::string error;  // "" = loads
  };
  const Case table[] = {
      {"rows", (threeFields + hex("04 00") + peer::str("x") + hex("04 05 00 04 01")), ""},
      {"server failure", hex("04 FF") + peer::str("no such table"), "no such table"},
      {"row failure", (threeFields + hex("04 02") + peer::str("broken")), "broken"},
      {"oversize field", hex("04 01") + peer::str("big") + hex("04 0C 09 23 28 04 00"),
       "Field size (9000) is too big (maximum size is 8191). Cast column to BLOB data type."},
      {"bad count", hex("04 FE"), badReply("field count -2, TJTransport.recvDataset")},
      {"unknown tag in a row", (threeFields + hex("04 00 0D")),
       "Unknown variant type 13(TJTransport.recvVariant)."},
      {"truncated row", (threeFields + hex("04 00") + peer::str("x")), "Unexpected end of data."},
  };
  // The same bytes go through three readers: the drop sink, a memory table and loadResultSet with
  // EndingSink in both modes. All of them must raise the same error, or none.
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    DropSink drop;
    BufferSource dropped(c.wire);
    const std::string dropError = messageOf([&] { readResultSet(dropped, drop, 30, 30); });
    EXPECT_EQ(dropError, c.error.empty() ? kNothingRaised : c.error);
    if (c.error.empty()) {
      EXPECT_TRUE(dropped.atEnd());
    }

    MemoryResultSet table;
    BufferSource loaded(c.wire);
    EXPECT_EQ(messageOf([&] { readResultSet(loaded, table, 30, 30); }),
              c.error.empty() ? kNothingRaised : c.error);
    EXPECT_EQ(table.loaded(), c.error.empty());
    // Both readers end every load one way or the other.
    for (const bool cells : {false, true}) {
      EndingSink ending(cells);
      BufferSource in(c.wire);
      EXPECT_EQ(messageOf([&] { loadResultSet(in, ending, 30, 30); }),
                c.error.empty() ? kNothingRaised : c.error);
      // Rows can only have begun when the whole field list was read, which holds exactly when the
      // wire starts with threeFields.
      const bool rowsBegan = c.wire.rfind(threeFields, 0) == 0;
      EXPECT_EQ(ending.ending, std::string("begin ") + (rowsBegan ? "rowsEnded " : "") +
                                   (c.error.empty() ? "endLoad" : "loadFailed"))
          << (cells ? "cells" : "values");
    }
    if (c.error.empty()) {
      ASSERT_EQ(table.fieldDefs().size(), 3u);
      // An empty field name becomes fld_ plus its one-based position.
      EXPECT_EQ(table.fieldDefs()[2].name, "fld_3");
      EXPECT_EQ(table.fieldDefs()[2].type, FieldType::Time);
      EXPECT_EQ(table.fieldDefs()[0].size, 8000);
      ASSERT_EQ(table.rows().size(), 1u);
      EXPECT_TRUE(table.rows()[0][2].isNull());
    }
  }
}

// Field type 0x0457 = 1111 has no mapping. Dropping the set never maps types, so only loading into
// a table fails.
TEST(ResultSet, UnknownSqlTypeFailsOnlyWhenLoading) {
  const std::string wire = hex("04 01") + peer::str("odd") + hex("09 04 57 04 00 04 00 04 01");
  DropSink drop;
  BufferSource a(wire);
  EXPECT_EQ(messageOf([&] { readResultSet(a, drop, 30, 30); }), kNothingRaised);
  MemoryResultSet table;
  BufferSource b(wire);
  EXPECT_EQ(messageOf([&] { readResultSet(b, table, 30, 30); }),
            "Unknown Java SQL Type 1111 (TJTransport.javaTypeToFieldType).");
}

// SQL type codes to field types and back. Several SQL codes share one field type, so the reverse
// direction picks one code per type. 1111 and Currency have no mapping and throw.
TEST(FieldTypes, MappingBothWays) {
  const std::pair<int, FieldType> toField[] = {
      {1, FieldType::String},   {-9, FieldType::String},      {2, FieldType::Float},
      {8, FieldType::Float},    {4, FieldType::Integer},      {-7, FieldType::Smallint},
      {16, FieldType::Boolean}, {91, FieldType::DateTime},    {93, FieldType::DateTime},
      {92, FieldType::Time},    {2003, FieldType::Array},     {-4, FieldType::Blob},
      {-16, FieldType::Memo},   {2006, FieldType::Reference}, {-5, FieldType::Largeint},
      {-2, FieldType::Bytes},
  };
  for (auto [sql, type] : toField) EXPECT_EQ(javaTypeToFieldType(sql), type) << sql;
  const std::pair<FieldType, int> toSql[] = {
      {FieldType::Unknown, 1111}, {FieldType::String, 12}, {FieldType::Date, 91},
      {FieldType::DateTime, 93},  {FieldType::Bytes, -3},  {FieldType::Memo, 2005},
  };
  for (auto [type, sql] : toSql) EXPECT_EQ(fieldTypeToJavaType(type), sql);
  EXPECT_EQ(messageOf([] { javaTypeToFieldType(1111); }),
            "Unknown Java SQL Type 1111 (TJTransport.javaTypeToFieldType).");
  EXPECT_EQ(messageOf([] { fieldTypeToJavaType(FieldType::Currency); }),
            "Unknown Field Type 7 (TJTransport.fieldTypeToJavaType).");
}

// Three numeric parts combine as major x 100000000 + minor x 10000 + patch: 10.0.15 gives
// 1000000015. Anything but three plain non-negative numbers is rejected, and so is "30.0.0".
// majorMinor keeps at most the first two parts.
TEST(Versions, VersionToNumberAndMajorMinor) {
  EXPECT_EQ(versionToNumber("1.2.3"), 100020003);
  EXPECT_EQ(versionToNumber("10.0.15"), 1000000015);
  EXPECT_EQ(versionToNumber("0.0.0"), 0);
  for (const char* bad : {"", "1.2", "1.2.3.4", "1..3", "a.b.c", "1.2.x", "-1.2.3", "30.0.0"})
    EXPECT_EQ(messageOf([&] { versionToNumber(bad); }),
              "'" + std::string(bad) + "' is not a valid version number (versionToNumber).")
        << bad;
  EXPECT_EQ(majorMinor("3.4.5.678"), "3.4");
  EXPECT_EQ(majorMinor("3.4"), "3.4");
  EXPECT_EQ(majorMinor(""), "");
}

TEST(TransportErrors, TextsByCode) {
  EXPECT_EQ(transportErrorText(1), zq::ru("Превышено время выполнения запроса."));
  EXPECT_EQ(transportErrorText(2, "x"), zq::ru("Неверный формат ответа (x)."));
  EXPECT_EQ(transportErrorText(3), "Rival query received.");
  EXPECT_EQ(transportErrorText(4), "No cached query.");
  EXPECT_EQ(transportErrorText(6), zq::ru("Выполнение запроса отменено."));
  EXPECT_EQ(transportErrorText(7), zq::ru("Не удается отправить запрос на сервер."));
  // Codes without their own text, here 5, fall back to "Unknown error.".
  EXPECT_EQ(transportErrorText(5), "Unknown error.");
}

// A source that hands out its bytes piece by piece only, as the transport
// does: the decoders cannot read it in place.
class PieceSource final : public ByteSource {
 public:
  explicit PieceSource(std::string_view data) : in_(data) {}
  std::string_view take(std::size_t n, int timeoutSeconds) override {
    return in_.take(n, timeoutSeconds);
  }
  // Counts malformed reports, so a test can check that a decoder reports a bad input once.
  void malformed() override { ++malformedCalls; }
  std::size_t position() const { return in_.position(); }
  int malformedCalls = 0;

 private:
  BufferSource in_;
};

// What a decoder left behind: its error (or none) and how far it read.
struct Outcome {
  std::string error;
  std::size_t position = 0;
};

// Decodes a reply to two requests. Only the second registers a table, so the first request's
// result sets are read and dropped. rows receives how many rows reached the kept table, even after
// an error.
template <class Source>
Outcome decodeReply(const std::string& wire, int& rows) {
  Source in(wire);
  TRequestBatch asked;
  asked.add(1);
  asked.add(1);
  MemoryResultSet kept;
  asked.requests[1]->addTable(&kept);  // the first request's sets are dropped
  bool started = false;
  Outcome o;
  o.error = messageOf([&] { readReply(in, asked, 3, 30, 30, started); });
  o.position = in.position();
  rows = static_cast<int>(kept.rows().size());
  return o;
}

// Decodes a batch with long counts on and collects every parameter read before any error.
template <class Source>
Outcome decodeBatch(const std::string& wire, std::vector<Value>& params) {
  Source in(wire);
  std::uint8_t number = 0;
  Outcome o;
  o.error = messageOf([&] {
    auto b = readBatch(in, 30, number, true);
    for (const auto& r : b->requests)
      for (std::uint32_t i = 0; i < r->paramCount(); ++i) params.push_back(r->inputParam(i));
  });
  o.position = in.position();
  return o;
}

// The reply holds a 300-byte result, a three-row table with a 300-byte cell and a two-row table.
// Every prefix length, from empty to whole, is decoded both ways.
TEST(InPlaceReading, EveryCutOfAReplyEndsAsWhenReadPieceByPiece) {
  // Reading a buffer in place must leave the same errors and the same
  // position as reading it one piece at a time, wherever the bytes end.
  TRequestBatch served;
  TRequest& first = served.add(1);
  first.addResult(Value(std::string(300, 'L')));
  first.addTable(std::make_unique<MemoryResultSet>(
      std::vector<FieldDef>{{"s", FieldType::String, 10, 0},
                            {"n", FieldType::Integer, 0, 0},
                            {"d", FieldType::Float, 0, 2}},
      std::vector<std::vector<Value>>{{Value("a"), Value(1), Value(1.5)},
                                      {Value(std::string(300, 'x')), Value::null(), Value(2.0)},
                                      {Value(""), Value(100000), Value::date(46000.25)}}));
  TRequest& second = served.add(1);
  second.addTable(std::make_unique<MemoryResultSet>(
      std::vector<FieldDef>{{"b", FieldType::Boolean, 0, 0}, {"l", FieldType::Largeint, 0, 0}},
      std::vector<std::vector<Value>>{{Value(true), Value(std::int64_t{1} << 40)},
                                      {Value(false), Value(std::int64_t{-7})}}));
  StringSink out;
  writeReply(out, 3, served);
  const std::string& wire = out.data;

  for (std::size_t cut = 0; cut <= wire.size(); ++cut) {
    SCOPED_TRACE(cut);
    const std::string part = wire.substr(0, cut);
    int inPlaceRows = -1, pieceRows = -1;
    const Outcome inPlace = decodeReply<BufferSource>(part, inPlaceRows);
    const Outcome pieces = decodeReply<PieceSource>(part, pieceRows);
    EXPECT_EQ(inPlace.error, pieces.error);
    EXPECT_EQ(inPlace.position, pieces.position);
    EXPECT_EQ(inPlaceRows, pieceRows);
  }
  int rows = 0;
  // Read in full, the reply loads the second request's two rows into the kept table.
  EXPECT_EQ(decodeReply<BufferSource>(wire, rows).error, kNothingRaised);
  EXPECT_EQ(rows, 2);

  // A bad tag inside a dropped row: the same error, position and report.
  std::string bad = wire;
  // The long string's cell is a tag byte plus a four-byte length in front of the 300 'x' bytes,
  // hence the 5. Setting the tag to 0x0D makes it unknown inside a row that is being dropped.
  const std::size_t cell = bad.find(std::string(300, 'x')) - 5;  // the long string's tag
  ASSERT_EQ(bad[cell], '\x02');
  bad[cell] = '\x0D';
  int r1 = 0, r2 = 0;
  EXPECT_EQ(decodeReply<BufferSource>(bad, r1).error,
            "Unknown variant type 13(TJTransport.recvVariant).");
  EXPECT_EQ(decodeReply<BufferSource>(bad, r1).position,
            decodeReply<PieceSource>(bad, r2).position);
  // The piece source counts malformed reports. Exactly one must arrive for the bad tag.
  PieceSource reported(bad);
  TRequestBatch asked;
  asked.add(1);
  asked.add(1);
  bool started = false;
  messageOf([&] { readReply(reported, asked, 3, 30, 30, started); });
  EXPECT_EQ(reported.malformedCalls, 1);
}

// The batch holds eight parameters of differing kinds in request 9 and one in request 2. Every
// prefix must give the same error, position and parameters read so far, in place or piece by
// piece.
TEST(InPlaceReading, EveryCutOfABatchEndsAsWhenReadPieceByPiece) {
  TRequestBatch b;
  TRequest& r = b.add(9);
  r.addParam(Value(std::int64_t{9000123456}));
  r.addParam(Value("name"));
  r.addParam(Value(std::string(20, 'n')));
  r.addParam(Value(129.9));
  r.addParam(Value::smallInt(-300));
  r.addParam(Value::date(46000.5));
  r.addParam(Value(true));
  r.addParam(Value::null());
  b.add(2).addParam(Value(-5));
  StringSink out;
  writeBatch(out, 1, b);

  for (std::size_t cut = 0; cut <= out.data.size(); ++cut) {
    SCOPED_TRACE(cut);
    const std::string part = out.data.substr(0, cut);
    std::vector<Value> a, p;
    const Outcome inPlace = decodeBatch<BufferSource>(part, a);
    const Outcome pieces = decodeBatch<PieceSource>(part, p);
    EXPECT_EQ(inPlace.error, pieces.error);
    EXPECT_EQ(inPlace.position, pieces.position);
    ASSERT_EQ(a.size(), p.size());
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_TRUE(a[i] == p[i]) << i;
  }
  std::vector<Value> params;
  EXPECT_EQ(decodeBatch<BufferSource>(out.data, params).error, kNothingRaised);
  // Eight parameters from the first request plus one from the second. The last is the -5 of
  // request 2.
  ASSERT_EQ(params.size(), 9u);
  EXPECT_TRUE(params[2] == Value(std::string(20, 'n')));
  EXPECT_EQ(params[8].toInt64(), -5);
}

// A sink that keeps nothing but counts its rows: it is skipped over in place
// like the drop sink, and still hears of every row.
class RowCounter final : public ResultSetSink {
 public:
  void beginLoad() override {}
  void addField(std::size_t, const FieldDescriptor&) override {}
  void openForRows() override {}
  void beginRow() override { ++begun; }
  void setValue(std::size_t, Value&&) override { ++values; }
  void endRow() override { ++ended; }
  void rowsEnded() override {}
  void endLoad() override {}
  bool isOpen() const override { return false; }
  void afterOpen() override {}
  void close() override {}
  // keepsValues returning false lets the reader skip cell values, so setValue is never called
  // while rows still begin and end.
  bool keepsValues() const override { return false; }
  int begun = 0, ended = 0, values = 0;
};

TEST(InPlaceReading, ASinkThatKeepsNothingStillSeesEveryRow) {
  std::vector<std::vector<Value>> rows;
  for (int i = 0; i < 40; ++i)
    rows.push_back({Value(i), Value(std::string(static_cast<std::size_t>(i) * 9, 'c'))});
  // Forty rows whose strings grow by nine bytes each, from empty to 351 bytes.
  MemoryResultSet table({{"i", FieldType::Integer, 0, 0}, {"s", FieldType::String, 400, 0}}, rows);
  StringSink out;
  writeResultSet(out, table);
  RowCounter counter;
  BufferSource in(out.data);
  readResultSet(in, counter, 30, 30);
  // Even with values skipped, the reader must consume every byte and report each of the 40 rows,
  // with no values delivered.
  EXPECT_TRUE(in.atEnd());
  EXPECT_EQ(counter.begun, 40);
  EXPECT_EQ(counter.ended, 40);
  EXPECT_EQ(counter.values, 0);
}

// Shows its first `shown` bytes in place and the rest only through take(),
// as a transport with its receive buffer: a take() writes over the bytes
// shown and over the piece the take() before gave.
class PartlyInPlaceSource final : public ByteSource {
 public:
  // shown_ is a copy of the first shown bytes of data, and all_ tracks the read position over the
  // whole input.
  PartlyInPlaceSource(std::string_view data, std::size_t shown)
      : all_(data), shown_(data.substr(0, shown)) {}
  std::string_view take(std::size_t n, int timeoutSeconds) override {
    const std::string_view piece = all_.take(n, timeoutSeconds);
    // Each take overwrites the shown bytes and the previous take's piece with 'Z'. A decoder that
    // held on to an earlier view instead of copying would load 'Z' bytes.
    std::fill(shown_.begin(), shown_.end(), 'Z');
    std::fill(scratch_.begin(), scratch_.end(), 'Z');
    scratch_.assign(piece);
    return scratch_;
  }
  std::string_view inPlace() const override {
    const std::size_t at = all_.position();
    // In-place bytes run from the current position to the end of the shown prefix. Past the
    // prefix, none remain.
    return at < shown_.size() ? std::string_view(shown_).substr(at) : std::string_view();
  }
  void advance(std::size_t n) override { all_.advance(n); }

 private:
  BufferSource all_;
  std::string shown_;
  std::string scratch_;
};

// Every record of a table as text, Null as "-".
std::string dump(zq::dataset::MemTable& t) {
  // Walks the table from first to eof, joining cells with '|' and ending each record with a
  // newline.
  std::string out;
  for (t.first(); !t.eof(); t.next()) {
    for (std::size_t i = 0; i < t.fieldCount(); ++i)
      out += (t.field(i).isNull() ? "-" : t.field(i).asString()) + "|";
    out += "\n";
  }
  return out;
}

TEST(ResultSet, ATableLoadsTheSameInPlacePieceByPieceAndAnyMixOfTheTwo) {
  // More rows than one run of rows handed over at once, cells of every kind
  // a server sends, strings short and long.
  std::vector<std::vector<Value>> rows;
  // Row i gets a 300-byte name when i % 33 == 3, otherwise i % 5 copies of letter 'a' + i % 26.
  // big is null when i % 3 == 0, otherwise 1 << (i % 60).
  for (int i = 0; i < 70; ++i) {
    rows.push_back({Value(i * 997), Value(std::string(i % 33 == 3 ? 300 : i % 5, 'a' + i % 26)),
                    Value::date(46000.0 + i / 7.0), Value(i * 0.5), Value(i % 2 == 0),
                    i % 3 == 0 ? Value::null() : Value(std::int64_t{1} << (i % 60))});
  }
  MemoryResultSet served({{"id", FieldType::Integer, 0, 0},
                          {"name", FieldType::String, 400, 0},
                          {"at", FieldType::DateTime, 0, 0},
                          {"amount", FieldType::Float, 0, 2},
                          {"paid", FieldType::Boolean, 0, 0},
                          {"big", FieldType::Largeint, 0, 0}},
                         rows);
  StringSink out;
  writeResultSet(out, served);
  const std::string& wire = out.data;

  // shown decides how many leading bytes the source shows in place. The rest arrive through
  // take().
  const auto load = [&](std::size_t shown) {
    zq::dataset::MemTable table;
    DatasetLoader loader(table);
    PartlyInPlaceSource in(wire, shown);
    loadResultSet(in, loader, 30, 30);
    return dump(table);
  };
  // The all-in-place load is the reference that the all-take load and every split point must match
  // record for record.
  const std::string inPlace = load(wire.size());
  EXPECT_EQ(inPlace, load(0));
  for (std::size_t shown = 1; shown < wire.size(); ++shown) {
    const std::string mixed = load(shown);
    ASSERT_EQ(mixed, inPlace) << "the first " << shown << " bytes in place";
  }

  zq::dataset::MemTable table;
  DatasetLoader loader(table);
  BufferSource in(wire);
  loadResultSet(in, loader, 30, 30);
  ASSERT_EQ(table.recordCount(), 70u);
  // Row 69: 69 % 33 == 3 gives 300 copies of 'a' + 69 % 26 = 'r', and 69 % 3 == 0 makes big null.
  // Row 68: three 'q' and big = 1 << 8.
  table.last();
  EXPECT_EQ(table.field(0).asInteger(), 69 * 997);
  EXPECT_EQ(table.field(1).asString(), std::string(300, 'r'));
  // The date is compared after a round trip through wire milliseconds, since the wire keeps only
  // whole milliseconds.
  EXPECT_EQ(table.field(2).asDateTime(), wireMillisToDate(dateToWireMillis(rows[69][2].rawReal())));
  EXPECT_TRUE(table.field(5).isNull());
  table.prior();
  EXPECT_EQ(table.field(1).asString(), "qqq");
  EXPECT_EQ(table.field(5).asLargeInt(), std::int64_t{1} << 8);
}

TEST(Scrambler, LongRunsUnscrambleAsByteByByte) {
  // Long runs are worked in blocks; the result and the state must be those
  // of the byte-at-a-time chain, for short and long keys, any start, and a
  // position left past the end of a key that got shorter.
  std::mt19937 gen(7);
  // A fixed seed keeps the keys and data the same on every run.
  std::uniform_int_distribution<int> byte(0, 255);
  for (std::size_t keyLength : {1u, 3u, 10u, 64u, 255u, 256u, 257u, 300u, 1000u}) {
    std::string key(keyLength, '\0');
    for (char& c : key) c = static_cast<char>(byte(gen));
    for (std::size_t n : {127u, 128u, 129u, 200u, 1000u, 4099u}) {
      for (std::uint32_t start : {0u, 1u, 5u, 299u, 2000u}) {
        SCOPED_TRACE(std::to_string(keyLength) + " " + std::to_string(n) + " " +
                     std::to_string(start));
        std::string plain(n, '\0');
        for (char& c : plain) c = static_cast<char>(byte(gen));
        std::string wire = plain;
        // Both state fields are seeded from start, so a run can begin mid-chain, and with start
        // 2000 at a position beyond any key length used.
        ScrambleState out{static_cast<std::uint8_t>(start), start};
        scrambleOut(key, out, wire.data(), wire.size());

        std::string whole = wire;
        ScrambleState a{static_cast<std::uint8_t>(start), start};
        scrambleIn(key, a, whole.data(), whole.size());
        std::string single = wire;
        ScrambleState b{static_cast<std::uint8_t>(start), start};
        for (std::size_t i = 0; i < n; ++i) scrambleIn(key, b, single.data() + i, 1);

        EXPECT_EQ(whole, plain);
        EXPECT_EQ(single, plain);
        EXPECT_EQ(a.position, b.position);
        EXPECT_EQ(a.previous, b.previous);
        // Unscrambling must advance the position exactly as scrambling did.
        EXPECT_EQ(a.position, out.position);
      }
    }
  }
}

// Random and mutated input must end in a clean error or a value, never in a
// crash or an endless loop (the sanitizer build runs this too).
// A reply that promises 65535 results and brings two makes room for what it
// brings, not for what it promises (every request of a batch would
// otherwise hold 65535 empty values).
TEST(ReplyMessage, AResultCountMakesNoRoomAheadOfItsValues) {
  // One reply whose result count is FF FF, followed by only two values, 7 and 8, before the bytes
  // run out.
  const std::string head = hex("52 01 00 00 00 00 00 00 00 01 FF FF 04 07 04 08");
  for (const bool inPlace : {true, false}) {
    SCOPED_TRACE(inPlace ? "in place" : "piece by piece");
    TRequestBatch b;
    b.add(1);
    bool started = false;
    BufferSource buffer(head);
    PieceSource pieces(head);
    ByteSource& in = inPlace ? static_cast<ByteSource&>(buffer) : pieces;
    EXPECT_EQ(messageOf([&] { readReply(in, b, 1, 30, 30, started); }), "Unexpected end of data.");
    // The two values that did arrive stay in the request, and the end-of-data error comes after
    // them.
    EXPECT_EQ(b.requests[0]->resultCount(), 2u);
    // The capacity bound shows room grows with the values read, not with the promised 65535.
    EXPECT_LE(b.requests[0]->results().capacity(), 256u);
  }
}

TEST(Robustness, DecodersSurviveGarbage) {
  TRequestBatch served;
  TRequest& r = served.add(1);
  r.addResult(Value("text"));
  r.addTable(std::make_unique<MemoryResultSet>(
      std::vector<FieldDef>{{"s", FieldType::String, 10, 0}},
      std::vector<std::vector<Value>>{{Value("a")}, {Value(1.5)}}));
  StringSink good;
  writeReply(good, 1, served);

  std::mt19937 gen(12345);
  std::uniform_int_distribution<int> byte(0, 255);
  // Odd rounds feed up to 63 random bytes. Even rounds overwrite three bytes of a valid reply.
  // Each decoder may throw only zq::Error.
  for (int round = 0; round < 3000; ++round) {
    std::string data = good.data;
    if (round % 2) {
      data.resize(static_cast<std::size_t>(byte(gen)) % 64);
      for (char& c : data) c = static_cast<char>(byte(gen));
    } else {
      for (int k = 0; k < 3; ++k)
        data[static_cast<std::size_t>(byte(gen)) % data.size()] = static_cast<char>(byte(gen));
    }
    try {
      TRequestBatch asked;
      asked.add(1);
      MemoryResultSet t;
      asked.requests[0]->addTable(&t);
      BufferSource in(data);
      bool started = false;
      readReply(in, asked, 1, 30, 30, started);
    } catch (const zq::Error&) {
    }
    try {
      BufferSource in(data);
      std::uint8_t n;
      readBatch(in, 30, n, true);
    } catch (const zq::Error&) {
    }
    // Whatever decodes is a value that survives its own round trip: written
    // again and read back, it is the same value, read to the last byte.
    BufferSource in(data);
    try {
      while (!in.atEnd()) {
        const Value v = readValue(in, 30);
        const std::string again = encode(v);
        BufferSource back(again);
        const Value w = readValue(back, 30);
        ASSERT_TRUE(back.atEnd()) << "round " << round;
        ASSERT_EQ(toHex(encode(w)), toHex(again)) << "round " << round;
      }
    } catch (const zq::Error&) {
    }
  }
}

}  // namespace

namespace {

// A batch as text, to compare what two readers made of the same bytes.
std::string describe(const TRequestBatch& b, std::uint8_t number) {
  // The batch number, then each request's type and the re-encoded hex of each parameter, so two
  // readers can be compared by their text alone.
  std::string s = "#" + std::to_string(number);
  for (const auto& r : b.requests) {
    s += " [" + std::to_string(r->requestType()) + ":";
    for (std::uint32_t i = 0; i < r->paramCount(); ++i) s += " " + toHex(encode(r->inputParam(i)));
    s += "]";
  }
  return s;
}

// The one-shot reader over a buffer: the batch as text, or its error.
std::string readWhole(const std::string& wire, bool longCounts, std::size_t* used = nullptr) {
  // Returns the described batch on success, or the error text otherwise. used receives the bytes
  // read even when reading fails.
  BufferSource in(wire);
  std::uint8_t number = 0;
  std::string out;
  const std::string error = messageOf([&] {
    auto b = readBatch(in, 30, number, longCounts);
    out = describe(*b, number);
  });
  if (used) *used = in.position();
  return error == kNothingRaised ? out : error;
}

// The decoder over all the bytes at once: null stands for the end-of-data
// error the one-shot reader raises.
std::string decodeWhole(const std::string& wire, bool longCounts, std::size_t* used = nullptr) {
  // read returns null when more bytes are needed. That case is turned into the end-of-data text,
  // so the result compares directly with readWhole. consumed is only reported for a complete
  // batch.
  BatchDecoder d(longCounts);
  std::string out;
  const std::string error = messageOf([&] {
    auto b = d.read(wire);
    out = b ? describe(*b, d.number()) : std::string(TruncatedError().what());
    if (b && used) *used = d.consumed();
  });
  return error == kNothingRaised ? out : error;
}

}  // namespace

TEST(BatchDecoder, EveryCutNeedsMoreAndTheWholeReadsAsInOneGo) {
  using Requests = std::vector<std::pair<std::uint16_t, std::vector<Value>>>;
  // Builds the wire form of a batch from request types and their parameters.
  auto batchOf = [](std::uint8_t number, const Requests& requests) {
    TRequestBatch b;
    for (const auto& [type, params] : requests)
      for (TRequest& r = b.add(type); const Value& v : params) r.addParam(v);
    StringSink out;
    writeBatch(out, number, b);
    return out.data;
  };
  const std::vector<Value> everyKind = {Value(std::int64_t{9000123456}),
                                        Value("name"),
                                        Value(std::string(300, 'n')),
                                        Value(129.9),
                                        Value::smallInt(-300),
                                        Value::date(46000.5),
                                        Value(true),
                                        Value(false),
                                        Value::null()};
  struct Case {
    std::string name, wire;
    bool longCounts;
  };
  // Cases cover both count forms, including a count that lands exactly on 65534 and 65535 and one
  // past them. "short count only" is read with the long form off.
  const std::vector<Case> cases = {
      {"empty", batchOf(1, {}), true},
      {"two requests", batchOf(7, {{1050, {Value(5), Value("ab")}}, {0, {}}}), true},
      {"short count only", hex("51 FE 00 02  00 09 00 01 01 01 41  00 0B 00 00"), false},
      {"every kind", batchOf(1, {{9, everyKind}, {2, {Value(-5)}}}), true},
      {"65534 params", batchOf(2, {{3, std::vector<Value>(65534, Value::null())}}), true},
      {"65535 params", batchOf(3, {{3, std::vector<Value>(65535, Value::null())}, {4, {Value(1)}}}),
       true},
      {"70000 params", batchOf(4, {{3, std::vector<Value>(70000, Value(true))}}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string& wire = c.wire;
    // A single decoder is fed the growing prefixes in turn, so state from earlier calls must not
    // spoil later ones.
    BatchDecoder fed(c.longCounts);
    for (std::size_t cut = 1; cut < wire.size(); ++cut) {
      // A fresh copy each time: the decoder keeps no pointer into the bytes.
      const std::string part = wire.substr(0, cut);
      // Every prefix must ask for more: needed() exceeds what it was given and never exceeds the
      // whole message.
      ASSERT_EQ(fed.read(part), nullptr) << cut;
      ASSERT_GT(fed.needed(), cut) << cut;
      ASSERT_LE(fed.needed(), wire.size()) << cut;
      // The one-shot comparison runs only on short wires. The parameter-heavy cases would make it
      // costly at every cut.
      if (wire.size() < 1000) {
        ASSERT_EQ(decodeWhole(part, c.longCounts), "Unexpected end of data.") << cut;
        ASSERT_EQ(readWhole(part, c.longCounts), "Unexpected end of data.") << cut;
      }
    }
    ASSERT_EQ(fed.read(wire.substr(0, wire.size() - 1)), nullptr);  // asked again: no change
    // Two trailing bytes stand for the next message. The decoder must stop at the batch's end, and
    // consumed must not count them.
    const std::string whole = wire + "QQ";                          // the next message's bytes
    auto b = fed.read(whole);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(fed.consumed(), wire.size());
    std::size_t used = 0;
    EXPECT_EQ(describe(*b, fed.number()), readWhole(whole, c.longCounts, &used));
    EXPECT_EQ(used, wire.size());
  }
}

TEST(BatchDecoder, MalformedBytesFailAsInTheOneShotReader) {
  // Batch 1 with one request of type 5 and two parameters: 04 07, then unknown tag 0x0D.
  const std::string unknownTag = hex("51 01 00 01  00 05 00 02  04 07  0D 00");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {hex("52 01 00 00"), badReply("")},
      {unknownTag, "Unknown variant type 13(TJTransport.recvVariant)."},
  };
  for (const auto& [wire, error] : cases) {
    EXPECT_EQ(readWhole(wire, true), error);
    EXPECT_EQ(decodeWhole(wire, true), error);
    // Fed piece by piece, the error comes once the bytes that show it are in.
    BatchDecoder fed(true);
    std::string seen = kNothingRaised;
    // Prefixes grow one byte at a time until an error appears. It must be the same text the whole
    // buffer gives.
    for (std::size_t cut = 1; cut <= wire.size() && seen == kNothingRaised; ++cut)
      seen = messageOf([&] { fed.read(wire.substr(0, cut)); });
    EXPECT_EQ(seen, error);
  }
  // FF FF is 65535 two-byte-counted parameters unless the long form is on.
  const std::string longForm = hex("51 01 00 01  00 01 FF FF 00 00 02  0A 0B");
  EXPECT_EQ(decodeWhole(longForm, true), readWhole(longForm, true));
  EXPECT_EQ(decodeWhole(longForm, false), "Unexpected end of data.");
  EXPECT_EQ(readWhole(longForm, false), "Unexpected end of data.");

  // Mutated batches: the same batch, the same error, or need-more for end-of-data.
  StringSink good;
  TRequestBatch b;
  b.add(1).addParam(Value("text"));
  b.requests[0]->addParam(Value(1.5));
  b.add(2).addParam(Value(std::int64_t{7}));
  writeBatch(good, 1, b);
  std::mt19937 gen(4711);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 2000; ++round) {
    std::string data = good.data;
    for (int k = 0; k < 2; ++k)
      data[static_cast<std::size_t>(byte(gen)) % data.size()] = static_cast<char>(byte(gen));
    std::size_t used1 = 0, used2 = 0;
    // Even rounds use the long count form and odd rounds the short one. Both readers must give the
    // same text for every mutation.
    ASSERT_EQ(decodeWhole(data, round % 2 == 0, &used1), readWhole(data, round % 2 == 0, &used2))
        << toHex(data);
    // used1 stays zero unless the decoder returned a batch, so read lengths are compared only for
    // complete batches.
    if (used1 != 0) {
      EXPECT_EQ(used1, used2);
    }
  }
}
