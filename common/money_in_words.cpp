/*
 * Spells whole numbers and rouble amounts in Russian words. numberWordsUtf8 walks the number one
 * triad at a time, from the highest triad down. It collects UTF-8 words from the tables, uses
 * feminine units in the thousands triad, and takes each triad name's ending from PluralForm. The
 * public functions convert the text to CP1251 with ru() once, at the end, and then upper-case the
 * first letter. MoneyInWordsRu first rounds ten-thousandths to whole kopecks, then words the
 * roubles and writes the kopecks as two digits.
 */
#include "common/money_in_words.h"

#include <array>
#include <cmath>
#include <string_view>

#include "common/error.h"
#include "common/text.h"

namespace zq {
namespace {

using Row = std::array<std::string_view, 10>;

constexpr Row kUnitsMasculine = {"",     "один",  "два",  "три",    "четыре",
                                 "пять", "шесть", "семь", "восемь", "девять"};
constexpr Row kUnitsFeminine = {"",     "одна",  "две",  "три",    "четыре",
                                "пять", "шесть", "семь", "восемь", "девять"};
constexpr Row kTeens = {"десять",     "одиннадцать", "двенадцать", "тринадцать",   "четырнадцать",
                        "пятнадцать", "шестнадцать", "семнадцать", "восемнадцать", "девятнадцать"};
constexpr Row kTens = {"",          "",           "двадцать",  "тридцать",    "сорок",
                       "пятьдесят", "шестьдесят", "семьдесят", "восемьдесят", "девяносто"};
constexpr Row kHundreds = {"",        "сто",      "двести",  "триста",    "четыреста",
                           "пятьсот", "шестьсот", "семьсот", "восемьсот", "девятьсот"};

// Indexed by triad position. Position 0 has no name, position 1 is the thousands stem that takes
// kThousandEndings, and positions 2 to 4 take kMillionEndings.
constexpr std::array<std::string_view, 5> kTriads = {"", "тысяч", "миллион", "миллиард",
                                                     "триллион"};
// The highest triad index allowed, so at most 15 digits are accepted.
constexpr int kMaxTriad = 4;

// Endings by plural form 1, 2, 3.
using Endings = std::array<std::string_view, 3>;
constexpr Endings kThousandEndings = {"а", "и", ""};
constexpr Endings kMillionEndings = {"", "а", "ов"};
constexpr Endings kRoubleEndings = {"ь", "я", "ей"};
constexpr Endings kKopeckEndings = {"йка", "йки", "ек"};

constexpr std::string_view kTooBig = "Слишком большое число для суммы прописью";

// Words are collected in UTF-8 (the tables above) and converted once at the end.
void append(std::string& text, std::string_view word) {
  if (word.empty()) return;
  if (!text.empty()) text += ' ';
  text += word;
}

// Example, 21001: it has 5 digits, so top is 1 and scale starts at 1000. Triad 21 gives the tens
// word and feminine "одна", then the thousands stem plus ending 1 (PluralForm(21) is 1). Triad 1
// then gives "один".
std::string numberWordsUtf8(std::uint64_t n) {
  if (n == 0) return "ноль";
  int digits = 0;
  for (std::uint64_t v = n; v != 0; v /= 10) ++digits;
  // The 0-based index of the highest non-empty triad. A number of 16 or more digits gives 5 or
  // above and is refused.
  const int top = (digits - 1) / 3;
  if (top > kMaxTriad) throw Error(ru(kTooBig));

  std::uint64_t scale = 1;
  // scale is 1000^top, at most 10^12 for top 4, so it fits easily in 64 bits.
  for (int i = 0; i < top; ++i) scale *= 1000;
  std::string text;
  for (int i = top; i >= 0; --i, scale /= 1000) {
    // t is always below 1000, because n has already been reduced modulo each larger scale.
    const auto t = static_cast<unsigned>(n / scale);
    n %= scale;
    if (t == 0) continue;  // a zero triad adds nothing, not even its name
    const unsigned c = t / 100, d = t / 10 % 10, u = t % 10;
    append(text, kHundreds[c]);
    // A tens digit of 1 means 10 to 19. These are one word from kTeens, indexed by the units
    // digit, so no separate units word follows.
    if (d == 1) {
      append(text, kTeens[u]);
    } else {
      append(text, kTens[d]);
      append(text, (i == 1 ? kUnitsFeminine : kUnitsMasculine)[u]);
    }
    if (i >= 1) {
      const Endings& endings = i == 1 ? kThousandEndings : kMillionEndings;
      // The ending follows the triad's own value. For example, 3 thousand takes ending 2, 5
      // thousand takes ending 3, and 2 million takes ending 2.
      append(text, std::string(kTriads[i]) + std::string(endings[PluralForm(t) - 1]));
    }
  }
  return text;
}

std::string capitalised(std::string cp1251) {
  // Only the first byte is replaced. CP1251 has one byte per letter, so this is the whole first
  // letter.
  if (!cp1251.empty()) cp1251[0] = upperCase(cp1251.substr(0, 1))[0];
  return cp1251;
}

std::uint64_t magnitude(std::int64_t v) {
  // Negation is done in unsigned arithmetic, so the most negative value also yields its magnitude
  // without signed overflow.
  return v < 0 ? 0ull - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
}

}  // namespace

MoneyAmount MoneyAmount::fromRoubles(double roubles) {
  // Scales to ten-thousandths and rounds to the nearest, for example 12.5 becomes 125000.
  return MoneyAmount{static_cast<std::int64_t>(std::llround(roubles * 10000.0))};
}

int PluralForm(std::uint64_t n) {
  // A tens digit of 1 (11 to 19, 111, 212 and so on) always takes form 3, whatever the units
  // digit.
  if (n / 10 % 10 == 1) return 3;
  switch (n % 10) {
    case 1:
      return 1;
    case 2:
    case 3:
    case 4:
      return 2;
    default:
      return 3;
  }
}

std::string NumberInWordsRu(std::uint64_t n) { return ru(numberWordsUtf8(n)); }

std::string MoneyInWordsRu(MoneyAmount amount) {
  // Round to whole kopecks first, so that 1.9950 is two roubles, not one.
  const std::uint64_t kopecksTotal = (magnitude(amount.tenThousandths) + 50) / 100;
  const std::uint64_t roubles = kopecksTotal / 100;
  const auto kopecks = static_cast<unsigned>(kopecksTotal % 100);

  std::string text;
  // The sign is written only when the rounded amount is not zero, so -0.0040 is worded as zero
  // with no "минус".
  if (amount.tenThousandths < 0 && kopecksTotal != 0) text = "минус";
  append(text, numberWordsUtf8(roubles));
  // The noun agrees with the last digits of the roubles. For example, 21 takes ending 1, and 1000
  // takes ending 3.
  append(text, std::string("рубл") + std::string(kRoubleEndings[PluralForm(roubles % 1000) - 1]));
  // The kopecks are always two digits, for example 1 is written as "01".
  append(text, std::string(1, static_cast<char>('0' + kopecks / 10)) +
                   static_cast<char>('0' + kopecks % 10));
  append(text, std::string("копе") + std::string(kKopeckEndings[PluralForm(kopecks) - 1]));
  return capitalised(ru(text));
}

std::string IntInWordsRu(std::int32_t number) {
  std::string text = number < 0 ? "минус" : "";
  // magnitude widens the int32 to int64 first, so INT32_MIN is spelt correctly.
  append(text, numberWordsUtf8(magnitude(number)));
  return capitalised(ru(text));
}

}  // namespace zq
