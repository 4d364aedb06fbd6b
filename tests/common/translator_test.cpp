#include "common/translator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/error.h"
#include "common/text.h"

namespace zq {
namespace {

struct FormatCase {
  std::string pattern;
  std::vector<FormatArg> args;
  std::string expected;
};
const std::string nbsp = "\xA0";  // the thousands separator

TEST(Translator, TranslateTextIsTheIdentityWithoutDictionary) {
  EXPECT_TRUE(translator().dictionaryName().empty());
  for (const std::string& text : {std::string("  lead and trail  "), std::string("a\r\nb\nc\r"),
                                  ru("Ошибка: "), std::string(), std::string("x|y")})
    EXPECT_EQ(TranslateText(text), text);
}

TEST(Translator, DictionaryLookupKeepsBlanksColonAndPieces) {
  TTranslator t;
  t.setDictionary("en", {"Привет", "Файл", "две строки"}, {"Hello", "", "two lines"});
  EXPECT_EQ(t.translate(ru("Привет")), "Hello");
  EXPECT_EQ(t.translate(ru("  Привет:   ")), "  Hello:   ");
  EXPECT_EQ(t.translate(ru("Привет|Привет:")), "Hello|Hello:");
  EXPECT_EQ(t.translate(ru("две\r\nстроки")), "two lines");
  // Not found, or found with an empty translation: the normalised text.
  EXPECT_EQ(t.translate(ru("Файл")), ru("Файл"));
  EXPECT_EQ(t.translate("a\r\nb\nc"), "a b c");
  EXPECT_EQ(t.translate(" \r\n "), " \r\n ");
  EXPECT_THROW(t.setDictionary("x", {"a"}, {}), Error);
}

TEST(Translator, RaiseErrorCarriesTheText) {
  try {
    RaiseError(ru("Не указан порт."));
    FAIL() << "no exception";
  } catch (const Error& e) {
    EXPECT_EQ(e.what(), ru("Не указан порт."));
  }
}

TEST(Translator, BarePlaceholdersGetTheLetterOfTheirArgument) {
  struct Case {
    const char* pattern;
    std::vector<FormatArg> args;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"% % % %", {std::int32_t{1}, std::int64_t{2}, 'c', std::string("s")}, "%d %d %s %s"},
      {"% % %", {Variant{"v"}, Extended{1}, 2.0}, "%s %f %"},
      // Kept: *, digits and the conversion letters.
      {"%* %0 %5 %d %e %f %g %m %n %p %s %u %x",
       {std::int32_t{1}},
       "%* %0 %5 %d %e %f %g %m %n %p %s %u %x"},
      // Bare: anything else, also ".", "-", a blank, "%" and the end.
      {"%.2f", {std::int32_t{1}}, "%d.2f"},
      {"%-5", {std::int32_t{1}}, "%d-5"},
      {"%%", {std::int32_t{1}, std::int32_t{2}}, "%d%d"},
      {"%S %", {std::string("a"), std::string("b")}, "%sS %s"},
      {"end %", {std::int32_t{1}}, "end %d"},
      // Placeholders beyond the arguments stay bare.
      {"% % %", {std::int32_t{1}}, "%d % %"},
      {"%", {}, "%"},
      // An explicit conversion does not count.
      {"%s then %", {std::string("a"), std::int32_t{1}}, "%s then %s"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(insertPlaceholderLetters(c.pattern, c.args), c.expected) << c.pattern;
}

TEST(Translator, FormatTextCases) {
  const std::vector<FormatCase> cases = {
      {ru("% №% от %"), {std::string("A"), std::int32_t{15}, std::string("B")}, ru("A №15 от B")},
      {ru("% с."), {Extended{1.5}}, ru("1,50 с.")},
      {"end %", {std::int32_t{7}}, "end 7"},
      // The explicit %s and a bare % that takes the text's kind: formatting
      // then fails on the integer, the pattern comes back with the letter.
      {"%s and %", {std::string("a"), std::int32_t{1}}, "%s and %s"},
      {"tail %", {}, "tail %"},
      {"%s %s", {std::string("only")}, "%s %s"},
      {"%d", {std::string("x")}, "%d"},
      {"%f", {std::int32_t{1}}, "%f"},
      {"%p", {std::int32_t{1}}, "%p"},
      {"%q", {std::int32_t{1}}, "1q"},
      {"% %", {2.0, std::int32_t{3}}, "% %d"},  // "% " is no conversion
      {"100%%", {}, "100%"},
      {"%s", {std::string("a"), std::string("unused")}, "a"},
      {"%s", {'c'}, "c"},
      {"%s", {Variant{"variant"}}, "variant"},
      // The step-2 letters first, then the formatting.
      {"%.3d", {std::int32_t{5}}, "5.3d"},
      {"%-5s|", {std::string("ab")}, "ab-5s|"},
      {"%5d|%1:x", {std::int32_t{42}, std::int32_t{255}}, "   42|FF"},
      {"%d|%d", {std::int32_t{1}}, "%d|%d"},
      {"%99999999d", {std::int32_t{1}}, "%99999999d"},
  };
  for (const FormatCase& c : cases)
    EXPECT_EQ(FormatText(c.pattern, c.args), c.expected) << cp1251ToUtf8(c.pattern);
}

// The formatting step on its own, where "." and "-" are not turned into
// placeholders first.
TEST(Translator, FormatPatternConversions) {
  const std::vector<FormatCase> cases = {
      // Integers.
      {"%d|%d", {std::int32_t{-42}, std::int64_t{-9000000000}}, "-42|-9000000000"},
      {"%5d|%3d|%5.3d|%.3d",
       {std::int32_t{42}, std::int32_t{12345}, std::int32_t{7}, std::int32_t{-7}},
       "   42|12345|  007|-007"},
      {"%u|%u", {std::int32_t{-1}, std::int64_t{-1}}, "4294967295|18446744073709551615"},
      {"%x|%x|%4x|%.4x",
       {std::int32_t{255}, std::int32_t{-1}, std::int32_t{10}, std::int32_t{10}},
       "FF|FFFFFFFF|   A|000A"},
      {"%d", {std::numeric_limits<std::int32_t>::min()}, "-2147483648"},
      {"%d", {std::numeric_limits<std::int64_t>::min()}, "-9223372036854775808"},
      {"%*d|%*.*f",
       {std::int32_t{5}, std::int32_t{42}, std::int32_t{6}, std::int32_t{1}, 2.25},
       "   42|   2,2"},
      {"%1:s %0:s %s", {std::string("a"), std::string("b")}, "b a b"},
      // Floating point: two decimals by default, decimal comma.
      {"%f|%.0f|%.3f|%8.1f", {1.004, Extended{2.6}, 3.14159, -0.26}, "1,00|3|3,142|    -0,3"},
      {"%f", {-0.001}, "0,00"},
      {"%e|%.3e", {1234.5, Extended{-0.000123}}, "1,23450000000000E+003|-1,23E-004"},
      {"%g|%g|%g|%g|%.3g", {0.5, 123456.0, 1e20, 0.0, 2.0 / 3.0}, "0,5|123456|1E+020|0|0,667"},
      {"%n|%n|%.0n",
       {1234567.891, -1234.5, 999.0},
       "1" + nbsp + "234" + nbsp + "567,89|-1" + nbsp + "234,50|999"},
      {"%m", {Extended{1234.5}}, "1" + nbsp + "234,50 " + ru("р.")},
      {"%f|%f", {std::nan(""), -std::numeric_limits<double>::infinity()}, "NAN|-INF"},
      // Strings: width pads, precision cuts; "-" after an index aligns left.
      {"%8s|%0:.3s|%0:-6s|", {std::string("abcdef")}, "  abcdef|abc|abcdef|"},
      {"[%0:-4s]", {std::string("ab")}, "[ab  ]"},
      {"%-6d|%-3d|", {std::int32_t{-5}, std::int32_t{12345}}, "-5    |12345|"},
  };
  for (const FormatCase& c : cases) {
    std::string out;
    EXPECT_TRUE(formatPattern(c.pattern, c.args, FormatSettings{}, out)) << c.pattern;
    EXPECT_EQ(out, c.expected) << c.pattern;
  }
  // Failures: an argument short, a wrong kind, an unknown or missing
  // conversion, "*" without an integer, absurd widths.
  const std::vector<std::pair<std::string, std::vector<FormatArg>>> failing = {
      {"%s %s", {std::string("a")}},
      {"%d", {2.0}},
      {"%e", {std::int32_t{1}}},
      {"%s", {std::int32_t{1}}},
      {"%p", {'c'}},
      {"%y", {std::int32_t{1}}},
      {"50%", {std::int32_t{1}}},
      {"%*d", {2.0, std::int32_t{1}}},
      {"%99999999d", {std::int32_t{1}}},
  };
  for (const auto& [pattern, args] : failing) {
    std::string out;
    EXPECT_FALSE(formatPattern(pattern, args, FormatSettings{}, out)) << pattern;
  }
}

}  // namespace
}  // namespace zq
