// Hexadecimal text, whole numbers and command-line options: the one home of
// each for the whole tree.
#include <gtest/gtest.h>

#include <cstdint>

#include "common/arguments.h"
#include "common/error.h"
#include "common/hex.h"
#include "common/numbers.h"

namespace zq {
namespace {

// Each byte becomes two upper-case digits by default; the separator goes only between bytes, so a
// single byte gets none and an empty input gives an empty string.
TEST(Hex, TextForms) {
  const std::string bytes("\x45\xA0\x00\xff", 4);
  EXPECT_EQ(hexText(bytes), "45A000FF");
  EXPECT_EQ(hexText(bytes, " "), "45 A0 00 FF");
  EXPECT_EQ(hexText(bytes, "", HexLetters::lower), "45a000ff");
  EXPECT_EQ(hexText("", " "), "");
  EXPECT_EQ(hexText("\x01", " "), "01");
}

// parseHex yields a value that tests false on failure. An odd count of digits, a non-hex
// character, separators or a 0x prefix are all refused, while an empty text gives an empty result.
TEST(Hex, Parsing) {
  EXPECT_EQ(parseHex("45a0FF00"), std::string("\x45\xA0\xFF\x00", 4));
  EXPECT_EQ(parseHex(""), std::string());
  for (const char* bad : {"4", "4G", "45 A0", "0x45", "45-"}) EXPECT_FALSE(parseHex(bad)) << bad;
  for (const auto& bytes : {std::string("\x00\x7F\x80\xFF", 4), std::string(300, '\xA5')})
    EXPECT_EQ(parseHex(hexText(bytes)), bytes);
}

TEST(Numbers, ParseInteger) {
  EXPECT_EQ(parseInteger<int>("42"), 42);
  EXPECT_EQ(parseInteger<int>("+42"), 42);
  EXPECT_EQ(parseInteger<int>("-42"), -42);
  EXPECT_EQ(parseInteger<std::int32_t>("2147483647"), 2147483647);
  EXPECT_EQ(parseInteger<std::int32_t>("-2147483648"), INT32_MIN);
  EXPECT_EQ(parseInteger<std::int64_t>("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(parseInteger<std::uint8_t>("255"), 255);
  // decimalOrHex accepts a 0x or 0X prefix, after an optional sign, as well as plain decimals; a
  // prefix with no digits after it fails.
  EXPECT_EQ(parseInteger<int>("0x1F", IntegerText::decimalOrHex), 31);
  EXPECT_EQ(parseInteger<int>("-0X10", IntegerText::decimalOrHex), -16);
  // Blanks, a lone or doubled sign, fractions, hex without the option and values just past the
  // int32 range are all refused rather than clipped.
  for (const char* bad :
       {"", "+", "-", "+-1", "--1", " 1", "1 ", "1.5", "0x1F", "12a", "2147483648", "-2147483649"})
    EXPECT_FALSE(parseInteger<std::int32_t>(bad)) << bad;
  EXPECT_FALSE(parseInteger<std::uint8_t>("256"));
  EXPECT_FALSE(parseInteger<unsigned>("-1"));
  EXPECT_FALSE(parseInteger<int>("0x", IntegerText::decimalOrHex));
}

TEST(Arguments, OptionsValuesAndErrors) {
  // The cursor starts before the first item, so next() must come before each read. An option's
  // value follows "=" or else is the next item, which value() and intValue consume.
  ArgumentCursor args({"--port", "5555", "--count=3", "-h", "terminal-fa:com:3", "--ffd"});
  ASSERT_TRUE(args.next());
  EXPECT_TRUE(args.is("--port", "--base-port"));
  EXPECT_EQ(args.intValue(0, 65535), 5555);
  ASSERT_TRUE(args.next());
  EXPECT_TRUE(args.is("--count"));
  EXPECT_EQ(args.current(), "--count=3");
  EXPECT_EQ(args.value(), "3");
  ASSERT_TRUE(args.next());
  EXPECT_TRUE(args.is("--help", "-h"));
  ASSERT_TRUE(args.next());
  EXPECT_EQ(args.name(), "terminal-fa:com:3");
  ASSERT_TRUE(args.next());
  // At the last item value() has nothing to take and throws, and the list then ends.
  try {
    args.value();
    FAIL() << "a missing value must fail";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "--ffd needs a value");
  }
  EXPECT_FALSE(args.next());
}

TEST(Arguments, NumberRangesAndUnknownOptions) {
  // Reads the first argument with read and returns the Error text, or "no failure", so each case
  // compares whole messages.
  auto failure = [](std::vector<std::string> argv, auto read) -> std::string {
    ArgumentCursor args(std::move(argv));
    args.next();
    try {
      read(args);
    } catch (const Error& e) {
      return e.what();
    }
    return "no failure";
  };
  auto port = [](ArgumentCursor& a) { a.intValue(0, 65535); };
  EXPECT_EQ(failure({"--port", "65536"}, port),
            "--port: expected a number from 0 to 65535, got '65536'");
  EXPECT_EQ(failure({"--port=abc"}, port), "--port: expected a number from 0 to 65535, got 'abc'");
  EXPECT_EQ(failure({"--delay", "0.5"}, [](ArgumentCursor& a) { a.numberValue(1, 60); }),
            "--delay: expected a number from 1 to 60, got '0.5'");
  EXPECT_EQ(failure({"--bogus"}, [](ArgumentCursor& a) { a.unknown(); }),
            "unknown option '--bogus' (see --help)");
  ArgumentCursor ok({"--delay", "2.5"});
  ok.next();
  EXPECT_DOUBLE_EQ(ok.numberValue(1, 60), 2.5);
}

}  // namespace
}  // namespace zq
