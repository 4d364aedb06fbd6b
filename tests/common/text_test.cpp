#include "common/text.h"

#include <gtest/gtest.h>

namespace zq {
namespace {

TEST(Text, Cp1251RoundTripsEveryByte) {
  for (int b = 0; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    EXPECT_EQ(utf8ToCp1251(cp1251ToUtf8(one)), one) << "byte " << b;
  }
}

TEST(Text, RussianLiteralsBecomeCp1251) {
  EXPECT_EQ(ru("Аб Ёё №"), "\xC0\xE1 \xA8\xB8 \xB9");
  EXPECT_EQ(cp1251ToUtf8("\xD1\xEB\xF3\xE6\xE1\xE0"), "Служба");
  // Characters CP1251 cannot hold, and broken UTF-8, become '?'.
  EXPECT_EQ(utf8ToCp1251("a\xE2\x82"), "a??");
  EXPECT_EQ(utf8ToCp1251("日"), "?");
  // Overlong forms of ASCII, surrogates and values past U+10FFFF are not
  // characters: each byte becomes '?', never the ASCII it spells.
  EXPECT_EQ(utf8ToCp1251("\xC0\xBD"), "??");
  EXPECT_EQ(utf8ToCp1251("\xE0\x80\xDB"), "???");
  EXPECT_EQ(utf8ToCp1251("\xF0\x80\x80\xBD"), "????");
  EXPECT_EQ(utf8ToCp1251("\xED\xA0\x80"), "???");
  EXPECT_EQ(utf8ToCp1251("\xF4\x90\x80\x80"), "????");
  EXPECT_EQ(utf8ToCp1251("\xD0\x90\xF4\x8F\xBF\xBF"), "\xC0?");  // smallest and largest forms
}

TEST(Text, ToOemKeepsLengthAndMapsCyrillic) {
  // A six-letter Russian word in CP866.
  EXPECT_EQ(toOem(ru("Привет")), "\x8F\xE0\xA8\xA2\xA5\xE2");
  EXPECT_EQ(toOem(ru("ЁёАяпр№")), "\xF0\xF1\x80\xEF\xAF\xE0\xFC");
  EXPECT_EQ(toOem(""), "");
  const std::string all = [] {
    std::string s;
    for (int b = 1; b < 256; ++b) s += static_cast<char>(b);
    return s;
  }();
  EXPECT_EQ(toOem(all).size(), all.size());
  EXPECT_EQ(toOem("\x85"), "?");  // ellipsis: no CP866 counterpart
}

TEST(Text, FromOemUndoesToOem) {
  const std::string text = ru("Привет, Ёжик № 5 · ёлка");
  EXPECT_EQ(fromOem(toOem(text)), text);
  EXPECT_EQ(fromOem("\xB0\xDB"), "??");  // box drawing has no CP1251 form
}

TEST(Text, CaseFoldingCoversCyrillic) {
  EXPECT_TRUE(sameText("Common", "COMMON"));
  EXPECT_TRUE(sameText(ru("Общие ё"), ru("ОБЩИЕ Ё")));
  EXPECT_FALSE(sameText("abc", "abd"));
  EXPECT_EQ(trim("  a b \r\n"), "a b");
}

}  // namespace
}  // namespace zq
