#include "common/password.h"

#include <gtest/gtest.h>

#include <random>

#include "common/error.h"
#include "common/text.h"

namespace zq {
namespace {

std::string stored(std::string_view plain) {
  return BytesToHex(ScramblePassword(plain, kStoredPasswordKey));
}
std::string readBack(std::string_view hex) {
  return UnscramblePassword(HexToBytes(hex), kStoredPasswordKey);
}

TEST(Password, RoundTripsArbitraryBytes) {
  std::mt19937 rng(7);
  for (int len = 0; len < 70; ++len) {
    std::string plain(len, '\0');
    for (auto& c : plain) c = static_cast<char>(rng() & 0xFF);
    if (len > 2) plain[0] = '\0', plain[1] = '\xFF';
    EXPECT_EQ(readBack(stored(plain)), plain) << "length " << len;
  }
  EXPECT_EQ(readBack(stored(ru("Пароль123"))), ru("Пароль123"));
}

TEST(Password, FirstByteFollowsTheFormula) {
  // n = 1, i = 1: key index (3 - 2) mod 25 = 1 -> 'p'; w = 9; prev = 18.
  int sum = 0;
  for (char c : kStoredPasswordKey) sum += static_cast<unsigned char>(c);
  const int t = ('A' - 18 - 1) & 0xFF;
  const int expected = t ^ 9 ^ (sum & 0xFF) ^ 'p';
  EXPECT_EQ(static_cast<unsigned char>(ScramblePassword("A", kStoredPasswordKey)[0]), expected);
}

TEST(Password, StoredFormIsUpperCaseAndLengthDependent) {
  EXPECT_EQ(stored(""), "");
  EXPECT_EQ(readBack(""), "");
  const std::string s = stored("secret");
  EXPECT_EQ(s.size(), 12u);
  for (char c : s) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
  EXPECT_EQ(stored("secret"), s);
  // A prefix scrambles differently: n enters every byte.
  EXPECT_NE(stored("secre"), s.substr(0, 10));
  EXPECT_EQ(readBack(lowerCase(s)), "secret");
}

TEST(Password, HexToBytesEdgeCases) {
  EXPECT_EQ(HexToBytes("ABC"), std::string("\x0A\xBC", 2));
  EXPECT_EQ(HexToBytes("00ff"), std::string("\x00\xFF", 2));
  EXPECT_THROW(HexToBytes("G1"), Error);
  EXPECT_THROW(HexToBytes("1 "), Error);
  EXPECT_EQ(BytesToHex(std::string("\x00\x0A\xFF", 3)), "000AFF");
}

}  // namespace
}  // namespace zq
