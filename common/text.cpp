/*
 * Converts text between CP1251, UTF-8 and CP866 by way of Unicode code points: each CP1251 byte
 * maps to one code point, and each outgoing direction maps a code point back to one byte, or to
 * '?' when the target has none. The UTF-8 decoder rejects malformed, overlong, surrogate and
 * out-of-range sequences one byte at a time, so no input byte yields more than one output
 * character. Case folding, comparison and trimming work directly on CP1251 bytes.
 */
#include "common/text.h"

#include <array>
#include <cstdint>

namespace zq {
namespace {

// Unicode code points of CP1251 bytes 0x80..0xBF; 0xC0..0xFF are U+0410..U+044F.
// The one unassigned byte, 0x98, is U+0098, so that every byte comes back.
constexpr std::array<char16_t, 64> kCp1251High = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
};

// Only 0x80..0xBF needs the table because the upper run is contiguous: 0xC5, for instance, gives
// 0x0410 + 5 = U+0415.
char32_t cp1251ToCodePoint(unsigned char b) {
  if (b < 0x80) return b;
  if (b >= 0xC0) return 0x0410 + (b - 0xC0);
  return kCp1251High[b - 0x80];
}

// Inverse of cp1251ToCodePoint: the two contiguous ranges are computed, the 64 table entries are
// searched linearly, and -1 means no CP1251 byte exists.
int codePointToCp1251(char32_t cp) {
  if (cp < 0x80) return static_cast<int>(cp);
  if (cp >= 0x0410 && cp <= 0x044F) return static_cast<int>(0xC0 + (cp - 0x0410));
  for (std::size_t i = 0; i < kCp1251High.size(); ++i)
    if (kCp1251High[i] == cp) return static_cast<int>(0x80 + i);
  return -1;
}

// CP866 bytes for code points that CP1251 can hold; -1 where CP866 has none.
int codePointToCp866(char32_t cp) {
  if (cp < 0x80) return static_cast<int>(cp);
  // CP866 splits the basic Cyrillic letters into two runs, U+0410..U+043F at 0x80..0xAF (U+0430
  // gives 0xA0) and U+0440..U+044F at 0xE0..0xEF, skipping 0xB0..0xDF.
  if (cp >= 0x0410 && cp <= 0x043F) return static_cast<int>(0x80 + (cp - 0x0410));
  if (cp >= 0x0440 && cp <= 0x044F) return static_cast<int>(0xE0 + (cp - 0x0440));
  switch (cp) {
    case 0x0401:
      return 0xF0;  // Ё
    case 0x0451:
      return 0xF1;  // ё
    case 0x0404:
      return 0xF2;  // Є
    case 0x0454:
      return 0xF3;  // є
    case 0x0407:
      return 0xF4;  // Ї
    case 0x0457:
      return 0xF5;  // ї
    case 0x040E:
      return 0xF6;  // Ў
    case 0x045E:
      return 0xF7;  // ў
    case 0x00B0:
      return 0xF8;  // °
    case 0x00B7:
      return 0xFA;  // ·
    case 0x2116:
      return 0xFC;  // №
    case 0x00A4:
      return 0xFD;  // ¤
    case 0x00A0:
      return 0xFF;  // no-break space
    default:
      return -1;
  }
}

// Picks one to four bytes by magnitude; U+0415 is below 0x800 and becomes 0xD0 0x95.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes one UTF-8 sequence at s[i]; a malformed or overlong sequence decodes
// as U+FFFD and advances by one.
char32_t nextCodePoint(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  int extra = 0;
  char32_t cp = 0;
  if (b0 < 0x80) {
    ++i;
    return b0;
  } else if ((b0 & 0xE0) == 0xC0) {
    extra = 1, cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2, cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3, cp = b0 & 0x07;
  } else {
    ++i;
    return 0xFFFD;
  }
  // i + extra is the index of the last continuation byte, so a sequence cut short by the end of s
  // yields U+FFFD and decoding resumes at the next byte.
  if (i + extra >= s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k <= extra; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // An overlong form ("\xC0\xBD" for '='), a surrogate or a value past
  // U+10FFFF is not a character: taken at face value it would let bytes that
  // are not '=' or '[' act as them.
  static constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kSmallest[extra] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
    ++i;
    return 0xFFFD;
  }
  i += extra + 1;
  return cp;
}

}  // namespace

// Each nextCodePoint call advances i by at least one, so the loop ends and the output is never
// longer than the input.
std::string utf8ToCp1251(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const int b = codePointToCp1251(nextCodePoint(utf8, i));
    out += static_cast<char>(b < 0 ? '?' : b);
  }
  return out;
}

std::string cp1251ToUtf8(std::string_view cp1251) {
  std::string out;
  // No CP1251 byte needs more than three UTF-8 bytes, so doubling is only a first guess.
  out.reserve(cp1251.size() * 2);
  for (char c : cp1251) appendUtf8(out, cp1251ToCodePoint(static_cast<unsigned char>(c)));
  return out;
}

// Shares codePointToCp866 with fromOem; the output always has the input's length.
std::string toOem(std::string_view cp1251) {
  std::string out(cp1251.size(), '\0');
  for (std::size_t i = 0; i < cp1251.size(); ++i) {
    const int b = codePointToCp866(cp1251ToCodePoint(static_cast<unsigned char>(cp1251[i])));
    out[i] = static_cast<char>(b < 0 ? '?' : b);
  }
  return out;
}

std::string fromOem(std::string_view cp866) {
  // The inverse of toOem, built once on first use: ASCII maps to itself, each CP866 byte reached
  // from some CP1251 byte maps back to that byte, and all others stay '?'.
  static const std::array<char, 256> table = [] {
    std::array<char, 256> t;
    t.fill('?');
    for (int b = 0; b < 256; ++b) {
      const int oem = codePointToCp866(cp1251ToCodePoint(static_cast<unsigned char>(b)));
      if (oem >= 0 && (b < 0x80 || oem >= 0x80))
        t[static_cast<std::size_t>(oem)] = static_cast<char>(b);
    }
    return t;
  }();
  std::string out(cp866.size(), '\0');
  for (std::size_t i = 0; i < cp866.size(); ++i)
    out[i] = table[static_cast<unsigned char>(cp866[i])];
  return out;
}

// Shifts a..z and 0xE0..0xFF down by 32 (0xE0..0xFF landing on 0xC0..0xDF) and maps the single
// pair 0xB8 to 0xA8; other bytes stay, so the length never changes.
std::string upperCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 'a' && b <= 'z')
      c = static_cast<char>(b - 32);
    else if (b >= 0xE0)
      c = static_cast<char>(b - 32);
    else if (b == 0xB8)
      c = static_cast<char>(0xA8);
  }
  return out;
}

std::string lowerCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 'A' && b <= 'Z')
      c = static_cast<char>(b + 32);
    else if (b >= 0xC0 && b <= 0xDF)
      c = static_cast<char>(b + 32);
    else if (b == 0xA8)
      c = static_cast<char>(0xB8);
  }
  return out;
}

bool sameText(std::string_view a, std::string_view b) {
  // Folding keeps length, so unequal sizes are rejected before any copy is made.
  return a.size() == b.size() && upperCase(a) == upperCase(b);
}

// Every byte up to and including the space counts as blank, control bytes included; bytes from
// 0x80 up are kept.
std::string trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return std::string(s.substr(b, e - b));
}

}  // namespace zq
