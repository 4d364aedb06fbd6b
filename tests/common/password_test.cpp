/*
 * Checks the reversible scrambling of stored passwords and its hex text form. ScramblePassword and
 * UnscramblePassword must undo each other for any bytes and any key, and the hex helpers carry the
 * result to and from text.
 */
#include "common/password.h"

#include <gtest/gtest.h>

#include <random>

#include "common/error.h"
#include "common/text.h"

namespace zq {
namespace {

// Pairs the stored-password key with hex encoding, so stored and readBack undo each other.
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
    // The fixed seed keeps runs repeatable; forcing a zero byte and 0xFF at the front makes both
    // extremes pass through at every longer length.
    if (len > 2) plain[0] = '\0', plain[1] = '\xFF';
    EXPECT_EQ(readBack(stored(plain)), plain) << "length " << len;
  }
  EXPECT_EQ(readBack(stored(ru("Пароль123"))), ru("Пароль123"));
}

TEST(Password, KnownStoredForms) {
  // Worked out by hand from the scrambling rule, once, and kept as data.
  struct Case {
    std::string plain;
    std::string_view key;
    std::string stored;
  };
  const Case cases[] = {
      {"A", kStoredPasswordKey, "53"},
      {"secret", kStoredPasswordKey, "2F1D2A060820"},
      {ru("Пароль"), kStoredPasswordKey, "C33ADA4ACA6A"},
      {std::string("\x00\xFF", 2), kStoredPasswordKey, "9B15"},
      {"secret", "site key", "3F493175AA89"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BytesToHex(ScramblePassword(c.plain, c.key)), c.stored) << c.stored;
    EXPECT_EQ(UnscramblePassword(HexToBytes(c.stored), c.key), c.plain) << c.stored;
  }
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
  // Reading accepts lower-case hex, even though writing gives upper case.
  EXPECT_EQ(readBack(lowerCase(s)), "secret");
}

TEST(Password, HexToBytesEdgeCases) {
  // An odd count of digits is read as if a leading zero were present: ABC becomes 0A BC.
  EXPECT_EQ(HexToBytes("ABC"), std::string("\x0A\xBC", 2));
  EXPECT_EQ(HexToBytes("00ff"), std::string("\x00\xFF", 2));
  EXPECT_THROW(HexToBytes("G1"), Error);
  EXPECT_THROW(HexToBytes("1 "), Error);
  EXPECT_EQ(BytesToHex(std::string("\x00\x0A\xFF", 3)), "000AFF");
}

}  // namespace
}  // namespace zq
