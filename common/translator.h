#pragma once
// The process-wide translation hook. No dictionary is loaded, so texts pass
// through unchanged; what matters is FormatText with its bare "%" placeholders.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zq {

class TTranslator {
 public:
  const std::string& dictionaryName() const { return dictionaryName_; }
  // Returns the translation of text, or text itself without a dictionary.
  std::string translate(std::string_view text) const;

  // Source texts and translations are UTF-8, pairwise. Nothing in the product
  // loads a dictionary; this is the seam for one (and for the tests).
  void setDictionary(std::string name, std::vector<std::string> sourceTexts,
                     std::vector<std::string> translations);

 private:
  std::string translatePiece(std::string_view text) const;

  std::string dictionaryName_;
  std::vector<std::string> sourceTexts_;
  std::vector<std::string> translations_;
};

// The single translator of the process.
const TTranslator& translator();

// One format argument, tagged with its kind as a printf-like formatter sees it.
struct Variant {
  std::string text;  // a variant converts to text for %s
};
struct Extended {
  long double value;
};
using FormatArg =
    std::variant<std::int32_t, std::int64_t, char, std::string, Variant, Extended, double>;

// Number formatting of %f, %n and %m. The product runs with Russian regional
// settings, fixed here so that texts do not depend on the machine.
struct FormatSettings {
  char decimalSeparator = ',';
  char thousandSeparator = '\xA0';  // no-break space (CP1251)
  std::string currencyString;       // "р." in CP1251 (set by the constructor)
  FormatSettings();
};

std::string TranslateText(std::string_view text);
// Translates the pattern, gives its bare placeholders their conversion letters
// from the kinds of the arguments, then formats. On a formatting failure the
// pattern (with the inserted letters) comes back unformatted.
std::string FormatText(std::string_view pattern, const std::vector<FormatArg>& args);
// Raises zq::Error with TranslateText(message).
[[noreturn]] void RaiseError(std::string_view message);

// The two steps of FormatText on their own. formatPattern returns false on a
// failure (unknown conversion, too few arguments, a kind that does not fit).
std::string insertPlaceholderLetters(std::string_view pattern, const std::vector<FormatArg>& args);
bool formatPattern(std::string_view pattern, const std::vector<FormatArg>& args,
                   const FormatSettings& settings, std::string& out);

}  // namespace zq
