/*
 * Checks the Russian spelling of money amounts, whole numbers and plural choices. Results come
 * back in CP1251 and are compared after conversion to UTF-8. Amounts enter either as doubles
 * through MoneyAmount::fromRoubles or as raw 64-bit values, so both the rounding to kopecks and
 * the full stored range are covered. Bare numbers are spelt only up to five groups of three
 * digits; past that an Error with a fixed Russian message is thrown.
 */
#include "common/money_in_words.h"

#include <gtest/gtest.h>

#include <limits>

#include "common/error.h"
#include "common/text.h"

namespace zq {
namespace {

// Results are CP1251; compared as UTF-8 so that a failure reads well.
std::string money(double roubles) {
  // Goes through the double conversion, so every case below also exercises the rounding to
  // kopecks.
  return cp1251ToUtf8(MoneyInWordsRu(MoneyAmount::fromRoubles(roubles)));
}

TEST(MoneyInWords, AmountsInWords) {
  // The thousands group takes feminine forms (одна, две тысячи) while millions and roubles take
  // masculine ones, which is why 21000, 22000 and 1000001 all appear.
  const std::vector<std::pair<double, const char*>> cases = {
      {0, "Ноль рублей 00 копеек"},
      {1, "Один рубль 00 копеек"},
      {2.5, "Два рубля 50 копеек"},
      {21.01, "Двадцать один рубль 01 копейка"},
      {1000, "Одна тысяча рублей 00 копеек"},
      {1001.02, "Одна тысяча один рубль 02 копейки"},
      {2000000, "Два миллиона рублей 00 копеек"},
      {111111.11, "Сто одиннадцать тысяч сто одиннадцать рублей 11 копеек"},
      {10, "Десять рублей 00 копеек"},
      {11, "Одиннадцать рублей 00 копеек"},
      {14000, "Четырнадцать тысяч рублей 00 копеек"},
      {19.19, "Девятнадцать рублей 19 копеек"},
      {21000, "Двадцать одна тысяча рублей 00 копеек"},
      {22000, "Двадцать две тысячи рублей 00 копеек"},
      {1000000, "Один миллион рублей 00 копеек"},
      {1000001, "Один миллион один рубль 00 копеек"},
      {3.07, "Три рубля 07 копеек"},
      {112, "Сто двенадцать рублей 00 копеек"},
      {340.4, "Триста сорок рублей 40 копеек"},
      {999999.99, "Девятьсот девяносто девять тысяч девятьсот девяносто девять рублей 99 копеек"},
      {5e12, "Пять триллионов рублей 00 копеек"},
      // Kopecks rounded half up from the third and fourth decimals.
      {0.0050, "Ноль рублей 01 копейка"},
      {0.0049, "Ноль рублей 00 копеек"},
      {2.2250, "Два рубля 23 копейки"},
      // Rounding that reaches a whole rouble counts the rouble too.
      {1.9950, "Два рубля 00 копеек"},
      {999.9999, "Одна тысяча рублей 00 копеек"},
      {-1.5, "Минус один рубль 50 копеек"},
      {-0.0001, "Ноль рублей 00 копеек"},
  };
  for (const auto& [amount, words] : cases) EXPECT_EQ(money(amount), words) << amount;

  // The braced value is the stored integer itself, read as ten-thousandths of a rouble:
  // 9223372036854775807 splits into 922337203685477 roubles and 5807, which rounds half up to 58
  // kopecks.
  EXPECT_EQ(cp1251ToUtf8(MoneyInWordsRu({std::numeric_limits<std::int64_t>::max()})),
            "Девятьсот двадцать два триллиона триста тридцать семь миллиардов двести "
            "три миллиона шестьсот восемьдесят пять тысяч четыреста семьдесят семь "
            "рублей 58 копеек");
  // The minimum's magnitude is one more than the maximum's, ending in 5808, yet it still rounds to
  // 58 kopecks and is spelt without overflowing.
  EXPECT_EQ(cp1251ToUtf8(MoneyInWordsRu({std::numeric_limits<std::int64_t>::min()})),
            "Минус девятьсот двадцать два триллиона триста тридцать семь миллиардов двести "
            "три миллиона шестьсот восемьдесят пять тысяч четыреста семьдесят семь "
            "рублей 58 копеек");
}

TEST(MoneyInWords, IntegersInWords) {
  // The int32 minimum checks that the magnitude 2147483648, which int32 itself cannot hold, is
  // still spelt.
  const std::vector<std::pair<std::int32_t, const char*>> cases = {
      {0, "Ноль"},
      {2000, "Две тысячи"},
      {2147483647,
       "Два миллиарда сто сорок семь миллионов четыреста восемьдесят три тысячи шестьсот сорок "
       "семь"},
      {1000, "Одна тысяча"},
      {1000000, "Один миллион"},
      {2000000000, "Два миллиарда"},
      {1000001, "Один миллион один"},
      {1001000, "Один миллион одна тысяча"},
      {15, "Пятнадцать"},
      {100, "Сто"},
      {-7, "Минус семь"},
      {std::numeric_limits<std::int32_t>::min(),
       "Минус два миллиарда сто сорок семь миллионов четыреста восемьдесят три тысячи шестьсот "
       "сорок восемь"},
  };
  for (const auto& [n, words] : cases) EXPECT_EQ(cp1251ToUtf8(IntInWordsRu(n)), words) << n;
}

TEST(MoneyInWords, PluralForms) {
  // Each pair is a number and its expected form: 1 for endings in 1, 2 for endings in 2 to 4, and
  // 3 otherwise; 11 to 14 in the last two digits always give 3, as 111, 112 and 1011 show.
  const std::vector<std::pair<std::uint64_t, int>> cases = {
      {0, 3},   {1, 1},   {2, 2},   {3, 2},    {4, 2},    {5, 3},       {9, 3},  {10, 3},
      {11, 3},  {12, 3},  {14, 3},  {19, 3},   {20, 3},   {21, 1},      {22, 2}, {25, 3},
      {101, 1}, {111, 3}, {112, 3}, {1004, 2}, {1011, 3}, {1000000, 3},
  };
  for (const auto& [n, form] : cases) EXPECT_EQ(PluralForm(n), form) << n;
}

TEST(MoneyInWords, FiveTriadsAreTheLimit) {
  EXPECT_EQ(cp1251ToUtf8(NumberInWordsRu(999999999999999)),
            "девятьсот девяносто девять триллионов девятьсот девяносто девять миллиардов "
            "девятьсот девяносто девять миллионов девятьсот девяносто девять тысяч девятьсот "
            "девяносто девять");
  // 999999999999999 is the largest value with five three-digit groups; 10^15 needs a sixth group
  // and must throw, as must the uint64 maximum.
  for (const std::uint64_t n :
       {std::uint64_t{1000000000000000}, std::numeric_limits<std::uint64_t>::max()}) {
    try {
      NumberInWordsRu(n);
      ADD_FAILURE() << n << " was spelt";
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), ru("Слишком большое число для суммы прописью"));
    }
  }
}

}  // namespace
}  // namespace zq
