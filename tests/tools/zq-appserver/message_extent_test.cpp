// Where login values and replies to pushed batches end, on bytes cut
// anywhere: the extent and the decoder must agree on every prefix.

#include "tools/zq-appserver/message_extent.h"

#include <gtest/gtest.h>

#include <functional>

#include "common/error.h"
#include "protocol/batch.h"
#include "protocol/byte_io.h"
#include "protocol/errors.h"
#include "protocol/result_set.h"
#include "protocol/value_codec.h"

namespace zq::appserver {
namespace {

using protocol::FieldDef;
using protocol::FieldType;
using protocol::TRequestBatch;
using protocol::Value;

// Bytes no unit may reach into.
const std::string kAfter = "\xEE\xEE\xEE\xEE\xEE\xEE\xEE\xEE\xEE\xEE";

// Appends the encoding of each value in order, so N values come out as N encodings back to back.
// The tests use it both for single values and to spell parts of a reply by hand.
std::string encoded(const std::vector<Value>& values) {
  std::string out;
  for (const Value& v : values) protocol::encodeValue(out, v);
  return out;
}

// Returns the text of any std::exception that f throws, or "no error" when f returns. Comparing
// these strings is how the tests check that the extent and the decoder raise the same message.
std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

// Every prefix shorter than `size` asks for more, and never for more than
// `size`; the bytes up to `size` are whole, whatever follows them.
void expectWholeAt(const std::function<Extent(std::string_view)>& extent, const std::string& bytes,
                   std::size_t size) {
  // Checks every strict prefix, the empty one (cut 0) included. For a 5-byte value, cuts 0 to 4
  // must each be not whole and ask for at least one more byte than they have, but never for more
  // than the 5 that exist.
  for (std::size_t cut = 0; cut < size; ++cut) {
    const Extent e = extent(std::string_view(bytes).substr(0, cut));
    ASSERT_FALSE(e.whole) << "cut at " << cut;
    // A requested size that is not above the cut would leave a reader waiting for bytes it already
    // holds, so it would never get further.
    EXPECT_GT(e.size, cut) << "cut at " << cut;
    EXPECT_LE(e.size, size) << "cut at " << cut;
  }
  // Trailing kAfter bytes check that the extent stops at size, even when more bytes follow,
  // instead of claiming them.
  const Extent e = extent(bytes.substr(0, size) + kAfter);
  EXPECT_TRUE(e.whole);
  EXPECT_EQ(e.size, size);
}

// Covers integers of several magnitudes and strings of 0, 5 and 300 characters. Each value is
// checked alone with a count of 1, then all twelve with a count of 12, so the extent must also
// walk across value boundaries.
TEST(MessageExtent, ValuesOfEveryKind) {
  const std::vector<Value> values = {Value(),
                                     Value(true),
                                     Value(false),
                                     Value(static_cast<std::int32_t>(7)),
                                     Value(static_cast<std::int32_t>(-300)),
                                     Value(static_cast<std::int32_t>(70000)),
                                     Value(static_cast<std::int64_t>(5000000000)),
                                     Value(1.25),
                                     Value::date(45000.5),
                                     Value(std::string()),
                                     Value("login"),
                                     Value(std::string(300, 'x'))};
  for (const Value& v : values) {
    const std::string bytes = encoded({v});
    // Tags any failure with the encoded length of the value under test.
    SCOPED_TRACE(bytes.size());
    expectWholeAt([](std::string_view b) { return valuesExtent(b, 1); }, bytes, bytes.size());
  }
  const std::string all = encoded(values);
  expectWholeAt([&](std::string_view b) { return valuesExtent(b, values.size()); }, all,
                all.size());
}

TEST(MessageExtent, UnknownTagRaisesTheDecodersError) {
  // One good value followed by a byte the decoder does not take as the start of any value.
  const std::string bytes = encoded({Value("ok")}) + "\xEE";
  std::string decoderError = errorOf([&] {
    // Starts the decoder at offset 4, where the test takes the second value to begin, so it reads
    // only the trailing byte and records the decoder's own message for it.
    protocol::BufferSource source(std::string_view(bytes).substr(4));
    protocol::readValue(source, 0);
  });
  // Asking for two values must raise exactly that message, neither a different one nor a request
  // for more bytes.
  EXPECT_EQ(errorOf([&] { valuesExtent(bytes, 2); }), decoderError);
  EXPECT_TRUE(valuesExtent(bytes, 1).whole);  // the first value alone is fine
}

// One reply with the request count of the batch it answers. When refusedWith is null, the decoder
// must read all of bytes.
struct ReplyCase {
  const char* name;
  std::string bytes;        // the reply, or the reply up to where it is refused
  std::size_t requests;     // of the pushed batch
  const char* refusedWith;  // the decoder's error at the end of bytes; null: a good reply
};

// Encodes b as the reply to batch number 3. Every extent and decoder call below also uses 3, so
// the good replies pass the batch-number check.
std::string replyBytes(TRequestBatch& b) {
  protocol::StringSink s;
  protocol::writeReply(s, 3, b);
  return s.data;
}

// Three good replies come from the library's writer. The rest are built by hand and end at the
// byte where the decoder refuses them.
std::vector<ReplyCase> replyCases() {
  std::vector<ReplyCase> cases;
  {
    TRequestBatch b;
    // Request 1 carries two plain results, an int64 and a non-ASCII string. Request 7 carries two
    // tables: one of two rows with a null, one with no fields and no rows. Request 9 carries
    // nothing, so the batch has 3 requests.
    b.add(1).addResult(Value(static_cast<std::int64_t>(123)));
    b.requests[0]->addResult(Value("строка"));
    auto& r = b.add(7);
    r.addTable(std::make_unique<protocol::MemoryResultSet>(
        std::vector<FieldDef>{{"a", FieldType::Integer, 0, 0},
                              {"b", FieldType::String, 10, 0},
                              {"c", FieldType::Float, 0, 2}},
        std::vector<std::vector<Value>>{{Value(1), Value("x"), Value(1.5)},
                                        {Value(2), Value(), Value(-2.0)}}));
    r.addTable(std::make_unique<protocol::MemoryResultSet>(std::vector<FieldDef>{},
                                                           std::vector<std::vector<Value>>{}));
    b.add(9);
    cases.push_back({"results and result sets", replyBytes(b), 3, nullptr});
  }
  {
    TRequestBatch b;
    b.add(1);
    cases.push_back({"an empty answer", replyBytes(b), 1, nullptr});
  }
  {
    TRequestBatch b;
    b.add(1);
    b.errorCode = 5;
    b.errorRequestNo = 1;
    b.errorText = "failed";
    cases.push_back({"an error reply", replyBytes(b), 1, nullptr});
  }
  // The length 8 is given because the literal holds NUL bytes, which would end a plain C string.
  // The cases below change its first or second byte, or append to it.
  const std::string head = std::string("R\x03\x00\x00\x00\x00\x00\x00", 8);
  // The expected text is the hex of the leading bytes: 'Q' is 0x51 in ASCII, followed by the batch
  // number 3 and a zero byte.
  cases.push_back({"a batch head instead of a reply", "Q" + head.substr(1), 1, "51 03 00"});
  cases.push_back({"the number of another batch", "R\x04" + head.substr(2), 1, "(fRequestNo = 3)"});
  // The two appended bytes make the decoder read 2 replies, while the pushed batch has only 1
  // request.
  cases.push_back(
      {"more replies than requests", head + std::string("\x00\x02", 2), 1, "2 replies to 1"});
  {
    protocol::StringSink s;
    // The library's own encoding of a failed result set follows a hand-built prefix; the decoder's
    // error repeats its text.
    protocol::writeFailedResultSet(s, "no such table");
    cases.push_back({"a result set that failed",
                     head + std::string("\x00\x01\x00\x00\x00\x01", 6) + s.data, 1,
                     "no such table"});
  }
  {
    // A result-set layout spelled out as plain values, with a field the decoder refuses with its
    // "Field size" message.
    const std::string set = encoded({Value(1), Value("wide"), Value(12), Value(9000), Value(0)});
    cases.push_back({"a field too wide", head + std::string("\x00\x01\x00\x00\x00\x01", 6) + set, 1,
                     "Field size"});
  }
  {
    // The layout ends with the text "gone", which the decoder's error carries.
    const std::string set = encoded({Value(1), Value("f"), Value(4), Value(0), Value(0),
                                     Value::byte(0), Value(1), Value::byte(2), Value("gone")});
    cases.push_back(
        {"rows that failed", head + std::string("\x00\x01\x00\x00\x00\x01", 6) + set, 1, "gone"});
  }
  return cases;
}

// For each case, the extent must be whole exactly at the end of bytes and ask for more at every
// prefix. This holds for refused replies as well, so the decoder is handed the refusing byte and
// raises its own error.
TEST(MessageExtent, RepliesCutAnywhereAndRepliesTheDecoderRefuses) {
  for (const ReplyCase& c : replyCases()) {
    SCOPED_TRACE(c.name);
    expectWholeAt([&](std::string_view b) { return replyExtent(b, 3, c.requests); }, c.bytes,
                  c.bytes.size());
    // The decoder reads exactly those bytes, or refuses them.
    TRequestBatch pushed;
    // The pushed batch needs c.requests entries for the reply to be read against.
    for (std::size_t i = 0; i < c.requests; ++i) pushed.add(1);
    protocol::BufferSource source(c.bytes);
    bool started = false;
    const std::string error =
        errorOf([&] { protocol::readReply(source, pushed, 3, 0, 0, started); });
    if (c.refusedWith) {
      EXPECT_NE(error.find(c.refusedWith), std::string::npos) << error;
    } else {
      EXPECT_EQ(error, "no error");
      // For a good reply, the decoder consumes exactly the bytes the extent called whole.
      EXPECT_EQ(source.position(), c.bytes.size());
    }
  }
}

// A reply head followed by a string where the field count belongs. The 14-byte length is given
// because the literal holds NUL bytes.
TEST(MessageExtent, ConversionsOfTheLayoutRaiseAsTheDecoderDoes) {
  // A field count that is no number.
  const std::string bytes =
      std::string("R\x03\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x01", 14) +
      encoded({Value("many")});
  TRequestBatch pushed;
  pushed.add(1);
  protocol::BufferSource source(bytes);
  bool started = false;
  const std::string decoderError =
      errorOf([&] { protocol::readReply(source, pushed, 3, 0, 0, started); });
  EXPECT_NE(decoderError, "no error");
  // kAfter keeps the extent from stopping at a truncation, so it must reach the failing conversion
  // and raise the decoder's message.
  EXPECT_EQ(errorOf([&] { replyExtent(bytes + kAfter, 3, 1); }), decoderError);
}

}  // namespace
}  // namespace zq::appserver
