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

 private:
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
using FormatArg = std::variant<std::int32_t, std::int64_t, char, std::string, Variant, Extended, double>;

std::string TranslateText(std::string_view text);
// Translates the pattern, gives its bare placeholders their conversion letters
// from the kinds of the arguments, then formats. On a formatting failure the
// pattern (with the inserted letters) comes back unformatted.
std::string FormatText(std::string_view pattern, const std::vector<FormatArg>& args);
// Raises zq::Error with TranslateText(message).
[[noreturn]] void RaiseError(std::string_view message);

}  // namespace zq
