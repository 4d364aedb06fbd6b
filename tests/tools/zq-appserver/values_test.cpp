// Values in the JSON of the control port and on the push command line, and
// fault rules.

#include <gtest/gtest.h>

#include "common/datetime.h"
#include "common/error.h"
#include "common/text.h"
#include "tools/zq-appserver/faults.h"
#include "tools/zq-appserver/json_values.h"

namespace zq::appserver {
namespace {

using nlohmann::json;
using protocol::Value;
using protocol::VarType;

// Each case is converted to a Value, its type and raw integer are checked, and then it is
// converted back and forth. Bare JSON picks Integer for 7 but Int64 for 5000000000, and booleans
// give 1 or 0. An Int64 may be given as a string, as in "-9000000000".
TEST(AppServerJsonValues, KindsRoundTripWithTheirRanges) {
  struct Case {
    json in;
    VarType type;
    std::int64_t integer;
  };
  const Case cases[] = {
      {{{"kind", "ShortInt"}, {"value", -128}}, VarType::ShortInt, -128},
      {{{"kind", "Byte"}, {"value", 255}}, VarType::Byte, 255},
      {{{"kind", "SmallInt"}, {"value", -32768}}, VarType::SmallInt, -32768},
      {{{"kind", "Word"}, {"value", 65535}}, VarType::Word, 65535},
      {{{"kind", "Integer"}, {"value", -5}}, VarType::Integer, -5},
      {{{"kind", "LongWord"}, {"value", 4294967295ll}}, VarType::LongWord, 4294967295ll},
      {{{"kind", "int64"}, {"value", "-9000000000"}}, VarType::Int64, -9000000000ll},
      {{{"kind", "Boolean"}, {"value", true}}, VarType::Boolean, 1},
      {json(7), VarType::Integer, 7},
      {json(5000000000ll), VarType::Int64, 5000000000ll},
      {json(false), VarType::Boolean, 0},
  };
  for (const Case& c : cases) {
    const Value v = jsonToValue(c.in);
    EXPECT_EQ(v.type(), c.type) << c.in.dump();
    EXPECT_EQ(v.rawInt(), c.integer) << c.in.dump();
    const json back = valueToJson(v);
    // Compares Values rather than JSON text, so the round trip must hold whatever form valueToJson
    // chooses.
    EXPECT_EQ(jsonToValue(back), v) << back.dump();
  }
  // These are one past each range edge, a value of the wrong JSON type, an unknown kind, a missing
  // kind or value, hex with a non-hex digit or an odd digit count, and a non-object. Each must
  // throw Error.
  const json bad[] = {
      {{"kind", "Byte"}, {"value", 256}},
      {{"kind", "ShortInt"}, {"value", 128}},
      {{"kind", "Word"}, {"value", -1}},
      {{"kind", "LongWord"}, {"value", 4294967296ll}},
      {{"kind", "Integer"}, {"value", 2147483648ll}},
      {{"kind", "Integer"}, {"value", "x"}},
      {{"kind", "Date"}, {"value", "tomorrow"}},
      {{"kind", "Variant"}, {"value", 1}},
      {{"value", 1}},
      {{"kind", "Integer"}},
      {{"kind", "String"}, {"hex", "0g"}},
      {{"kind", "String"}, {"hex", "abc"}},
      json::array(),
  };
  for (const json& b : bad) EXPECT_THROW(jsonToValue(b), Error) << b.dump();
}

TEST(AppServerJsonValues, TextDatesAndMoney) {
  // The JSON text is UTF-8, while the Value holds the text as ru() converts it. valueToJson must
  // give the UTF-8 text back.
  const Value s = jsonToValue({{"kind", "String"}, {"value", "Касса"}});
  EXPECT_EQ(s.str(), ru("Касса"));
  EXPECT_EQ(valueToJson(s)["value"], "Касса");
  // The explicit length 3 keeps the NUL byte in the expected string.
  EXPECT_EQ(jsonToValue({{"kind", "String"}, {"hex", "00ff41"}}).str(), std::string("\x00\xff"
                                                                                    "A",
                                                                                    3));
  const Value d = jsonToValue({{"kind", "Date"}, {"value", "2024-05-06 07:08:09"}});
  EXPECT_EQ(d.type(), VarType::Date);
  EXPECT_NEAR(d.rawReal(), encodeDateTime({2024, 5, 6, 7, 8, 9, 0}), 1e-9);
  EXPECT_EQ(valueToJson(d)["text"], "2024-05-06 07:08:09");
  // Currency keeps four decimal places as an integer: 12.345 becomes 123450.
  EXPECT_EQ(jsonToValue({{"kind", "Currency"}, {"value", 12.345}}).rawInt(), 123450);
  EXPECT_EQ(jsonToValue(json(1.5)), Value(1.5));
  EXPECT_TRUE(jsonToValue(json()).isNull());
}

// Bare text becomes an Integer only when it prints back as the same text, so "030" and "+7" stay
// strings. 2147483648 does not fit 32 bits and also stays a string. A "Kind:" prefix forces the
// type, and text with colons but no known kind stays a string.
TEST(AppServerJsonValues, CommandLineValues) {
  EXPECT_EQ(parseValueArgument("30"), Value(30));
  EXPECT_EQ(parseValueArgument("030").type(), VarType::String);  // not the same number back
  EXPECT_EQ(parseValueArgument("+7").type(), VarType::String);
  // Written as -2147483647 - 1 because the literal 2147483648 does not fit in an int.
  EXPECT_EQ(parseValueArgument("-2147483648"), Value(-2147483647 - 1));
  EXPECT_EQ(parseValueArgument("2147483648").type(), VarType::String);
  EXPECT_EQ(parseValueArgument("terminal-fa:com:3"), Value("terminal-fa:com:3"));
  EXPECT_EQ(parseValueArgument("Int64:4000000000").rawInt(), 4000000000ll);
  EXPECT_EQ(parseValueArgument("Word:7").type(), VarType::Word);
  EXPECT_EQ(parseValueArgument("String:42"), Value("42"));
  EXPECT_EQ(parseValueArgument("Boolean:true"), Value(true));
  EXPECT_TRUE(parseValueArgument("Null").isNull());
  EXPECT_THROW(parseValueArgument("Byte:300"), Error);
}

// A rule without a count holds until clear(); a count of N is used up after N hits. drop-download
// with count 1 gives 100 once, then nothing. refuse-logins with count 2 gives true twice, then
// false. "stall:*" applies to any type, here 9.
TEST(AppServerFaults, RulesCountsAndMistakes) {
  Faults f;
  f.addRule("error:1070:Нет связи");
  f.addRule("stall:*:250");
  f.addJson({{"kind", "drop-download"}, {"bytes", 100}, {"count", 1}});
  f.addJson({{"kind", "refuse-logins"}, {"count", 2}});
  EXPECT_EQ(f.errorFor(1070), ru("Нет связи"));
  EXPECT_EQ(f.errorFor(1070), ru("Нет связи"));  // no count: until cleared
  EXPECT_FALSE(f.errorFor(1));
  EXPECT_EQ(f.stallMsFor(9), 250);
  EXPECT_EQ(f.dropDownloadAfter(), 100);
  EXPECT_FALSE(f.dropDownloadAfter());
  EXPECT_TRUE(f.refuseLogin());
  EXPECT_TRUE(f.refuseLogin());
  EXPECT_FALSE(f.refuseLogin());
  f.clear();
  EXPECT_FALSE(f.errorFor(1070));
  EXPECT_EQ(f.stallMsFor(9), 0);
  // The list covers an unknown kind, missing parts, a type that is not a number, a negative stall
  // and a type out of range.
  for (const char* bad :
       {"explode", "error", "error:x", "stall:1", "stall:1:-5", "drop-download", "error:70000"})
    EXPECT_THROW(f.addRule(bad), Error) << bad;
  EXPECT_THROW(f.addJson({{"kind", "stall"}}), Error);
  // Numbers that are not whole or do not fit are refused, never converted.
  for (const char* bad :
       {R"({"kind":"error","type":3.3e28})", R"({"kind":"error","type":1,"count":1e30})",
        R"({"kind":"stall","type":1,"ms":-1e300})", R"({"kind":"error","type":4294967297})",
        R"({"kind":"drop-download","bytes":18446744073709551615})"})
    EXPECT_THROW(f.addJson(nlohmann::json::parse(bad)), Error) << bad;
}

}  // namespace
}  // namespace zq::appserver
