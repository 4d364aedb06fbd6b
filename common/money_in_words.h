#pragma once
// Russian amounts in words for printed documents. Texts are CP1251.

#include <cstdint>
#include <string>

namespace zq {

// A money amount with four decimal places: a count of ten-thousandths of a
// rouble (12.5 roubles is 125000).
struct MoneyAmount {
  std::int64_t tenThousandths = 0;
  // Rounds to the nearest ten-thousandth.
  static MoneyAmount fromRoubles(double roubles);
};

// "Двадцать один рубль 01 копейка". The kopecks are rounded half up.
std::string MoneyInWordsRu(MoneyAmount amount);
// "Две тысячи"; no noun follows.
std::string IntInWordsRu(std::int32_t number);
// 1, 2 or 3: the Russian plural form for n >= 0 (1 рубль, 2 рубля, 5 рублей).
int PluralForm(std::uint64_t n);

// A whole number in lower-case words ("ноль" for 0). Raises the limit message
// for more than five triads (above 999 999 999 999 999).
std::string NumberInWordsRu(std::uint64_t n);

}  // namespace zq
