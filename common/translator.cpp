/*
 * Translates texts through an optional UTF-8 dictionary and formats them with a printf-like
 * engine. FormatText translates the pattern, insertPlaceholderLetters gives each bare "%" a
 * conversion letter from its argument's kind, and formatPattern walks the result, reading index,
 * alignment, width and precision before formatOne formats each argument as an integer, float or
 * text. Numbers use the FormatSettings separators and currency suffix. On any formatPattern
 * failure FormatText returns the lettered pattern instead.
 */
#include "common/translator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "common/error.h"
#include "common/text.h"

namespace zq {

// ---------------------------------------------------------------- translation

void TTranslator::setDictionary(std::string name, std::vector<std::string> sourceTexts,
                                std::vector<std::string> translations) {
  if (sourceTexts.size() != translations.size())
    throw Error("Translator dictionary: texts and translations differ in number");
  dictionaryName_ = std::move(name);
  sourceTexts_ = std::move(sourceTexts);
  translations_ = std::move(translations);
}

std::string TTranslator::translate(std::string_view text) const {
  if (dictionaryName_.empty() || sourceTexts_.empty()) return std::string(text);
  if (text.find('|') == std::string_view::npos) return translatePiece(text);
  // Compound texts (hint|caption) are translated piece by piece.
  std::string out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t bar = text.find('|', start);
    // When no bar is left, bar - start is huge and substr clamps it, so the last piece runs to the
    // end of the text.
    out += translatePiece(text.substr(start, bar - start));
    if (bar == std::string_view::npos) break;
    out += '|';
    start = bar + 1;
  }
  return out;
}

std::string TTranslator::translatePiece(std::string_view text) const {
  // Outer spaces and a trailing colon stay out of the lookup key and are put back afterwards, so "
  // Name:  " is looked up as "Name" and comes back as two spaces, the translation, a colon and two
  // spaces.
  if (trim(text).empty()) return std::string(text);
  std::size_t lead = 0, tail = 0;
  while (lead < text.size() && text[lead] == ' ') ++lead;
  while (tail < text.size() - lead && text[text.size() - 1 - tail] == ' ') ++tail;
  const std::string_view core = text.substr(lead, text.size() - lead - tail);

  std::string key;
  for (std::size_t i = 0; i < core.size(); ++i) {
    // A CRLF pair becomes one space, just like a lone CR or LF.
    if (core[i] == '\r' && i + 1 < core.size() && core[i + 1] == '\n') ++i;
    key += (core[i] == '\r' || core[i] == '\n') ? ' ' : core[i];
  }
  const bool colon = !key.empty() && key.back() == ':';
  if (colon) key.pop_back();

  std::string result = key;
  const std::string utf8 = cp1251ToUtf8(key);
  const auto it = std::find(sourceTexts_.begin(), sourceTexts_.end(), utf8);
  if (it != sourceTexts_.end()) {
    const std::string& found = translations_[static_cast<std::size_t>(it - sourceTexts_.begin())];
    // An empty translation counts as none, and the source text is kept.
    if (!found.empty()) result = utf8ToCp1251(found);
  }
  if (colon) result += ':';
  return std::string(lead, ' ') + result + std::string(tail, ' ');
}

// Being const and default-constructed, this instance has no dictionary, so translate() returns
// every text unchanged.
const TTranslator& translator() {
  static const TTranslator instance;
  return instance;
}

std::string TranslateText(std::string_view text) { return translator().translate(text); }

void RaiseError(std::string_view message) { throw Error(TranslateText(message)); }

FormatSettings::FormatSettings() : currencyString(ru("р.")) {}

// ------------------------------------------------------------ bare placeholders

namespace {

// A "%" followed by an asterisk, a digit or one of these lowercase letters already has its form,
// so no letter is inserted.
bool leftAloneAfterPercent(char c) {
  static constexpr std::string_view kKept = "*0123456789defgmnpsux";
  return kKept.find(c) != std::string_view::npos;
}

// The conversion letter a bare "%" gets for an argument; '\0' for none.
char letterFor(const FormatArg& arg) {
  struct Visitor {
    char operator()(std::int32_t) const { return 'd'; }
    char operator()(std::int64_t) const { return 'd'; }
    char operator()(char) const { return 's'; }
    char operator()(const std::string&) const { return 's'; }
    char operator()(const Variant&) const { return 's'; }
    char operator()(const Extended&) const { return 'f'; }
    char operator()(double) const { return '\0'; }
  };
  return std::visit(Visitor{}, arg);
}

}  // namespace

// The nth bare "%" takes its letter from args[n], counting only bare ones: "Got % of %" with an
// int32 and a string becomes "Got %d of %s". Bare placeholders beyond the arguments, and those for
// a double, stay bare but still use up a position.
std::string insertPlaceholderLetters(std::string_view pattern, const std::vector<FormatArg>& args) {
  std::string out;
  out.reserve(pattern.size() + args.size());
  std::size_t bare = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    out += pattern[i];
    if (pattern[i] != '%') continue;
    if (i + 1 < pattern.size() && leftAloneAfterPercent(pattern[i + 1])) continue;
    if (bare < args.size()) {
      if (const char letter = letterFor(args[bare])) out += letter;
    }
    ++bare;
  }
  return out;
}

// ------------------------------------------------------------------ formatting

namespace {

// Widths and precisions beyond this are taken as a broken pattern rather than
// a request for megabytes of blanks.
constexpr long long kMaxWidth = 65536;

std::optional<long long> integerArg(const FormatArg& arg) {
  if (const auto* v = std::get_if<std::int32_t>(&arg)) return *v;
  if (const auto* v = std::get_if<std::int64_t>(&arg)) return *v;
  return std::nullopt;
}

std::optional<long double> floatArg(const FormatArg& arg) {
  if (const auto* v = std::get_if<Extended>(&arg)) return v->value;
  if (const auto* v = std::get_if<double>(&arg)) return *v;
  return std::nullopt;
}

std::optional<std::string> textArg(const FormatArg& arg) {
  if (const auto* v = std::get_if<std::string>(&arg)) return *v;
  if (const auto* v = std::get_if<Variant>(&arg)) return v->text;
  if (const auto* v = std::get_if<char>(&arg)) return std::string(1, *v);
  return std::nullopt;
}

std::string unsignedDigits(unsigned long long v, unsigned base) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string s;
  do {
    s += kDigits[v % base];
    v /= base;
  } while (v != 0);
  std::reverse(s.begin(), s.end());
  return s;
}

// Integer precision is a minimum digit count, so 42 with precision 5 becomes "00042".
void padLeadingZeros(std::string& digits, long long precision) {
  if (precision > static_cast<long long>(digits.size()))
    digits.insert(0, static_cast<std::size_t>(precision) - digits.size(), '0');
}

std::string printfFloat(const char* conversion, int precision, long double v) {
  char format[16];
  // Builds a format such as "%.2Lf"; output longer than the stack buffer is printed again into a
  // string of exactly the right size.
  std::snprintf(format, sizeof format, "%%.%dL%s", precision, conversion);
  char buffer[128];
  const int n = std::snprintf(buffer, sizeof buffer, format, v);
  if (n >= 0 && static_cast<std::size_t>(n) < sizeof buffer) return buffer;
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), format, v);
  big.resize(static_cast<std::size_t>(n));
  return big;
}

void useDecimalSeparator(std::string& s, const FormatSettings& settings) {
  std::replace(s.begin(), s.end(), '.', settings.decimalSeparator);
}

// "1.50000e+00" -> mantissa "1.50000" and exponent 0.
void splitExponent(const std::string& e, std::string& mantissa, int& exponent) {
  const std::size_t pos = e.find('e');
  mantissa = e.substr(0, pos);
  exponent = std::stoi(e.substr(pos + 1));
}

std::string exponentText(int exponent) {
  // An exponent always has a sign and at least three digits: -12 gives "E-012".
  std::string digits = unsignedDigits(static_cast<unsigned>(std::abs(exponent)), 10);
  padLeadingZeros(digits, 3);
  return std::string("E") + (exponent < 0 ? "-" : "+") + digits;
}

// Only text with a decimal point is trimmed: "1.500" becomes "1.5" and "2.000" becomes "2", while
// "100" is left alone.
void stripTrailingZeros(std::string& s) {
  if (s.find('.') == std::string::npos) return;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
}

// Puts a separator before each group of three integer digits, counting back from the decimal
// separator and skipping a leading minus, so "-1234567,89" gets one between 1 and 234 and another
// between 234 and 567.
std::string groupThousands(const std::string& fixed, const FormatSettings& settings) {
  const std::size_t begin = (!fixed.empty() && fixed[0] == '-') ? 1 : 0;
  std::size_t end = fixed.find(settings.decimalSeparator);
  if (end == std::string::npos) end = fixed.size();
  std::string out = fixed.substr(0, begin);
  for (std::size_t i = begin; i < end; ++i) {
    if (i > begin && (end - i) % 3 == 0) out += settings.thousandSeparator;
    out += fixed[i];
  }
  return out + fixed.substr(end);
}

// NaN and infinities become words before any printf call. f, n and m use a count of decimals (2 by
// default, at most 18); e and g use a count of significant digits (15 by default, clamped to
// 1..18).
bool formatFloat(char type, std::optional<long long> precision, long double v,
                 const FormatSettings& settings, std::string& out) {
  if (std::isnan(v) || std::isinf(v)) {
    out = std::isnan(v) ? "NAN" : (v < 0 ? "-INF" : "INF");
    return true;
  }
  switch (type) {
    case 'f':
    case 'n':
    case 'm': {
      const int decimals = static_cast<int>(std::min<long long>(precision.value_or(2), 18));
      std::string fixed = printfFloat("f", decimals, v);
      if (fixed[0] == '-' && fixed.find_first_not_of("0.", 1) == std::string::npos)
        fixed.erase(0, 1);  // no "-0.00" for a value that rounds to zero
      useDecimalSeparator(fixed, settings);
      if (type != 'f') fixed = groupThousands(fixed, settings);
      if (type == 'm') fixed += ' ' + settings.currencyString;
      out = fixed;
      return true;
    }
    case 'e': {
      const int digits = static_cast<int>(std::clamp<long long>(precision.value_or(15), 1, 18));
      std::string mantissa;
      int exponent = 0;
      splitExponent(printfFloat("e", digits - 1, v), mantissa, exponent);
      out = mantissa + exponentText(exponent);
      break;
    }
    case 'g': {
      const int digits = static_cast<int>(std::clamp<long long>(precision.value_or(15), 1, 18));
      std::string mantissa;
      int exponent = 0;
      splitExponent(printfFloat("e", digits - 1, v), mantissa, exponent);
      // Otherwise the decimals keep digits significant digits in total: 1234.5 at 15 digits has
      // exponent 3, gets 15 - 1 - 3 = 11 decimals, and trims to "1234.5".
      if (v != 0 && (exponent >= digits || exponent < -5)) {
        stripTrailingZeros(mantissa);
        out = mantissa + exponentText(exponent);
      } else {
        out = printfFloat("f", std::max(digits - 1 - exponent, 0), v);
        stripTrailingZeros(out);
        if (out == "-0") out = "0";
      }
      break;
    }
    default:
      return false;
  }
  useDecimalSeparator(out, settings);
  return true;
}

bool formatOne(char type, std::optional<long long> precision, const FormatArg& arg,
               const FormatSettings& settings, std::string& out) {
  switch (type) {
    case 'd':
    case 'u':
    case 'x': {
      const auto value = integerArg(arg);
      if (!value) return false;
      const bool wide = std::holds_alternative<std::int64_t>(arg);
      // Printing starts from the unsigned bit pattern, so an int32 -1 under %u or %x gives
      // 4294967295 or FFFFFFFF. For %d the magnitude is computed unsigned, which keeps the most
      // negative value from overflowing.
      unsigned long long bits = static_cast<unsigned long long>(*value);
      if (!wide) bits &= 0xFFFFFFFFull;  // 32-bit arguments print as 32-bit values
      const bool negative = type == 'd' && *value < 0;
      if (negative) bits = 0ull - static_cast<unsigned long long>(*value);
      out = unsignedDigits(bits, type == 'x' ? 16 : 10);
      padLeadingZeros(out, precision.value_or(0));
      if (negative) out.insert(0, 1, '-');
      return true;
    }
    case 'e':
    case 'f':
    case 'g':
    case 'n':
    case 'm': {
      const auto value = floatArg(arg);
      return value && formatFloat(type, precision, *value, settings, out);
    }
    case 's': {
      auto value = textArg(arg);
      if (!value) return false;
      // For text, precision caps the length: "%.3s" of "abcdef" gives "abc".
      if (precision && *precision < static_cast<long long>(value->size()))
        value->resize(static_cast<std::size_t>(*precision));
      out = std::move(*value);
      return true;
    }
    default:  // 'p' and anything unknown: no argument kind here fits
      return false;
  }
}

}  // namespace

bool formatPattern(std::string_view p, const std::vector<FormatArg>& args,
                   const FormatSettings& settings, std::string& out) {
  out.clear();
  std::size_t next = 0;  // index of the next argument
  std::size_t i = 0;
  // A count is digits or "*", which takes the next argument as an integer.
  auto readCount = [&](std::optional<long long>& count) -> bool {
    if (i < p.size() && p[i] == '*') {
      ++i;
      if (next >= args.size()) return false;
      count = integerArg(args[next++]);
      return count.has_value();
    }
    long long v = 0;
    bool any = false;
    while (i < p.size() && p[i] >= '0' && p[i] <= '9') {
      // The bound is checked after every digit, so v cannot overflow, and any count above
      // kMaxWidth fails the whole pattern.
      v = v * 10 + (p[i++] - '0');
      if (v > kMaxWidth) return false;
      any = true;
    }
    if (any) count = v;
    return true;
  };

  while (i < p.size()) {
    const std::size_t percent = p.find('%', i);
    out.append(p.substr(i, percent - i));
    if (percent == std::string_view::npos) break;
    i = percent + 1;
    if (i < p.size() && p[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    std::optional<long long> width, precision;
    if (!readCount(width)) return false;
    // Later placeholders continue from the chosen index: "%1:s %s" prints args[1] and then
    // args[2].
    if (width && i < p.size() && p[i] == ':') {  // "%1:s" picks the argument
      next = static_cast<std::size_t>(*width);
      width.reset();
      ++i;
    }
    bool leftAlign = false;
    // '-' is read only at the start or right after an index, so "%-8s" and "%0:-8s" both pad on
    // the right.
    if (!width && i < p.size() && p[i] == '-') {
      leftAlign = true;
      ++i;
    }
    if (!width && !readCount(width)) return false;
    if (i < p.size() && p[i] == '.') {
      ++i;
      if (!readCount(precision)) return false;
      if (!precision) precision = 0;
    }
    if (i >= p.size() || next >= args.size()) return false;
    const char type = static_cast<char>(lowerCase(std::string_view(&p[i], 1))[0]);
    ++i;
    std::string piece;
    if (!formatOne(type, precision, args[next++], settings, piece)) return false;
    // Width is a minimum, and a negative width from '*' counts as none: "%6.2f" with 3.14159 gives
    // two spaces followed by "3,14".
    const std::size_t w = width && *width > 0 ? static_cast<std::size_t>(*width) : 0;
    if (piece.size() < w) piece.insert(leftAlign ? piece.size() : 0, w - piece.size(), ' ');
    out += piece;
  }
  return true;
}

std::string FormatText(std::string_view pattern, const std::vector<FormatArg>& args) {
  const std::string p = insertPlaceholderLetters(TranslateText(pattern), args);
  std::string out;
  try {
    if (formatPattern(p, args, FormatSettings{}, out)) return out;
  } catch (const std::exception&) {
    // An allocation failure while formatting still must not reach the caller.
  }
  // A failed format still returns readable text: the translated pattern with its letters,
  // unformatted.
  return p;
}

}  // namespace zq
